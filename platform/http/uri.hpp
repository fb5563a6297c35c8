// Absolute "http" and "https" URIs as the client sends them (RFC 3986 syntax, the parts HTTP uses).
//
// Parsing lower-cases the scheme and a registered host name, keeps an IPv6 literal in brackets,
// drops user information and the fragment (neither is ever sent), and refuses characters that
// could end the request line (white space, control characters). Percent-escapes are kept as given.
#pragma once

#include <charconv>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http/error.hpp"

namespace ovx::http {

struct Uri {
  std::string scheme;           // "http" or "https"
  std::string host;             // "example.com", "127.0.0.1" or "[::1]"
  uint16_t port = 0;            // the explicit port, else the scheme's default
  bool explicit_port = false;
  std::string path_and_query;   // "/" at least

  bool is_https() const { return std::string_view(scheme) == "https"; }
  // host, or host:port when the port was written: the Host header and the pool key.
  std::string authority() const;
  // Appends authority() to `out` (a string or another container of chars) without a string of
  // its own.
  template <class Text>
  void append_authority(Text& out) const {
    out.insert(out.end(), host.begin(), host.end());
    if (!explicit_port) return;
    char digits[8] = {':'};
    auto [end, ec] = std::to_chars(digits + 1, digits + sizeof digits, port);
    out.insert(out.end(), digits, end);
  }
  // The host as a name to resolve: an IPv6 literal without its brackets.
  std::string_view bare_host() const;
  // scheme://authority/path?query: the absolute form of a request through a proxy.
  std::string to_string() const;
};

// Errors: kind user, with the reason in the detail.
[[nodiscard]] std::expected<Uri, Error> parse_uri(std::string_view text);
// What parse_uri answers for scheme + "://" + authority + path_and_query, for a URL its owner has
// already split, so that it is not searched again: `authority` holds no "/", "?" or "#", and
// `path_and_query` is empty or starts with one of them (else the authority is refused as bad). An
// empty scheme is refused as missing, the message naming authority + path_and_query.
[[nodiscard]] std::expected<Uri, Error> uri_from_parts(std::string_view scheme, std::string_view authority,
                                                       std::string_view path_and_query);
// What uri_from_parts answers, for parts that a URI parser has already held against the URI
// grammar (RFC 3986): no part holds white space or a control character, `authority` holds no "/",
// "?" or "#", and `path_and_query` is empty or starts with "/" or "?" and holds no "#". Only what
// HTTP adds is checked: the scheme, the host and the port. Parts outside that grammar are the
// caller's bug, and may be taken as they are. Fills `uri`, which is fresh (default-constructed),
// where its owner keeps it (a request), so that it is not moved there; on error its parts are
// unspecified.
[[nodiscard]] std::expected<void, Error> fill_uri_from_checked_parts(Uri& uri, std::string_view scheme,
                                                                     std::string_view authority,
                                                                     std::string_view path_and_query);

}  // namespace ovx::http
