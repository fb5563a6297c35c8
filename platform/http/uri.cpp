#include "platform/http/uri.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "platform/base/ascii.hpp"
#include "platform/http/headers.hpp"

namespace ovx::http {

namespace {

std::unexpected<Error> bad(std::string_view why, std::string_view text) {
  return std::unexpected(make_error(ErrorKind::user, fmt::format("{} in URL \"{}\"", why, text)));
}

// RFC 3986 reg-name: unreserved, sub-delims and the "%" of an escape.
constexpr std::array<bool, 256> reg_name_chars = base::ascii_alnum_and("-._~%!$&'()*+,;=");

bool is_reg_name_char(char c) { return reg_name_chars[static_cast<unsigned char>(c)]; }

bool is_ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// The bytes that end an authority, and those no URL may hold (they could end the request line).
constexpr std::array<bool, 256> authority_ends = [] {
  std::array<bool, 256> set{};
  set['/'] = set['?'] = set['#'] = true;
  return set;
}();
constexpr std::array<bool, 256> white_space_or_control = [] {
  std::array<bool, 256> set{};
  for (int c = 0; c <= 0x20; ++c) set[c] = true;
  set[0x7f] = true;
  return set;
}();

// Where the first byte of `set` stands in `text`, or its size.
size_t find_in(std::string_view text, const std::array<bool, 256>& set) {
  size_t i = 0;
  while (i < text.size() && !set[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

bool has_white_space_or_control(std::string_view text) { return find_in(text, white_space_or_control) != text.size(); }

// Everything parse_uri checks once the URL is split into scheme, authority and the rest (which is
// empty or starts with '/', '?' or '#'), filling `uri`. Errors: why the URL is refused.
std::optional<std::string_view> split_into(Uri& uri, std::string_view scheme, std::string_view authority,
                                           std::string_view rest) {
  if (base::eq_ignore_ascii_case(scheme, "https")) {
    uri.scheme = "https";
  } else if (base::eq_ignore_ascii_case(scheme, "http")) {
    uri.scheme = "http";
  } else {
    return "unsupported scheme";
  }

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port_text;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 3) return "bad IPv6 literal";
    for (char c : authority.substr(1, close - 1)) {
      if (!is_ipv6_char(c)) return "bad IPv6 literal";
    }
    uri.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "bad authority";
      port_text = after.substr(1);
    }
  } else {
    size_t port_colon = authority.find(':');
    std::string_view host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
    uri.host = host;
    for (char& c : uri.host) {
      if (!is_reg_name_char(c)) return "bad host";
      c = base::to_ascii_lower(c);
    }
  }
  if (uri.host.empty()) return "missing host";

  uri.port = uri.is_https() ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return "bad port";
    }
    uri.port = static_cast<uint16_t>(value);
    uri.explicit_port = true;
  }

  rest = rest.substr(0, rest.find('#'));
  bool needs_slash = rest.empty() || rest.front() == '?';
  if (needs_slash) uri.path_and_query = "/";
  uri.path_and_query += rest;
  return std::nullopt;
}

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

// Both fill the URI inside the result they answer, so that it is never moved out of a temporary.
std::expected<Uri, Error> parse_uri(std::string_view text) {
  if (has_white_space_or_control(text)) return bad("white space or control character", text);
  size_t colon = text.find("://");
  if (colon == std::string_view::npos) return bad("missing scheme", text);
  std::string_view rest = text.substr(colon + 3);
  size_t end = find_in(rest, authority_ends);
  std::expected<Uri, Error> out;
  if (auto why = split_into(*out, text.substr(0, colon), rest.substr(0, end), rest.substr(end))) return bad(*why, text);
  return out;
}

std::expected<Uri, Error> uri_from_parts(std::string_view scheme, std::string_view authority,
                                         std::string_view path_and_query) {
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
  if (find_in(authority, authority_ends) != authority.size() ||
      (!path_and_query.empty() && !authority_ends[static_cast<unsigned char>(path_and_query.front())])) {
    return bad("bad authority", joined());
  }
  std::expected<Uri, Error> out;
  if (auto why = split_into(*out, scheme, authority, path_and_query)) return bad(*why, joined());
  return out;
}

}  // namespace ovx::http
