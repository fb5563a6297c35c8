/*
 * Starts gnutls-serv as a child process on a free loopback port and makes the connections the
 * tests use to reach it. A GnutlsServer owns two things, the child and a temporary chain file, and
 * its destructor releases both, also when start() gives up halfway. start() therefore records each
 * of them in the object as soon as it exists.
 */
#include "platform/tls/tests/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/tls/tools/tcp_transport.hpp"
#include "testing/files.hpp"
#include "testing/loopback_listener.hpp"

namespace ovx::tls::testing {

int connect_blocking(uint16_t port) { return ovx::testing::connect_to_loopback(port); }

namespace {
using ovx::testing::read_text_file;

bool accepts(uint16_t port) {
  int fd = connect_blocking(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

}  // namespace

// Binding to port 0 lets the kernel choose; the socket is closed again so that the server can bind
// the port itself.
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

std::string chain_dir() { return std::string(OVX_TEST_SOURCE_DIR) + "/tests/data/chains"; }

runtime::Task<std::expected<std::unique_ptr<Transport>, std::string>> connect_loopback(uint16_t port) {
  return tools::connect_tcp("127.0.0.1", port);
}

std::expected<GnutlsServer, std::string> GnutlsServer::start(const std::string& leaf, const std::string& intermediate,
                                                             std::vector<std::string> extra) {
  GnutlsServer s;
  s.m_port = free_port();
  std::string tmpl = (std::filesystem::temp_directory_path() / "ovx-tls-chain-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected("mkstemp failed");
  close(fd);
  s.m_chain_file = tmpl;
  {
    // The stream's scope ends before the fork, so the chain is flushed to disk when the child
    // reads it.
    std::ofstream out(s.m_chain_file);
    out << read_text_file(chain_dir() + "/" + leaf + ".pem");
    if (!intermediate.empty()) out << read_text_file(chain_dir() + "/" + intermediate + ".pem");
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
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which then sees the child end and reports it.
    _exit(127);
  }
  s.m_pid = pid;
  // Up to 500 tries 10 ms apart, so about 5 seconds, cut short when the child exits.
  for (int i = 0; i < 500; ++i) {
    if (accepts(s.m_port)) return s;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has reaped the child, and its pid may be reused, so the destructor must not signal
      // it.
      s.m_pid = -1;
      return std::unexpected("gnutls-serv exited at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected("gnutls-serv did not start listening");
}

// The source is left with -1, so just the new object stops the child.
GnutlsServer::GnutlsServer(GnutlsServer&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)), m_port(o.m_port), m_chain_file(std::move(o.m_chain_file)) {}

GnutlsServer::~GnutlsServer() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status;
    // Waits for the child to end, which leaves no zombie, before its chain file is removed.
    waitpid(m_pid, &status, 0);
  }
  if (!m_chain_file.empty()) std::remove(m_chain_file.c_str());
}

}  // namespace ovx::tls::testing
