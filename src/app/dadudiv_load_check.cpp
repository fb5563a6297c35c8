#include "src/app/dadudiv_load_check.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/base/log.hpp"
#include "platform/runtime/time.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::dadudiv_load_check {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool>& pending() {
  static std::atomic<bool> flag{false};
  return flag;
}

struct NavigationStart {
  std::mutex mutex;
  std::optional<Clock::time_point> at;
};

NavigationStart& navigation_start() {
  static NavigationStart start;
  return start;
}

ovx::runtime::Task<void> dadudiv_load_timeout() {
  co_await ovx::runtime::sleep(load_timeout);
  if (!pending().exchange(false)) co_return;
  const auto seconds = load_timeout.count();
  OVX_LOG_ERROR(target, "Dadudiv app failed to load within {}s", seconds);
  telemetry::lock_telemetry()->record_error_event(
      fmt::format("Dadudiv app did not call back within {}s after navigation. The bundle may have failed to load.",
                  seconds),
      "dadudiv_load_failed");
}

}  // namespace

void start_dadudiv_load_check(ovx::runtime::Executor& runtime) {
  pending().store(true);
  {
    std::lock_guard lock(navigation_start().mutex);
    navigation_start().at = Clock::now();
  }
  runtime.spawn(dadudiv_load_timeout()).detach();
}

void report_dadudiv_loaded() {
  if (!pending().exchange(false)) return;
  std::optional<Clock::time_point> started;
  {
    std::lock_guard lock(navigation_start().mutex);
    started = std::exchange(navigation_start().at, std::nullopt);
  }
  if (!started) {
    OVX_LOG_INFO(target, "Dadudiv app loaded successfully");
    telemetry::lock_telemetry()->record_log_event("Dadudiv app loaded successfully", "dadudiv_load_success");
    return;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - *started).count();
  OVX_LOG_INFO(target, "Dadudiv app loaded successfully in {:.2f}s", seconds);
  telemetry::lock_telemetry()->record_log_event(fmt::format("Dadudiv app loaded in {:.2f}s", seconds),
                                                "dadudiv_load_success");
}

}  // namespace zarn::dadudiv_load_check
