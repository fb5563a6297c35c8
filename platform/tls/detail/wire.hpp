// Big-endian reading and writing of TLS wire structures (RFC 8446 section 3): fixed-width integers
// and vectors with a 1-, 2- or 3-byte length prefix. A Reader never reads past its input: every
// call answers false when the bytes are not there, and the caller turns that into decode_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/fatal.hpp"

namespace ovx::tls::detail {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

class Reader {
 public:
  explicit Reader(ByteView in) : m_in(in) {}

  bool empty() const { return m_pos == m_in.size(); }
  size_t remaining() const { return m_in.size() - m_pos; }
  ByteView rest() const { return m_in.subspan(m_pos); }
  size_t position() const { return m_pos; }

  bool u8(uint8_t& v) {
    uint64_t x;
    if (!uint(1, x)) return false;
    v = uint8_t(x);
    return true;
  }
  bool u16(uint16_t& v) {
    uint64_t x;
    if (!uint(2, x)) return false;
    v = uint16_t(x);
    return true;
  }
  bool u24(uint32_t& v) {
    uint64_t x;
    if (!uint(3, x)) return false;
    v = uint32_t(x);
    return true;
  }
  bool u32(uint32_t& v) {
    uint64_t x;
    if (!uint(4, x)) return false;
    v = uint32_t(x);
    return true;
  }
  bool u64(uint64_t& v) { return uint(8, v); }
  bool bytes(size_t n, ByteView& out) {
    if (remaining() < n) return false;
    out = m_in.subspan(m_pos, n);
    m_pos += n;
    return true;
  }
  // A vector with a length prefix of `width` bytes.
  bool vec(size_t width, ByteView& out) {
    uint64_t n;
    return uint(width, n) && bytes(size_t(n), out);
  }
  bool vec8(ByteView& out) { return vec(1, out); }
  bool vec16(ByteView& out) { return vec(2, out); }
  bool vec24(ByteView& out) { return vec(3, out); }

 private:
  bool uint(size_t width, uint64_t& v) {
    if (remaining() < width) return false;
    v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | m_in[m_pos + i];
    m_pos += width;
    return true;
  }
  ByteView m_in;
  size_t m_pos = 0;
};

class Writer {
 public:
  explicit Writer(Bytes& out) : m_out(out) {}

  void u8(uint8_t v) { uint(1, v); }
  void u16(uint16_t v) { uint(2, v); }
  void u24(uint32_t v) { uint(3, v); }
  void u32(uint32_t v) { uint(4, v); }
  void u64(uint64_t v) { uint(8, v); }
  void bytes(ByteView b) { m_out.insert(m_out.end(), b.begin(), b.end()); }

  // Opens a vector whose length prefix of `width` bytes is filled in by end_vec.
  size_t begin_vec(size_t width) {
    size_t mark = m_out.size();
    m_out.resize(mark + width);
    m_widths.push_back(width);
    return mark;
  }
  void end_vec(size_t mark) {
    size_t width = m_widths.back();
    m_widths.pop_back();
    size_t len = m_out.size() - mark - width;
    if (width < 8 && len >> (8 * width)) base::fatal("tls: vector too long for its length prefix");
    for (size_t i = 0; i < width; ++i) m_out[mark + i] = uint8_t(len >> (8 * (width - 1 - i)));
  }
  void vec(size_t width, ByteView b) {
    size_t m = begin_vec(width);
    bytes(b);
    end_vec(m);
  }

  Bytes& out() { return m_out; }

 private:
  void uint(size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) m_out.push_back(uint8_t(v >> (8 * (width - 1 - i))));
  }
  Bytes& m_out;
  std::vector<size_t> m_widths;
};

}  // namespace ovx::tls::detail
