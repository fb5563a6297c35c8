// A strict DER reader (X.690): single-byte tags, definite minimal lengths. Every call answers false
// on input that is not DER; nothing is read past the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ovx::tls::detail {

namespace der_tag {
inline constexpr uint8_t boolean = 0x01;
inline constexpr uint8_t integer = 0x02;
inline constexpr uint8_t bit_string = 0x03;
inline constexpr uint8_t octet_string = 0x04;
inline constexpr uint8_t null = 0x05;
inline constexpr uint8_t oid = 0x06;
inline constexpr uint8_t utf8_string = 0x0c;
inline constexpr uint8_t numeric_string = 0x12;
inline constexpr uint8_t printable_string = 0x13;
inline constexpr uint8_t teletex_string = 0x14;
inline constexpr uint8_t ia5_string = 0x16;
inline constexpr uint8_t utc_time = 0x17;
inline constexpr uint8_t generalized_time = 0x18;
inline constexpr uint8_t universal_string = 0x1c;
inline constexpr uint8_t bmp_string = 0x1e;
inline constexpr uint8_t sequence = 0x30;
inline constexpr uint8_t set = 0x31;
// Builds a context-specific tag byte: class bits 0x80, plus 0x20 when constructed. context(0,
// true) gives 0xa0 and context(2, false) gives 0x82. `n` must stay below 31, because 31 in the low
// five bits marks a multi-byte tag, which `next` refuses.
constexpr uint8_t context(uint8_t n, bool constructed) { return uint8_t(0x80 | (constructed ? 0x20 : 0) | n); }
}  // namespace der_tag

// One decoded element. Both spans point into the reader's input and own nothing, so they last only
// as long as those bytes; `whole` also covers the tag and length bytes.
struct Tlv {
  uint8_t tag = 0;
  std::span<const uint8_t> value;
  std::span<const uint8_t> whole;
};

class DerReader {
 public:
  explicit DerReader(std::span<const uint8_t> in) : m_in(in) {}
  bool empty() const { return m_pos == m_in.size(); }
  bool peek(uint8_t tag) const { return m_pos < m_in.size() && m_in[m_pos] == tag; }

  // Steps over one element without descending into it; to go inside, build another DerReader on
  // `value`. `out` and the position change only on success.
  bool next(Tlv& out) {
    if (m_in.size() - m_pos < 2) return false;
    const size_t start = m_pos;
    const uint8_t tag = m_in[m_pos];
    if ((tag & 0x1f) == 0x1f) return false;  // multi-byte tags never occur in certificates
    uint8_t first = m_in[m_pos + 1];
    size_t pos = m_pos + 2;
    size_t len = 0;
    if (first < 0x80) {
      len = first;
    } else {
      const size_t n = first & 0x7f;
      if (n == 0 || n > 4 || m_in.size() - pos < n) return false;  // indefinite or absurd
      if (m_in[pos] == 0) return false;                            // not minimal
      // Big-endian: the length bytes 82 01 00 give n = 2 and len = 256. Four bytes at most keep
      // `len` within 32 bits.
      for (size_t i = 0; i < n; ++i) len = (len << 8) | m_in[pos + i];
      pos += n;
      if (len < 0x80) return false;  // long form where the short one fits
    }
    if (m_in.size() - pos < len) return false;
    out.tag = tag;
    out.value = m_in.subspan(pos, len);
    out.whole = m_in.subspan(start, pos + len - start);
    m_pos = pos + len;
    return true;
  }
  // A different tag leaves the position alone, so the caller can treat the element as optional and
  // try another tag.
  bool expect(uint8_t tag, std::span<const uint8_t>& value) {
    Tlv t;
    if (!peek(tag) || !next(t)) return false;
    value = t.value;
    return true;
  }
  bool expect(uint8_t tag, Tlv& t) { return peek(tag) && next(t); }

 private:
  std::span<const uint8_t> m_in;
  size_t m_pos = 0;
};

}  // namespace ovx::tls::detail
