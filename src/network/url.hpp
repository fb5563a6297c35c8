// The URL parts the network settings look at, parsed the way browsers parse absolute URLs.
//
// Special schemes (http, https, ws, wss, ftp, file) lower-case their host, refuse an empty one,
// accept backslashes as slashes, drop a port equal to the scheme's default and get the root path
// when none is written. Other schemes ("socks5://...") keep an opaque host as written. Host names
// with percent escapes or non-ASCII letters are refused: none of the callers needs them, and they
// would need decoding before they could be compared. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/network/error.hpp"

namespace zarn::network {

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // none for "mailto:x"; IPv6 in brackets
  std::optional<uint16_t> port;     // explicit and not the scheme's default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // scheme "://" [user [":" password] "@"] host [":" port] path ["?" query] ["#" fragment]
  std::string text() const;
  bool operator==(const Url&) const = default;
};

std::optional<Url> parse_absolute_url(std::string_view text);
// As parse_absolute_url, with the reason of a refusal (Error::Kind::invalid_port, empty_host, ...).
std::expected<Url, Error> parse_url(std::string_view text);

// The host when it is a domain name; none for an IP address or a URL without a host.
std::optional<std::string> domain_of(const Url& url);

// Every piece between the separators, empty ones included ("" gives one empty piece). The pieces
// borrow from `text`.
std::vector<std::string_view> split_at(std::string_view text, char separator);

}  // namespace zarn::network
