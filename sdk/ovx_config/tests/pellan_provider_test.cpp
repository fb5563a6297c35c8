// The single-sign-on token and credentials providers on a fake clock, against the strict OIDC and
// portal fakes of testing/: the token kept in memory, the refresh rule and its 30-second
// throttle, the write-back, GetRoleCredentials, and the legacy form keyed by the start URL.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/runtime/combinators.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/sso/credentials.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "testing/fake_json_services.hpp"

namespace {

using namespace ovx_config::testing;
using namespace ovx_config::pellan;
using ovx::base::SystemTime;
using ovx::testing::FakeJsonAnswer;
using PellanKind = token::PellanTokenProviderError::Kind;

// A clock the test moves.
struct StepClock final : ovx_fernix_async::time::TimeSource {
  // The count sits behind a shared pointer, so a copy of this clock shares it and advance() on the
  // fixture's clock moves the copies too.
  std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1'800'000'000);
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("StepClock"); }
  SystemTime now() const override { return SystemTime::from_unix(seconds->load()); }
};

// Whole seconds give a text without a fraction, which lets the tests compare it directly with what
// the provider saved.
std::string stamp(int64_t seconds) { return ovx_fernix_types::DateTime::from_secs(seconds).fmt(ovx_fernix_types::TimestampFormat::rfc3339).value(); }

class PellanProviders : public ::testing::Test {
 protected:
  ovx::runtime::Runtime rt{{.workers = 1}};
  Capture logs;
  TempDir home;
  std::unique_ptr<ovx::testing::FakeJsonService> fake =
      ovx::testing::FakeJsonService::start({ovx::testing::oidc_create_token_route(), ovx::testing::portal_get_role_credentials_route()}).value();
  std::shared_ptr<ovx::base::FixedEnvironment> env = std::make_shared<ovx::base::FixedEnvironment>();
  StepClock clock;
  // Taken before a test advances the clock, and declared after `clock` because it reads it.
  // Expected times are written relative to this value.
  int64_t t0 = clock.seconds->load();

  void SetUp() override {
    env->set("HOME", home.path.string());
    // Sends the service calls to the local fake, whose record of requests the tests then inspect.
    env->set("OVX_ENDPOINT_URL", fake->endpoint());
    // Has to exist beforehand, since the ofstream in write_token() does not create directories.
    std::filesystem::create_directories(home.path / ".ovx/pellan/cache");
  }
  void advance(int64_t s) { *clock.seconds += s; }
  ovx_config::provider_config::ProviderConfig provider_config() const {
    using namespace ovx_config::provider_config;
    auto c = provider_config_init(ovx_fernix_async::time::SharedTimeSource::make(clock), std::nullopt);
    // This region differs on purpose from the one in token_provider() and from the "elsewhere" in
    // the cached file, so a saved region tells which of the three was used.
    return provider_config_with_region(provider_config_with_env(std::move(c), env), ovx_types::Region{"us-east-1"});
  }
  token::PellanTokenProvider token_provider() const {
    auto c = provider_config();
    auto b = token::PellanTokenProvider::builder();
    b.sdk_config(ovx_config::provider_config::provider_config_client_config(c)).region(ovx_types::Region{"eu-west-1"}).session_name("dev").start_url("https://portal.example/start");
    // Built with the environment and file system of the same configuration, so the provider looks
    // for its cache file under the temporary home.
    return std::move(b).build(c.env(), c.fs());
  }
  std::filesystem::path file(std::string_view key) const { return cache::pellan_token_cache_path(key, home.path.string()); }
  // A session token expiring `in` seconds from now, refreshable unless told otherwise.
  void write_token(std::string_view key, int64_t in, bool refreshable = true) const {
    // A negative `in` yields a token that has already expired.
    nlohmann::ordered_json j = {{"accessToken", "cached-token"}, {"expiresAt", stamp(clock.seconds->load() + in)}, {"region", "elsewhere"}};
    if (refreshable) {
      // A refresh needs all of these: the refresh token, the client id and secret, and a
      // registration that is still valid, here for one day.
      j["refreshToken"] = "cached-refresh", j["clientId"] = "cid", j["clientSecret"] = "csecret";
      j["registrationExpiresAt"] = stamp(clock.seconds->load() + 86400);
    }
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before a provider reads it.
    std::ofstream(file(key), std::ios::binary) << j.dump();
  }
  nlohmann::json read_file(std::string_view key) const { return nlohmann::json::parse(std::ifstream(file(key))); }
  std::vector<ovx::testing::FakeJsonService::Seen> calls(std::string_view path) const {
    std::vector<ovx::testing::FakeJsonService::Seen> out;
    // Compared by prefix because the recorded target includes the query string.
    for (auto& r : fake->requests())
      if (r.target.starts_with(path)) out.push_back(r);
    return out;
  }
  token::PellanTokenProvider::Result current(const token::PellanTokenProvider& p) {
    // The time is passed with each call, so the provider judges freshness by the moved clock and
    // not by the moment it was built.
    return rt.block_on(p.current_pellan_token(ovx_fernix_async::time::SharedTimeSource::make(clock)));
  }
  bool logged(std::string_view text) const { return logs.sink->contains(ovx::base::log::Level::debug, "ovx_config::pellan::token", text); }
};

