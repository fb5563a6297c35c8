// The console-login provider on a fake clock against the console sign-in fake of testing/, which
// checks every DPoP proof with its own ES256 verifier (the session's key, jti, htm, htu, iat): the
// token kept in memory, the refresh rule and its throttle, the write-back, the access-denied texts.
#include "sdk/ovx_config/login/provider.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/tests/login_support.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_login_cache/login_cache_path.hpp"
#include "testing/fake_json_services.hpp"

namespace {

using namespace ovx_config::testing;
using ovx::base::SystemTime;
using ovx::testing::FakeJsonAnswer;
using ovx_config::login::LoginCredentialsProvider;
using Kind = ovx_credential_types::ProviderErrorKind;

struct LoginClock final : ovx_fernix_async::time::TimeSource {
  std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1'800'000'000);
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("LoginClock"); }
  SystemTime now() const override { return SystemTime::from_unix(seconds->load()); }
};

// The real file system that refuses every path after the first `reads` lookups: a cache file that
// can be read but not written back.
struct ReadOnlyAfter final : ovx::base::FileSystem {
  explicit ReadOnlyAfter(int reads) : left(std::make_shared<std::atomic<int>>(reads)) {}
  std::shared_ptr<std::atomic<int>> left;
  std::expected<std::filesystem::path, std::error_code> resolve(const std::filesystem::path& path) const override {
    if (left->fetch_sub(1) <= 0) return std::unexpected(std::make_error_code(std::errc::read_only_file_system));
    return path;
  }
};

class LoginProvider : public ::testing::Test {
 protected:
  ovx::runtime::Runtime rt{{.workers = 1}};
  Capture logs;
  TempDir home;
  LoginClock clock;
  int64_t t0 = clock.seconds->load();
  SessionKey session;
  std::shared_ptr<const std::function<ovx::testing::DpopExpectations()>> expect =
      std::make_shared<const std::function<ovx::testing::DpopExpectations()>>([this] {
        return ovx::testing::DpopExpectations{clock.seconds->load(), session.x(), session.y()};
      });
  std::unique_ptr<ovx::testing::FakeJsonService> fake =
      ovx::testing::FakeJsonService::start({ovx::testing::console_create_oauth2_token_route_with_dpop(expect)}).value();
  std::shared_ptr<ovx::base::FixedEnvironment> env = std::make_shared<ovx::base::FixedEnvironment>();
  const std::string session_qrn = "qrn:ovx:lodare:us-east-1:123456789012:session/abc";
  std::filesystem::path file = home.path / ".ovx/login/cache" / ovx::login_cache::login_cache_file_name(session_qrn);

  void SetUp() override {
    env->set("HOME", home.path.string());
    env->set("OVX_ENDPOINT_URL", fake->endpoint());
    std::filesystem::create_directories(file.parent_path());
  }
  void advance(int64_t s) { *clock.seconds += s; }
  static std::string stamp(int64_t s) { return ovx_fernix_types::DateTime::from_secs(s).fmt(ovx_fernix_types::TimestampFormat::rfc3339).value(); }
  // The file as the application writes it: pretty, keys in byte order.
  void write_token(int64_t expires_in) const {
    nlohmann::json j = {{"accessToken",
                         {{"accessKeyId", "ASIAFILE"}, {"accountId", "123456789012"}, {"expiresAt", stamp(clock.seconds->load() + expires_in)},
                          {"secretAccessKey", "file-secret"}, {"sessionToken", "file-token"}}},
                        {"clientId", "qrn:ovx:lodare:::keldrane/desktop-monitor"},
                        {"dpopKey", session.pem()},
                        {"idToken", "file-id-token"},
                        {"refreshToken", "file-refresh"},
                        {"tokenType", "urn:ovx:params:oauth:token-type:access_token_sigv4"}};
    std::ofstream(file) << j.dump(2);
  }
  nlohmann::json read_file() const { return nlohmann::json::parse(std::ifstream(file)); }
  LoginCredentialsProvider provider(bool from_profile = true, std::shared_ptr<const ovx::base::FileSystem> fs = nullptr) const {
    using namespace ovx_config::provider_config;
    auto c = provider_config_init(ovx_fernix_async::time::SharedTimeSource::make(clock), std::nullopt);
    c = provider_config_with_region(provider_config_with_env(std::move(c), env), ovx_types::Region{"us-east-1"});
    if (fs) c = provider_config_with_fs(std::move(c), std::move(fs));
    auto b = LoginCredentialsProvider::builder();
    b.session_qrn(session_qrn).configure(c).enabled_from_profile(from_profile);
    return std::move(b).build();
  }
  ovx_credential_types::CredentialsResult load(const LoginCredentialsProvider& p) {
    return rt.block_on([](const LoginCredentialsProvider& q) -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
      auto f = q.credentials();
      co_return co_await f;
    }(p));
  }
  size_t refreshes() const { return fake->requests().size(); }
  bool logged(ovx::base::log::Level level, std::string_view text) const { return logs.sink->contains(level, "ovx_config::login", text); }
};

