// Starts the render client's job-bundle submission window ("keldrane bundle gui-submit
// --browse"), installing the client for this application version first when it is not yet
// installed. Used by the command `submit_job_bundle` and by the application menu's action.
//
// Threads: blocks until the installation, and any error dialog the user must dismiss, has ended;
// never call it on the main thread or on a runtime worker (the blocking pool is the place). The
// started client runs on its own and is reaped when it ends.
#pragma once

#include <expected>
#include <string>

#include "platform/base/environment.hpp"
#include "platform/host/app.hpp"
#include "src/commands/dispatcher.hpp"

namespace zarn::commands {

// The whole submission: nothing on success, else why it failed (`install_directory_failed`,
// `main_window_missing`, `client_setup_failed`, `client_not_started`). A failed installation or a
// client that cannot start is also shown, in its display text, in a dialog titled "Error".
[[nodiscard]] std::expected<void, Error> submit_job_bundle(
    const ovx::host::AppHandle& app, const ovx::base::Environment& env = ovx::base::process_environment());

// The command's body: null, or the error text.
Outcome submit_job_bundle_command(const ovx::host::AppHandle& app, const Services& services);

}  // namespace zarn::commands