TEST_F(PellanProviders, AFreshTokenIsReadOnceAndThenServedFromMemory) {
  write_token("dev", 3600);
  auto p = token_provider();
  // The coroutine holds the future in a local of its own frame while awaiting it. The provider is
  // taken by reference, which works because block_on returns before `p` goes away.
  auto first = rt.block_on([](const token::PellanTokenProvider& q) -> ovx::runtime::Task<ovx_credential_types::TokenResult> {
    auto f = q.provide_token();
    co_return co_await f;
  }(p));
  ASSERT_TRUE(first) << ovx_fernix_types::error_chain_text(first.error());
  EXPECT_EQ(first->token(), "cached-token");
  EXPECT_EQ(first->expiration(), SystemTime::from_unix(t0 + 3600));
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*first).find("cached-token"), std::string::npos);
  auto decision = logs.at(ovx::base::log::Level::debug, "ovx_config::pellan::token");
  auto d = std::find_if(decision.begin(), decision.end(), [](auto& r) { return r.message == "cached Pellan token refresh decision"; });
  ASSERT_NE(d, decision.end());
  // Joined in the order written: not expired, not expiring soon, minimum time passed, registration
  // valid, refreshable, will not refresh. The minimum time counts as passed when no refresh was
  // attempted yet.
  EXPECT_EQ(field(*d, "expired") + field(*d, "expires_soon") + field(*d, "min_time_passed") + field(*d, "registration_expired") +
                field(*d, "refreshable") + field(*d, "will_refresh"),
            "falsefalsetruefalsetruefalse");

  // With the file gone, a further success can only come from memory.
  std::filesystem::remove(file("dev"));
  // 3600 - 3299 leaves 301 seconds, one more than the 300-second buffer, so the token still counts
  // as fresh.
  advance(55 * 60 - 1);
  EXPECT_TRUE(current(p));
  EXPECT_TRUE(logged("using cached Pellan token"));
  // Exactly 300 seconds before the expiry the token is stale: the file is asked again, and it is gone.
  advance(1);
  auto gone = current(p);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), PellanKind::failed_to_load_token);
  EXPECT_TRUE(ovx_fernix_types::error_chain_text(gone.error()).starts_with("failed to load the cached Pellan token: failed to read `" + file("dev").string() + "`: "))
      << ovx_fernix_types::error_chain_text(gone.error());
  // The failed load ends the call. The stale token in memory is not used for a refresh in its
  // place.
  EXPECT_TRUE(calls("/token").empty());
}

TEST_F(PellanProviders, ATokenInsideTheBufferIsRefreshedAndWrittenBack) {
  // 240 seconds is inside the 300-second buffer but not expired, so a refresh is due while the old
  // token would still work.
  write_token("dev", 240);
  ::chmod(file("dev").c_str(), 0644);
  auto p = token_provider();
  // Two requests at once share one load and one refresh.
  auto both = rt.block_on(ovx::runtime::join(p.current_pellan_token(ovx_fernix_async::time::SharedTimeSource::make(clock)),
                                             p.current_pellan_token(ovx_fernix_async::time::SharedTimeSource::make(clock))));
  auto& a = std::get<0>(both);
  auto& b = std::get<1>(both);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->access_token.reveal(), "fake-access-token");
  EXPECT_EQ(b->access_token.reveal(), "fake-access-token");
  EXPECT_EQ(a->expires_at, SystemTime::from_unix(t0 + 3600));
  auto sent = calls("/token");
  // One request for two callers: the joined calls share the result, so the refresh token is not
  // spent twice.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].verdict, "ok");
  // Compared as exact text, which also fixes the order of the members.
  EXPECT_EQ(sent[0].body, R"({"clientId":"cid","clientSecret":"csecret","grantType":"refresh_token","refreshToken":"cached-refresh"})");
  auto saved = read_file("dev");
  EXPECT_EQ(saved["accessToken"], "fake-access-token");
  // The reply brought a new refresh token, which must replace the old one on disk for the next
  // refresh to use.
  EXPECT_EQ(saved["refreshToken"], "fake-refresh-token-2");
  EXPECT_EQ(saved["expiresAt"], stamp(t0 + 3600));
  EXPECT_EQ(saved["region"], "eu-west-1");  // the provider's, not the file's
  EXPECT_EQ(saved["startUrl"], "https://portal.example/start");
  // The reply carries no registration data, so this is copied from the token that was read; losing
  // it would make the saved token impossible to refresh.
  EXPECT_EQ(saved["registrationExpiresAt"], stamp(t0 + 86400));
  struct stat st {};
  ::stat(file("dev").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(logged("saved refreshed Pellan token"));
}

