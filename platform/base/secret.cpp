/*
 * Wipes, compares, loads and prints buffers that hold secrets. The header's allocator shares
 * secure_wipe with the helpers here and then calls notify_wiped, which passes the block to the
 * observer if one is set. Both equals methods reduce to constant_time_equal over raw bytes.
 */
#include "platform/base/secret.hpp"
#include "platform/base/secret_file.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/base/file_system.hpp"
#include "platform/base/unique_fd.hpp"

namespace ovx::base {

void secure_wipe(void* data, size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

void wipe_clear(WipingString& text) {
  secure_wipe(text.data(), text.size());
  // Wiping comes first because clear sets the size to 0, after which size() no longer tells how
  // much to zero.
  text.clear();
}

void wipe_erase_front(WipingString& text, size_t n) {
  n = std::min(n, text.size());
  const size_t rest = text.size() - n;
  // The ranges may overlap, hence memmove. With "abcdef" and n = 2 the buffer becomes "cdefef",
  // then the last two bytes are zeroed and the size drops to 4.
  std::memmove(text.data(), text.data() + n, rest);
  secure_wipe(text.data() + rest, n);
  text.resize(rest);
}

namespace detail {
namespace {
std::atomic<WipeObserver> g_observer{nullptr};
}
void set_wipe_observer(WipeObserver observer) { g_observer.store(observer); }
void notify_wiped(const void* data, size_t size) {
  // One load serves both the test and the call, so a concurrent reset to null cannot come between
  // them.
  if (WipeObserver o = g_observer.load(std::memory_order_relaxed)) o(data, size);
}
}  // namespace detail

bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  volatile uint8_t diff = 0;
  // Differences accumulate without an early exit, so the time does not reveal where the first
  // mismatch lies.
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

bool SecretBytes::equals(std::span<const uint8_t> other) const { return constant_time_equal(bytes(), other); }

bool SecretString::equals(std::string_view other) const {
  auto as_bytes = [](std::string_view s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  return constant_time_equal(as_bytes(reveal()), as_bytes(other));
}

std::expected<SecretString, std::error_code> read_secret_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  SecretString text;
  char chunk[4096];
  auto read = read_whole(fd.get(), chunk, [&](std::string_view piece) { text.append(piece); });
  // Wiped before the error check, so a read that fails midway leaves no piece on the stack either.
  secure_wipe(chunk, sizeof chunk);
  if (!read) return std::unexpected(read.error());
  return text;
}

std::ostream& operator<<(std::ostream& out, const SecretBytes&) { return out << "<redacted>"; }
std::ostream& operator<<(std::ostream& out, const SecretString&) { return out << "<redacted>"; }

}  // namespace ovx::base

fmt::format_context::iterator fmt::formatter<ovx::base::SecretBytes>::format(const ovx::base::SecretBytes&, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format("<redacted>", ctx);
}
fmt::format_context::iterator fmt::formatter<ovx::base::SecretString>::format(const ovx::base::SecretString&, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format("<redacted>", ctx);
}
