// The security-token client's endpoint rules: the decision diagram over the endpoint parameters
// and the region's partition, and `DefaultResolver`, which evaluates it behind the one-entry cache.
// A resolver is safe for concurrent resolutions; it refers to a partition table that outlives it.
#pragma once

#include "sdk/ovx_sdk_core/endpoint_lib/partition.hpp"
#include "sdk/ovx_sdk_core/endpoint_lib/rules.hpp"
#include "sdk/ovx_sdk_core/endpoint_params.hpp"

namespace ovx_sdk_quarn::config::endpoint {

using ovx_sdk_core::Params;
using ovx_sdk_core::endpoint_lib::EndpointResult;
using ovx_sdk_core::endpoint_lib::PartitionResolver;

// Evaluates the rules once, uncached.
[[nodiscard]] EndpointResult evaluate_rules(const Params& params, const PartitionResolver& partitions);

class DefaultResolver {
 public:
  // Loads the process's partition table on first use.
  DefaultResolver();
  // Over another table, which must outlive the resolver.
  explicit DefaultResolver(const PartitionResolver& partitions) : m_partitions(&partitions) {}

  // The cached endpoint for parameters equal to the last ones that resolved, else the rules'.
  [[nodiscard]] EndpointResult resolve(const Params& params) const {
    return m_cache->get_or_resolve(params, [this](const Params& p) { return evaluate_rules(p, *m_partitions); });
  }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("DefaultResolver").field("partition_resolver", *m_partitions).field("endpoint_cache", "EndpointCache").finish();
  }

 private:
  const PartitionResolver* m_partitions;
  std::shared_ptr<ovx_sdk_core::endpoint_lib::EndpointCache<Params>> m_cache =
      std::make_shared<ovx_sdk_core::endpoint_lib::EndpointCache<Params>>();
};

// `resolve` of the resolver, under the name the rules are known by.
[[nodiscard]] inline EndpointResult resolve_quarn_endpoint(const DefaultResolver& resolver, const Params& params) {
  return resolver.resolve(params);
}

}  // namespace ovx_sdk_quarn::config::endpoint
