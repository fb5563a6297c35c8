// What a whole console sign-in leaves in freed memory: the flow runs against the console sign-in
// and security-token fakes, in a process of their own so that only this side's blocks are seen,
// with a scripted browser following the authorization URL, and every block freed on the way
// (callback server, token exchange, HTTP client, request signer, the result's JSON) is searched
// for the authorization code, each token, the secret key and the DPoP private key
// (testing/freed_memory.hpp).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/base/encoding.hpp"
#include "src/commands/tests/harness.hpp"
#include "src/profiles/credential_records.hpp"
#include "src/signin/console_login_flow.hpp"
#include "src/signin/pkce.hpp"
#include "testing/fake_console_signin.hpp"
#include "testing/fake_quarn.hpp"
#include "testing/freed_memory.hpp"

namespace zarn::commands {
namespace {

// Secrets of the sizes real ones have, so that every buffer they pass grows on the way.
const std::string code_prefix = "CANARYcode" + std::string(40, 'c');
const std::string secret_key = "CANARYsecretKEY0" + std::string(24, 's');
const std::string session_token = "CANARYsessionTOK" + std::string(900, 't');
const std::string refresh_token = "CANARYrefreshTOK" + std::string(600, 'r');
const std::string id_token = "CANARYidTOKEN000" + std::string(1200, 'i');

std::string token_answer() {
  return R"({"accessToken":{"accessKeyId":"AKIDQUARNTEST","secretAccessKey":")" + secret_key + R"(","sessionToken":")" +
         session_token + R"(","accountId":"000000000000","expiresAt":"2030-01-01T00:00:00Z"},)" +
         R"("tokenType":"urn:ovx:params:oauth:token-type:access_token_sigv4","expiresIn":900,"refreshToken":")" +
         refresh_token + R"(","idToken":")" + id_token + R"("})";
}

// The two fakes in a child process, which answers until its pipe closes.
struct FakesProcess {
  pid_t pid = -1;
  int to_child = -1;
  uint16_t signin_port = 0, quarn_port = 0;

  FakesProcess() {
    int ports[2], hold[2];
    if (::pipe(ports) != 0 || ::pipe(hold) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ports[0]);
      ::close(hold[1]);
      ovx::testing::FakeConsoleSigninOptions signin_options;
      signin_options.client_id = std::string(profiles::CONSOLE_LOGIN_CLIENT_ID);
      signin_options.code_prefix = code_prefix;
      auto signin = ovx::testing::FakeConsoleSignin::start(signin_options);
      ovx::testing::FakeQuarnOptions quarn_options;
      quarn_options.secret_access_key = secret_key;
      quarn_options.session_token = session_token;
      auto quarn = ovx::testing::FakeQuarn::start(quarn_options);
      if (!signin || !quarn) ::_exit(1);
      (*signin)->script_tokens({{200, "OK", token_answer()}});
      const uint16_t both[2] = {(*signin)->port(), (*quarn)->port()};
      if (::write(ports[1], both, sizeof both) != sizeof both) ::_exit(1);
      char byte;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ports[1]);
    ::close(hold[0]);
    to_child = hold[1];
    uint16_t both[2] = {};
    if (::read(ports[0], both, sizeof both) == sizeof both) {
      signin_port = both[0];
      quarn_port = both[1];
    }
    ::close(ports[0]);
  }
  ~FakesProcess() {
    if (to_child >= 0) ::close(to_child);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  std::string origin(uint16_t port) const { return "http://127.0.0.1:" + std::to_string(port); }
};

ovx::runtime::Task<std::expected<void, oauth::Error>> opened() { co_return std::expected<void, oauth::Error>(); }

