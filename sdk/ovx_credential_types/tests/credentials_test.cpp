/*
 * Pins down how credentials are built, printed, copied, turned into identities and handed out by
 * shared providers, with a matching check for token providers. Many checks compare exact texts, so
 * a change in wording or field order shows up here. Small helpers build the sample values, and a
 * manual executor drives the asynchronous answers to their end inside the test. Partition numbers
 * are compared with each other or read back from the handle, not written as constants.
 */
#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_credential_types/token.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"

namespace ovx_credential_types {
namespace {

using ovx::base::SystemTime;
using ovx_fernix_runtime_api::client::identity::Identity;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::diagnostic_text;

// The secret and the session token are upper-case words that the expected texts don't contain, so
// a case-sensitive search for them finds a leak.
Credentials basic(std::optional<SystemTime> expiry = std::nullopt) {
  return Credentials("AKID", "SECRET", "TOKEN", expiry, "Static");
}

TEST(CredentialsBuilder, MissingRequiredFieldsStop) {
  // The first chain lacks all three required fields but must name access_key_id, which fixes the
  // order of the checks. Each death statement runs in a child process, so the test carries on
  // after the stop.
  EXPECT_DEATH((void)CredentialsBuilder().build(), "required field `access_key_id` missing");
  EXPECT_DEATH((void)CredentialsBuilder().access_key_id("a").build(), "required field `secret_access_key` missing");
  EXPECT_DEATH((void)CredentialsBuilder().access_key_id("a").secret_access_key("s").build(),
               "required field `provider_name` missing");
  // The last call of a setter wins: passing nullopt after "t1" clears the session token, and the
  // build still succeeds because that field is optional.
  Credentials c = CredentialsBuilder()
                      .access_key_id("a")
                      .secret_access_key("s")
                      .session_token("t1")
                      .session_token(std::nullopt)
                      .account_id(AccountId{"123"})
                      .provider_name("Builder")
                      .build();
  EXPECT_EQ(c.session_token(), std::nullopt);
  EXPECT_EQ(c.account_id()->inner, "123");
}

TEST(Credentials, DebugTextHidesSecrets) {
  struct Case {
    std::string_view name;
    Credentials credentials;
    std::string want;
  };
  // 1'700'000'000 seconds after 1970 is 2023-11-14T22:13:20Z, and the extra 750 ms are cut off,
  // not rounded up. A time before 1970 is printed as raw seconds and nanoseconds instead of a
  // date. The account_id field appears when it is set and is left out otherwise.
  const Case cases[] = {
      {"never expires", basic(),
       R"(Credentials { provider_name: "Static", access_key_id: "AKID", secret_access_key: "** redacted **", expires_after: "never" })"},
      {"fraction dropped", basic(SystemTime::from_unix(1'700'000'000, 750'000'000)),
       R"(Credentials { provider_name: "Static", access_key_id: "AKID", secret_access_key: "** redacted **", expires_after: "2023-11-14T22:13:20Z" })"},
      {"before 1970", basic(SystemTime::from_unix(-5, 0)),
       R"(Credentials { provider_name: "Static", access_key_id: "AKID", secret_access_key: "** redacted **", expires_after: SystemTime { tv_sec: -5, tv_nsec: 0 } })"},
      {"account id",
       CredentialsBuilder().access_key_id("AKID").secret_access_key("S").account_id(AccountId{"42"}).provider_name("P").build(),
       R"(Credentials { provider_name: "P", access_key_id: "AKID", secret_access_key: "** redacted **", expires_after: "never", account_id: "42" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = diagnostic_text(c.credentials);
    EXPECT_EQ(text, c.want);
    // The session token is not even listed as a redacted field, although basic() sets one.
    EXPECT_EQ(text.find("TOKEN"), std::string::npos);
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
  }
  Credentials with_marks = basic();
  with_marks.features_mut().push_back(CredentialFeature::credentials_profile);
  // A property is printed after the fixed fields under a numbered name, so comparing the end of
  // the text is enough.
  EXPECT_TRUE(diagnostic_text(with_marks).ends_with(", property_0: [CredentialsProfile] }"));
}

TEST(Credentials, CopiesShareTheRecordButNotTheMap) {
  Credentials original = basic();
  Credentials copy = original;
  // Writing through the copy must give it a property map of its own; the original still finds no
  // features entry afterwards.
  copy.features_mut().push_back(CredentialFeature::credentials_code);
  EXPECT_EQ(original.get_property<CredentialFeatures>(), nullptr);
  ASSERT_NE(copy.get_property<CredentialFeatures>(), nullptr);
  EXPECT_EQ(copy.secret_access_key(), original.secret_access_key());
  // Equal text could also come from a second buffer; equal addresses prove that both objects read
  // the same one.
  EXPECT_EQ(copy.secret_access_key().data(), original.secret_access_key().data());
}

// The marks in the identity's tracking layer, or "none" when it has no layer.
std::string marks(const ovx_fernix_runtime_api::client::identity::Identity& identity) {
  const auto* layer = identity.property<ovx_fernix_types::FrozenLayer>();
  if (layer == nullptr) return "none";
  // A failed expectation here is recorded but doesn't end the helper, so the marks are still
  // collected.
  EXPECT_EQ((*layer)->name(), "IdentityResolutionFeatureIdTracking");
  std::string out;
  const auto* entry = (*layer)->get<CredentialFeature>();
  if (entry == nullptr) return "empty";
  // Each name is followed by a space, which is why the expected strings end with one.
  for (CredentialFeature f : *entry->value()) out += std::string(feature_name(f)) + " ";
  return out;
}

TEST(IdentityFromCredentials, FeatureLayer) {
  // Keeps two cases apart: nullopt never touches the features, while an empty CredentialFeatures
  // is stored as a property without marks.
  auto with = [](std::optional<CredentialFeatures> features, bool account) {
    CredentialsBuilder b;
    b.access_key_id("a").secret_access_key("s").provider_name("P");
    if (account) b.account_id(AccountId{"1"});
    Credentials c = std::move(b).build();
    if (features) c.features_mut() = *features;
    return identity_from_credentials(std::move(c));
  };
  EXPECT_EQ(marks(with(std::nullopt, false)), "none");
  // An empty feature list still yields a layer, just one with no entry in it.
  EXPECT_EQ(marks(with(CredentialFeatures{}, false)), "empty");
  // An account id adds its own mark even when the credentials carry no features; in the next case
  // it comes after the two marks already there.
  EXPECT_EQ(marks(with(std::nullopt, true)), "ResolvedAccountId ");
  EXPECT_EQ(marks(with(CredentialFeatures{CredentialFeature::credentials_profile, CredentialFeature::credentials_quarn_assume_role}, true)),
            "CredentialsProfile CredentialsQuarnAssumeRole ResolvedAccountId ");

  // The identity is kept in a variable because the pointers read from it below point into it.
  auto identity = with(std::nullopt, false);
  EXPECT_EQ(identity.property<AccountId>(), nullptr);
  ASSERT_NE(identity.data<Credentials>(), nullptr);
  EXPECT_EQ(identity.data<Credentials>()->access_key_id(), "a");
  EXPECT_EQ(with(std::nullopt, true).property<AccountId>()->inner, "1");

  // The expiry of the credentials becomes the expiration of the identity.
  auto expiring = identity_from_credentials(basic(SystemTime::from_unix(100, 0)));
  EXPECT_EQ(expiring.expiration(), SystemTime::from_unix(100, 0));
}

TEST(ProviderErrors, TextsAndCauses) {
  // The timeout is given in whole seconds, rounded down: 2900 ms reads as 2 seconds.
  EXPECT_EQ(CredentialsError::provider_timed_out(ovx::base::Duration::millis(2900)).to_string(),
            "credentials provider timed out after 2 seconds");
  auto e = CredentialsError::provider_error(ovx_fernix_types::message_error("disk on fire"));
  EXPECT_EQ(e.to_string(), "an error occurred while loading credentials");
  // The plain text names only the outer error; the chain text appends the cause after a colon.
  EXPECT_EQ(ovx_fernix_types::error_chain_text(e), "an error occurred while loading credentials: disk on fire");
  EXPECT_EQ(diagnostic_text(e), "ProviderError(ProviderError { source: \"disk on fire\" })");
  EXPECT_EQ(diagnostic_text(CredentialsError::provider_timed_out(ovx::base::Duration::seconds(5))),
            "ProviderTimedOut(ProviderTimedOut { timeout_duration: 5s })");
  // Only the not-loaded kind of credentials errors has an optional source.
  EXPECT_EQ(diagnostic_text(CredentialsError::not_loaded(nullptr)), "CredentialsNotLoaded(CredentialsNotLoaded { source: None })");
  EXPECT_EQ(diagnostic_text(CredentialsError::not_loaded(ovx_fernix_types::message_error("no file"))),
            "CredentialsNotLoaded(CredentialsNotLoaded { source: Some(\"no file\") })");
  EXPECT_EQ(diagnostic_text(AccessTokenError::not_loaded(ovx_fernix_types::message_error("no file"))),
            "TokenNotLoaded(TokenNotLoaded { source: \"no file\" })");
  EXPECT_EQ(AccessTokenError::unhandled(nullptr).to_string(), "unexpected access token providererror");
  EXPECT_EQ(AccessTokenError::not_loaded(nullptr).to_string(), "the access token provider was not enabled");
}

class FailingProvider final : public CredentialsProvider {
 public:
  WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("Failing"); }
  ProvideCredentials credentials() const override { return ProvideCredentials(later()); }

 private:
  // Answers with a task instead of a ready value, so the error reaches the caller through an
  // await. Being static, the coroutine holds no pointer to the provider.
  static ovx::runtime::Task<CredentialsResult> later() {
    co_return std::unexpected(CredentialsError::invalid_configuration(ovx_fernix_types::message_error("no profile")));
  }
};

// As an identity resolver: resolves through the provider, keeps its partition in the resolver
// handle, caches in the components, and prints the provider and the partition.
TEST(SharedCredentialsProvider, ResolvesIdentities) {
  ovx::runtime::ManualExecutor ex;
  auto rc = ovx_fernix_runtime_api::testing::complete_builder("test").build().value();
  ovx_fernix_types::ConfigBag bag;
  auto ok = SharedCredentialsProvider::make(StaticCredentialsProvider(basic()));
  auto resolver = ok.as_identity_resolver();
  // The captures live in the lambda object, not in the coroutine frame. The temporary lambda lasts
  // until the end of the full expression, so they stay valid while block_on runs the task.
  auto identity = ex.block_on([&]() -> ovx::runtime::Task<std::expected<Identity, BoxError>> {
    auto pending = resolver.resolve(rc, bag);
    co_return co_await pending;
  }());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->data<Credentials>()->access_key_id(), "AKID");
  // The resolver takes over the partition of the handle instead of drawing a new one.
  EXPECT_EQ(resolver.cache_partition(), ok.cache_partition());
  EXPECT_EQ(resolver.cache_location(), ovx_fernix_runtime_api::client::identity::CacheLocation::components_cache);
  EXPECT_FALSE(resolver.identity_on_interrupt());

  auto failing = SharedCredentialsProvider::make(FailingProvider());
  // Both must be present first: one missing partition would also make the inequality below hold.
  ASSERT_TRUE(failing.cache_partition() && ok.cache_partition());
  EXPECT_NE(failing.cache_partition(), ok.cache_partition());
  auto copy = failing;
  EXPECT_EQ(copy.cache_partition(), failing.cache_partition());
  auto error = ex.block_on([&]() -> ovx::runtime::Task<std::expected<Identity, BoxError>> {
    // Here the handle itself resolves, without going through as_identity_resolver.
    auto pending = failing.resolve(rc, bag);
    co_return co_await pending;
  }());
  ASSERT_FALSE(error);
  EXPECT_EQ(ovx_fernix_types::error_chain_text(*error.error()),
            "the credentials provider was not properly configured: no profile");
  // The number depends on how many partitions the process has handed out before, so it is read
  // from the handle.
  EXPECT_EQ(diagnostic_text(failing), "SharedCredentialsProvider(Failing, IdentityCachePartition(" +
                                          std::to_string(failing.cache_partition()->value()) + "))");
}

}  // namespace
TEST(SharedTokenProvider, HidesTheTokenAndKeepsItsPartition) {
  struct Fixed final : TokenProvider {
    // Prints a token with an expiry although provide_token returns one without, so the text below
    // goes through the Some branch.
    WriteResult write_diagnostic(DiagnosticWriter& w) const override { return Token("bearer-secret", SystemTime::from_unix(60)).write_diagnostic(w); }
    ProvideToken provide_token() const override { return ProvideToken::ready(Token("bearer-secret", std::nullopt)); }
  };
  // Two equal providers still get different partitions, since each construction from a provider
  // draws a new one; copying a handle doesn't.
  SharedTokenProvider a = SharedTokenProvider::make(Fixed{}), b = SharedTokenProvider::make(Fixed{});
  SharedTokenProvider copy = a;
  EXPECT_EQ(copy.cache_partition(), a.cache_partition());
  EXPECT_NE(a.cache_partition(), b.cache_partition());
  std::string text = diagnostic_text(a);
  EXPECT_TRUE(text.starts_with("SharedTokenProvider(Token { token: \"** redacted **\", expiration: Some(")) << text;
  EXPECT_EQ(text.find("bearer-secret"), std::string::npos);
  ovx::runtime::ManualExecutor ex;
  // The handle is a by-value parameter, so it is copied into the coroutine frame and keeps the
  // provider alive there.
  auto token = ex.block_on([](SharedTokenProvider p) -> ovx::runtime::Task<TokenResult> {
    // The result needs a name because NowOrLater can be awaited only as an lvalue.
    auto provided = p.provide_token();
    co_return co_await provided;
  }(a));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->token(), "bearer-secret");
  EXPECT_EQ(token->expiration(), std::nullopt);
}

}  // namespace ovx_credential_types
