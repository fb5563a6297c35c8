// Times how long the monitor site takes from navigation to its first call for the configuration,
// and reports a load that never calls back within 60 seconds. Thread-safe: exactly one of the
// call-back and the time-out reports each armed check.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/runtime/executor.hpp"

namespace zarn::dadudiv_load_check {

inline constexpr std::string_view target = "zarn::dadudiv_load_check";
inline constexpr std::chrono::seconds load_timeout{60};

// Arms the check and starts its time-out task on `runtime`.
void start_dadudiv_load_check(ovx::runtime::Executor& runtime);
// The site's call-back; only the first after a navigation reports.
void report_dadudiv_loaded();

}  // namespace zarn::dadudiv_load_check
