// Requests per second of keep-alive GETs on loopback: our client beside the curl command, both
// against the same small in-process server, printed as a ratio (ours / curl's).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"

extern char** environ;

namespace {

using namespace ovx;
constexpr int requests_per_round = 2000;

// Answers every request on a connection with the same short response; one thread per connection,
// so the server is never what both clients wait on.
class LoopbackServer {
 public:
  LoopbackServer() {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len);
    listen(m_listener, 64);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    std::thread([fd = m_listener] {
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::thread(serve, c).detach();
      }
    }).detach();
  }
  uint16_t port() const { return m_port; }

 private:
  static void serve(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static constexpr std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::string pending;
    char buf[16384];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        pending.erase(0, end + 4);
        if (write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
      }
    }
    close(fd);
  }
  int m_listener = -1;
  uint16_t m_port = 0;
};

LoopbackServer& server() {
  static LoopbackServer s;
  return s;
}

std::atomic<double> g_ours_rps{0};
std::atomic<double> g_curl_rps{0};

runtime::Task<bool> get_many(http::Client* client, http::Uri uri, int count) {
  for (int i = 0; i < count; ++i) {
    http::Request request;
    request.uri = uri;
    auto response = co_await client->send(std::move(request));
    if (!response) co_return false;
    auto body = co_await response->body.read_all();
    if (!body || *body != "ok") co_return false;
  }
  co_return true;
}

void BM_ours_keepalive_get(benchmark::State& state) {
  runtime::Runtime rt({.workers = 1});
  http::Client client;
  http::Uri uri = http::parse_uri(fmt::format("http://127.0.0.1:{}/", server().port())).value();
  double seconds = 0;
  int64_t done = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!rt.block_on(get_many(&client, uri, requests_per_round))) {
      state.SkipWithError("request failed");
      return;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    seconds += s;
    done += requests_per_round;
  }
  state.SetItemsProcessed(done);
  g_ours_rps = static_cast<double>(done) / seconds;
}

// One curl process fetches the URL requests_per_round times over one kept-alive connection.
void BM_curl_keepalive_get(benchmark::State& state) {
  std::string config = fmt::format("/tmp/ovx-bench-curl-{}.cfg", getpid());
  {
    std::ofstream out(config);
    for (int i = 0; i < requests_per_round; ++i) {
      out << fmt::format("url = \"http://127.0.0.1:{}/\"\noutput = \"/dev/null\"\n", server().port());
    }
  }
  const char* argv[] = {"curl", "--silent", "--fail", "--config", config.c_str(), nullptr};
  double seconds = 0;
  int64_t done = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed or is not installed");
      std::remove(config.c_str());
      return;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    seconds += s;
    done += requests_per_round;
  }
  std::remove(config.c_str());
  state.SetItemsProcessed(done);
  g_curl_rps = static_cast<double>(done) / seconds;
}

BENCHMARK(BM_ours_keepalive_get)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curl_keepalive_get)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double ours = g_ours_rps;
  double curl = g_curl_rps;
  std::printf("keep-alive GET on loopback: ours %.0f requests/s, curl %.0f requests/s", ours, curl);
  if (ours > 0 && curl > 0) std::printf(", ratio ours/curl %.2f", ours / curl);
  std::printf("\n");
  return 0;
}
