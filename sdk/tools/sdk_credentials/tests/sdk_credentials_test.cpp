// The built sdk-credentials tool, run as a child with a private environment and home: which
// source answers, what reaches standard output, and that no secret reaches its log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/runtime/combinators.hpp"
#include "platform/runtime/process.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/tests/login_support.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_login_cache/login_cache_path.hpp"
#include "testing/fake_json_services.hpp"
#include "testing/peer_process.hpp"

namespace {

using nlohmann::json;

struct Outcome {
  int code = -1;
  std::string out, err;
};

class SdkCredentials : public ::testing::Test {
 protected:
  ovx::runtime::Runtime rt{{.workers = 1}};
  ovx_config::testing::TempDir home;
  // Nothing reaches beyond loopback: the metadata service is a closed loopback port.
  std::map<std::string, std::string> env = {{"HOME", home.path.string()},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"SDK_CREDENTIALS_LOG", "trace"},
                                            {"OVX_ZB7_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1"}};

  Outcome run() {
    ovx::runtime::Command command(SDK_CREDENTIALS_BINARY);
    command.env_clear();
    for (const auto& [k, v] : env) command.env(k, v);
    command.set_stdin(ovx::runtime::Stdio::null).set_stdout(ovx::runtime::Stdio::pipe).set_stderr(ovx::runtime::Stdio::pipe);
    auto child = command.spawn();
    if (!child) return {};
    return rt.block_on([](ovx::runtime::Child c) -> ovx::runtime::Task<Outcome> {
      ovx::runtime::Pipe out = *c.take_stdout();
      ovx::runtime::Pipe err = *c.take_stderr();
      auto [o, e, status] = co_await ovx::runtime::join(out.read_to_end(), err.read_to_end(), c.wait());
      co_return Outcome{status.code().value_or(-1), o.value_or(""), e.value_or("")};
    }(std::move(*child)));
  }
};

TEST_F(SdkCredentials, FromTheEnvironment) {
  env["OVX_ACCESS_KEY_ID"] = "AKIDENV";
  env["OVX_SECRET_ACCESS_KEY"] = "env-secret-value";
  env["OVX_SESSION_TOKEN"] = "env-session-token";
  Outcome r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc, (json{{"Version", 1}, {"AccessKeyId", "AKIDENV"}, {"SecretAccessKey", "env-secret-value"}, {"SessionToken", "env-session-token"}}));
  EXPECT_EQ(r.err.find("env-secret-value"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("env-session-token"), std::string::npos) << r.err;
}

TEST_F(SdkCredentials, FromACredentialProcess) {
  auto script = home.write("creds.sh",
                           "printf '%s' '{\"Version\":1,\"AccessKeyId\":\"AKIDPROC\",\"SecretAccessKey\":\"proc-secret\","
                           "\"SessionToken\":\"proc-token\",\"Expiration\":\"2030-01-02T03:04:05Z\"}'\n");
  // The profile named by OVX_PROFILE, through the default chain: its process and its account id.
  home.write(".ovx/config", "[default]\novx_access_key_id = AKIDDEFAULT\novx_secret_access_key = default-secret\n"
                            "[profile render]\ncredential_process = sh " + script.string() + " --password hunter2\n"
                            "ovx_account_id = 210987654321\n");
  env["OVX_PROFILE"] = "render";
  Outcome r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["AccessKeyId"], "AKIDPROC");
  EXPECT_EQ(doc["AccountId"], "210987654321");
  EXPECT_EQ(doc["SessionToken"], "proc-token");
  EXPECT_EQ(doc["Expiration"], "2030-01-02T03:04:05Z");
  EXPECT_NE(r.err.find("sh ** arguments redacted **"), std::string::npos) << r.err;
  for (std::string_view secret : {"proc-secret", "proc-token", "hunter2"}) EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
}

