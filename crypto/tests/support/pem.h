// Test support: RFC 7468 PEM text to DER and back, for fixtures made by outside tools.
#ifndef OVX_LC_TESTS_SUPPORT_PEM_H
#define OVX_LC_TESTS_SUPPORT_PEM_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ovx_lc_test {

// Gathers 6 bits per character and emits a byte once 8 are waiting. "TWE=" gives 19, 22, 4: after
// W, 12 bits are held and 0x4d comes out, leaving 4; after E, 10 are held and 0x61 comes out. The
// 2 bits left over are dropped.
inline std::vector<uint8_t> base64_decode(const std::string &text) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;  // padding and line breaks
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // acc is not masked: the cast drops bits already emitted, and older ones shift out of the
      // unsigned word.
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return out;
}

inline std::string base64_encode(const std::vector<uint8_t> &in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint32_t(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    // v holds 24 bits, so this index needs no mask. A lone byte 0x4d gives 19 and 16, then two
    // pads: "TQ==".
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// The DER inside the first block labelled `label`; empty when there is none.
inline std::vector<uint8_t> pem_decode(const std::string &pem, const std::string &label) {
  const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
  size_t b = pem.find(begin), e = pem.find(end);
  // Both searches start at the front of the text, so an END marker ahead of BEGIN also gives an
  // empty result.
  if (b == std::string::npos || e == std::string::npos || e < b) return {};
  return base64_decode(pem.substr(b + begin.size(), e - b - begin.size()));
}

inline std::string pem_encode(const std::vector<uint8_t> &der, const std::string &label) {
  std::string body = base64_encode(der), out = "-----BEGIN " + label + "-----\n";
  // substr shortens the last line: 50 bytes encode to 68 characters, written as lines of 64 and 4.
  for (size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace ovx_lc_test

#endif
