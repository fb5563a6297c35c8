/*
 * Settles at compile time which fallback version `Builder::build` gets when the caller has set
 * none.
 */
#include "sdk/ovx_sdk_core/client/behavior_version_default.hpp"

namespace ovx_sdk_core::client {

std::optional<ovx_fernix_types::BehaviorVersion> default_behavior_version() {
#ifdef OVX_BEHAVIOR_VERSION_LATEST
  return ovx_fernix_types::BehaviorVersion::latest();
#else
  return std::nullopt;
#endif
}

}  // namespace ovx_sdk_core::client
