// A generated client's endpoint resolver: its rules, evaluated behind the one-entry cache, over a
// partition table that outlives the resolver (the package's process-wide one by default). Copies
// share the cache. Safe for concurrent resolutions.
#pragma once

#include <memory>

#include "sdk/ovx_sdk_core/endpoint_lib/partition.hpp"
#include "sdk/ovx_sdk_core/endpoint_lib/rules.hpp"
#include "sdk/ovx_sdk_core/endpoint_params.hpp"

namespace ovx_sdk_core::endpoint_lib {

template <EndpointResult (*Evaluate)(const Params&, const PartitionResolver&), const PartitionResolver& (*Load)()>
class DefaultResolver {
 public:
  // Loads the process's partition table on first use.
  DefaultResolver() : m_partitions(&Load()) {}
  explicit DefaultResolver(const PartitionResolver& partitions) : m_partitions(&partitions) {}

  // The cached endpoint for parameters equal to the last ones that resolved, else the rules'.
  [[nodiscard]] EndpointResult resolve(const Params& params) const {
    return m_cache->get_or_resolve(params, [this](const Params& p) { return Evaluate(p, *m_partitions); });
  }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("DefaultResolver").field("partition_resolver", *m_partitions).field("endpoint_cache", "EndpointCache").finish();
  }

 private:
  const PartitionResolver* m_partitions;
  std::shared_ptr<EndpointCache<Params>> m_cache = std::make_shared<EndpointCache<Params>>();
};

}  // namespace ovx_sdk_core::endpoint_lib
