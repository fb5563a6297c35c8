#include "sdk/ovx_sdk_quarn/endpoint_lib/partitions.hpp"

#include "sdk/constants/constants.hpp"
#include "sdk/ovx_sdk_core/endpoint_lib/standard_partitions.hpp"

namespace ovx_sdk_quarn::endpoint_lib {

namespace {

ovx_sdk_core::endpoint_lib::PartitionTable& table() {
  static ovx_sdk_core::endpoint_lib::PartitionTable t(log_target, &embedded_partitions_document);
  return t;
}

}  // namespace

std::string embedded_partitions_document() {
  return ovx_sdk_core::endpoint_lib::standard_partitions_document(
      {"ovx-mrvn", R"(^mrvn\\-(de)\\-\\w+\\-\\d+$)", "mrvn-de-east-1", ovx_sdk_constants::partition_ovx_mrvn});
}

const ovx_sdk_core::endpoint_lib::PartitionResolver& load_partition_resolver() { return table().get(); }

}  // namespace ovx_sdk_quarn::endpoint_lib
