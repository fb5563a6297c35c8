/*
 * Builds the host's own base URLs and reduces a URL to an origin string. Origins are compared as
 * plain text, so origin_of lower-cases scheme and host and drops default ports to give equal
 * origins one spelling. A URL it cannot take apart becomes the text "null", which never equals the
 * local origin.
 */
#include "platform/host/origin.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/base/authority.hpp"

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
  // The two slashes were just matched, so colon + 3 cannot pass the end and substr cannot throw.
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  auto parts = base::split_authority(authority);
  if (!parts || parts->host.empty()) return "null";
  std::string origin = scheme + "://" + lower(parts->host);
  if (parts->port && !parts->port->empty()) {
    const auto port = base::parse_port(*parts->port);
    if (!port) return "null";
    const bool default_port = (scheme == "http" && *port == 80) || (scheme == "https" && *port == 443);
    if (!default_port) origin += ":" + std::to_string(*port);
  }
  return origin;
}

bool is_local_origin(std::string_view origin) { return origin == local_origin(); }

}  // namespace ovx::host