TEST(SignInFreedMemory, LeavesNoSecretInFreedBlocks) {
  FakesProcess fakes;
  ASSERT_NE(fakes.signin_port, 0) << "the fakes did not start";
  auto p = std::make_optional<testing::ProfileHarness>("signin-freed-memory");
  std::thread browser;
  ConsoleLoginServices services;
  services.environment = &p->env;
  auto sdk_env = std::make_shared<ovx::base::FixedEnvironment>();
  sdk_env->set("HOME", p->home.string());
  sdk_env->set("OVX_ENDPOINT_URL", fakes.origin(fakes.quarn_port));
  sdk_env->set("OVX_MAX_ATTEMPTS", "1");
  services.sdk_environment = sdk_env;
  const std::string token_url = fakes.origin(fakes.signin_port) + "/v1/token";
  services.token_exchange.token_url = [token_url](std::string_view) { return token_url; };
  services.token_exchange.http_client = std::make_shared<const ovx::http::Client>();
  // The browser: the scripted one, its output (the visited URLs, the code among them) dropped.
  const std::string service_origin = fmt::format("https://us-east-1.{}", oauth::console_login_service_domain());
  const std::string mapping = service_origin + "=" + fakes.origin(fakes.signin_port);
  services.open_url = [&](ovx::host::AppHandle, std::string url) {
    const std::string command = fmt::format("python3 '{}' --map '{}' '{}' >/dev/null", ZARN_SCRIPTED_BROWSER, mapping, url);
    browser = std::thread([command] {
      if (FILE* pipe = ::popen(command.c_str(), "r")) ::pclose(pipe);
    });
    return opened();
  };

  // Everything of the sign-in is released inside the search, the runtime and its connection pools
  // included; only the result's text, which goes on to the page, and the key's PEM, kept for the
  // search, outlive it.
  bool signed_in = false;
  std::string failure, result_text, pem;
  std::string report = ovx::testing::freed_blocks_report(
      [&] {
        {
          auto answer = p->h.runtime->block_on(initiate_console_login(p->h.host, "render", "us-east-1", "a-1", std::move(services)));
          if (browser.joinable()) browser.join();
          signed_in = answer.has_value();
          if (answer) {
            result_text = profiles::write_console_login_result(*answer);
            pem = answer->credentials.dpop_key_pem.reveal();
          } else {
            failure = profiles::write_console_login_error(answer.error());
          }
        }
        p.reset();
      },
      [&] {
        std::vector<ovx::testing::Needle> needles = {{"the authorization code", code_prefix.substr(0, 24)},
                                                     {"the secret key", secret_key.substr(0, 16)},
                                                     {"the session token", session_token.substr(0, 16)},
                                                     {"the refresh token", refresh_token.substr(0, 16)},
                                                     {"the id token", id_token.substr(0, 16)}};
        // The key's SEC 1 form holds its private scalar from byte 7 on: its bytes, and in the
        // PEM text the base64 characters 12 to 43 of the first line, which encode 24 of them.
        const size_t first_line = pem.find("\r\n") + 2;
        std::string b64;
        for (size_t at = first_line; signed_in && at < pem.rfind("-----END"); at = pem.find("\r\n", at) + 2)
          b64 += pem.substr(at, pem.find("\r\n", at) - at);
        auto der = ovx::base::base64_decode(b64);
        if (der && der->size() > 39 && (*der)[5] == 0x04 && (*der)[6] == 0x20) {
          needles.push_back({"the DPoP key's scalar", std::string(der->begin() + 7, der->begin() + 39)});
          needles.push_back({"the DPoP key's PEM", pem.substr(first_line + 12, 32)});
          EXPECT_TRUE(result_text.contains(needles.back().bytes)) << "the result does not hold the key's PEM";
        } else if (signed_in) {
          ADD_FAILURE() << "the DPoP key's PEM is not the SEC 1 form of a P-256 key:\n" << pem;
        }
        return needles;
      });
  ASSERT_TRUE(signed_in) << failure;
  EXPECT_TRUE(result_text.contains(refresh_token) && result_text.contains(session_token));
  EXPECT_TRUE(report.empty()) << "freed blocks still holding secrets:\n" << report;
}

}  // namespace
}  // namespace zarn::commands
