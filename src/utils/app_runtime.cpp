#include "src/utils/app_runtime.hpp"

namespace zarn::utils {

ovx::runtime::Runtime& app_runtime() {
  // Two workers carry the commands' tasks, the telemetry sender and the process waits; blocking
  // work has its own pool.
  static auto* runtime = new ovx::runtime::Runtime(ovx::runtime::RuntimeOptions{.workers = 2});
  return *runtime;
}

}  // namespace zarn::utils
