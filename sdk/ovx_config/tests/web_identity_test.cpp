// The web-identity provider: token file read at every load, exchanged through the security-token
// client against the strict loopback fake of testing/.
#include "sdk/ovx_config/web_identity_token.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_fernix_types/io_error.hpp"
#include "testing/fake_quarn.hpp"

namespace {

using namespace ovx_config::testing;
using ovx_config::web_identity_token::StaticConfiguration;
using ovx_config::web_identity_token::WebIdentityTokenCredentialsProvider;
using Kind = ovx_credential_types::ProviderErrorKind;

// The value of a form parameter, percent-decoded.
std::string form_value(std::string_view body, std::string_view name) {
  // The equals sign is part of the key, so a name that merely begins another parameter's name
  // doesn't match it.
  std::string key = std::string(name) + "=";
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('&', at);
    // The last pair has no '&' after it, so it runs to the end of the body.
    std::string_view pair = body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (pair.starts_with(key)) {
      std::string out;
      for (size_t i = key.size(); i < pair.size(); ++i) {
        // An escape needs two characters after the percent sign; a shorter tail is copied as it
        // stands. For "%0A" at the end of a pair, i + 2 is the last index, so it is still decoded.
        if (pair[i] == '%' && i + 2 < pair.size() + 0) {
          // The two digits are read in base 16: "0A" gives 10, a line break. Together with the
          // loop's own step, the skip below passes all three characters.
          out += static_cast<char>(std::stoi(std::string(pair.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        } else {
          out += pair[i];
        }
      }
      // A parameter that is present but empty returns "", which the caller can tell from the
      // "<absent>" of a missing one.
      return out;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return "<absent>";
}

class WebIdentity : public ::testing::Test {
 protected:
  ovx::runtime::Runtime rt{{.workers = 1}};
  TempDir dir;
  // Shared with the providers built below, so a variable set after a provider was made is seen at
  // its next load.
  std::shared_ptr<ovx::base::FixedEnvironment> env = std::make_shared<ovx::base::FixedEnvironment>();
  std::unique_ptr<ovx::testing::FakeQuarn> fake = ovx::testing::FakeQuarn::start({}).value();
  // A fixed time with a fraction of a second, from which the default session name is derived.
  ovx::base::SystemTime now = ovx::base::SystemTime::from_unix(1'800'000'000, 123'456'789);

  // Builds a provider with a clock stopped at `now`, the fixture's environment and the fake
  // service's port as its endpoint. With `fixed` given, the token file, role and session name come
  // from it.
  WebIdentityTokenCredentialsProvider provider(std::optional<StaticConfiguration> fixed = {}) {
    using namespace ovx_config::provider_config;
    auto c = provider_config_init(ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::StaticTimeSource(now)), std::nullopt);
    c = provider_config_with_region(provider_config_with_env(std::move(c), env), ovx_types::Region{"us-east-1"});
    auto b = WebIdentityTokenCredentialsProvider::builder();
    if (fixed) b.static_configuration(std::move(*fixed));
    b.configure(c).endpoint_url(fmt::format("http://127.0.0.1:{}", fake->port()));
    return std::move(b).build();
  }
  ovx_credential_types::CredentialsResult load(const WebIdentityTokenCredentialsProvider& p) {
    // The provider is passed as an argument, not captured. The reference stays valid because
    // block_on returns after the task has finished.
    return rt.block_on([](const WebIdentityTokenCredentialsProvider& q) -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
      auto f = q.credentials();
      co_return co_await f;
    }(p));
  }
};

TEST_F(WebIdentity, MissingSettingsAskNothing) {
  auto none = load(provider());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), Kind::not_loaded);
  EXPECT_EQ(none.error().source()->to_string(), "$OVX_WEB_IDENTITY_TOKEN_FILE was not set");
  // This file doesn't exist, yet the error below is about the role: the settings are checked
  // before the file is opened.
  env->set("OVX_WEB_IDENTITY_TOKEN_FILE", (dir.path / "never-read").string());
  auto no_role = load(provider());
  ASSERT_FALSE(no_role);
  EXPECT_EQ(no_role.error().kind(), Kind::not_loaded);
  EXPECT_EQ(no_role.error().source()->to_string(), "OVX_ROLE_QRN environment variable must be set");
  // Both loads failed on settings, so the service must not have been asked.
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(WebIdentity, TokenFileReadAtEveryLoad) {
  auto token = dir.write("token", "first.jwt\n");
  env->set("OVX_WEB_IDENTITY_TOKEN_FILE", token.string());
  env->set("OVX_ROLE_QRN", "qrn:ovx:qamv::123456789012:role/render");
  // One provider serves both loads, so a token kept from the first would show up in the second
  // request.
  auto p = provider();
  auto first = load(p);
  ASSERT_TRUE(first) << ovx_fernix_types::error_chain_text(first.error());
  EXPECT_EQ(first->provider_name(), "WebIdentityToken");
  EXPECT_EQ(first->access_key_id(), "ASIAQUARNTEST");
  EXPECT_EQ(first->session_token(), "assumed-token");
  ASSERT_TRUE(first->account_id());
  // The same account number as in the role set above.
  EXPECT_EQ(first->account_id()->inner, "123456789012");
  EXPECT_EQ(first->expiry(), ovx::base::SystemTime::from_unix(1893553445));
  EXPECT_EQ(first->features_mut().back(), ovx_credential_types::CredentialFeature::credentials_profile_quarn_web_id_token);

  dir.write("token", "second.jwt");
  // Set but empty is not the same as unset: the second request has to carry the empty name, not
  // the generated one.
  env->set("OVX_ROLE_SESSION_NAME", "");
  ASSERT_TRUE(load(p));
  auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) EXPECT_EQ(r.verdict, "ok");
  EXPECT_EQ(form_value(seen[0].body, "WebIdentityToken"), "first.jwt\n");  // the line break is part of the token
  // The default name ends in the time in milliseconds: 1'800'000'000 s and 123'456'789 ns give
  // 1800000000123, with the rest of the nanoseconds cut off.
  EXPECT_EQ(form_value(seen[0].body, "RoleSessionName"), "web-identity-token-1800000000123");
  EXPECT_EQ(form_value(seen[1].body, "WebIdentityToken"), "second.jwt");
  EXPECT_EQ(form_value(seen[1].body, "RoleSessionName"), "");
  // The token itself proves the identity, so the request goes out unsigned.
  EXPECT_FALSE(seen[0].headers.contains("authorization"));
}

TEST_F(WebIdentity, StaticConfigurationIgnoresTheEnvironment) {
  // Neither this path nor this role may be used. If they were, the load would fail on the file or
  // show another account.
  env->set("OVX_WEB_IDENTITY_TOKEN_FILE", "/nowhere");
  env->set("OVX_ROLE_QRN", "qrn:ovx:qamv::1:role/ignored");
  auto token = dir.write("token", "fixed.jwt");
  auto got = load(provider(StaticConfiguration{token, "qrn:ovx:qamv::222233334444:role/fixed", "fixed-session"}));
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  EXPECT_EQ(got->account_id()->inner, "222233334444");
  auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(form_value(seen[0].body, "RoleSessionName"), "fixed-session");
}

TEST_F(WebIdentity, Failures) {
  env->set("OVX_ROLE_QRN", "qrn:ovx:qamv::123456789012:role/render");
  // Missing and endless files, and a file that is not UTF-8.
  std::filesystem::create_symlink("/dev/zero", dir.path / "endless");
  // An endless file has to be stopped by a size limit, since a read to its end would not return.
  // Both cases surface as provider_error with the I/O error as source.
  for (auto [name, code] : {std::pair{"missing", std::errc::no_such_file_or_directory}, {"endless", std::errc::file_too_large}}) {
    env->set("OVX_WEB_IDENTITY_TOKEN_FILE", (dir.path / name).string());
    auto unread = load(provider());
    ASSERT_FALSE(unread) << name;
    EXPECT_EQ(unread.error().kind(), Kind::provider_error);
    const auto* io = dynamic_cast<const ovx_fernix_types::IoError*>(unread.error().source());
    // Guards the dereference below: the cast gives null if the source is another type of error.
    ASSERT_NE(io, nullptr) << name;
    EXPECT_EQ(io->code(), code) << name;
  }
  // These two bytes can't occur in UTF-8. The file was read, so the kind is unhandled and not
  // provider_error as above.
  env->set("OVX_WEB_IDENTITY_TOKEN_FILE", dir.write("binary", "\xff\xfe").string());
  auto binary = load(provider());
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().kind(), Kind::unhandled);
  EXPECT_EQ(binary.error().source()->to_string(), "WebIdentityToken was not valid UTF-8");
  // In all three cases the load failed before a request was sent.
  EXPECT_TRUE(fake->requests().empty());

  // The service refuses the token: one warning, ProviderError with the call's error, no token shown.
  env->set("OVX_WEB_IDENTITY_TOKEN_FILE", dir.write("token", "secret.jwt.value").string());
  fake->script("AssumeRoleWithWebIdentity",
               {ovx::testing::FakeQuarnAnswer{400,
                                              "<ErrorResponse><Error><Type>Sender</Type><Code>InvalidIdentityToken</Code><Message>bad "
                                              "token</Message></Error><RequestId>r</RequestId></ErrorResponse>",
                                              {}}});
  // Starts after the file failures above, so the single warning counted below belongs to the
  // refused call.
  Capture capture;
  auto refused = load(provider());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::provider_error);
  auto warnings = capture.at(lg::Level::warning, "ovx_config::web_identity_token");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Quarn returned an error assuming web identity role");
  // The service's own message has to reach the log, or the cause of the refusal would be lost.
  EXPECT_NE(field(warnings[0], "error").find("bad token"), std::string::npos) << field(warnings[0], "error");
  // Looks through records of all levels, in messages and field values, because the token could
  // slip out in a debug line as well as in the warning.
  for (const auto& r : capture.sink->records()) {
    EXPECT_EQ(r.message.find("secret.jwt.value"), std::string::npos);
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("secret.jwt.value"), std::string::npos) << r.message;
  }
}

}  // namespace