TEST_F(PellanProviders, AFailedRefreshHandsOutTheOldTokenAndThrottlesTheNext) {
  // Chosen so that expiry, at 20 seconds, falls inside the 30-second throttle and both rules can
  // be seen apart.
  write_token("dev", 20);
  // Just one scripted answer. Once it is used up the fake returns to its normal reply, which the
  // last call of this test receives.
  fake->script("/token", {FakeJsonAnswer{400, R"({"error":"invalid_grant"})", {{"x-vlqe-errortype", "InvalidGrantException"}}}});
  auto p = token_provider();
  auto kept = current(p);
  // A refused refresh is no error for the caller as long as the old token is still valid; it
  // appears only in the log.
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_token.reveal(), "cached-token");
  EXPECT_TRUE(logged("call to Pellan OIDC CreateToken for Pellan token refresh failed: "));
  // 10 s later: not yet expired, handed out again without a call; 25 s later: expired, and the
  // last attempt is younger than 30 s.
  advance(10);
  EXPECT_EQ(current(p)->access_token.reveal(), "cached-token");
  advance(15);
  auto expired = current(p);
  // Now 25 seconds after the start, the token has been expired for 5. The throttle forbids a new
  // attempt, and an expired token is not handed out, so an error is all that remains.
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().to_string(), "the Pellan token has expired and cannot be refreshed");
  EXPECT_EQ(calls("/token").size(), 1u);
  advance(5);  // 30 s after the attempt: allowed again
  EXPECT_EQ(current(p)->access_token.reveal(), "fake-access-token");
  // The count went from 1 to 2 only at the 30-second mark, so the limit is inclusive: exactly 30
  // seconds is enough.
  EXPECT_EQ(calls("/token").size(), 2u);
}

TEST_F(PellanProviders, ExpiredWithoutTheMeansToRefreshOrMalformedAsksNothing) {
  write_token("dev", -1, false);
  // A new provider for each half of the test, so nothing kept in memory by the first can affect
  // the second.
  auto e = current(token_provider());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), PellanKind::expired_token);
  EXPECT_TRUE(logged("cached Pellan token is expired and cannot be refreshed"));
  // Replaces the file with a document cut off after the colon.
  std::ofstream(file("dev"), std::ios::binary) << R"({"accessToken":"a","expiresAt":)";
  auto malformed = current(token_provider());
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(ovx_fernix_types::error_chain_text(malformed.error()).starts_with("failed to load the cached Pellan token: invalid JSON in cached Pellan token file"))
      << ovx_fernix_types::error_chain_text(malformed.error());
  EXPECT_TRUE(calls("/token").empty());
}

TEST_F(PellanProviders, ANegativeLifetimeWritesNothingAndIsRetriedAtOnce) {
  write_token("dev", 100);
  const std::string before = read_file("dev").dump();
  // Served in order, one per refresh. Neither reply holds a refresh token, which matters for the
  // last token checked below.
  fake->script("/token", {FakeJsonAnswer{200, R"({"accessToken":"n","expiresIn":-1})", {}},
                          FakeJsonAnswer{200, R"({"accessToken":"zero","expiresIn":0})", {}}});
  auto p = token_provider();
  auto bad = current(p);
  // Unlike a refused call, a reply with a negative lifetime is an error at once, even though the
  // cached token has 100 seconds left.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Pellan OIDC responded with a negative expiration duration");
  EXPECT_EQ(read_file("dev").dump(), before);
  // No attempt was recorded: the next call refreshes again. A lifetime of 0 expires at the decision
  // time, is still handed out once, and keeps the old refresh token.
  auto zero = current(p);
  ASSERT_TRUE(zero) << ovx_fernix_types::error_chain_text(zero.error());
  EXPECT_EQ(zero->access_token.reveal(), "zero");
  EXPECT_EQ(zero->expires_at, SystemTime::from_unix(t0));
  // The member missing from the reply is filled from the old token, so a later refresh stays
  // possible.
  EXPECT_EQ(zero->refresh_token->reveal(), "cached-refresh");
  EXPECT_EQ(calls("/token").size(), 2u);
}

