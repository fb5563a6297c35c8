// What a whole console sign-in leaves in freed memory: the page's two commands through the
// dispatcher (the sign-in, then storing its credentials in the login cache and the shared
// configuration) against the console sign-in and security-token fakes, which run in a process of
// their own so that only this side's blocks are seen. The token endpoint is reached over https, a
// TLS front on the product's own URL, with a scripted browser following the authorization URL.
// Every block freed on the way (callback server, token exchange and its connection, HTTP client,
// request signer, the answers' JSON, the cache file's text) is searched for the authorization
// code, each token, the secret key and the DPoP private key (testing/freed_memory.hpp).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/base/json_writer.hpp"
#include "sdk/ovx_login_cache/login_cache_path.hpp"
#include "src/commands/tests/harness.hpp"
#include "src/commands/tests/loopback_https.hpp"
#include "src/signin/console_login_flow.hpp"
#include "src/signin/pkce.hpp"
#include "src/signin/token_exchange.hpp"
#include "testing/fake_console_signin.hpp"
#include "testing/fake_quarn.hpp"
#include "testing/files.hpp"
#include "testing/freed_memory.hpp"
#include "testing/tls_front.hpp"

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

// The token endpoint's URL, the product's own, which the relay takes to the TLS front.
std::string product_token_url() { return oauth::token_exchange::token_url("us-east-1"); }

// The two fakes in a child process, the sign-in fake behind a TLS front with the test CA's chain,
// which answer until the pipe closes.
struct FakesProcess {
  pid_t pid = -1;
  int to_child = -1;
  uint16_t signin_port = 0, front_port = 0, quarn_port = 0;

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
      signin_options.public_token_url = product_token_url();
      auto signin = ovx::testing::FakeConsoleSignin::start(signin_options);
      ovx::testing::FakeQuarnOptions quarn_options;
      quarn_options.secret_access_key = secret_key;
      quarn_options.session_token = session_token;
      auto quarn = ovx::testing::FakeQuarn::start(quarn_options);
      if (!signin || !quarn) ::_exit(1);
      (*signin)->script_tokens({{200, "OK", token_answer()}});
      const std::string chains = ovx::tls::testing::chain_dir();
      const std::string chain = fmt::format("{}/signin-freed-memory-chain-{}.pem", ::testing::TempDir(), ::getpid());
      {
        std::ofstream(chain) << ovx::testing::read_text_file(chains + "/leaf-p256.pem")
                             << ovx::testing::read_text_file(chains + "/inter-p256.pem");
      }
      auto front = ovx::testing::TlsFront::start(chain, chains + "/leaf-p256.key", (*signin)->port());
      std::remove(chain.c_str());
      if (!front) ::_exit(1);
      const uint16_t all[3] = {(*signin)->port(), (*front)->port(), (*quarn)->port()};
      if (::write(ports[1], all, sizeof all) != sizeof all) ::_exit(1);
      char byte;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ports[1]);
    ::close(hold[0]);
    to_child = hold[1];
    uint16_t all[3] = {};
    if (::read(ports[0], all, sizeof all) == sizeof all) {
      signin_port = all[0];
      front_port = all[1];
      quarn_port = all[2];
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

// One command through the dispatcher, as the page calls it; the answer is what the host hands to
// the page, which keeps it.
ovx::host::Answer dispatch(Dispatcher& dispatcher, std::string command, Json args) {
  std::promise<ovx::host::Answer> answered;
  auto answer = answered.get_future();
  ovx::host::Invocation call{command, std::move(args), "main", "app://localhost"};
  ovx::host::Responder responder(command, [&answered](bool ok, Json value) { answered.set_value({ok, std::move(value)}); });
  if (!dispatcher.dispatch_command(call, responder)) return {false, Json("not served")};
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, Json("no answer")};
  return answer.get();
}

