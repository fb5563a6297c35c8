// The security-token client's endpoint rules: the decision diagram over the endpoint parameters
// and the region's partition, and `DefaultResolver`, which evaluates it behind the one-entry cache.
// A resolver is safe for concurrent resolutions; it refers to a partition table that outlives it.
#pragma once

#include "sdk/ovx_sdk_core/endpoint_lib/default_resolver.hpp"
#include "sdk/ovx_sdk_quarn/endpoint_lib/partitions.hpp"

namespace ovx_sdk_quarn::config::endpoint {

using ovx_sdk_core::Params;
using ovx_sdk_core::endpoint_lib::EndpointResult;
using ovx_sdk_core::endpoint_lib::PartitionResolver;

// Evaluates the rules once, uncached.
[[nodiscard]] EndpointResult evaluate_rules(const Params& params, const PartitionResolver& partitions);

using DefaultResolver = ovx_sdk_core::endpoint_lib::DefaultResolver<&evaluate_rules, &endpoint_lib::load_partition_resolver>;

// `resolve` of the resolver, under the name the rules are known by.
[[nodiscard]] inline EndpointResult resolve_quarn_endpoint(const DefaultResolver& resolver, const Params& params) {
  return resolver.resolve(params);
}

}  // namespace ovx_sdk_quarn::config::endpoint
