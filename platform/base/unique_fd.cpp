/*
 * Closes an owned descriptor and writes whole buffers, turning errno into error codes for the
 * caller.
 */
#include "platform/base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace ovx::base {

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

std::error_code UniqueFd::close() {
  // Ownership is given up first, so the destructor cannot close the same number again after
  // another open has reused it.
  const int fd = release();
  if (fd < 0) return {};
  // Linux releases the descriptor even when close fails, so it is never retried.
  return ::close(fd) == 0 ? std::error_code() : last_os_error();
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    // Without this, a write that takes nothing would be repeated forever.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::error_code last_os_error() { return {errno, std::generic_category()}; }

}  // namespace ovx::base
