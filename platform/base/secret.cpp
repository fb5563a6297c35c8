#include "platform/base/secret.hpp"

#include <string.h>

#include <atomic>

namespace ovx::base {

void secure_wipe(void* data, size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

namespace detail {
namespace {
std::atomic<WipeObserver> g_observer{nullptr};
}
void set_wipe_observer(WipeObserver observer) { g_observer.store(observer); }
void notify_wiped(const void* data, size_t size) {
  if (WipeObserver o = g_observer.load(std::memory_order_relaxed)) o(data, size);
}
}  // namespace detail

bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  volatile uint8_t diff = 0;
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

std::ostream& operator<<(std::ostream& out, const SecretBytes&) { return out << "<redacted>"; }
std::ostream& operator<<(std::ostream& out, const SecretString&) { return out << "<redacted>"; }

}  // namespace ovx::base
