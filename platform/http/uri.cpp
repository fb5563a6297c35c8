#include "platform/http/uri.hpp"

#include <fmt/format.h>

#include <string>

#include "platform/base/ascii.hpp"
#include "platform/base/authority.hpp"
#include "platform/http/headers.hpp"

namespace ovx::http {

namespace {

std::unexpected<Error> bad(std::string_view why, std::string_view text) {
  return std::unexpected(make_error(ErrorKind::user, fmt::format("{} in URL \"{}\"", why, text)));
}

// What each byte of a URL is to the checks, so that a part is looked at once for all of them.
enum ByteClass : uint8_t {
  unsendable = 1,    // white space or a control character: could end the request line
  delimiter = 2,     // '/', '?' or '#': ends the authority
  not_reg_name = 4,  // outside RFC 3986 reg-name (unreserved, sub-delims, the "%" of an escape) and not ':'
  upper_case = 8,    // 'A'..'Z': lowered in a host name
};
constexpr std::array<uint8_t, 256> byte_classes = [] {
  constexpr std::array<bool, 256> reg_name = base::ascii_alnum_and("-._~%!$&'()*+,;=");
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c <= 0x20 || c == 0x7f) classes[c] |= unsendable;
    if (!reg_name[c]) classes[c] |= not_reg_name;
    if (c >= 'A' && c <= 'Z') classes[c] |= upper_case;
  }
  classes['/'] |= delimiter;
  classes['?'] |= delimiter;
  classes['#'] |= delimiter;
  classes[':'] &= ~not_reg_name;  // ends a host name, which then holds none
  return classes;
}();

// The classes of the bytes of `text`, together.
uint8_t classes_of(std::string_view text) {
  uint8_t all = 0;
  for (unsigned char c : text) all |= byte_classes[c];
  return all;
}

bool is_delimiter(char c) { return byte_classes[static_cast<unsigned char>(c)] & delimiter; }

bool is_ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Everything parse_uri checks once the URL is split into scheme, authority and the rest (which is
// empty or starts with '/', '?' or '#') and known to be free of white space and control
// characters, filling `uri`, which is fresh: its parts are appended, which costs less than
// assigning them. `authority_classes` are the classes of the authority's bytes. Errors: why the
// URL is refused.
std::optional<std::string_view> split_into(Uri& uri, std::string_view scheme, std::string_view authority,
                                           uint8_t authority_classes, std::string_view rest) {
  if (base::eq_ignore_ascii_case(scheme, "https")) {
    uri.scheme.append("https");
  } else if (base::eq_ignore_ascii_case(scheme, "http")) {
    uri.scheme.append("http");
  } else {
    return "unsupported scheme";
  }

  auto parts = base::split_authority(authority);
  if (!parts) return parts.error() == base::AuthorityError::unclosed_bracket ? "bad IPv6 literal" : "bad authority";
  std::string_view host = parts->host;
  if (host.starts_with('[')) {
    if (host.size() < 4) return "bad IPv6 literal";
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_ipv6_char(c)) return "bad IPv6 literal";
    }
    uri.host.append(host);
  } else {
    // The host's bytes are among the authority's: an authority of reg-name bytes and colons
    // needs no second look.
    uint8_t host_classes = authority_classes & not_reg_name ? classes_of(host) : authority_classes;
    if (host_classes & not_reg_name) return "bad host";
    uri.host.append(host);
    if (host_classes & upper_case) {
      for (char& c : uri.host) c = base::to_ascii_lower(c);
    }
  }
  if (uri.host.empty()) return "missing host";

  uri.port = uri.is_https() ? 443 : 80;
  if (parts->port && !parts->port->empty()) {
    auto port = base::parse_port(*parts->port);
    if (!port || *port == 0) return "bad port";
    uri.port = *port;
    uri.explicit_port = true;
  }

  rest = rest.substr(0, rest.find('#'));
  if (rest.empty() || rest.front() == '?') uri.path_and_query += '/';
  uri.path_and_query += rest;
  return std::nullopt;
}

// The URL as parse_uri would have been given it, for the messages of the functions that take it
// in parts.
std::string joined(std::string_view scheme, std::string_view authority, std::string_view path_and_query) {
  return scheme.empty() ? fmt::format("{}{}", authority, path_and_query)
                        : fmt::format("{}://{}{}", scheme, authority, path_and_query);
}

// The checks of uri_from_parts from the scheme on, filling `uri`, which is fresh.
std::expected<void, Error> fill_from_checked_parts(Uri& uri, std::string_view scheme, std::string_view authority,
                                                   uint8_t authority_classes, std::string_view path_and_query) {
  if (scheme.empty()) return bad("missing scheme", joined(scheme, authority, path_and_query));
  if (auto why = split_into(uri, scheme, authority, authority_classes, path_and_query)) {
    return bad(*why, joined(scheme, authority, path_and_query));
  }
  return {};
}

}  // namespace

std::string Uri::authority() const {
  if (!explicit_port) return host;
  std::string out;
  out.reserve(host.size() + 6);
  append_authority(out);
  return out;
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

// Each fills the URI inside the result it answers, which is its only return, so that it is
// never moved out of a temporary.
std::expected<Uri, Error> parse_uri(std::string_view text) {
  std::expected<Uri, Error> out;
  size_t colon = text.find("://");
  if (classes_of(text) & unsendable) {
    out = bad("white space or control character", text);
  } else if (colon == std::string_view::npos) {
    out = bad("missing scheme", text);
  } else {
    std::string_view rest = text.substr(colon + 3);
    size_t end = 0;
    while (end < rest.size() && !is_delimiter(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    if (auto why = split_into(*out, text.substr(0, colon), authority, classes_of(authority), rest.substr(end))) {
      out = bad(*why, text);
    }
  }
  return out;
}

std::expected<Uri, Error> uri_from_parts(std::string_view scheme, std::string_view authority,
                                         std::string_view path_and_query) {
  std::expected<Uri, Error> out;
  uint8_t authority_classes = classes_of(authority);
  if ((classes_of(scheme) | authority_classes | classes_of(path_and_query)) & unsendable) {
    out = bad("white space or control character", joined(scheme, authority, path_and_query));
  } else if (!scheme.empty() && ((authority_classes & delimiter) ||
                                 (!path_and_query.empty() && !is_delimiter(path_and_query.front())))) {
    out = bad("bad authority", joined(scheme, authority, path_and_query));
  } else if (auto filled = fill_from_checked_parts(*out, scheme, authority, authority_classes, path_and_query);
             !filled) {
    out = std::unexpected(std::move(filled.error()));
  }
  return out;
}

std::expected<void, Error> fill_uri_from_checked_parts(Uri& uri, std::string_view scheme, std::string_view authority,
                                                       std::string_view path_and_query) {
  return fill_from_checked_parts(uri, scheme, authority, classes_of(authority), path_and_query);
}

}  // namespace ovx::http
