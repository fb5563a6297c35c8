// An owned byte buffer that is overwritten with zeros, capacity included, before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovx::lc {

class WipedBytes {
 public:
  WipedBytes() = default;
  explicit WipedBytes(size_t len) : m_bytes(len, 0) {}
  explicit WipedBytes(std::span<const uint8_t> bytes) : m_bytes(bytes.begin(), bytes.end()) {}
  WipedBytes(WipedBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {}
  WipedBytes& operator=(WipedBytes&& other) noexcept;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { wipe(); }

  uint8_t* data() { return m_bytes.data(); }
  const uint8_t* data() const { return m_bytes.data(); }
  size_t size() const { return m_bytes.size(); }
  bool empty() const { return m_bytes.empty(); }
  std::span<const uint8_t> span() const { return m_bytes; }
  std::span<uint8_t> span() { return m_bytes; }

 private:
  // The unused capacity first, then the contents; the library cleanse cannot be optimised away.
  void wipe();
  std::vector<uint8_t> m_bytes;
};

}  // namespace ovx::lc
