// What the network check probes: the monitor sites of the user's profiles with their login-info
// endpoints, the provider's regional services, the downloads site, and those endpoints proposed by
// the page that lie on the provider's own domains. Also the region named by a login-info answer,
// and the removal of repeated targets. Pure computations on URLs and texts: nothing here touches
// the network, and nothing fails (an unusable URL just gives fewer targets). Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/environment.hpp"
#include "src/network/records.hpp"
#include "src/network/url.hpp"

namespace zarn::network {

struct DiagnosticTarget {
  Url url;
  bool required = false;  // an error here is a blocking problem of the report
  EndpointPurpose purpose = EndpointPurpose::other;
  bool operator==(const DiagnosticTarget&) const = default;
};

// The monitor's origin and its login-info endpoint, both required; nothing for a URL that is not
// https, is local, or is not trusted.
std::vector<DiagnosticTarget> dadudiv_targets(const Url& dadudiv_url,
                                              const ovx::base::Environment& env = ovx::base::process_environment());
// The management host of the region's product API (required as given), then the region's sign-in,
// three single-sign-on and identity hosts, storage and logs (never required). Without a monitor URL
// the production API host of the region is used.
std::vector<DiagnosticTarget> regional_service_targets(
    std::string_view region, const std::optional<Url>& dadudiv_url, bool required,
    const ovx::base::Environment& env = ovx::base::process_environment());
// Every monitor's targets, each region's services once, "us-west-2" when no monitor gave any, the
// downloads site last; repeats removed.
std::vector<DiagnosticTarget> build_diagnostics_targets(
    const std::vector<Url>& dadudiv_urls, const ovx::base::Environment& env = ovx::base::process_environment());
// The page's proposal as a target when it is https on a provider domain, without a port or user.
std::optional<DiagnosticTarget> is_service_domain_url(const ExtraTarget& extra);
// The region of the login-info answer's "redirectUrl": from its "callback_url" when that points at
// a regional sign-on host, else from the redirect's own sign-in host.
std::optional<std::string> region_from_redirect_url(const Json& login_info);
// The region's sign-in, sign-on and identity targets, not required.
std::vector<DiagnosticTarget> redirect_region_targets(std::string_view region);
// First occurrence of each URL kept in place with its purpose; `required` is OR-ed over repeats.
std::vector<DiagnosticTarget> dedupe_targets(std::vector<DiagnosticTarget> targets);
// A keldraneApi target whose path ends in "/login-info".
bool is_login_info_target(const DiagnosticTarget& target);

}  // namespace zarn::network
