// Base64 (RFC 4648 section 4), base64url (section 5) and hex. Pure functions, thread-safe.
//
// Decoding is strict: no white space, no characters outside the alphabet, padding exactly as the
// form asks, and unused bits of the last character must be zero, so every text has one decoding
// and every decoding one text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Lower-case digits.
std::string hex_encode(std::span<const uint8_t> bytes);
// Accepts either case.
[[nodiscard]] std::expected<std::vector<uint8_t>, DecodeError> hex_decode(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace ovx::base
