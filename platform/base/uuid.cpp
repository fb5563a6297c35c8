/*
 * Makes, prints and parses 16-byte UUIDs, with the bytes kept in the order their hex digits appear
 * in the text.
 */
#include "platform/base/uuid.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"

namespace ovx::base {

Uuid Uuid::random_v4() {
  std::array<uint8_t, 16> bytes;
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest until all 16 are filled.
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("getrandom failed while making a UUID");
    }
    filled += static_cast<size_t>(n);
  }
  return v4_from_bytes(bytes);
}

Uuid Uuid::v4_from_bytes(std::array<uint8_t, 16> random) {
  Uuid u;
  u.m_bytes = random;
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become binary 10: 0xff turns
  // into 0x4f here and 0xbf below.
  u.m_bytes[6] = static_cast<uint8_t>((u.m_bytes[6] & 0x0f) | 0x40);
  u.m_bytes[8] = static_cast<uint8_t>((u.m_bytes[8] & 0x3f) | 0x80);
  return u;
}

std::string Uuid::to_string() const {
  std::string hex = hex_encode(m_bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::expected<Uuid, std::string_view> Uuid::parse(std::string_view text) {
  // The length is tested first, so the four index reads stay in bounds.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::unexpected("not a UUID");
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 8 && i != 13 && i != 18 && i != 23) hex += text[i];
  }
  auto bytes = hex_decode(hex);
  if (!bytes) return std::unexpected("not a UUID");
  Uuid u;
  std::copy(bytes->begin(), bytes->end(), u.m_bytes.begin());
  return u;
}

}  // namespace ovx::base
