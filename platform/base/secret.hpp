// Buffers for secrets (keys, tokens, secret access keys, verifiers). Move-only; their storage is
// wiped whenever it is released — on destruction and whenever growth moves the contents — and
// their debug and fmt text is "<redacted>". Not thread-safe: one owner at a time.
//
// Reading the value is explicit (`reveal`, `bytes`), so a secret reaching a log line shows up in
// review.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ovx::base {

// Overwrites memory with zeros in a way the compiler cannot drop.
void secure_wipe(void* data, size_t size);

namespace detail {
// Test hook: called after a wiping allocator zeroed a block and before it frees it, so a test
// can inspect the block while it is still allocated.
using WipeObserver = void (*)(const void* data, size_t size);
void set_wipe_observer(WipeObserver observer);
void notify_wiped(const void* data, size_t size);

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    secure_wipe(p, n * sizeof(T));
    notify_wiped(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};
}  // namespace detail

// A plain string in wiping storage, for buffers a secret only passes through (a request body being
// framed): its storage is wiped whenever it is released. Not redacted; SecretString is the type
// for a value that is kept.
using WipingString = std::basic_string<char, std::char_traits<char>, detail::WipingAllocator<char>>;

// Wipes what `text` holds and empties it; its room stays.
void wipe_clear(WipingString& text);
// Drops the first `n` characters (at most its size) of `text` and wipes the room that frees at its
// end, which erase would leave holding a copy of the tail.
void wipe_erase_front(WipingString& text, size_t n);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const uint8_t> bytes) : m_bytes(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(size_t size) : m_bytes(size) {}
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&&) noexcept = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  // An explicit copy, for the rare owner that must keep its own.
  SecretBytes clone() const { return SecretBytes(bytes()); }

  std::span<const uint8_t> bytes() const { return m_bytes; }
  std::span<uint8_t> mutable_bytes() { return m_bytes; }
  const uint8_t* data() const { return m_bytes.data(); }
  uint8_t* data() { return m_bytes.data(); }
  size_t size() const { return m_bytes.size(); }
  bool empty() const { return m_bytes.empty(); }
  void append(std::span<const uint8_t> more) { m_bytes.insert(m_bytes.end(), more.begin(), more.end()); }
  void resize(size_t size) { m_bytes.resize(size); }
  void clear() {
    secure_wipe(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
  }

  // Constant-time comparison of contents (lengths are not secret).
  bool equals(std::span<const uint8_t> other) const;

 private:
  std::vector<uint8_t, detail::WipingAllocator<uint8_t>> m_bytes;
};

class SecretString {
 public:
  SecretString() { m_text.reserve(min_capacity); }
  explicit SecretString(std::string_view text) {
    m_text.reserve(text.size() < min_capacity ? min_capacity : text.size());
    m_text.assign(text);
  }
  SecretString(SecretString&& other) noexcept : m_text(std::move(other.m_text)) {}
  SecretString& operator=(SecretString&& other) noexcept {
    m_text = std::move(other.m_text);
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  SecretString clone() const { return SecretString(reveal()); }

  std::string_view reveal() const { return m_text; }
  size_t size() const { return m_text.size(); }
  bool empty() const { return m_text.empty(); }
  void append(std::string_view more) { m_text.append(more); }
  // Room for `size` characters, so that appending up to it moves nothing.
  void reserve(size_t size) { m_text.reserve(size); }
  void clear() {
    secure_wipe(m_text.data(), m_text.size());
    m_text.clear();
  }
  bool equals(std::string_view other) const;

 private:
  // Longer than the library's in-object buffer, so the text always lives in wiping storage.
  static constexpr size_t min_capacity = 32;
  WipingString m_text;
};

std::ostream& operator<<(std::ostream& out, const SecretBytes&);
std::ostream& operator<<(std::ostream& out, const SecretString&);

// Constant-time equality of two equally long byte ranges; false when the lengths differ.
bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace ovx::base

// The redacted text takes the width and alignment of a string. Their format is compiled in
// secret.cpp, so that this header, which most of the tree includes, needs only fmt's core.
template <>
struct fmt::formatter<ovx::base::SecretBytes> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const ovx::base::SecretBytes&, fmt::format_context& ctx) const;
};
template <>
struct fmt::formatter<ovx::base::SecretString> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const ovx::base::SecretString&, fmt::format_context& ctx) const;
};
