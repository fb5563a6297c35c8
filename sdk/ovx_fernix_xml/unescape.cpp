/*
 * Replaces the five predefined XML entities and numeric character references in raw text. The text
 * is cut at each '&', so a piece holds one reference, its ';' and the plain text up to the next
 * '&'. The first bad reference ends the call with an error and drops the output built so far.
 */
#include <charconv>

#include "sdk/ovx_fernix_types/utf8.hpp"
#include "sdk/ovx_fernix_xml/decode.hpp"

namespace ovx_fernix_xml {

namespace {

// An unsigned 32-bit number: one optional '+', at least one digit, nothing else, no overflow.
std::optional<uint32_t> parse_u32(std::string_view digits, int base) {
  // "+65" gives 65, while "+" and "++65" are refused by the next test.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars stops at the first non-digit without an error, so the end test is what refuses
  // "12a".
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<MaybeOwned, XmlDecodeError> xml_unescape(std::string_view text) {
  size_t amp = text.find('&');
  if (amp == std::string_view::npos) return MaybeOwned(text);

  // Every reference is longer than the character it stands for, so the input length suffices.
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, amp));
  while (amp != std::string_view::npos) {
    size_t next = text.find('&', amp + 1);
    // In "a&lt;b&amp;c" the pieces are "lt;b" and "amp;c". The cut keeps an unterminated reference
    // from taking the ';' of the next one.
    std::string_view piece = text.substr(amp + 1, next == std::string_view::npos ? std::string_view::npos : next - amp - 1);
    size_t semi = piece.find(';');
    if (semi == std::string_view::npos) return std::unexpected(XmlDecodeError::invalid_escape("unterminated pattern"));
    std::string_view entity = piece.substr(0, semi);
    if (entity == "lt") {
      out.push_back('<');
    } else if (entity == "gt") {
      out.push_back('>');
    } else if (entity == "amp") {
      out.push_back('&');
    } else if (entity == "quot") {
      out.push_back('"');
    } else if (entity == "apos") {
      out.push_back('\'');
    } else {
      int base;
      std::string_view digits;
      // Tested before "#", which also matches it. "&#X41;" takes the decimal branch and fails on
      // the 'X'.
      if (entity.starts_with("#x")) {
        base = 16, digits = entity.substr(2);
      } else if (entity.starts_with("#")) {
        base = 10, digits = entity.substr(1);
      } else {
        return std::unexpected(XmlDecodeError::invalid_escape(std::string(entity)));
      }
      auto value = parse_u32(digits, base);
      if (!value) {
        return std::unexpected(XmlDecodeError::invalid_escape("expected numeric escape in base " +
                                                              std::to_string(base) + "; got: " + std::string(digits)));
      }
      // UTF-8 cannot encode surrogates: "&#xD800;" parses to 55296 and is refused here.
      if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
        return std::unexpected(XmlDecodeError::invalid_escape("invalid char code: " + std::to_string(*value)));
      }
      ovx_fernix_types::append_utf8(out, *value);
    }
    out.append(piece.substr(semi + 1));
    amp = next;
  }
  return MaybeOwned(std::move(out));
}

}  // namespace ovx_fernix_xml
