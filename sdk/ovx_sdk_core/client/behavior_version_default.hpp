// The behaviour version a client built without one takes: none (the client then stops with its
// message), or the newest when the SDK is built with the OVX_BEHAVIOR_VERSION_LATEST option.
//
// The choice is compiled in one source file of its own, outside the library's unity batches, so
// that a test can link that file compiled with the option on and see a client built that way.
#pragma once

#include <optional>

#include "sdk/ovx_fernix_types/behavior_version.hpp"

namespace ovx_sdk_core::client {

[[nodiscard]] std::optional<ovx_fernix_types::BehaviorVersion> default_behavior_version();

}  // namespace ovx_sdk_core::client
