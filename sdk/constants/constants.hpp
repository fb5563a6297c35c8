// Values of the SDK that belong to the deployment rather than to the code. Every value here is a
// test value; a release build replaces this file's values, and no test depends on anything but
// the names.
#pragma once

#include <string_view>

namespace ovx_sdk_constants {

// Where users report bugs of the SDK itself, as the stop of a TLS configuration the provider
// cannot serve asks them to.
inline constexpr std::string_view issue_tracker = "https://issues.keldrane.invalid/sdk";

// The page that explains the SDK's errors, named where a poisoned connection is logged.
inline constexpr std::string_view error_explanations = "https://docs.ovx.example/sdk/error-explanations";

}  // namespace ovx_sdk_constants
