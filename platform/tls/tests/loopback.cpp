#include "platform/tls/tests/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "platform/runtime/asio_await.hpp"
#include "platform/runtime/executor.hpp"

namespace ovx::tls::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(tcp::socket s) : m_socket(std::move(s)) {}
  runtime::Task<std::expected<size_t, std::string>> read_some(std::span<uint8_t> buffer) override {
    auto [ec, n] = co_await runtime::asio_await<error_code, size_t>(
        [&](auto h) { m_socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(h)); },
        [this] { cancel(); });
    if (ec == asio::error::eof) co_return size_t{0};
    if (ec) co_return std::unexpected(ec.message());
    co_return n;
  }
  runtime::Task<std::expected<void, std::string>> write_all(std::span<const uint8_t> bytes) override {
    auto [ec, n] = co_await runtime::asio_await<error_code, size_t>(
        [&](auto h) { asio::async_write(m_socket, asio::buffer(bytes.data(), bytes.size()), std::move(h)); },
        [this] { cancel(); });
    (void)n;
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
  }

 private:
  void cancel() {
    error_code ignored;
    m_socket.cancel(ignored);
  }
  tcp::socket m_socket;
};

uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string chain_dir() { return std::string(OVX_TEST_SOURCE_DIR) + "/tests/data/chains"; }

runtime::Task<std::expected<std::unique_ptr<Transport>, std::string>> connect_loopback(uint16_t port) {
  tcp::socket socket(runtime::Executor::current()->io_context());
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto [ec] = co_await runtime::asio_await<error_code>([&](auto h) { socket.async_connect(endpoint, std::move(h)); },
                                                       [&] {
                                                         error_code ignored;
                                                         socket.cancel(ignored);
                                                       });
  if (ec) co_return std::unexpected(ec.message());
  socket.set_option(tcp::no_delay(true), ec);
  co_return std::unique_ptr<Transport>(std::make_unique<TcpTransport>(std::move(socket)));
}

std::expected<GnutlsServer, std::string> GnutlsServer::start(const std::string& leaf, const std::string& intermediate,
                                                            std::vector<std::string> extra) {
  GnutlsServer s;
  s.m_port = free_port();
  char tmpl[] = "/tmp/ovx-tls-chain-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return std::unexpected("mkstemp failed");
  close(fd);
  s.m_chain_file = tmpl;
  {
    std::ofstream out(s.m_chain_file);
    out << slurp(chain_dir() + "/" + leaf + ".pem");
    if (!intermediate.empty()) out << slurp(chain_dir() + "/" + intermediate + ".pem");
  }
  std::vector<std::string> args = {"gnutls-serv", "--port=" + std::to_string(s.m_port),
                                   "--x509certfile=" + s.m_chain_file,
                                   "--x509keyfile=" + chain_dir() + "/" + leaf + ".key"};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_t pid = fork();
  if (pid < 0) return std::unexpected("fork failed");
  if (pid == 0) {
    if (!std::getenv("OVX_TLS_PEER_LOG")) {  // set it to see the server's own account
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  s.m_pid = pid;
  for (int i = 0; i < 500; ++i) {
    if (accepts(s.m_port)) return s;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      s.m_pid = -1;
      return std::unexpected("gnutls-serv exited at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected("gnutls-serv did not start listening");
}

GnutlsServer::GnutlsServer(GnutlsServer&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)), m_port(o.m_port), m_chain_file(std::move(o.m_chain_file)) {}

GnutlsServer::~GnutlsServer() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status;
    waitpid(m_pid, &status, 0);
  }
  if (!m_chain_file.empty()) std::remove(m_chain_file.c_str());
}

}  // namespace ovx::tls::testing
