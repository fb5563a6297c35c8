/*
 * Cuts the authority from left to right into views of the caller's text: user information, then
 * host, then port. The port is cut out unchecked; parse_port is the separate step that turns such
 * text into a number.
 */
#include "platform/base/authority.hpp"

#include <algorithm>

namespace ovx::base {

std::expected<AuthorityParts, AuthorityError> split_authority(std::string_view authority) {
  AuthorityParts parts;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.user_info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  size_t host_end = 0;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(AuthorityError::unclosed_bracket);
    host_end = close + 1;
    if (host_end != authority.size() && authority[host_end] != ':') {
      return std::unexpected(AuthorityError::text_after_bracket);
    }
  } else {
    // find gives npos when there is no ':', and min turns that into the end of the text.
    host_end = std::min(authority.find(':'), authority.size());
  }
  parts.host = authority.substr(0, host_end);
  if (host_end != authority.size()) parts.port = authority.substr(host_end + 1);
  return parts;
}

std::optional<uint16_t> parse_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so value never exceeds 65535 before the next multiplication and a
    // long run of digits cannot overflow it.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace ovx::base
