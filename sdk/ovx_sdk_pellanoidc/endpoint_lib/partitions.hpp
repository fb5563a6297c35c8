// The OIDC client's partition table: its embedded partitions document and the process-wide table
// built from it (or from FERNIX_CLIENT_SDK_CUSTOM_PARTITION) on first use.
#pragma once

#include <string>

#include "sdk/ovx_sdk_core/endpoint_lib/partition.hpp"

namespace ovx_sdk_pellanoidc::endpoint_lib {

inline constexpr std::string_view log_target = "ovx_sdk_pellanoidc::endpoint_lib";

// The embedded document, compact JSON, with the suffixes of sdk/constants.
[[nodiscard]] std::string embedded_partitions_document();

// Built on the first call; the same table for the rest of the process.
[[nodiscard]] const ovx_sdk_core::endpoint_lib::PartitionResolver& load_partition_resolver();

}  // namespace ovx_sdk_pellanoidc::endpoint_lib
