// The program entry: the start-up sequence from the process environment to the running window,
// with every early exit (command line, hand-over to a running instance) on the way.
//
// The order matters: the environment is right before any thread exists, the fatal-error hook is
// in place before anything can fail, telemetry is configured before the command line can end the
// process, and the log queue is flushed only after a possible hand-over, so a second start
// leaves no log file.
//
// Main thread only.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/app.hpp"
#include "src/app/protocol.hpp"
#include "src/config/aggregate_config.hpp"
#include "src/utils/io_error.hpp"

namespace zarn::app {

// The log lines of the start-up sequence and of the fatal-error hook.
inline constexpr std::string_view target = "zarn";
inline constexpr std::string_view scheme = "keldrane-deriz-oreviro";

// The managed states beside AggregateConfig and UserPreferences (which the command layer names).
struct IPCProtocolHandlerState {
  explicit IPCProtocolHandlerState(std::unique_ptr<protocol::IPCProtocolHandler> h) : handler(std::move(h)) {}
  std::mutex mutex;
  std::unique_ptr<protocol::IPCProtocolHandler> handler;
};

// The fourteen features the backend offers, in the order the pages read them.
std::vector<std::string> feature_list();

struct WindowLayer;

// What a test build of the executable changes; the product passes none.
struct TestHooks {
  // The window layer linked into the test executable instead of the product's module.
  const WindowLayer* window_layer = nullptr;
  // Where telemetry posts go instead of the product's endpoint.
  std::optional<std::string> telemetry_endpoint;
  // Runs once telemetry is configured (a test's fatal trigger, whose event is then sent).
  std::function<void()> after_telemetry_configured;
  // Runs at the end of the set-up hook, on the main thread, with the created main window.
  std::function<void(const ovx::host::AppHandle& app)> after_setup;
};

// The whole sequence; ends the process itself on every early exit, otherwise runs the event loop
// and returns the exit code when it ends.
int app_main(std::span<const std::string> args, const TestHooks& hooks = {});

// Reports a failed registration of the URL scheme; the start goes on either way. Missing desktop
// tools: the warning "Error registering scheme handler: " + the error and the telemetry log event
// "scheme_handler_tools_missing"; any other failure: an error under that context.
void report_scheme_registration(std::expected<void, utils::IoError> registered);

// The fatal-error hook: logs "Panic: message:...", records the "panic" telemetry event and ends
// the process with code 101.
[[noreturn]] void panic_hook(std::string_view message);

}  // namespace zarn::app
