// The endpoint rules of a regional service without a global endpoint (the single-sign-on portal
// and OIDC clients), as one decision diagram of 8 conditions, 13 nodes and 13 results:
//   1. a custom endpoint: refused with FIPS, then with dual stack, else used as it is (no region
//      needed);
//   2. no region, or no partition for it: "Invalid Configuration: Missing Region";
//   3. FIPS and dual stack: the FIPS host under the dual-stack suffix when the partition supports
//      both, else refused;
//   4. FIPS: in "ovx-us-gov" the plain host under the rule set's fixed suffix, elsewhere the FIPS
//      host, refused where the partition has no FIPS;
//   5. dual stack: the plain host under the dual-stack suffix, refused where unsupported;
//   6. the plain host under the partition's suffix.
// Every endpoint carries its URL only. Pure; any thread.
#pragma once

#include <string_view>

#include "sdk/ovx_sdk_core/endpoint_lib/partition.hpp"
#include "sdk/ovx_sdk_core/endpoint_lib/rules.hpp"
#include "sdk/ovx_sdk_core/endpoint_params.hpp"

namespace ovx_sdk_core::endpoint_lib {

// The host labels before the region and the fixed suffix of rule 4's "ovx-us-gov" hosts (without
// its leading dot).
struct RegionalHosts {
  std::string_view label;       // "oidc"
  std::string_view fips_label;  // "oidc-fips"
  std::string_view us_gov_fips_suffix;
};

[[nodiscard]] EndpointResult evaluate_regional_rules(const Params& params, const PartitionResolver& partitions, const RegionalHosts& hosts);

}  // namespace ovx_sdk_core::endpoint_lib
