// The network-settings window's commands: read the saved and the applied settings, check and save
// new ones, open the window, restart to apply. Saving never changes the running process; the saved
// settings apply at the next start. Stateless; they run inline on the delivering thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/app.hpp"
#include "platform/runtime/task.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/config/aggregate_config.hpp"
#include "src/network/records.hpp"
#include "src/network/url.hpp"

namespace zarn::commands {

// The saved file next to what this start applied; fails (`settings_directory_unknown`) only when
// the location is unknown.
std::expected<network::NetworkSettingsState, Error> build_network_settings_state(const Services& services);
// A failure that is no validation finding, as the page's error list: field "file", no index.
std::vector<network::NetworkSettingsError> file_error_list(std::string text);
// The first of the variables set to non-empty text, its password masked.
std::optional<std::string> helper_used_by_read_proxy_environment(std::initializer_list<std::string_view> names);

Outcome get_network_settings(const ovx::host::Window& webview, const Services& services);
Outcome save_network_settings(const ovx::host::Window& webview, const network::NetworkSettings& settings,
                              const Services& services);
// Shows the window "network-settings" through `Services::open_network_settings_window`: brought
// back when minimised, shown, focused and told so; a missing window is an error.
Outcome open_network_settings(ovx::host::App& app, const Services& services);
// Lets telemetry post what it holds, then restarts through the host.
Outcome restart_to_apply_network_settings(const ovx::host::AppHandle& app, const ovx::host::Window& webview);

// The profiles' monitor URLs, the most recent profile's first, those that do not parse left out.
std::vector<network::Url> profile_dadudiv_urls(const config::ZARNConfig& settings);
// The network check. A call from the embedded interface checks every profile's monitor and gets
// the whole report; any other caller checks the page it shows and gets the redacted report.
// Problems are logged, one line each. `webview` may be null (closed since the call).
ovx::runtime::Task<Outcome> run_network_diagnostics(ovx::host::WindowPtr webview, network::RunNetworkDiagnosticsInput input,
                                                    std::shared_ptr<Locked<config::AggregateConfig>> config,
                                                    std::string app_version);

}  // namespace zarn::commands
