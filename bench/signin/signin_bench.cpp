// The console sign-in after the browser: from the redirect reaching the callback server to the
// login cache and the profile section written (token exchange with its proof, GetCallerIdentity,
// the two files), against the loopback fakes, in milliseconds of wall time. Rows: the product's
// 100 ms poll of the callback slot, and a 1 ms poll that leaves the work itself. Beside it, one
// DPoP proof next to one bare ES256 signature over a message of the proof's length.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/host/headless.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/profiles/console_login.hpp"
#include "src/signin/attempts.hpp"
#include "src/signin/console_login_flow.hpp"
#include "src/signin/token_exchange.hpp"
#include "testing/fake_console_signin.hpp"
#include "testing/fake_quarn.hpp"
#include "testing/loopback_listener.hpp"

#include "../crypto/machine.hpp"
#include "crypto/core/ec/p256_x86_64.h"
#include "crypto/core/sha/internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// One GET on a fresh loopback connection; the answer's head and body as they came.
std::string http_get(uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  // Nothing sets this flag; it is here because receive_some takes one. The loop below therefore
  // ends only on the end of the head or when receive_some returns false.
  std::atomic<bool> stop{false};
  (void)ovx::testing::send_all(fd, fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", target));
  std::string answer;
  // Reading stops once the blank line after the head has arrived, so body bytes are present only
  // if they came with the same reads. The redirect needs the Location header alone.
  while (answer.find("\r\n\r\n") == std::string::npos && ovx::testing::receive_some(fd, answer, stop)) {
  }
  ::close(fd);
  return answer;
}

// One set of fakes, host and home directory shared by all the sign-in rows. Members are destroyed
// in reverse order, so the browser thread goes first and must have been joined by then: destroying
// a joinable std::thread ends the process.
struct World {
  std::unique_ptr<ovx::testing::FakeConsoleSignin> signin;
  std::unique_ptr<ovx::testing::FakeQuarn> quarn;
  std::shared_ptr<ovx::host::HeadlessHost> host;
  std::filesystem::path home = std::filesystem::temp_directory_path() / fmt::format("zarn-signin-bench-{}", ::getpid());
  ovx::base::FixedEnvironment env{{"HOME", home.string()}};
  // Kept apart from env: this one carries the endpoint override for the SDK's calls, while env is
  // what the profile is saved through. Both point HOME at the same directory.
  std::shared_ptr<ovx::base::FixedEnvironment> sdk_env = std::make_shared<ovx::base::FixedEnvironment>();
  ovx::runtime::Runtime runtime{ovx::runtime::RuntimeOptions{2, 4}};
  // Set on the browser thread just before it sends the callback, and read by the benchmark once
  // the sign-in and the save are done.
  Clock::time_point callback_sent;
  std::thread browser;

  World() {
    ovx::testing::FakeConsoleSigninOptions so;
    so.client_id = std::string(zarn::profiles::CONSOLE_LOGIN_CLIENT_ID);
    signin = std::move(*ovx::testing::FakeConsoleSignin::start(so));
    ovx::testing::FakeQuarnOptions qo;
    qo.session_token = "session-token-1";
    quarn = std::move(*ovx::testing::FakeQuarn::start(qo));
    ovx::host::AppConfig app;
    app.identifier = "com.example.signin-bench";
    host = ovx::host::HeadlessHost::create(std::move(app));
    host->manage<zarn::commands::ActiveConsoleLogins>(std::make_shared<zarn::commands::ActiveConsoleLogins>());
    ovx::host::WindowOptions main;
    main.label = "main";
    main.url = "/";
    (void)host->create_window(std::move(main));
    std::filesystem::create_directories(home);
    sdk_env->set("HOME", home.string());
    // Needs the fake already started, since its port is known only then. It directs the SDK's
    // identity call to loopback.
    sdk_env->set("OVX_ENDPOINT_URL", fmt::format("http://127.0.0.1:{}", quarn->port()));
  }
  ~World() { std::filesystem::remove_all(home); }

  // The browser's part, outside the timing: the authorize page's redirect; then the callback.
  ovx::runtime::Task<std::expected<void, zarn::oauth::Error>> open(std::string url) {
    // The previous iteration's thread has to be joined first, because assigning over a joinable
    // std::thread calls std::terminate.
    if (browser.joinable()) browser.join();
    // A separate thread lets open return at once, so the sign-in can go on to wait for the
    // callback this thread will send. The url is captured by copy because the thread outlives the
    // coroutine.
    browser = std::thread([this, url] {
      std::string target = url.substr(url.find("/v1/authorize"));
      std::string answer = http_get(signin->port(), target);
      // 10 is the length of "Location: ", so the slice runs from the header's value to the end of
      // its line.
      size_t at = answer.find("Location: ") + 10;
      std::string location = answer.substr(at, answer.find("\r\n", at) - at);
      std::string rest = location.substr(std::string_view("http://127.0.0.1:").size());
      uint16_t port = static_cast<uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
      callback_sent = Clock::now();
      (void)http_get(port, rest.substr(rest.find('/')));
    });
    co_return std::expected<void, zarn::oauth::Error>();
  }

  // The result holds a raw pointer to env and lambdas that capture this, so it must not outlive
  // the World. Each call also makes a new HTTP client, so no iteration inherits a connection from
  // the one before.
  zarn::commands::ConsoleLoginServices services(std::chrono::milliseconds poll) {
    zarn::commands::ConsoleLoginServices s;
    s.environment = &env;
    s.sdk_environment = sdk_env;
    s.poll_interval = poll;
    s.token_exchange.token_url = [this](std::string_view) { return signin->token_url(); };
    s.token_exchange.http_client = std::make_shared<const ovx::http::Client>();
    s.open_url = [this](ovx::host::AppHandle, std::string url) { return open(std::move(url)); };
    return s;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_CallbackToProfileWritten(benchmark::State& state) {
  World& w = world();
  const auto poll = std::chrono::milliseconds(state.range(0));
  for (auto _ : state) {
    auto answer = w.runtime.block_on(zarn::commands::initiate_console_login(w.host, "bench", "us-east-1", "b-1", w.services(poll)));
    if (!answer) {
      state.SkipWithError(answer.error().details.c_str());
      break;
    }
    const auto& c = answer->credentials;
    zarn::profiles::TokenResponse token;
    token.access_token = {c.access_key_id, std::string(c.secret_access_key.reveal()), std::string(c.session_token.reveal()),
                          c.account_id, std::nullopt};
    token.token_type = c.token_type;
    token.refresh_token = std::string(c.refresh_token.reveal());
    token.id_token = std::string(c.id_token.reveal());
    auto saved = zarn::profiles::save_console_login_profile(w.env, "bench", "us-east-1", token, c.dpop_key_pem.reveal(),
                                                             c.login_session_qrn, c.account_id, 1767225600);
    const auto done = Clock::now();
    if (!saved) {
      state.SkipWithError(zarn::profiles::display_text(saved.error()).c_str());
      break;
    }
    // The span starts at the callback, not at the top of the iteration, which leaves out the
    // authorize page. With the 100 ms row, waiting for the next poll can add up to about 100 ms.
    state.SetIterationTime(std::chrono::duration<double>(done - w.callback_sent).count());
  }
  // Reached after a break as well; the last thread may still be reading the callback's answer.
  if (w.browser.joinable()) w.browser.join();
}
// The argument is the poll interval in milliseconds.
BENCHMARK(BM_CallbackToProfileWritten)->Arg(100)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

const ovx::lc::EcdsaKeyPair& bench_key() {
  static const auto key = *ovx::lc::EcdsaKeyPair::generate(ovx::lc::ecdsa_p256_sha256_fixed);
  return key;
}

void BM_DpopProof(benchmark::State& state) {
  ovx::runtime::WallClock clock;
  size_t length = 0;
  for (auto _ : state) {
    auto proof = zarn::oauth::token_exchange::create_dpop_proof(bench_key(), "POST", "https://us-east-1.signin.example/v1/token", clock);
    length = proof->size();
    benchmark::DoNotOptimize(proof);
  }
  // The whole proof, signature included. An ES256 signature is 64 bytes, or 86 base64url
  // characters, plus a dot, so a proof of 417 bytes has a signed part of 330.
  state.counters["proof_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_DpopProof)->Unit(benchmark::kMicrosecond);

void BM_Es256Signature(benchmark::State& state) {
  // A message as long as a proof's signed part.
  const std::string message(330, 'a');
  for (auto _ : state) {
    // RFC 6979 derives the nonce from the key and message, so each iteration computes the same
    // signature.
    auto signature = bench_key().sign_rfc6979(ovx::base::as_bytes(message), {});
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_Es256Signature)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  namespace lc = OVX_LC_NAMESPACE;
  ovx_lc_bench::print_machine({{"P-256", {&lc::kP256Adx, &lc::kP256Nohw}},
                               {"SHA-256", {&lc::kSha256Hw, &lc::kSha256Avx, &lc::kSha256Ssse3}}});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
