// Base64 (RFC 4648 section 4), base64url (section 5), hex, percent and form encoding, and the one
// UTF-8 validator and lossy decoder of the code base. Pure functions, thread-safe.
//
// Decoding is strict: no white space, no characters outside the alphabet, padding exactly as the
// form asks, and unused bits of the last character must be zero, so every text has one decoding
// and every decoding one text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/ascii.hpp"

namespace ovx::base {

enum class DecodeError {
  bad_character,  // a character outside the alphabet (white space included)
  bad_length,     // a length no encoding produces (for hex: odd)
  bad_padding,    // padding missing, misplaced or present where the form forbids it
  trailing_bits,  // the last character carries bits that are not zero
};
std::string_view display_text(DecodeError e);

enum class Padding { required, forbidden };

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64url_encode(std::span<const uint8_t> bytes, Padding padding = Padding::forbidden);
[[nodiscard]] std::expected<std::vector<uint8_t>, DecodeError> base64_decode(std::string_view text);
[[nodiscard]] std::expected<std::vector<uint8_t>, DecodeError> base64url_decode(std::string_view text,
                                                                               Padding padding = Padding::forbidden);

// The value of one hex digit of either case, or -1.
int hex_digit(char c);
// Lower-case digits.
std::string hex_encode(std::span<const uint8_t> bytes);
// Accepts either case.
[[nodiscard]] std::expected<std::vector<uint8_t>, DecodeError> hex_decode(std::string_view text);

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Where validation failed: the bytes before `valid_up_to` are well-formed; `error_len` is the
// length of the ill-formed sequence (the longest prefix of one that could have been well-formed,
// at least 1), or empty when the text ends inside a sequence that could still be completed.
struct Utf8Fault {
  size_t valid_up_to;
  std::optional<size_t> error_len;
  bool operator==(const Utf8Fault&) const = default;
};
// Nothing when the text is well-formed.
[[nodiscard]] std::optional<Utf8Fault> find_utf8_fault(std::string_view text);
// The length of the well-formed sequence that starts at `text[i]`, or 0 when none does (for
// decoders that replace bad sequences). Requires i < text.size().
[[nodiscard]] size_t utf8_sequence_length(std::string_view text, size_t i);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// Percent-encoding (RFC 3986, section 2.1) with upper-case hex digits, and the form encoding of
// query strings built on it. The one home of both: signing, query writers and servers all call
// these.

// The bytes RFC 3986 leaves unescaped (section 2.3): letters, digits and "-._~". Callers that
// keep more build their set with `ascii_alnum_and`.
inline constexpr std::array<bool, 256> unreserved = ascii_alnum_and("-._~");

// Appends `text` with every byte outside `keep` written as "%XX"; runs of kept bytes are
// appended whole, since most texts need no escape at all.
void append_percent_encoded(std::string& out, std::string_view text, const std::array<bool, 256>& keep = unreserved);
std::string percent_encode(std::string_view text, const std::array<bool, 256>& keep = unreserved);
// "%" and two hex digits of either case become that byte; a "%" without them stays as it is. The
// result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// One name or value of application/x-www-form-urlencoded text (WHATWG URL Standard, the
// urlencoded parser): "+" is a space, escapes are decoded, and the bytes are then read as UTF-8
// with one U+FFFD per maximal subpart of an ill-formed sequence (`to_utf8_lossy`).
std::string form_decode(std::string_view text);
// A query read as form-encoded pairs, in order: split at "&", empty pieces skipped, each piece
// split at its first "=" (none: the value is empty), both sides form-decoded.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace ovx::base
