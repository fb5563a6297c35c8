/*
 * Overwrites a buffer's bytes, spare capacity included; move assignment does this before taking
 * over the other buffer, and leaves self-assignment alone.
 */
#include "crypto/interface/wiped_bytes.hpp"

#include "ovxlc/mem.h"

namespace ovx::lc {

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    m_bytes = std::move(other.m_bytes);
  }
  return *this;
}

void WipedBytes::wipe() {
  if (m_bytes.capacity() > m_bytes.size()) {
    OPENSSL_cleanse(m_bytes.data() + m_bytes.size(), m_bytes.capacity() - m_bytes.size());
  }
  if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

}  // namespace ovx::lc
