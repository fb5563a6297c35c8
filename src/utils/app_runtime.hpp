// The application's asynchronous runtime: one per process, created on first use and never
// destroyed (exit paths and the telemetry sender may still run on it while the process ends).
#pragma once

#include "platform/runtime/runtime.hpp"

namespace zarn::utils {

ovx::runtime::Runtime& app_runtime();

}  // namespace zarn::utils
