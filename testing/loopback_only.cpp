// Linked into every test binary: a connection to any address but loopback is refused with
// ENETUNREACH before it leaves the machine, named on standard error, and fails the run. Tests
// reach loopback fakes only; a default that slips through (the metadata service's link-local
// address when a test builds the default chain with nothing set, a real service domain) must show
// as a failure in CI, never as a packet on a network.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::atomic<bool> g_blocked{false};
std::mutex g_first_mutex;
std::string g_first;  // the first address refused

bool is_loopback(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return true;  // the kernel refuses it itself
  switch (address->sa_family) {
    case AF_INET: {
      if (length < sizeof(sockaddr_in)) return true;
      const auto* in = reinterpret_cast<const sockaddr_in*>(address);
      return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    case AF_INET6: {
      if (length < sizeof(sockaddr_in6)) return true;
      const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
      return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    default: return true;  // local sockets (AF_UNIX, netlink) and AF_UNSPEC (dissolving a UDP peer)
  }
}

std::string text_of(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
  }
  return std::string(host) + " port " + std::to_string(port);
}

class LoopbackOnlyCheck final : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!g_blocked.load()) return;
    std::lock_guard lock(g_first_mutex);
    ADD_FAILURE() << "a test tried to connect to " << g_first << ": tests reach loopback only";
  }
};

[[maybe_unused]] const auto* const g_check = ::testing::AddGlobalTestEnvironment(new LoopbackOnlyCheck);

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const Connect real = [] {
    void* symbol = ::dlsym(RTLD_NEXT, "connect");
    Connect f;
    std::memcpy(&f, &symbol, sizeof f);
    return f;
  }();
  if (!is_loopback(address, length)) {
    const std::string text = text_of(address);
    const std::string line = "loopback_only: refused a connection to " + text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    {
      std::lock_guard lock(g_first_mutex);
      if (g_first.empty()) g_first = text;
    }
    g_blocked = true;
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, address, length);
}
