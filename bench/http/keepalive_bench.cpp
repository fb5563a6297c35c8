// Requests per second of keep-alive GETs on loopback: our client beside a Boost.Beast client, both
// against the same small in-process server, printed as a ratio (ours / Beast's).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "rounds.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

using namespace ovx;
// Passed both to run_rounds as the count and to the function that sends the requests; the two must
// agree, since the rate is computed from the count and not from what was sent.
constexpr int requests_per_round = 2000;

// Answers every request on a connection with the same short response; one thread per connection,
// so the server is never what both clients wait on.
class LoopbackServer {
 public:
  // The port in addr stays 0, so bind lets the kernel pick a free one, and getsockname then reads
  // it back for port(). The socket is already listening when the constructor returns, so a client
  // may connect before the accept thread first runs.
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
    // Content-Length must match the body: it tells a client where the answer ends while the
    // connection stays open. Both clients also compare the body with "ok".
    static constexpr std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Kept across reads, because a request head may arrive in pieces or several in one read.
    std::string pending;
    char buf[16384];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t end;
      // A blank line ends a request, which holds for GETs without a body. Two whole heads in one
      // read give two answers; a partial head stays in pending until the rest comes.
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

// Started by the first call and shared by both benchmarks, so they reach the same port.
LoopbackServer& server() {
  static LoopbackServer s;
  return s;
}

// The library may run a benchmark function several times, and each run overwrites its figure. It
// stays 0 if the benchmark was filtered out or a round failed.
std::atomic<double> g_ours_rps{0};
std::atomic<double> g_beast_rps{0};

// Strictly one request at a time, each body read to its end before the next send. The caller keeps
// the client alive until the task finishes; uri is copied because each request is moved away.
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
  g_ours_rps = bench::run_rounds(state, requests_per_round, [&] { return rt.block_on(get_many(&client, uri, requests_per_round)); });
}

// A synchronous Boost.Beast client sends the same requests_per_round GETs over one kept-alive
// connection: the plain-HTTP peer, an HTTP/1.1 client with no crypto library underneath.
bool beast_get_many(boost::asio::io_context& io, uint16_t port, int count) {
  namespace beast = boost::beast;
  namespace bhttp = boost::beast::http;
  using boost::asio::ip::tcp;
  beast::error_code ec;
  tcp::socket socket(io);
  // Connects once per round, inside the timed part, so that cost is spread over count requests.
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return false;
  socket.set_option(tcp::no_delay(true));
  // Outlives the loop because a read may take in bytes beyond the current response.
  beast::flat_buffer buffer;
  bhttp::request<bhttp::empty_body> request(bhttp::verb::get, "/", 11);
  request.set(bhttp::field::host, fmt::format("127.0.0.1:{}", port));
  for (int i = 0; i < count; ++i) {
    bhttp::write(socket, request, ec);
    if (ec) return false;
    bhttp::response<bhttp::string_body> response;
    bhttp::read(socket, buffer, response, ec);
    if (ec || response.body() != "ok") return false;
  }
  return true;
}

void BM_beast_keepalive_get(benchmark::State& state) {
  boost::asio::io_context io;
  g_beast_rps = bench::run_rounds(state, requests_per_round, [&] { return beast_get_many(io, server().port(), requests_per_round); });
}

// Manual time makes the library use what run_rounds passes to SetIterationTime.
BENCHMARK(BM_ours_keepalive_get)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_beast_keepalive_get)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double ours = g_ours_rps;
  double beast = g_beast_rps;
  std::printf("keep-alive GET on loopback: ours %.0f requests/s, Beast %.0f requests/s", ours, beast);
  // Needs both figures, which also avoids dividing by zero: 30000 against 20000 prints 1.50.
  if (ours > 0 && beast > 0) std::printf(", ratio ours/Beast %.2f", ours / beast);
  std::printf("\n");
  return 0;
}
