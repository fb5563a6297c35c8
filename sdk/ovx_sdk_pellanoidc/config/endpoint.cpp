/*
 * Feeds the shared regional rules with the OIDC host names, so `evaluate_rules` decides nothing
 * itself: a URL or an error comes back just as those rules give it.
 */
#include "sdk/ovx_sdk_pellanoidc/config/endpoint.hpp"

#include "sdk/constants/constants.hpp"
#include "sdk/ovx_sdk_core/endpoint_lib/regional_rules.hpp"

namespace ovx_sdk_pellanoidc::config::endpoint {

EndpointResult evaluate_rules(const Params& params, const PartitionResolver& partitions) {
  static constexpr ovx_sdk_core::endpoint_lib::RegionalHosts hosts{"oidc", "oidc-fips", ovx_sdk_constants::partition_ovx.dns_suffix};
  return ovx_sdk_core::endpoint_lib::evaluate_regional_rules(params, partitions, hosts);
}

}  // namespace ovx_sdk_pellanoidc::config::endpoint
