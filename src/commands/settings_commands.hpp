// The settings and preferences commands: the whole state for the pages, the automatic sign-in and
// start-animation switches, the application settings (telemetry, updates, download overwrite,
// locale) and the per-profile preference values of the profile in use.
//
// Locks: `AggregateConfig` is taken before `UserPreferences`, and the preference commands release
// it before they take the preferences lock, so the two are never held together. Save failures are
// logged with their context and answered with the failure's own text; in-memory changes stay.
#pragma once

#include "src/commands/dispatcher.hpp"
#include "src/user_preferences/user_preferences.hpp"

namespace zarn::commands {

using ConfigState = Locked<config::AggregateConfig>;
using PreferencesState = Locked<user_preferences::UserPreferences>;

// The profile in use, or `no_active_profile`.
[[nodiscard]] std::expected<std::string, Error> active_profile_name(const ConfigState& config);

Outcome get_qesk_config(const ConfigState& config, const GetQESKConfig& input, const Services& services);
Outcome set_autologin(bool auto_login, ConfigState& config);
Outcome set_start_animation(ConfigState& config, const StartAnimation& input);
// Emits "locale-changed" with {locale} when the locale changed and the save succeeded.
Outcome update_qesk_application_settings(const ovx::host::AppHandle& app, const ApplicationSettings& input,
                                         ConfigState& config, const Services& services);
Outcome get_user_preferences(const GetUserPreferencesInput& input, const ConfigState& config,
                             PreferencesState& preferences);
Outcome set_user_preferences(const SetUserPreferencesInput& input, const ConfigState& config,
                             PreferencesState& preferences);
Outcome clear_user_preferences(const ClearUserPreferencesInput& input, const ConfigState& config,
                               PreferencesState& preferences);

}  // namespace zarn::commands
