#include "crypto/interface/wiped_bytes.hpp"

#include <cstdio>
#include <cstdlib>

#include "crypto/interface/error.hpp"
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

void fatal(std::string_view message) {
  std::fprintf(stderr, "ovx-lc fatal error: %.*s\n", int(message.size()), message.data());
  std::abort();
}

}  // namespace ovx::lc