TEST_F(LoginProvider, AnHourAwayTheFileIsReadOnceAndTheTokenKeptInMemory) {
  write_token(3600);
  auto p = provider();
  auto first = load(p);
  ASSERT_TRUE(first) << ovx_fernix_types::error_chain_text(first.error());
  EXPECT_EQ(first->access_key_id(), "ASIAFILE");
  EXPECT_EQ(first->session_token(), "file-token");
  EXPECT_EQ(first->account_id()->inner, "123456789012");
  EXPECT_EQ(first->provider_name(), "Login");
  EXPECT_EQ(first->expiry(), SystemTime::from_unix(t0 + 3600));
  EXPECT_EQ(first->features_mut(), ovx_credential_types::CredentialFeatures{ovx_credential_types::CredentialFeature::credentials_profile_login});
  std::filesystem::remove(file);
  advance(55 * 60 - 1);
  auto again = load(p);
  ASSERT_TRUE(again);
  EXPECT_TRUE(logged(ovx::base::log::Level::debug, "using cached Login token"));
  // The mark is pushed once per call, never onto the kept token.
  EXPECT_EQ(again->features_mut().size(), 1u);
  EXPECT_EQ(refreshes(), 0u);

  write_token(3600);
  auto plain = load(provider(false));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->features_mut(), ovx_credential_types::CredentialFeatures{ovx_credential_types::CredentialFeature::credentials_profile});
}

TEST_F(LoginProvider, ATokenDueIsRefreshedWithAProofOfTheSessionKeyAndWrittenBack) {
  write_token(200);
  ::chmod(file.c_str(), 0644);
  auto got = load(provider());
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  EXPECT_EQ(got->access_key_id(), "ASIALOGINTEST");
  EXPECT_EQ(got->secret_access_key(), "login-secret");
  EXPECT_EQ(got->session_token(), "login-token");
  EXPECT_EQ(got->expiry(), SystemTime::from_unix(t0 + 900));
  EXPECT_EQ(got->account_id()->inner, "123456789012");
  EXPECT_EQ(got->provider_name(), "Login");
  auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, "ok");
  EXPECT_EQ(seen[0].body, R"({"clientId":"qrn:ovx:lodare:::keldrane/desktop-monitor","grantType":"refresh_token","refreshToken":"file-refresh"})");
  auto records = logs.at(ovx::base::log::Level::debug, "ovx_config::login");
  auto d = std::find_if(records.begin(), records.end(), [](auto& r) { return r.message == "cached Login token refresh decision"; });
  ASSERT_NE(d, records.end());
  EXPECT_EQ(field(*d, "expired") + field(*d, "expires_soon") + field(*d, "min_time_passed") + field(*d, "refreshable") + field(*d, "will_refresh"),
            "falsetruetruetruetrue");

  auto saved = read_file();
  EXPECT_EQ(saved["accessToken"]["accessKeyId"], "ASIALOGINTEST");
  EXPECT_EQ(saved["accessToken"]["secretAccessKey"], "login-secret");
  EXPECT_EQ(saved["accessToken"]["sessionToken"], "login-token");
  EXPECT_EQ(saved["accessToken"]["accountId"], "123456789012");
  EXPECT_EQ(saved["accessToken"]["expiresAt"], stamp(t0 + 900));
  EXPECT_EQ(saved["refreshToken"], "login-refresh-2");
  EXPECT_EQ(saved["clientId"], "qrn:ovx:lodare:::keldrane/desktop-monitor");
  EXPECT_EQ(saved["dpopKey"], session.pem());
  EXPECT_EQ(saved["tokenType"], "urn:ovx:params:oauth:token-type:access_token_sigv4");  // the file's, not the answer's
  EXPECT_EQ(saved["idToken"], "file-id-token");
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoginProvider, ASuccessfulRefreshThrottlesTheNextForThirtySeconds) {
  write_token(200);
  fake->script("/v1/token", {FakeJsonAnswer{200, R"({"accessToken":{"accessKeyId":"SHORT","secretAccessKey":"s","sessionToken":"t"},"tokenType":"b","expiresIn":100,"refreshToken":"r2"})", {}},
                             FakeJsonAnswer{200, R"({"accessToken":{"accessKeyId":"BRIEF","secretAccessKey":"s","sessionToken":"t"},"tokenType":"b","expiresIn":5,"refreshToken":"r3"})", {}}});
  auto p = provider();
  EXPECT_EQ(load(p)->access_key_id(), "SHORT");
  // 10 s later the kept token is inside its buffer: the file's (the refreshed one) is handed out
  // without a refresh.
  advance(10);
  EXPECT_EQ(load(p)->access_key_id(), "SHORT");
  EXPECT_EQ(refreshes(), 1u);
  advance(20);
  EXPECT_EQ(load(p)->access_key_id(), "BRIEF");
  EXPECT_EQ(refreshes(), 2u);
  // Expired 10 s after a successful refresh: no refresh allowed yet.
  advance(10);
  auto expired = load(p);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind(), Kind::unhandled);
  EXPECT_EQ(expired.error().source()->to_string(), "cached Login token is expired");
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(LoginProvider, RefusedRefreshesCarryTheirTextsAndChangeNothing) {
  write_token(100);
  const std::string before = read_file().dump();
  auto denied = [](std::string code) {
    return FakeJsonAnswer{400, R"({"error":")" + code + R"(","message":"m"})", {{"x-vlqe-errortype", "AccessDeniedException"}}};
  };
  // A nonce header beside a code that has its own words: the code's words stand.
  auto with_nonce = [](FakeJsonAnswer a) {
    a.headers.emplace_back("DPoP-Nonce", "eyJ7S_zG.eyJH0-Z.HX4w-7v");
    return a;
  };
  auto denied_with_nonce = [&](std::string code) { return with_nonce(denied(std::move(code))); };
  struct Case {
    FakeJsonAnswer answer;
    std::string text;
    size_t attempts = 1;  // a 500 is retried
  };
  const Case cases[] = {
      {denied("TOKEN_EXPIRED"), "failed to refresh cached Login token: Your session has expired. Please reauthenticate."},
      {denied("INSUFFICIENT_PERMISSIONS"),
       "failed to refresh cached Login token: Unable to refresh credentials due to insufficient permissions. You may be missing permission for the 'CreateOAuth2Token' action."},
      {denied("USER_CREDENTIALS_CHANGED"),
       "failed to refresh cached Login token: Unable to refresh credentials because of a change in your password. Please reauthenticate with your new password."},
      {denied_with_nonce("TOKEN_EXPIRED"), "failed to refresh cached Login token: Your session has expired. Please reauthenticate."},
      // A nonce header beside another error: only "use_dpop_nonce" is the request for a nonce.
      {denied_with_nonce("CONFLICT"), "failed to refresh cached Login token"},
      {with_nonce(FakeJsonAnswer{500, R"({"error":"server_error","message":"m"})", {{"x-vlqe-errortype", "InternalServerException"}}}),
       "failed to refresh cached Login token", 3},
      {denied("CONFLICT"), "failed to refresh cached Login token"},
      {FakeJsonAnswer{400, R"({"error":"INVALID_REQUEST","message":"m"})", {{"x-vlqe-errortype", "ValidationException"}}}, "failed to refresh cached Login token"},
      {FakeJsonAnswer{400, R"({"error":"use_dpop_nonce","error_description":"Authorization server requires nonce in DPoP proof"})",
                      {{"DPoP-Nonce", "eyJ7S_zG.eyJH0-Z.HX4w-7v"}}},
       "failed to refresh cached Login token: the service asked for a DPoP nonce (use_dpop_nonce), which this client does not send"},
      // A success without its token is a failed refresh too: nothing is written over the file.
      {FakeJsonAnswer{200, "{}", {}}, "failed to refresh cached Login token"},
  };
  auto p = provider();
  size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fake->script("/v1/token", std::vector<FakeJsonAnswer>(c.attempts, c.answer));
    auto failed = load(p);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), Kind::provider_error);
    ASSERT_NE(failed.error().source(), nullptr);
    EXPECT_EQ(failed.error().source()->to_string(), c.text);
    EXPECT_NE(failed.error().source()->source(), nullptr);
    // No back-off: the next call asks again at once.
    EXPECT_EQ(refreshes(), calls += c.attempts);
  }
  EXPECT_EQ(read_file().dump(), before);
  for (auto& r : fake->requests()) EXPECT_EQ(r.verdict, "ok");
}

