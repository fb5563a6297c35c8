/*
 * Turns an Error into text by its kind. Some kinds have a fixed wording, while others take theirs
 * from the system error code or from detail, so whoever creates such an error must fill the
 * matching field.
 */
#include "src/network/error.hpp"

namespace zarn::network {

std::string display_text(const Error& error) {
  using enum Error::Kind;
  // Puts the file before the reason when there is one: subject "a.json" and reason "bad" give
  // "a.json: bad", an empty subject gives just "bad".
  auto in_file = [&](const std::string& reason) { return error.subject.empty() ? reason : error.subject + ": " + reason; };
  switch (error.kind) {
    // The URL reasons are the URL Standard's failure names as URL libraries word them.
    case relative_url: return "relative URL without a base";
    case empty_host: return "empty host";
    case invalid_ipv6: return "invalid IPv6 address";
    case invalid_ipv4: return "invalid IPv4 address";
    case invalid_domain: return "invalid domain character";
    case invalid_port: return "invalid port number";
    case proxy_url_invalid_characters: return "proxy-url-invalid-characters";
    case proxy_url_per_protocol: return "proxy-url-per-protocol";
    case proxy_url_invalid: return "proxy-url-invalid";
    case proxy_url_socks_unsupported: return "proxy-url-socks-unsupported";
    case proxy_url_invalid_scheme: return "proxy-url-invalid-scheme";
    case proxy_url_has_path: return "proxy-url-has-path";
    case no_proxy_invalid: return "no-proxy-invalid";
    case settings_read_failed: return in_file(error.os_error_code.message());
    case settings_not_utf8: return in_file("stream did not contain valid UTF-8");
    case unreadable_record: return in_file(error.detail);
    case create_directory_failed: return error.os_error_code.message();
    case write_failed: return error.detail;
    case no_trusted_roots: return "No trusted root certificates could be loaded: [" + error.detail + "]";
  }
  // The switch has no default, so compilers can warn about an enumerator left out; only a value
  // outside the enumeration gets here.
  return error.detail;
}

}  // namespace zarn::network
