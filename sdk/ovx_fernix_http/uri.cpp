#include "sdk/ovx_fernix_http/uri.hpp"

#include <array>

#include "platform/base/ascii.hpp"
#include "platform/base/authority.hpp"
#include "platform/base/log.hpp"

namespace ovx_fernix_http {

namespace {

// A path or query: RFC 3986 unreserved, sub-delims, ':', '@', '/', '?', '%'.
constexpr std::array<bool, 256> path_chars = ovx::base::ascii_alnum_and("-._~!$&'()*+,;=:@/?%");
// An authority: the same without '/' and '?', with the brackets of an IP literal.
constexpr std::array<bool, 256> authority_chars = ovx::base::ascii_alnum_and("-._~!$&'()*+,;=:@%[]");
constexpr std::array<bool, 256> scheme_chars = ovx::base::ascii_alnum_and("+-.");

// An authority's bytes by what the authority grammar makes of them: most need no second look.
enum class AuthorityByte : uint8_t { other, plain, colon, marker };  // marker: '@', '[' or ']'
constexpr std::array<AuthorityByte, 256> authority_bytes = [] {
  std::array<AuthorityByte, 256> out{};
  for (size_t c = 0; c < out.size(); ++c) out[c] = authority_chars[c] ? AuthorityByte::plain : AuthorityByte::other;
  out[':'] = AuthorityByte::colon;
  for (char c : std::string_view("@[]")) out[static_cast<unsigned char>(c)] = AuthorityByte::marker;
  return out;
}();

bool all_in(std::string_view text, const std::array<bool, 256>& set) {
  for (char c : text)
    if (!set[static_cast<unsigned char>(c)]) return false;
  return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::unexpected<InvalidUri> refuse(InvalidUri::Kind kind) { return std::unexpected(InvalidUri(kind)); }

std::expected<void, InvalidUri> check_host_port(std::string_view host, std::optional<std::string_view> port) {
  if (host.empty()) return refuse(InvalidUri::Kind::invalid_authority);
  if (port) {
    if (port->size() > 5) return refuse(InvalidUri::Kind::invalid_port);
    unsigned value = 0;
    for (char c : *port) {
      if (!is_digit(c)) return refuse(InvalidUri::Kind::invalid_port);
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return refuse(InvalidUri::Kind::invalid_port);
  }
  return {};
}

bool check_scheme(std::string_view scheme) { return is_alpha(scheme.front()) && all_in(scheme, scheme_chars); }

// What a caller's scan of an authority already found: that every character is in the authority
// set, and whether it is then a plain host with at most one ':' (at `colon`, or none), which needs
// no further splitting.
struct AuthorityScan {
  bool chars_checked = false;
  bool host_and_port = false;
  size_t colon = std::string_view::npos;
};

std::expected<void, InvalidUri> check_authority(std::string_view text, AuthorityScan scan = {}) {
  if (text.empty()) return refuse(InvalidUri::Kind::empty);
  if (scan.chars_checked && scan.host_and_port) {
    std::optional<std::string_view> port;
    if (scan.colon != std::string_view::npos) port = text.substr(scan.colon + 1);
    return check_host_port(text.substr(0, scan.colon), port);
  }
  auto parts = ovx::base::split_authority(text);
  if (!parts || (parts->user_info && parts->user_info->contains('@'))) return refuse(InvalidUri::Kind::invalid_authority);
  if (!scan.chars_checked && !all_in(text, authority_chars)) return refuse(InvalidUri::Kind::invalid_char);
  return check_host_port(parts->host, parts->port);
}

std::expected<void, InvalidUri> check_path_and_query(std::string_view text) {
  if (!text.empty() && text.front() != '/' && text.front() != '?') return refuse(InvalidUri::Kind::invalid_char);
  if (!all_in(text, path_chars)) return refuse(InvalidUri::Kind::invalid_char);
  return {};
}

// What from_parts accepts, checked without building the URI.
std::expected<void, InvalidUri> check_parts(std::string_view scheme, std::string_view authority, std::string_view path_and_query,
                                           AuthorityScan scan = {}) {
  if (scheme.empty() != authority.empty()) return refuse(InvalidUri::Kind::invalid_authority);
  if (!scheme.empty()) {
    if (!check_scheme(scheme)) return refuse(InvalidUri::Kind::invalid_scheme);
    if (auto checked = check_authority(authority, scan); !checked) return checked;
  }
  if (auto checked = check_path_and_query(path_and_query); !checked) return checked;
  if (scheme.empty() && path_and_query.empty()) return refuse(InvalidUri::Kind::empty);
  return {};
}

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
  if (auto checked = check_authority(text); !checked) return std::unexpected(checked.error());
  return std::string(text);
}

std::expected<std::string, InvalidUri> Uri::parse_path_and_query(std::string_view text) {
  if (auto checked = check_path_and_query(text); !checked) return std::unexpected(checked.error());
  return std::string(text);
}

std::expected<Uri, InvalidUri> Uri::from_parts(std::string_view scheme, std::string_view authority,
                                               std::string_view path_and_query) {
  if (auto checked = check_parts(scheme, authority, path_and_query); !checked) return std::unexpected(checked.error());
  Uri uri;
  if (!scheme.empty()) {
    // An absolute URI without path has the path "/".
    if (path_and_query.empty()) path_and_query = "/";
    uri.m_text.reserve(scheme.size() + 3 + authority.size() + path_and_query.size());
    uri.m_text.append(scheme).append("://").append(authority);
    uri.m_scheme_size = scheme.size();
    uri.m_authority_size = authority.size();
  }
  uri.m_text.append(path_and_query);
  return uri;
}

std::expected<Uri, InvalidUri> Uri::parse(std::string_view text) {
  if (text.empty()) return refuse(InvalidUri::Kind::empty);
  // Origin form: a path, or a query alone.
  if (text.front() == '/' || text.front() == '?') return from_parts({}, {}, text);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    // Authority form: host[:port] alone.
    if (auto checked = check_authority(text); !checked) return std::unexpected(checked.error());
    return Uri(text, 0, text.size());
  }
  std::string_view scheme = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  // The authority ends at the first '/' or '?'. Neither is in the authority set, so a scan over
  // that set which stops there has checked the authority's characters on the way; past any other
  // character it goes on to the end of the authority, which is then checked in full. The scan
  // also notes the first ':' and whether the authority holds more than a host and a port.
  size_t end = 0;
  size_t colon = std::string_view::npos;
  bool host_and_port = true;
  for (; end < rest.size(); ++end) {
    AuthorityByte b = authority_bytes[static_cast<unsigned char>(rest[end])];
    if (b == AuthorityByte::plain) continue;
    if (b == AuthorityByte::other) break;
    if (b == AuthorityByte::colon && colon == std::string_view::npos) {
      colon = end;
    } else {
      host_and_port = false;
    }
  }
  const bool chars_checked = end == rest.size() || rest[end] == '/' || rest[end] == '?';
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?') ++end;
  if (end == 0) return refuse(InvalidUri::Kind::invalid_authority);
  std::string_view authority = rest.substr(0, end);
  std::string_view path_and_query = rest.substr(end);
  if (path_and_query.empty()) return from_parts(scheme, authority, path_and_query);
  // With a path the text is already in the form the URI is kept in: taken whole. An authority of
  // plain bytes and at most one ':' is a host and a port as the scan split it; any other goes
  // through the whole authority grammar.
  if (auto checked = check_parts(scheme, authority, path_and_query, {chars_checked, host_and_port, colon}); !checked) {
    return std::unexpected(checked.error());
  }
  return Uri(text, scheme.size(), authority.size());
}

std::string_view Uri::path() const {
  std::string_view pq = path_and_query();
  std::string_view p = pq.substr(0, pq.find('?'));
  if (p.empty() && m_scheme_size != 0) return "/";
  return p;
}

std::optional<std::string_view> Uri::query() const {
  std::string_view pq = path_and_query();
  size_t q = pq.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return pq.substr(q + 1);
}

std::string uri_for_log(std::string_view uri) {
  size_t query = uri.find('?');
  if (query == std::string_view::npos) return std::string(uri);
  std::string out(uri.substr(0, query + 1));
  out += ovx::base::log::redacted_query(uri.substr(query + 1));
  return out;
}

}  // namespace ovx_fernix_http
