// Every regular end of the process goes through these helpers, which first let telemetry post
// what it still holds (at most five seconds, whatever the client does; one second for an answer
// of the command line), so events are not lost at exit. Safe from any thread, a runtime worker included: the client's shutdown runs on a thread of
// its own and the wait for it is bounded. Concurrent callers are serialised by the telemetry lock,
// which is held until the process ends.
#pragma once

#include <string_view>

#include "platform/base/system_time.hpp"
#include "platform/host/app.hpp"

namespace zarn::utils {

// How long an exit waits for telemetry at most.
inline constexpr ovx::base::Duration telemetry_exit_wait = ovx::base::Duration::seconds(5);
// The same for an answer of the command line, whose caller waits on it: the cloud's tools run
// get-credentials before each of their calls, so a telemetry endpoint that never answers must not
// hold every one of them for long.
inline constexpr ovx::base::Duration command_line_exit_wait = ovx::base::Duration::seconds(1);

// The first step of every exit helper: takes the telemetry lock and runs the client's shutdown,
// waiting for it at most `bound`; a shutdown that overruns is left running on its own thread.
// Returns with the lock released.
void wait_for_telemetry(ovx::base::Duration bound = telemetry_exit_wait);

// Waits for telemetry (at most `bound`), then ends the process at once with `code`; no further
// clean-up runs.
[[noreturn]] void exit_process(int code, ovx::base::Duration bound = telemetry_exit_wait);

// Waits for telemetry, then asks the application to end its event loop, close its windows and
// exit with `code`. Returns once the request is handed to the host.
void exit_app(ovx::host::AppHandle app, int code);

// Waits for telemetry, then asks the application to restart: the host runs the program anew and
// ends this process.
void restart_app(ovx::host::AppHandle app);

// One text and a line feed on standard output / standard error, as one write; write errors
// (a closed pipe, a full disk) are ignored. The first call ignores SIGPIPE for the process, so a
// reader that went away makes the write fail instead of ending the process.
void print_line(std::string_view text);
void print_error_line(std::string_view text);

}  // namespace zarn::utils
