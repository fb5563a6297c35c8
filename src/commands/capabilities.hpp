// Run-time grants: when window "main" is about to show a monitor site, that site (and the local
// pages of "main") may use the portal commands, a few plugin operations, and spawn the render
// client for downloads.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/app.hpp"
#include "platform/host/permissions.hpp"

namespace zarn::commands {

// The five named spawn entries, all running the render client with any arguments.
inline constexpr std::string_view download_programs[] = {"run-keldrane-download-job", "run-keldrane-download-input",
                                                         "run-keldrane-download-filtered", "run-keldrane-download-step",
                                                         "run-keldrane-download-task"};

// The shell scope's variable for the resource directory, resolved when the page spawns.
inline constexpr std::string_view resource_dir_variable = "$RESOURCE";

// The render client that the spawn entries run: the executable inside the application image when
// it is there, else the client in the resource directory (written with the resource variable),
// else "keldrane" from the search path.
std::string download_client_command(const ovx::host::App& app);

// The capability for one remote origin, window "main" only, built but not added.
ovx::host::Capability grant_app_capabilities(const ovx::host::App& app, std::string identifier, std::string remote_url);

// Adds the capabilities of one monitor site and of the two fixed download names. Failures are
// logged, never returned.
void grant_download_capabilities(ovx::host::App& app, std::string_view host, std::string_view url);

}  // namespace zarn::commands