TEST_F(LoginProvider, AFailedWriteBackIsAWarningAndTheRefreshedCredentialsServe) {
  write_token(100);
  const std::string before = read_file().dump();
  auto got = load(provider(true, std::make_shared<ReadOnlyAfter>(1)));
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  EXPECT_EQ(got->access_key_id(), "ASIALOGINTEST");
  EXPECT_TRUE(logged(ovx::base::log::Level::warning, "failed to save refreshed Login token: failed to write `" + file.string() + "`"));
  EXPECT_EQ(read_file().dump(), before);
}

TEST_F(LoginProvider, UnreadableFilesAndKeys) {
  auto missing = load(provider());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::unhandled);
  EXPECT_EQ(missing.error().source()->to_string(), "failed to read `" + file.string() + "`");
  EXPECT_NE(missing.error().source()->source(), nullptr);

  std::filesystem::create_directories(file.parent_path());
  std::filesystem::create_symlink("/dev/zero", file);
  auto endless = load(provider());
  ASSERT_FALSE(endless);
  EXPECT_EQ(ovx_fernix_types::error_chain_text(*endless.error().source()),
            "failed to read `" + file.string() + "`: file is larger than 16777216 bytes");
  std::filesystem::remove(file);

  write_token(100);
  auto j = read_file();
  j["dpopKey"] = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  std::ofstream(file) << j.dump();
  auto bad_key = load(provider());
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind(), Kind::unhandled);
  EXPECT_EQ(bad_key.error().source()->to_string(), "failed to load cached Login token: invalid secret key");
  EXPECT_EQ(refreshes(), 0u);

  env->set("HOME", "");
  auto homeless = load(provider());
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error().source()->to_string(), "couldn't resolve a home directory");
}

}  // namespace