TEST(SignInFreedMemory, LeavesNoSecretInFreedBlocks) {
  FakesProcess fakes;
  ASSERT_NE(fakes.front_port, 0) << "the fakes did not start";
  // Every https connection goes through the relay to the TLS front, which the test CA vouches for.
  testing::TunnelRelay relay(fakes.front_port);
  std::thread browser;
  auto sdk_env = std::make_shared<ovx::base::FixedEnvironment>();
  sdk_env->set("OVX_ENDPOINT_URL", fakes.origin(fakes.quarn_port));
  sdk_env->set("OVX_MAX_ATTEMPTS", "1");
  // The browser: the scripted one, its output (the visited URLs, the code among them) dropped.
  const std::string service_origin = fmt::format("https://us-east-1.{}", oauth::console_login_service_domain());
  const std::string mapping = service_origin + "=" + fakes.origin(fakes.signin_port);
  auto p = std::make_optional<testing::ProfileHarness>("signin-freed-memory", "/", [&](Services& s) {
    s.console_login.sdk_environment = sdk_env;
    s.console_login.token_exchange.http_client = std::make_shared<const ovx::http::Client>(relay.client_options());
    s.console_login.open_url = [&](ovx::host::AppHandle, std::string url) {
      const std::string command = fmt::format("python3 '{}' --map '{}' '{}' >/dev/null", ZARN_SCRIPTED_BROWSER, mapping, url);
      browser = std::thread([command] {
        if (FILE* pipe = ::popen(command.c_str(), "r")) ::pclose(pipe);
      });
      return opened();
    };
  });
  sdk_env->set("HOME", p->home.string());
  // The cache file outlives the harness's home as a second link, read once the search is over.
  const std::filesystem::path cache = ovx::login_cache::login_cache_file_path(p->env, "qrn:ovx:iam::123456789012:user/render");
  const std::filesystem::path kept_cache = fmt::format("{}/signin-freed-memory-cache-{}.json", ::testing::TempDir(), ::getpid());

  // Everything of the sign-in is released inside the search, the runtime and its connection pools
  // included; only the answers, which go on to the page, and the cache file's text, read for the
  // search, outlive it.
  ovx::host::Answer signed_in, stored;
  std::string cache_text;
  std::string report = ovx::testing::freed_blocks_report(
      [&] {
        signed_in = dispatch(*p->h.dispatcher, "initiate_console_login",
                             Json{{"profileName", "render"}, {"region", "us-east-1"}, {"attemptId", "a-1"}});
        if (browser.joinable()) browser.join();
        if (signed_in.ok) {
          // The page's copy of the credentials goes to the command; an initializer list would leave
          // copies of its own.
          Json args{{"profileName", "render"}, {"region", "us-east-1"}, {"useAsDefaultKeldraneProfile", false}};
          args["credentials"] = signed_in.value["credentials"];
          stored = dispatch(*p->h.dispatcher, "complete_console_login_profile", std::move(args));
          std::error_code ignored;
          std::filesystem::create_hard_link(cache, kept_cache, ignored);
        }
        p.reset();
      },
      [&] {
        cache_text = testing::read_text(kept_cache);
        std::filesystem::remove(kept_cache);
        std::vector<ovx::testing::Needle> needles = {{"the authorization code", code_prefix.substr(0, 24)},
                                                     {"the secret key", secret_key.substr(0, 16)},
                                                     {"the session token", session_token.substr(0, 16)},
                                                     {"the refresh token", refresh_token.substr(0, 16)},
                                                     {"the id token", id_token.substr(0, 16)}};
        // The key's SEC 1 form holds its private scalar from byte 7 on: its bytes, and in the
        // PEM text the base64 characters 12 to 43 of the first line, which encode 24 of them.
        const std::string pem(signed_in.value["credentials"]["dpopKeyPem"].as_string().value_or(""));
        const size_t first_line = pem.find("\r\n") + 2;
        std::string b64;
        for (size_t at = first_line; signed_in.ok && at < pem.rfind("-----END"); at = pem.find("\r\n", at) + 2)
          b64 += pem.substr(at, pem.find("\r\n", at) - at);
        auto der = ovx::base::base64_decode(b64);
        if (der && der->size() > 39 && (*der)[5] == 0x04 && (*der)[6] == 0x20) {
          needles.push_back({"the DPoP key's scalar", std::string(der->begin() + 7, der->begin() + 39)});
          needles.push_back({"the DPoP key's PEM", pem.substr(first_line + 12, 32)});
        } else if (signed_in.ok) {
          ADD_FAILURE() << "the DPoP key's PEM is not the SEC 1 form of a P-256 key:\n" << pem;
        }
        return needles;
      });
  ASSERT_TRUE(signed_in.ok) << signed_in.value.dump();
  ASSERT_TRUE(stored.ok) << stored.value.dump();
  EXPECT_EQ(relay.targets(), std::vector<std::string>{fmt::format("CONNECT us-east-1.{}:443 HTTP/1.1", oauth::console_login_service_domain())});
  const Json& credentials = signed_in.value["credentials"];
  EXPECT_EQ(credentials["refreshToken"], refresh_token);
  EXPECT_EQ(credentials["sessionToken"], session_token);
  // The cache file holds every secret the search looked for (the code excepted).
  for (const std::string& secret : {secret_key, session_token, refresh_token, id_token})
    EXPECT_TRUE(cache_text.contains(secret)) << cache_text;
  EXPECT_TRUE(cache_text.contains(ovx::base::json::quote(std::string(credentials["dpopKeyPem"].as_string().value_or("")))));
  EXPECT_TRUE(report.empty()) << "freed blocks still holding secrets:\n" << report;
}

}  // namespace
}  // namespace zarn::commands