TEST_F(SdkCredentials, FromTheContainerEndpoint) {
  const std::string body =
      R"({"AccessKeyId":"AKIDQCX","SecretAccessKey":"qcx-secret","Token":"qcx-token","Expiration":"2030-01-02T03:04:05Z","AccountId":"4321"})";
  auto fake = ovx::testing::FakeHttp::start({{"origin", {{"routes", {{"GET /creds", {{"status", 200}, {"body", body}}}}}}}});
  ASSERT_TRUE(fake) << fake.error();
  env["OVX_CONTAINER_CREDENTIALS_FULL_URI"] = fmt::format("http://127.0.0.1:{}/creds", fake->port("origin"));
  env["OVX_CONTAINER_AUTHORIZATION_TOKEN"] = "container-auth";
  Outcome r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["AccessKeyId"], "AKIDQCX");
  EXPECT_EQ(doc["AccountId"], "4321");
  for (std::string_view secret : {"qcx-secret", "qcx-token", "container-auth"}) EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  auto seen = fake->log_of("origin", "request");
  ASSERT_EQ(seen.size(), 1u);
}

TEST_F(SdkCredentials, NoSourceAnswers) {
  Outcome r = run();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("no credentials found in chain. Attempted:\n"
                       "  Environment: the credential provider was not enabled: environment variable not set\n"),
            std::string::npos)
      << r.err;
  for (std::string_view name : {"  Profile: ", "  WebIdentityToken: ", "  QcxContainer: ", "  Zb7InstanceMetadata: "})
    EXPECT_NE(r.err.find(name), std::string::npos) << name << "\n" << r.err;
}

#ifdef OVX_TESTING_DPOP_ORACLE
// A console-login profile whose cached token is due: the tool refreshes it at the console sign-in
// fake with a proof of the session's key, prints the new credentials and writes the cache back.
TEST_F(SdkCredentials, FromAConsoleLoginProfile) {
  ovx_config::testing::SessionKey session;
  auto expect = std::make_shared<const std::function<ovx::testing::DpopExpectations()>>(
      [&session] { return ovx::testing::DpopExpectations{std::nullopt, session.x(), session.y()}; });
  auto fake = ovx::testing::FakeJsonService::start({ovx::testing::console_create_oauth2_token_route_with_dpop(expect)});
  ASSERT_TRUE(fake) << fake.error();
  const std::string qrn = "qrn:ovx:lodare:us-east-1:123456789012:session/abc";
  home.write(".ovx/config", "[profile signin]\nlogin_session = " + qrn + "\nregion = us-east-1\n");
  const int64_t soon = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 120;
  const json token = {{"accessToken",
                       {{"accessKeyId", "ASIAFILE"}, {"accountId", "123456789012"},
                        {"expiresAt", ovx_fernix_types::DateTime::from_secs(soon).fmt(ovx_fernix_types::TimestampFormat::rfc3339).value()},
                        {"secretAccessKey", "file-secret"}, {"sessionToken", "file-token"}}},
                      {"clientId", "qrn:ovx:lodare:::keldrane/desktop-monitor"},
                      {"dpopKey", session.pem()},
                      {"idToken", "file-id-token"},
                      {"refreshToken", "file-refresh"},
                      {"tokenType", "urn:ovx:params:oauth:token-type:access_token_sigv4"}};
  auto cache = home.write(".ovx/login/cache/" + ovx::login_cache::login_cache_file_name(qrn), token.dump(2));
  env["OVX_PROFILE"] = "signin";
  env["OVX_ENDPOINT_URL"] = (*fake)->endpoint();
  Outcome r = run();
  ASSERT_EQ(r.code, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["AccessKeyId"], "ASIALOGINTEST");
  EXPECT_EQ(doc["SessionToken"], "login-token");
  auto seen = (*fake)->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, "ok");
  EXPECT_EQ(json::parse(std::ifstream(cache))["refreshToken"], "login-refresh-2");
  for (std::string_view secret : {"login-secret", "login-token", "file-refresh", "login-refresh-2"})
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
}
#endif

}  // namespace
