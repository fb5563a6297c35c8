// Splits the authority of a URL ("user:secret@host:port") into its parts. Splitting only: which
// bytes a host, a port or user information may hold, and whether a part may be missing, is the
// rule of each parser (the URL Standard's, RFC 3986's, a proxy setting's). No allocation; the
// parts are views of the text and live as long as it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace ovx::base {

struct AuthorityParts {
  // Before the last '@', without it; nothing when the authority holds no '@'. It may hold a
  // further '@' (RFC 3986 forbids one, the URL Standard encodes it): the caller decides.
  std::optional<std::string_view> user_info;
  // An IPv6 literal keeps its brackets; may be empty ("@:80", ":80").
  std::string_view host;
  // After the ':' that ends the host; nothing without one, empty for "host:".
  std::optional<std::string_view> port;
};

enum class AuthorityError {
  unclosed_bracket,       // "[::1": a literal's '[' has no ']'
  text_after_bracket,     // "[::1]x": after a literal's ']' only ":port" may follow
};

// Outside brackets the first ':' ends the host, so an IPv6 address must be bracketed: "::1:80"
// is host "" and port ":1:80", which no port rule accepts.
[[nodiscard]] std::expected<AuthorityParts, AuthorityError> split_authority(std::string_view authority);

// A port's text as a number: one or more ASCII digits (leading zeros allowed) of a value up to
// 65535. Nothing for an empty text, a sign, white space or a larger value; 0 is returned as 0.
[[nodiscard]] std::optional<uint16_t> parse_port(std::string_view digits);

}  // namespace ovx::base
