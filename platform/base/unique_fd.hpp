// A file descriptor with one owner, and the loop that writes a whole buffer to a descriptor.
// Thread-compatible: one holder is used by one thread at a time.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>
#include <utility>

namespace ovx::base {

// Closes its descriptor when destroyed. Move-only; a holder of -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool valid() const { return m_fd >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
  // Closes the held descriptor (its error ignored) and holds `fd`.
  void reset(int fd = -1);
  // Closes now and reports the close error, which can carry a delayed write failure (NFS, a full
  // disk). Holds nothing afterwards, whatever the outcome.
  [[nodiscard]] std::error_code close();

 private:
  int m_fd = -1;
};

// Writes all of `bytes`, resuming after short writes and EINTR. Errors: the failing write's
// errno; io_error when a write takes nothing. On failure an unknown prefix has been written.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// errno as an error code.
[[nodiscard]] std::error_code last_os_error();

}  // namespace ovx::base
