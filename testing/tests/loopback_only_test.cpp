// The loopback guard that every test binary links: this binary tries a documentation address on
// purpose, so its run fails with the guard's words (the CTest entry expects them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

int connect_to(const char* host, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &a.sin_addr);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int error = rc == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

TEST(LoopbackOnly, RefusesEveryAddressButLoopback) {
  EXPECT_EQ(connect_to("192.0.2.1", 9), ENETUNREACH);
  EXPECT_EQ(connect_to("169.254.77.10", 80), ENETUNREACH);
  // Loopback passes through to the kernel: nothing listens on the discard port.
  EXPECT_EQ(connect_to("127.0.0.1", 9), ECONNREFUSED);
}

}  // namespace
