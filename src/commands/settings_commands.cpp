#include "src/commands/settings_commands.hpp"

#include <mutex>

#include "src/commands/file_records.hpp"
#include "src/logging/logging.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::commands {

std::expected<std::string, Error> active_profile_name(const ConfigState& config) {
  std::string name;
  {
    std::shared_lock lock(config.mutex);
    name = config.value.runtime.profile_name;
  }
  if (name.empty()) return std::unexpected(Error{.kind = Error::Kind::no_active_profile});
  return name;
}

Outcome get_qesk_config(const ConfigState& config, const GetQESKConfig&, const Services& services) {
  if (services.report_dadudiv_loaded) services.report_dadudiv_loaded();
  std::expected<std::string, config::Error> text;
  {
    std::shared_lock lock(config.mutex);
    text = config::aggregate_config_to_json(config.value);
  }
  if (!text) return fail(config::display_text(text.error()));
  return JsonText{std::move(*text)};
}

Outcome set_autologin(bool auto_login, ConfigState& config) {
  std::unique_lock lock(config.mutex);
  config::ZARNConfig& disk = config.value.disk;
  if (disk.auto_login_to_recent_profile == auto_login) return nullptr;
  auto saved = logging::log_error(
      config::update(config.value.runtime.config_file_path, disk,
                     [&](config::ZARNConfig& current) { current.auto_login_to_recent_profile = auto_login; }),
      "Error while writing config during setting autoLogin configuration");
  if (!saved) return fail(saved.error());
  return nullptr;
}

Outcome set_start_animation(ConfigState& config, const StartAnimation& input) {
  std::unique_lock lock(config.mutex);
  config.value.runtime.play_start_animation = input.play_start_animation;
  return nullptr;
}

Outcome update_qesk_application_settings(const ovx::host::AppHandle& app, const ApplicationSettings& input,
                                         ConfigState& config, const Services& services) {
  std::optional<config::AggregateConfig> snapshot;  // set when the locale changed
  std::string effective_locale;
  {
    std::unique_lock lock(config.mutex);
    config::ZARNConfig& disk = config.value.disk;
    if (input.enable_telemetry) telemetry::lock_telemetry()->set_enabled(*input.enable_telemetry);
    std::optional<std::string> chosen_locale;
    if (input.preferred_locale && disk.preferred_locale != *input.preferred_locale) {
      const std::string system_locale = config.value.runtime.default_locale.value_or("en");
      std::string chosen = services.normalize_preferred_locale(*input.preferred_locale, system_locale);
      effective_locale = chosen == "default" ? system_locale : chosen;
      chosen_locale = std::move(chosen);
    }
    // Only what the window changed: every other field stays as the file holds it now, whatever
    // another instance saved since this one read it.
    auto change = [&](config::ZARNConfig& current) {
      if (input.enable_telemetry) current.enable_telemetry = *input.enable_telemetry;
      if (input.enable_updates) current.enable_updates = *input.enable_updates;
      if (input.enable_jobdownload_overwrite_files) {
        current.enable_jobdownload_overwrite_files = *input.enable_jobdownload_overwrite_files;
      }
      if (chosen_locale) current.preferred_locale = *chosen_locale;
    };
    auto saved = logging::log_error(config::update(config.value.runtime.config_file_path, disk, change),
                                    "Error writing config after updating application settings");
    if (chosen_locale) snapshot = config.value;
    if (!saved) return fail(saved.error());
  }
  if (!snapshot) return nullptr;

  if (services.refresh_ui_after_locale_change) services.refresh_ui_after_locale_change(app, *snapshot);
  // The host queues events for the pages and has no failure to report, so nothing is logged here.
  app->emit("locale-changed", Json::parse(write_locale_changed_event({effective_locale})).value_or(Json()));
  return nullptr;
}

Outcome get_user_preferences(const GetUserPreferencesInput&, const ConfigState& config, PreferencesState& preferences) {
  auto profile = active_profile_name(config);
  if (!profile) return fail(profile.error());
  std::map<std::string, std::string> values;
  {
    std::unique_lock lock(preferences.mutex);
    values = preferences.value.get_profile_values(*profile);
  }
  return JsonText{config::preference_values_answer(values)};
}

Outcome set_user_preferences(const SetUserPreferencesInput& input, const ConfigState& config,
                             PreferencesState& preferences) {
  auto profile = active_profile_name(config);
  if (!profile) return fail(profile.error());
  std::unique_lock lock(preferences.mutex);
  auto saved = logging::log_error(preferences.value.set_profile_values(*profile, input.values), "Error saving user preferences");
  if (!saved) return fail(saved.error());
  return nullptr;
}

Outcome clear_user_preferences(const ClearUserPreferencesInput&, const ConfigState& config,
                               PreferencesState& preferences) {
  auto profile = active_profile_name(config);
  if (!profile) return fail(profile.error());
  std::unique_lock lock(preferences.mutex);
  auto cleared = logging::log_error(preferences.value.clear_profile(*profile), "Error clearing user preferences");
  if (!cleared) return fail(cleared.error());
  return nullptr;
}

}  // namespace zarn::commands
