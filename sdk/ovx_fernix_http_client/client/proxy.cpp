#include "sdk/ovx_fernix_http_client/client/proxy.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "platform/base/ascii.hpp"
#include "platform/base/authority.hpp"
#include "platform/base/encoding.hpp"

namespace ovx_fernix_http_client::client::proxy {

namespace {

// Space, tab, line feed, vertical tab, form feed and carriage return.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// The bytes that each part of a URI may hold besides percent-escapes (RFC 3986, section 3): none
// of them holds white space, a control character or a non-ASCII byte.
constexpr std::array<bool, 256> user_info_chars = ovx::base::ascii_alnum_and("-._~!$&'()*+,;=:");
constexpr std::array<bool, 256> reg_name_chars = ovx::base::ascii_alnum_and("-._~!$&'()*+,;=");
constexpr std::array<bool, 256> path_chars = ovx::base::ascii_alnum_and("-._~!$&'()*+,;=:@/");
// A query or a fragment.
constexpr std::array<bool, 256> query_chars = ovx::base::ascii_alnum_and("-._~!$&'()*+,;=:@/?");

// True when each byte of `text` is in `set` or begins a "%" and two hex digits.
bool all_in(std::string_view text, const std::array<bool, 256>& set) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || ovx::base::hex_digit(text[i + 1]) < 0 || ovx::base::hex_digit(text[i + 2]) < 0) return false;
      i += 2;
    } else if (!set[static_cast<unsigned char>(text[i])]) {
      return false;
    }
  }
  return true;
}

// The path, query and fragment after the authority: dropped from the intercept, but a text that
// holds anything outside the URI grammar there is no URI.
bool valid_after_authority(std::string_view rest) {
  size_t hash = rest.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);
  rest = rest.substr(0, hash);
  size_t question = rest.find('?');
  std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  return all_in(rest.substr(0, question), path_chars) && all_in(query, query_chars) && all_in(fragment, query_chars);
}

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ovx::base::to_ascii_lower(c);
  return out;
}

std::optional<IpEntry> parse_ip(std::string_view text) {
  std::string s(text);
  IpEntry e;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    e.family = IpEntry::Family::v4;
    e.prefix = 32;
    std::memcpy(e.address.data(), &v4, 4);
    return e;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(e.address.data(), &v6, 16);
    return e;
  }
  return std::nullopt;
}

std::optional<IpEntry> parse_cidr(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto e = parse_ip(text.substr(0, slash));
  if (!e) return std::nullopt;
  std::string_view bits = text.substr(slash + 1);
  unsigned prefix = 0;
  auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
  // The address alone has the prefix of its family's full length, the most a network may have.
  if (ec != std::errc() || end != bits.data() + bits.size() || bits.empty() || prefix > e->prefix) return std::nullopt;
  e->prefix = prefix;
  return e;
}

bool contains(const IpEntry& net, const IpEntry& ip) {
  if (net.family != ip.family) return false;
  for (unsigned bit = 0; bit < net.prefix; ++bit) {
    unsigned mask = 0x80u >> (bit % 8);
    if ((net.address[bit / 8] & mask) != (ip.address[bit / 8] & mask)) return false;
  }
  return true;
}

