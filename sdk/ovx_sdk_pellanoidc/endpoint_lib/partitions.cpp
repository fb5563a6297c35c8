/*
 * Writes the partitions document and keeps the one table built from it.
 */
#include "sdk/ovx_sdk_pellanoidc/endpoint_lib/partitions.hpp"

#include "sdk/ovx_sdk_core/endpoint_lib/standard_partitions.hpp"

namespace ovx_sdk_pellanoidc::endpoint_lib {

std::string embedded_partitions_document() {
  // The pattern's backslashes are doubled because it lands in JSON text, where each pair reads as
  // one.
  return ovx_sdk_core::endpoint_lib::standard_partitions_document(
      {"ovx-vorn", R"(^vorn\\-(de)\\-\\w+\\-\\d+$)", "vorn-de-east-1", ovx_sdk_constants::partition_ovx_vorn});
}

const ovx_sdk_core::endpoint_lib::PartitionResolver& load_partition_resolver() {
  static ovx_sdk_core::endpoint_lib::PartitionTable table(log_target, &embedded_partitions_document);
  return table.get();
}

}  // namespace ovx_sdk_pellanoidc::endpoint_lib
