// Which proxy, if any, carries a request: the proxy configuration of a connector (from the
// environment variables or given explicitly), its no-proxy rules, and the matcher built from it
// when the connector is built. A matcher is immutable; the environment is read when it is built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/http/client.hpp"
#include "platform/http/uri.hpp"

namespace ovx_fernix_http_client::client::proxy {

struct ProxyCredentials {
  std::string user;
  std::string password;
};

class ProxySource {
 public:
  enum class Kind { environment, http_only, https_only, all_traffic, off };
  static ProxySource environment() { return ProxySource(Kind::environment); }
  static ProxySource off() { return ProxySource(Kind::off); }
  // One proxy for "http", "https" or both kinds of destination.
  static ProxySource explicit_proxy(Kind kind, std::string uri, std::optional<ProxyCredentials> credentials = {},
                                    std::optional<std::string> no_proxy = {});
  Kind kind() const { return m_kind; }

 private:
  friend class ProxyMatcher;
  explicit ProxySource(Kind kind) : m_kind(kind) {}
  Kind m_kind;
  std::string m_uri;
  std::optional<ProxyCredentials> m_credentials;
  std::optional<std::string> m_no_proxy;
};

// The proxy for one destination. `uri` is the proxy's scheme, host and port with the path "/"
// and no user information.
struct Intercept {
  ovx::http::Uri uri;
  // HTTP proxies: "Basic " + base64(user ":" password).
  std::optional<std::string> basic;
  // SOCKS proxies: the decoded user name and password as they stand.
  std::optional<ProxyCredentials> socks_credentials;
  bool is_socks() const { return uri.scheme.starts_with("socks"); }
};

// One no-proxy entry that is an address or a network (an address is a network of its full
// length). An IPv4 entry holds its 4 bytes first and covers IPv4 hosts only; an IPv6 one, an
// IPv4-mapped address included, covers IPv6 hosts only.
struct IpEntry {
  enum class Family : uint8_t { v4, v6 };
  Family family = Family::v6;
  std::array<uint8_t, 16> address{};
  unsigned prefix = 128;
};

class ProxyMatcher {
 public:
  static ProxyMatcher build(const ProxySource& source, const ovx::base::Environment& env = ovx::base::process_environment());
  // `host` as written in the URI (an IPv6 literal may keep its brackets).
  [[nodiscard]] std::optional<Intercept> intercept(std::string_view scheme, std::string_view host) const;
  [[nodiscard]] std::optional<Intercept> intercept(const ovx::http::Uri& destination) const {
    return intercept(destination.scheme, destination.host);
  }

 private:
  bool bypassed(std::string_view host) const;
  std::optional<Intercept> m_http;
  std::optional<Intercept> m_https;
  std::vector<IpEntry> m_ips;
  std::vector<std::string> m_domains;
};

// The HTTP client's proxy choice from a matcher: the intercepting proxy with its Basic
// authorisation, or a direct connection.
ovx::http::ProxySelector proxy_selector(ProxyMatcher matcher);

// A proxy URL as the variables hold it ("host:3128", "http://user:pass@proxy:8080"); none when
// the text is empty, is no URI (RFC 3986; white space anywhere included), has a scheme other than
// "http", "https" and the SOCKS ones, or has no host.
std::optional<Intercept> parse_proxy_url(std::string_view text);

}  // namespace ovx_fernix_http_client::client::proxy
