// The OIDC client's endpoint rules: the decision diagram over the endpoint parameters and the
// region's partition, and `DefaultResolver`, which evaluates it behind the one-entry cache.
#pragma once

#include "sdk/ovx_sdk_core/endpoint_lib/default_resolver.hpp"
#include "sdk/ovx_sdk_pellanoidc/endpoint_lib/partitions.hpp"

namespace ovx_sdk_pellanoidc::config::endpoint {

using ovx_sdk_core::Params;
using ovx_sdk_core::endpoint_lib::EndpointResult;
using ovx_sdk_core::endpoint_lib::PartitionResolver;

// Evaluates the rules once, uncached.
[[nodiscard]] EndpointResult evaluate_rules(const Params& params, const PartitionResolver& partitions);

using DefaultResolver = ovx_sdk_core::endpoint_lib::DefaultResolver<&evaluate_rules, &endpoint_lib::load_partition_resolver>;

}  // namespace ovx_sdk_pellanoidc::config::endpoint
