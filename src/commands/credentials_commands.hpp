// The commands that store a signed-in profile: `set_credentials`, with which the monitor site hands
// over a studio's temporary credentials (written to the profile's credentials file, the profile
// recorded once per session, the window marked connected), and `complete_console_login_profile`,
// which stores a console sign-in's profile and login cache after the page confirmed it.
//
// Both block on files and run on the runtime's blocking pool. Lock order: `AggregateConfig`, then
// the telemetry lock. Secrets never reach a log line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "src/commands/args.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/commands/settings_commands.hpp"

namespace zarn::commands {

// Answers the settings record after the call. Fails before changing anything on an "expiration"
// that is not RFC 3339, without a window "main" or its URL; a credentials file that cannot be
// written fails after the window state changed. A profile that cannot be recorded is logged and
// announced with the event "ovx-config-write-error"; the call still succeeds.
Outcome set_credentials(const ovx::host::AppHandle& app, ConfigState& config, const SetCredentialsInput& input,
                        const std::filesystem::path& cache_dir, const Services& services);

// Answers null. Only for the local interface in the main window ("Invalid Command"). A save that
// fails answers "Failed to create profile: <reason>"; a render-client default that cannot be
// recorded is logged and the call still succeeds.
Outcome complete_console_login_profile(const ovx::host::AppHandle& app, const std::string& profile_name,
                                       const std::string& region, const ConsoleLoginCredentials& credentials,
                                       std::optional<bool> use_as_default, const Services& services);

// Answers null. Returns the window state to the local interface after a sign-out or expired
// credentials: disconnected, the shared-configuration write to be done again, no remembered start
// address, and the render client's default profile read afresh (absent when the configuration
// cannot be read). When the credentials expired, the main window (if open) asks the desktop for the
// user's attention; a failed request is logged only. Then the window and tray are told.
Outcome reset_ui(const ovx::host::AppHandle& app, ConfigState& config, const Services& services, bool creds_expired);

}  // namespace zarn::commands
