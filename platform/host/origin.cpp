#include "platform/host/origin.hpp"

#include <algorithm>
#include <cctype>

namespace ovx::host {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::string local_origin() { return std::string(asset_scheme) + "://" + std::string(local_host); }
std::string local_base_url() { return local_origin() + "/"; }
std::string ipc_base_url() { return std::string(ipc_scheme) + "://" + std::string(local_host) + "/"; }

std::string origin_of(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon))) return "null";
  if (url.substr(colon + 1, 2) != "//") return "null";
  const std::string scheme = lower(url.substr(0, colon));
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  // A bracketed IPv6 literal holds colons of its own; the port follows the closing bracket.
  std::string_view host = authority, port;
  const size_t host_end = authority.starts_with('[') ? authority.find(']') : 0;
  if (host_end == std::string_view::npos) return "null";
  if (const size_t port_colon = authority.find(':', host_end); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return "null";
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return "null";
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port = {};

  std::string origin = scheme + "://" + lower(host);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

bool is_local_origin(std::string_view origin) { return origin == local_origin(); }

}  // namespace ovx::host
