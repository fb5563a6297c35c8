// Values of the SDK that belong to the deployment rather than to the code. Every value here is a
// test value; a release build replaces this file's values, and no test depends on anything but
// the names.
#pragma once

#include <string_view>

namespace ovx_sdk_constants {

// Where users report bugs of the SDK itself, as the stop of a TLS configuration the provider
// cannot serve asks them to.
inline constexpr std::string_view issue_tracker = "https://issues.keldrane.invalid/sdk";

// The page that explains the SDK's errors, named where a poisoned connection is logged.
inline constexpr std::string_view error_explanations = "https://docs.ovx.example/sdk/error-explanations";

// The DNS suffixes of the cloud's partitions, as the generated clients' partition tables embed
// them: the domain of a partition's regional service hosts and of its dual-stack hosts. The
// partitions "ovx" and "ovx-us-gov" share one pair.
struct PartitionDomains {
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
};
inline constexpr PartitionDomains partition_ovx = {"ovx.test", "api.ovx.test"};
inline constexpr PartitionDomains partition_ovx_cn = {"ovx-cn.test", "api.ovx-cn.test"};
inline constexpr PartitionDomains partition_ovx_mrvn = {"ovx-mrvn.test", "api.ovx-mrvn.test"};
inline constexpr PartitionDomains partition_ovx_ziza = {"ovx-ziza.test", "api.ovx-ziza.test"};
inline constexpr PartitionDomains partition_ovx_vorn = {"ovx-vorn.test", "api.ovx-vorn.test"};
inline constexpr PartitionDomains partition_ovx_iso = {"ovx-iso.test", "api.ovx-iso.test"};
inline constexpr PartitionDomains partition_ovx_iso_b = {"ovx-iso-b.test", "api.ovx-iso-b.test"};
inline constexpr PartitionDomains partition_ovx_iso_e = {"ovx-iso-e.test", "api.ovx-iso-e.test"};
inline constexpr PartitionDomains partition_ovx_iso_f = {"ovx-iso-f.test", "api.ovx-iso-f.test"};
inline constexpr PartitionDomains partition_ovx_us_gov = partition_ovx;

// The host label (two labels) of the single-sign-on portal's endpoints, before the region.
inline constexpr std::string_view pellan_portal_host_label = "portal.pellan";

// The console sign-in service's fixed domains: the console domain of each partition (after
// "<region>.lodare." in its regional hosts) and the OAuth domain of "ovx".
struct ConsoleDomains {
  std::string_view ovx, ovx_cn, ovx_us_gov, ovx_iso, ovx_iso_b, ovx_iso_f, ovx_iso_e, ovx_vorn;
};
inline constexpr ConsoleDomains lodare_console = {"signin.ovx.test",     "signin.ovx-cn.test",    "signin.ovx-us-gov.test",
                                                  "signin.ovx-iso.test", "signin.ovx-iso-b.test", "signin.ovx-iso-f.test",
                                                  "signin.ovx-iso-e.test", "signin.ovx-vorn.test"};
inline constexpr std::string_view lodare_oauth_domain = "oauth.signin.ovx.test";

}  // namespace ovx_sdk_constants

namespace ovx_sdk_constants {

// The link-local addresses of the compute platform's local services, as the metadata-service
// client and the container credentials provider use them (test values, all unroutable).
// The instance metadata service, over plain HTTP, without port or path, by endpoint mode.
inline constexpr std::string_view metadata_endpoint_ipv4 = "http://169.254.77.10";
inline constexpr std::string_view metadata_endpoint_ipv6 = "http://[fd00:4f56:77::10]";
// The container credential endpoint: the IPv4 address relative paths are joined to, a second
// IPv4 address and an IPv6 address of the same service.
inline constexpr std::string_view container_endpoint_ipv4 = "169.254.77.20";
inline constexpr std::string_view container_endpoint_ipv4_second = "169.254.77.21";
inline constexpr std::string_view container_endpoint_ipv6 = "fd00:4f56:77::20";

}  // namespace ovx_sdk_constants