TEST_F(PellanProviders, SessionCredentialsComeFromThePortalWithTheSessionsToken) {
  write_token("dev", 3600);
  write_token("https://portal.example/start", 3600);
  std::filesystem::remove(file("https://portal.example/start"));  // a session-based profile never reads it
  auto p = credentials::build_pellan_credentials_provider(
      provider_config(), credentials::PellanProviderConfig{"123456789012", "Render", "https://portal.example/start", ovx_types::Region{"eu-west-1"}, "dev"});
  auto got = rt.block_on([](const credentials::PellanCredentialsProvider& q) -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
    auto f = q.credentials();
    co_return co_await f;
  }(p));
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  EXPECT_EQ(got->provider_name(), "Pellan");
  EXPECT_EQ(got->access_key_id(), "ASIAPORTALTEST");
  EXPECT_EQ(got->session_token(), "portal-token");
  EXPECT_EQ(got->account_id()->inner, "123456789012");
  // The expiry is the one the portal gave for the role credentials, not that of the session token
  // at t0 + 3600.
  EXPECT_EQ(got->expiry(), SystemTime::from_unix(1893456000));
  EXPECT_EQ(got->features_mut(), ovx_credential_types::CredentialFeatures{ovx_credential_types::CredentialFeature::credentials_pellan});
  auto sent = calls("/federation/credentials");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].verdict, "ok");
  EXPECT_EQ(sent[0].target, "/federation/credentials?role_name=Render&account_id=123456789012");
  EXPECT_EQ(sent[0].headers.at("x-vqz-pellan_bearer_token"), "cached-token");
}

TEST_F(PellanProviders, LegacyCredentialsUseTheStartUrlFileAsRead) {
  const std::string url = "https://portal.example/legacy";
  write_token(url, -600);  // expired: still sent, never refreshed
  const std::string before = read_file(url).dump();
  auto p = credentials::build_pellan_credentials_provider(provider_config(),
                                                          credentials::PellanProviderConfig{"1", "R", url, ovx_types::Region{"eu-west-1"}, std::nullopt});
  auto run = [&] {
    return rt.block_on([](const credentials::PellanCredentialsProvider& q) -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
      auto f = q.credentials();
      co_return co_await f;
    }(p));
  };
  using ovx_credential_types::ProviderErrorKind;
  // Five answers, used strictly in order: the refusal, one usable reply, and three incomplete ones
  // that the loop below matches by position.
  fake->script("/federation/credentials",
               {FakeJsonAnswer{401, R"({"message":"expired"})", {{"x-vlqe-errortype", "UnauthorizedException"}}},
                FakeJsonAnswer{200, R"({"roleCredentials":{"accessKeyId":"A","secretAccessKey":"S","expiration":-1}})", {}},
                FakeJsonAnswer{200, "{}", {}},
                FakeJsonAnswer{200, R"({"roleCredentials":{"secretAccessKey":"S","expiration":1}})", {}},
                FakeJsonAnswer{200, R"({"roleCredentials":{"accessKeyId":"A","expiration":1}})", {}}});
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ProviderErrorKind::provider_error);
  // The refusal by the service is passed on as its own error kind; the expired token leads to no
  // refresh and no second try.
  EXPECT_EQ(refused.error().source()->to_string(), "service error");
  auto bare = run();
  ASSERT_TRUE(bare) << ovx_fernix_types::error_chain_text(bare.error());
  EXPECT_EQ(bare->session_token(), std::nullopt);
  // The portal counts in milliseconds. -1 is one millisecond before 1970, held as second -1 plus
  // 999,000,000 ns, so the nanosecond part stays positive.
  EXPECT_EQ(bare->expiry(), SystemTime::from_unix(-1, 999'000'000));
  // The order must follow the last three scripted answers: no credentials object, no access key
  // id, no secret key.
  for (std::string_view text : {"Pellan did not return credentials", "no access key id in response", "no secret key in response"}) {
    auto e = run();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), ProviderErrorKind::unhandled);
    EXPECT_EQ(e.error().source()->to_string(), text);
  }
  for (auto& r : calls("/federation/credentials")) EXPECT_EQ(r.headers.at("x-vqz-pellan_bearer_token"), "cached-token");
  EXPECT_TRUE(calls("/token").empty());
  // The legacy form treats the file as read-only, so its content is the same after five calls.
  EXPECT_EQ(read_file(url).dump(), before);

  // The same provider has already succeeded with this file, yet it now fails: the legacy form
  // reads the file on each call and keeps no token in memory.
  std::filesystem::remove(file(url));
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().source()->to_string(), "failed to read `" + file(url).string() + "`");
}

}  // namespace
