/*
 * Turns bytes into text forms and back, and judges and repairs UTF-8. Both Base64 variants share
 * one encoder and one decoder, which differ only in the alphabet or reverse table and the padding
 * rule passed in. The UTF-8 functions all rest on sequence_length, so validation and lossy
 * decoding agree on what is well-formed. Form decoding builds on both halves: it splits the query,
 * undoes the escapes, and only then repairs the resulting bytes as UTF-8.
 */
#include "platform/base/encoding.hpp"

#include <array>

namespace ovx::base {
namespace {

constexpr std::string_view std_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its index in the alphabet, or to -1 when it is not there. The index goes
// through uint8_t because a plain char may be negative.
constexpr std::array<int8_t, 256> reverse(std::string_view alphabet) {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto std_reverse = reverse(std_alphabet);
constexpr auto url_reverse = reverse(url_alphabet);

std::string encode(std::span<const uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8. Without
  // padding this is slightly more than needed.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest != 0) {
    // The missing bytes count as zero, which is what makes the unused low bits of the last
    // character zero, as decode demands. The single byte 0xFF gives indexes 63 and 48, so "/w=="
    // in the standard alphabet.
    uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

std::expected<std::vector<uint8_t>, DecodeError> decode(std::string_view text, const std::array<int8_t, 256>& rev,
                                                        Padding padding) {
  // At most two '=' are taken off. A third one stays in the body, where the character loop reports
  // it as bad_padding.
  size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view body = text.substr(0, text.size() - pad);
  if (padding == Padding::required) {
    // Tells a text that merely lacks its padding from one that no padding could complete: "QQ" is
    // bad_padding, "Q" is bad_length.
    if (text.size() % 4 != 0) return std::unexpected(body.size() % 4 == 1 ? DecodeError::bad_length : DecodeError::bad_padding);
  } else if (pad != 0) {
    return std::unexpected(DecodeError::bad_padding);
  }
  // One character over a multiple of four carries only 6 bits, too few for a byte.
  if (body.size() % 4 == 1) return std::unexpected(DecodeError::bad_length);

  std::vector<uint8_t> out;
  out.reserve(body.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    int8_t v = rev[static_cast<uint8_t>(c)];
    if (v < 0) return std::unexpected(c == '=' ? DecodeError::bad_padding : DecodeError::bad_character);
    // Old bits are shifted out at the top of acc without harm: at most 12 low bits, counted by
    // `bits`, are still waiting to be used.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The cast keeps the 8 bits just above the remaining ones; bits already written lie higher
      // and are cut off.
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  // Only the bits left after the last whole byte are tested. For "QR" without padding, acc is 16 *
  // 64 + 17 = 1041: the byte is 1041 >> 4 = 65, and the 4 bits left are 1, so it is refused, while
  // "QQ" leaves 0 and passes.
  if ((acc & ((1u << bits) - 1)) != 0) return std::unexpected(DecodeError::trailing_bits);
  return out;
}

}  // namespace

std::string_view display_text(DecodeError e) {
  switch (e) {
    case DecodeError::bad_character: return "invalid character";
    case DecodeError::bad_length: return "invalid length";
    case DecodeError::bad_padding: return "invalid padding";
    case DecodeError::trailing_bits: return "non-zero trailing bits";
  }
  return "invalid encoding";
}

std::string base64_encode(std::span<const uint8_t> bytes) { return encode(bytes, std_alphabet, true); }

std::string base64url_encode(std::span<const uint8_t> bytes, Padding padding) {
  return encode(bytes, url_alphabet, padding == Padding::required);
}

std::expected<std::vector<uint8_t>, DecodeError> base64_decode(std::string_view text) {
  return decode(text, std_reverse, Padding::required);
}

std::expected<std::vector<uint8_t>, DecodeError> base64url_decode(std::string_view text, Padding padding) {
  return decode(text, url_reverse, padding);
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<std::vector<uint8_t>, DecodeError> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(DecodeError::bad_length);
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(DecodeError::bad_character);
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

namespace {

// The length of the well-formed sequence at `i` (RFC 3629, table of well-formed byte sequences),
// or 0. `prefix` receives how many bytes at `i` could begin a well-formed sequence.
size_t sequence_length(std::string_view s, size_t i, size_t& prefix) {
  prefix = 1;
  auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = at(i);
  if (b0 < 0x80) return 1;
  size_t len;
  // The allowed range of the second byte only. Some lead bytes narrow it below; later bytes take
  // the full continuation range.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    // The text ends inside the sequence. prefix then reaches exactly to the end, which
    // find_utf8_fault uses to recognise a truncated sequence.
    if (i + k >= s.size()) return 0;
    uint8_t b = at(i + k);
    bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) return 0;
    prefix = k + 1;
  }
  return len;
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // ASCII runs need no table.
    while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
    if (i == s.size()) break;
    size_t prefix;
    size_t n = sequence_length(s, i, prefix);
    if (n == 0) {
      // A truncated sequence needs both conditions: the good prefix runs to the end of the text,
      // and the lead byte can start a sequence. "\xE2\x82" is incomplete, so it has no error
      // length; a final "\xFF" also reaches the end but can never be completed, so its length is
      // 1.
      if (i + prefix >= s.size() && static_cast<uint8_t>(s[i]) >= 0xC2 && static_cast<uint8_t>(s[i]) <= 0xF4) {
        return Utf8Fault{i, std::nullopt};
      }
      return Utf8Fault{i, prefix};
    }
    i += n;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view s) { return !find_utf8_fault(s); }

size_t utf8_sequence_length(std::string_view s, size_t i) {
  size_t prefix;
  return sequence_length(s, i, prefix);
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8_sequence_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // The search starts at the bad byte, so it stops at once and does not rescan the rest. A
      // truncated sequence has no error_len; it is the tail of the text, and one U+FFFD stands for
      // all of it.
      std::optional<Utf8Fault> fault = find_utf8_fault(text.substr(i));
      i += fault && fault->error_len ? *fault->error_len : text.size() - i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_percent_encoded(std::string& out, std::string_view text, const std::array<bool, 256>& keep) {
  constexpr char hex[] = "0123456789ABCDEF";
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && keep[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text, i, run - i);
    if (run == text.size()) break;
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F as well.
    auto c = static_cast<unsigned char>(text[run]);
    const char escape[3] = {'%', hex[c >> 4], hex[c & 15]};
    out.append(escape, 3);
    i = run + 1;
  }
}

std::string percent_encode(std::string_view text, const std::array<bool, 256>& keep) {
  std::string out;
  out.reserve(text.size());
  append_percent_encoded(out, text, keep);
  return out;
}

namespace {

std::string percent_decode_with(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The bound requires both digits to be present, so "%4" at the end stays as it is. The second
    // digit is read only when the first is valid.
    int hi = c == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
    if (lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the escape, so decoded bytes are not looked at again: "%2541" becomes "%41", and
      // "%2B" stays a '+' even when a plain '+' means a space.
      i += 2;
    } else {
      out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) { return percent_decode_with(text, false); }

std::string form_decode(std::string_view text) {
  // Handed back as decoded when it is UTF-8, as nearly every text is: no second copy is made and
  // freed, which matters for the secrets a query carries.
  std::string decoded = percent_decode_with(text, true);
  if (is_valid_utf8(decoded)) return decoded;
  return to_utf8_lossy(decoded);
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The split comes before the decoding, so an escaped "%26" or "%3D" is data and not a separator.
  // "a=1&&b" gives ("a", "1") and ("b", "").
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    pairs.emplace_back(form_decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace ovx::base
