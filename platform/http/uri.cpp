#include "platform/http/uri.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "platform/http/headers.hpp"

namespace ovx::http {

namespace {

std::unexpected<Error> bad(std::string_view why, std::string_view text) {
  return std::unexpected(make_error(ErrorKind::user, fmt::format("{} in URL \"{}\"", why, text)));
}

// RFC 3986 reg-name: unreserved, sub-delims and the "%" of an escape.
constexpr std::array<bool, 256> reg_name_chars = alnum_and("-._~%!$&'()*+,;=");

bool is_reg_name_char(char c) { return reg_name_chars[static_cast<unsigned char>(c)]; }

bool is_ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Uri::authority() const {
  if (!explicit_port) return host;
  std::string out;
  out.reserve(host.size() + 6);
  append_authority(out);
  return out;
}

void Uri::append_authority(std::string& out) const {
  out += host;
  if (!explicit_port) return;
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
  out += ':';
  out.append(digits, end);
}

std::string_view Uri::bare_host() const {
  std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[') return h.substr(1, h.size() - 2);
  return h;
}

std::string Uri::to_string() const {
  std::string out;
  out.reserve(scheme.size() + 3 + host.size() + 6 + path_and_query.size());
  out += scheme;
  out += "://";
  append_authority(out);
  out += path_and_query;
  return out;
}

namespace {

// Where the authority at the start of `rest` ends: at the first "/", "?" or "#" (find_first_of
// would search the set once per byte).
size_t authority_end(std::string_view rest) {
  size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#') ++end;
  return end;
}

bool has_white_space_or_control(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// Everything parse_uri checks once the URL is split into scheme, authority and the rest (which is
// empty or starts with '/', '?' or '#'). Errors: why the URL is refused.
std::expected<Uri, std::string_view> from_split(std::string_view scheme, std::string_view authority, std::string_view rest) {
  Uri uri;
  uri.scheme = scheme;
  for (char& c : uri.scheme) c = lower(c);
  if (uri.scheme != "http" && uri.scheme != "https") return std::unexpected("unsupported scheme");

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port_text;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 3) return std::unexpected("bad IPv6 literal");
    for (char c : authority.substr(1, close - 1)) {
      if (!is_ipv6_char(c)) return std::unexpected("bad IPv6 literal");
    }
    uri.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("bad authority");
      port_text = after.substr(1);
    }
  } else {
    size_t port_colon = authority.find(':');
    std::string_view host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
    uri.host = host;
    for (char& c : uri.host) {
      if (!is_reg_name_char(c)) return std::unexpected("bad host");
      c = lower(c);
    }
  }
  if (uri.host.empty()) return std::unexpected("missing host");

  uri.port = uri.is_https() ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return std::unexpected("bad port");
    }
    uri.port = static_cast<uint16_t>(value);
    uri.explicit_port = true;
  }

  rest = rest.substr(0, rest.find('#'));
  bool needs_slash = rest.empty() || rest.front() == '?';
  if (needs_slash) uri.path_and_query = "/";
  uri.path_and_query += rest;
  return uri;
}

}  // namespace

std::expected<Uri, Error> parse_uri(std::string_view text) {
  if (has_white_space_or_control(text)) return bad("white space or control character", text);
  size_t colon = text.find("://");
  if (colon == std::string_view::npos) return bad("missing scheme", text);
  std::string_view rest = text.substr(colon + 3);
  size_t end = authority_end(rest);
  auto uri = from_split(text.substr(0, colon), rest.substr(0, end), rest.substr(end));
  if (!uri) return bad(uri.error(), text);
  return std::move(*uri);
}

std::expected<Uri, Error> uri_from_parts(std::string_view scheme, std::string_view authority, std::string_view path_and_query) {
  // The URL as parse_uri would have been given it, for the messages.
  auto joined = [&] {
    return scheme.empty() ? fmt::format("{}{}", authority, path_and_query)
                          : fmt::format("{}://{}{}", scheme, authority, path_and_query);
  };
  if (has_white_space_or_control(scheme) || has_white_space_or_control(authority) ||
      has_white_space_or_control(path_and_query)) {
    return bad("white space or control character", joined());
  }
  if (scheme.empty()) return bad("missing scheme", joined());
  if (authority_end(authority) != authority.size() || authority_end(path_and_query) != 0) {
    return bad("bad authority", joined());
  }
  auto uri = from_split(scheme, authority, path_and_query);
  if (!uri) return bad(uri.error(), joined());
  return std::move(*uri);
}

}  // namespace ovx::http