void read_no_proxy(std::string_view text, std::vector<IpEntry>& ips, std::vector<std::string>& domains) {
  for (;;) {
    size_t comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    if (auto net = parse_cidr(part)) {
      ips.push_back(*net);
    } else if (auto ip = parse_ip(part)) {
      ips.push_back(*ip);
    } else if (!part.empty()) {
      domains.emplace_back(part);
    }
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

bool domain_matches(std::string_view entry, std::string_view host) {
  using ovx::base::eq_ignore_ascii_case;
  if (entry == "*") return true;
  if (eq_ignore_ascii_case(entry, host)) return true;
  if (entry.starts_with('.') && eq_ignore_ascii_case(entry.substr(1), host)) return true;
  if (host.size() > entry.size() && eq_ignore_ascii_case(host.substr(host.size() - entry.size()), entry)) {
    return entry.starts_with('.') || host[host.size() - entry.size() - 1] == '.';
  }
  return false;
}

// Upper-case variable first; one that is set, even empty, hides its lower-case twin unless it is
// not valid text.
std::string variable(const ovx::base::Environment& env, std::string_view upper, std::string_view lower) {
  if (auto v = env.get(upper); v && ovx::base::is_valid_utf8(*v)) return *v;
  if (auto v = env.get(lower); v && ovx::base::is_valid_utf8(*v)) return *v;
  return {};
}

}  // namespace

ProxySource ProxySource::explicit_proxy(Kind kind, std::string uri, std::optional<ProxyCredentials> credentials,
                                        std::optional<std::string> no_proxy) {
  ProxySource s(kind);
  s.m_uri = std::move(uri);
  s.m_credentials = std::move(credentials);
  s.m_no_proxy = std::move(no_proxy);
  return s;
}

std::optional<Intercept> parse_proxy_url(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Intercept out;
  std::string_view rest = text;
  if (size_t sep = text.find("://"); sep != std::string_view::npos) {
    out.uri.scheme = lowercase(text.substr(0, sep));
    rest = text.substr(sep + 3);
  } else {
    out.uri.scheme = "http";  // "proxy:3128" is read as "http://proxy:3128", not as scheme "proxy"
  }
  const std::string& scheme = out.uri.scheme;
  bool socks = scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h";
  if (scheme != "http" && scheme != "https" && !socks) return std::nullopt;

  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority.empty()) return std::nullopt;
  if (authority_end != std::string_view::npos && !valid_after_authority(rest.substr(authority_end))) return std::nullopt;
  auto parts = ovx::base::split_authority(authority);
  if (!parts) return std::nullopt;
  std::optional<ProxyCredentials> credentials;
  if (parts->user_info) {
    std::string_view info = *parts->user_info;
    if (!all_in(info, user_info_chars)) return std::nullopt;
    size_t colon = info.find(':');
    auto decoded = [](std::string_view text) { return ovx::base::to_utf8_lossy(ovx::base::percent_decode(text)); };
    credentials = ProxyCredentials{decoded(info.substr(0, colon)),
                                   colon == std::string_view::npos ? std::string() : decoded(info.substr(colon + 1))};
  }

  // The host is an IPv6 literal in brackets or a registered name (IPv4 addresses among them),
  // which holds no ":".
  std::string_view host = parts->host;
  if (host.starts_with('[')) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &v6) != 1) return std::nullopt;
  } else if (!all_in(host, reg_name_chars)) {
    return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  out.uri.host = lowercase(host);
  out.uri.port = scheme == "https" ? 443 : socks ? 1080 : 80;
  std::string_view port = parts->port.value_or("");
  if (!port.empty()) {
    auto value = ovx::base::parse_port(port);
    if (!value) return std::nullopt;
    out.uri.port = *value;
  }
  out.uri.explicit_port = !port.empty();
  out.uri.path_and_query = "/";

  if (credentials) {
    if (socks) {
      out.socks_credentials = std::move(credentials);
    } else {
      std::string pair = credentials->user + ":" + credentials->password;
      out.basic = "Basic " + ovx::base::base64_encode({reinterpret_cast<const uint8_t*>(pair.data()), pair.size()});
    }
  }
  return out;
}

ProxyMatcher ProxyMatcher::build(const ProxySource& source, const ovx::base::Environment& env) {
  ProxyMatcher m;
  switch (source.m_kind) {
    case ProxySource::Kind::off: return m;
    case ProxySource::Kind::environment: {
      if (env.get("REQUEST_METHOD")) return m;  // a CGI program: HTTP_PROXY may come from a request header
      std::string all = variable(env, "ALL_PROXY", "all_proxy");
      m.m_http = parse_proxy_url(variable(env, "HTTP_PROXY", "http_proxy"));
      if (!m.m_http) m.m_http = parse_proxy_url(all);
      m.m_https = parse_proxy_url(variable(env, "HTTPS_PROXY", "https_proxy"));
      if (!m.m_https) m.m_https = parse_proxy_url(all);
      read_no_proxy(variable(env, "NO_PROXY", "no_proxy"), m.m_ips, m.m_domains);
      return m;
    }
    case ProxySource::Kind::http_only:
    case ProxySource::Kind::https_only:
    case ProxySource::Kind::all_traffic: {
      std::string text = source.m_uri;
      size_t sep = text.find("://");
      if (source.m_credentials && sep != std::string::npos && text.find('@', sep + 3) == std::string::npos) {
        text = text.substr(0, sep + 3) + source.m_credentials->user + ":" + source.m_credentials->password + "@" +
               text.substr(sep + 3);
      }
      auto intercept = parse_proxy_url(text);
      if (source.m_kind != ProxySource::Kind::https_only) m.m_http = intercept;
      if (source.m_kind != ProxySource::Kind::http_only) m.m_https = intercept;
      if (source.m_no_proxy) read_no_proxy(*source.m_no_proxy, m.m_ips, m.m_domains);
      return m;
    }
  }
  return m;
}

bool ProxyMatcher::bypassed(std::string_view host) const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto ip = parse_ip(host)) {
    for (const IpEntry& e : m_ips) {
      if (contains(e, *ip)) return true;
    }
    return false;  // domain entries, "*" included, never cover an address
  }
  for (const std::string& d : m_domains) {
    if (domain_matches(d, host)) return true;
  }
  return false;
}

std::optional<Intercept> ProxyMatcher::intercept(std::string_view scheme, std::string_view host) const {
  if (host.empty() || bypassed(host)) return std::nullopt;
  if (scheme == "http") return m_http;
  if (scheme == "https") return m_https;
  return std::nullopt;
}

ovx::http::ProxySelector proxy_selector(ProxyMatcher matcher) {
  return [m = std::move(matcher)](const ovx::http::Uri& destination) -> std::optional<ovx::http::ProxyRoute> {
    auto intercept = m.intercept(destination);
    if (!intercept) return std::nullopt;
    return ovx::http::ProxyRoute{intercept->uri, intercept->basic};
  };
}

}  // namespace ovx_fernix_http_client::client::proxy
