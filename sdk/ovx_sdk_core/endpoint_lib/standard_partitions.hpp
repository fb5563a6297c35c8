// The partitions document the generated clients embed: eight partitions ("ovx", "ovx-cn", a
// third of the client's own, then "ovx-iso", "ovx-iso-b", "ovx-iso-e", "ovx-iso-f" and
// "ovx-us-gov") with their patterns, implicit global regions and explicit regions, the DNS
// suffixes of sdk/constants. Compact JSON, keys of every object in alphabetical order.
#pragma once

#include <string>
#include <string_view>

#include "sdk/constants/constants.hpp"

namespace ovx_sdk_core::endpoint_lib {

// The third partition: its id (also its name), pattern (as JSON text, each backslash doubled),
// implicit global region (also its one explicit region) and domains.
struct ThirdPartition {
  std::string_view id;
  std::string_view pattern;
  std::string_view region;
  ovx_sdk_constants::PartitionDomains domains;
};

[[nodiscard]] std::string standard_partitions_document(const ThirdPartition& third);

}  // namespace ovx_sdk_core::endpoint_lib
