// Test support: hexadecimal text to bytes and back.
#ifndef OVX_LC_TESTS_SUPPORT_HEX_H
#define OVX_LC_TESTS_SUPPORT_HEX_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovx_lc_test {

// Two digits make one byte, high nibble first: "4F" gives 4 << 4 | 15 = 0x4f, since | 0x20 folds
// 'F' to 'f'. Input must be hex digits only, with no separators; an odd last digit is dropped.
inline std::vector<uint8_t> unhex(std::string_view s) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(nibble(s[i]) << 4 | nibble(s[i + 1])));
  return out;
}

inline std::string hex(const uint8_t *p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Two lowercase digits per byte, so n = 0 gives an empty string.
  for (size_t i = 0; i < n; i++) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

inline std::string hex(const std::vector<uint8_t> &v) { return hex(v.data(), v.size()); }

inline std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace ovx_lc_test

#endif
