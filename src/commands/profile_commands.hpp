// The profile commands: the profile list of the shared configuration, deleting a monitor profile
// from every store it lives in, its auto-login and default-profile settings, the home directory,
// the monitor site's session, and clearing all data before exit; and `create_dadudiv_profile`,
// which records a new monitor profile everywhere.
//
// A profile lives in the settings (`AggregateConfig`), the shared configuration ~/.ovx/config, the
// render client's configuration ~/.keldrane/config, the credentials file in the cache directory
// and the user preferences. Lock order: `AggregateConfig` before `UserPreferences`. A shared file
// that cannot be read or parsed is never rewritten: the command answers the error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "src/commands/dispatcher.hpp"
#include "src/commands/settings_commands.hpp"

namespace zarn::commands {

Outcome get_ovx_profiles(const Services& services);
Outcome get_keldrane_home_dir(const Services& services);
Outcome delete_qesk_profile(const std::string& profile_name, ConfigState& config, PreferencesState& preferences,
                            const std::filesystem::path& cache_dir, const Services& services);
Outcome update_qesk_profile_settings(const ProfileSettings& input, ConfigState& config, const Services& services);
Outcome set_session_info(const ovx::host::AppHandle& app, const SetSessionInfoInput& input, const Services& services);
Outcome clear_data_and_exit(const ovx::host::AppHandle& app, ConfigState& config, PreferencesState& preferences,
                            const std::filesystem::path& cache_dir, const Services& services);

// For a launch of a local profile that says whether it is the render client's default: records
// that choice (and the program path) in the render client's configuration; a failure is logged
// and the launch goes on.
void apply_default_profile_choice(const LaunchPortalInput& input, const Services& services);

struct NewProfile {
  std::string profile_name;
  std::optional<std::string> region;  // required
  std::optional<std::string> user_id;
  std::optional<std::string> identity_store_id;
};

// The caller holds the `AggregateConfig` write lock and passes its `disk` record. The settings
// file is written first and the shared configuration second; when the shared configuration cannot
// be written the settings file is written back as it was, so a failure leaves both files and
// `disk` unchanged. Errors: `region_missing`, `invalid_profile_name`, or which file could not be
// written and why (`profile_settings_not_written`, `profile_shared_config_not_written`, the latter
// also saying when the settings file could not be put back, so that it holds the profile while the
// shared configuration does not). The shared configuration's own error also goes to
// `shared_config_error` when given. A failure to write the render client's configuration is
// logged and the profile is still created.
[[nodiscard]] std::expected<void, Error> create_dadudiv_profile(
    const NewProfile& profile, const config::DadudivConfig& dadudiv, config::ZARNConfig& disk,
    std::optional<bool> auto_login, bool set_as_default, const std::filesystem::path& settings_path,
    const std::filesystem::path& credentials_path, const Services& services,
    std::optional<profiles::Error>* shared_config_error = nullptr);

}  // namespace zarn::commands
