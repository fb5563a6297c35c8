/*
 * Validates, repairs and encodes UTF-8. The validator, the fault finder and the lossy copy walk
 * their input with one shared sequence check, which answers a length or zero, so they agree on
 * what is well formed.
 */
#include "sdk/ovx_fernix_types/utf8.hpp"

#include <cstdint>

namespace ovx_fernix_types {

namespace {

// Length of the well-formed sequence at `i`, or 0 (RFC 3629 table of well-formed byte sequences).
// `prefix` receives how many bytes at `i` could begin a well-formed sequence.
size_t sequence_length(std::string_view s, size_t i, size_t* prefix = nullptr) {
  size_t ignored;
  if (prefix == nullptr) prefix = &ignored;
  *prefix = 1;
  auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = at(i);
  if (b0 < 0x80) return 1;
  size_t len;
  // Bounds for the second byte, narrowed below for four lead bytes: E0 and F0 would otherwise
  // admit overlong forms, ED surrogates, and F4 values above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    uint8_t b = at(i + k);
    bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) return 0;
    *prefix = k + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII runs.
    while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
    // The run may have reached the end, where sequence_length would read past the input.
    if (i == s.size()) break;
    size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t prefix = 1;
    size_t n = sequence_length(s, i, &prefix);
    if (n == 0) {
      // Input that ends inside a possible sequence gets no length: 61 E2 82 gives offset 1 and
      // nullopt, since 1 + 2 reaches the size 3. The lead byte check keeps a final FF out of this
      // case.
      if (i + prefix >= s.size() && static_cast<uint8_t>(s[i]) >= 0xC2 && static_cast<uint8_t>(s[i]) <= 0xF4) {
        return Utf8Fault{i, std::nullopt};
      }
      return Utf8Fault{i, prefix};
    }
    i += n;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Steps one byte, not the whole bad prefix, so a truncated E2 82 yields two replacement
      // characters.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace ovx_fernix_types
