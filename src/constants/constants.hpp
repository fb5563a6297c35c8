// Values of the application that belong to the deployment rather than to the code: the service's
// domains. Every value here is a test value; a release build replaces this file's values, and no
// test depends on anything but the names.
#pragma once

#include <string_view>

namespace zarn::constants {

// The domain suffix under which every monitor site lives: a trusted monitor host is
// "<at least one character>." + this.
inline constexpr std::string_view monitor_domain = "keldrane-zadud.example.test";

}  // namespace zarn::constants
