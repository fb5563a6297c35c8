#include "sdk/ovx_sdk_pellan/config/endpoint.hpp"

#include <fmt/format.h>

#include "sdk/constants/constants.hpp"
#include "sdk/ovx_sdk_core/endpoint_lib/regional_rules.hpp"

namespace ovx_sdk_pellan::config::endpoint {

EndpointResult evaluate_rules(const Params& params, const PartitionResolver& partitions) {
  static const std::string fips = fmt::format("{}-fips", ovx_sdk_constants::pellan_portal_host_label);
  static const ovx_sdk_core::endpoint_lib::RegionalHosts hosts{ovx_sdk_constants::pellan_portal_host_label, fips,
                                                               ovx_sdk_constants::partition_ovx_us_gov.dns_suffix};
  return ovx_sdk_core::endpoint_lib::evaluate_regional_rules(params, partitions, hosts);
}

}  // namespace ovx_sdk_pellan::config::endpoint
