#include "sdk/ovx_fernix_http/uri.hpp"

namespace ovx_fernix_http {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters allowed in a path or query: RFC 3986 unreserved, sub-delims, ':', '@', '/', '?', '%'.
bool is_path_char(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/': case '?': case '%':
      return true;
    default:
      return false;
  }
}

bool is_authority_char(char c) { return is_path_char(c) && c != '/' && c != '?'; }

}  // namespace

void InvalidUri::display(std::string& out) const {
  static constexpr std::string_view texts[] = {"empty string", "invalid uri character", "invalid scheme",
                                               "invalid authority", "invalid port"};
  out += texts[static_cast<size_t>(kind)];
}

WriteResult InvalidUri::write_diagnostic(DiagnosticWriter& w) const {
  static constexpr std::string_view names[] = {"Empty", "InvalidUriChar", "InvalidScheme", "InvalidAuthority",
                                               "InvalidPort"};
  return w.tuple("InvalidUri").value(ovx_fernix_types::Verbatim{names[static_cast<size_t>(kind)]}).finish();
}

std::expected<std::string, InvalidUri> Uri::parse_authority(std::string_view text) {
  if (text.empty()) return std::unexpected(InvalidUri(InvalidUri::Kind::empty));
  size_t at = text.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? text : text.substr(at + 1);
  if (at != std::string_view::npos && text.substr(0, at).find('@') != std::string_view::npos) {
    return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_authority));
  }
  std::string_view host = host_port;
  std::optional<std::string_view> port;
  if (host_port.starts_with("[")) {
    size_t close = host_port.find(']');
    if (close == std::string_view::npos) return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_authority));
    host = host_port.substr(0, close + 1);
    std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_authority));
      port = rest.substr(1);
    }
  } else if (size_t colon = host_port.find(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  for (char c : text)
    if (!is_authority_char(c) && c != '[' && c != ']') return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_char));
  if (host.empty()) return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_authority));
  if (port) {
    if (port->size() > 5) return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_port));
    unsigned value = 0;
    for (char c : *port) {
      if (!is_digit(c)) return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_port));
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_port));
  }
  return std::string(text);
}

std::expected<std::string, InvalidUri> Uri::parse_path_and_query(std::string_view text) {
  if (!text.empty() && text.front() != '/' && text.front() != '?') {
    return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_char));
  }
  for (char c : text)
    if (!is_path_char(c)) return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_char));
  return std::string(text);
}

std::expected<Uri, InvalidUri> Uri::from_parts(std::string_view scheme, std::string_view authority,
                                               std::string_view path_and_query) {
  if (scheme.empty() != authority.empty()) return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_authority));
  Uri uri;
  if (!scheme.empty()) {
    if (!is_alpha(scheme.front())) return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_scheme));
    for (char c : scheme)
      if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
        return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_scheme));
    auto a = parse_authority(authority);
    if (!a) return std::unexpected(a.error());
    uri.m_scheme = scheme;
    uri.m_authority = std::move(*a);
  }
  auto pq = parse_path_and_query(path_and_query);
  if (!pq) return std::unexpected(pq.error());
  uri.m_path_and_query = std::move(*pq);
  if (!uri.m_scheme.empty() && uri.m_path_and_query.empty()) uri.m_path_and_query = "/";
  if (uri.m_scheme.empty() && uri.m_path_and_query.empty()) return std::unexpected(InvalidUri(InvalidUri::Kind::empty));
  return uri;
}

std::expected<Uri, InvalidUri> Uri::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(InvalidUri(InvalidUri::Kind::empty));
  // Origin form: a path, or a query alone.
  if (text.front() == '/' || text.front() == '?') return from_parts({}, {}, text);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    // Authority form: host[:port] alone.
    auto a = parse_authority(text);
    if (!a) return std::unexpected(a.error());
    Uri uri;
    uri.m_authority = std::move(*a);
    return uri;
  }
  std::string_view scheme = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view path_and_query = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.empty()) return std::unexpected(InvalidUri(InvalidUri::Kind::invalid_authority));
  return from_parts(scheme, authority, path_and_query);
}

std::string_view Uri::path() const {
  std::string_view pq = m_path_and_query;
  std::string_view p = pq.substr(0, pq.find('?'));
  if (p.empty() && !m_scheme.empty()) return "/";
  return p;
}

std::optional<std::string_view> Uri::query() const {
  size_t q = m_path_and_query.find('?');
  if (q == std::string::npos) return std::nullopt;
  return std::string_view(m_path_and_query).substr(q + 1);
}

std::string Uri::to_string() const {
  std::string out;
  if (!m_scheme.empty()) out = m_scheme + "://";
  out += m_authority;
  out += m_path_and_query;
  return out;
}

}  // namespace ovx_fernix_http
