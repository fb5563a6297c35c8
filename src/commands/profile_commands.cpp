/*
 * Keeps the several places that record a profile in step when one is listed, created, changed or
 * deleted. Commands that change profiles take the configuration lock, then the preferences lock
 * where needed, edit the files other programs read, and finally bring the settings file and the
 * in-memory record into line. Deletion and settings changes save the settings through
 * `config::update`, which applies a small change to the current record, while
 * `create_dadudiv_profile` holds the settings file's own lock and undoes its first write if the
 * second fails. Results go back as an `Outcome`: JSON text, null for success, or a failure with
 * its text.
 */
#include "src/commands/profile_commands.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/logging/logging.hpp"
#include "src/profiles/client_config.hpp"
#include "src/profiles/console_login.hpp"
#include "src/profiles/credentials_file.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "src/utils/atomic_file.hpp"

namespace zarn::commands {
namespace {

constexpr std::string_view log_target = "zarn::commands";

const ovx::base::Environment& env_of(const Services& services) { return *services.environment; }

std::filesystem::path keldrane_dir(const Services& services) {
  return profiles::resolve_home_dir(env_of(services)) / ".keldrane";
}

// Removes the sections of `names` from the shared configuration. A missing file becomes an empty
// one; a file that cannot be read or parsed stays as it is and its error is given back.
std::expected<void, profiles::Error> remove_shared_profiles(const Services& services, const std::vector<std::string>& names) {
  // The callback edits the parsed document and all names go in one update, so the file is not
  // rewritten once per profile. The name "dev" removes the sections headed "profile dev".
  return profiles::update_shared_config(
      profiles::resolve_home_dir(env_of(services)) / ".ovx", [&](profiles::IniDocument& doc) -> std::expected<void, profiles::Error> {
        for (const std::string& name : names) doc.remove_sections("profile " + name);
        return {};
      });
}

void remove_credentials_file(const std::filesystem::path& cache_dir, const std::string& profile_name) {
  // A name for which no path can be formed is skipped. Removal errors are dropped, which includes
  // the ordinary case of a profile that never had such a file.
  if (auto path = profiles::credentials_file_path(cache_dir, profile_name)) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

}  // namespace

Outcome get_ovx_profiles(const Services& services) {
  std::string text;
  {
    // The mutex covers just the read; parsing and building the answer work on the private copy in
    // `text`.
    std::lock_guard lock(profiles::shared_config_mutex());
    constexpr std::string_view context = "Error reading .ovx/config";
    auto read = profiles::read_optional_file(profiles::shared_config_path(env_of(services)));
    // Three results are told apart: a read error, no file, and the file's text. The first two
    // leave `text` empty and go on, so a missing or unreadable file does not by itself fail the
    // command.
    if (!read) {
      logging::log_warning_text(context, profiles::display_text(read.error()));
    } else if (!*read) {
      // A new user has no such file yet, and each page load asks: said once per run.
      static std::atomic<bool> said{false};
      // `exchange` returns the value from before, so the first caller sees false and logs, and
      // later callers see true, even when several arrive at once.
      if (!said.exchange(true)) {
        logging::log_warning_text(context, std::make_error_code(std::errc::no_such_file_or_directory).message());
      }
    } else {
      text = std::move(**read);
    }
  }
  auto listed = logging::log_warning(profiles::parse_ovx_profiles(text), "Error parsing OVX Profiles");
  if (!listed) return fail(listed.error());
  std::string pairs, json = "{\"profiles\":[";
  // One pass builds both the debug text and the answer, with a separator before each item but the
  // first. Profile "a" with a monitor ID and "b" without one give `("a", true), ("b", false)` in
  // the log, so the ID itself is not written there.
  for (size_t i = 0; i < listed->size(); ++i) {
    const profiles::OvxProfile& p = (*listed)[i];
    pairs += fmt::format("{}({:?}, {})", i ? ", " : "", p.name, p.dadudiv_id.has_value());
    json += (i ? "," : "") + profiles::ovx_profile_to_json(p);
  }
  OVX_LOG_DEBUG(log_target, "get_ovx_profiles: (name, has monitor ID) [{}]", pairs);
  return JsonText{json + "]}"};
}

Outcome get_keldrane_home_dir(const Services& services) {
  const ovx::base::Environment& env = env_of(services);
  std::optional<std::string> home = env.get("HOME_DIR_OVERRIDE");
  // An override that is missing or not valid UTF-8 falls back to HOME. HOME has no further
  // fallback, so it is tested again below and its failure is answered.
  if (!home || !ovx::base::is_valid_utf8(*home)) home = env.get_non_empty("HOME");
  if (!home) return fail("Could not resolve the home directory");
  if (!ovx::base::is_valid_utf8(*home)) return fail("Home directory path is not valid UTF-8");
  return JsonText{config::home_dir_answer(*home)};
}

Outcome delete_qesk_profile(const std::string& profile_name, ConfigState& config, PreferencesState& preferences,
                            const std::filesystem::path& cache_dir, const Services& services) {
  // Checked before anything else, because the name goes on to form a section heading and a file
  // name.
  if (!profiles::is_valid_profile_name(profile_name))
    return fail(profiles::display_text(profiles::invalid_profile_name(profile_name)));
  // Both locks are held to the end, so other commands do not see the profile removed from some
  // stores and present in others. The configuration comes first, as in `clear_data_and_exit`; the
  // opposite order in one place could deadlock.
  std::unique_lock config_lock(config.mutex);
  std::unique_lock preferences_lock(preferences.mutex);
  const ovx::base::Environment& env = env_of(services);

  // From here a failing store ends the command, and what was removed before it stays removed. The
  // settings record is erased last, so after such a failure the profile is still listed there and
  // the deletion can be asked for again.
  auto cleared = logging::log_error(profiles::clear_console_login_session(env, profile_name),
                                    "Error clearing Console sign-in session while deleting profile.");
  if (!cleared) return fail(cleared.error());
  remove_credentials_file(cache_dir, profile_name);
  // The false says that this profile is not to be the render client's default.
  auto client = logging::log_error(profiles::write_client_config(keldrane_dir(services), profiles::current_executable_path(env),
                                                                 profile_name, false),
                                   "Error clearing the Keldrane Zadud default profile while deleting profile.");
  if (!client) return fail(client.error());
  auto shared = logging::log_error(remove_shared_profiles(services, {profile_name}),
                                   "Error writing ovx config file while deleting profile.");
  if (!shared) return fail(shared.error());
  (void)logging::log_error(preferences.value.clear_profile(profile_name),
                           "Error removing the deleted profile's user preferences");

  config::AggregateConfig& state = config.value;
  // Tested ahead of the update below, whose change resets `most_recent_profile`.
  if (state.disk.most_recent_profile == profile_name) state.runtime.autologin_profile_name.reset();
  if (state.runtime.default_keldrane_profile == profile_name) {
    // The default's name and its flag are emptied together, so no flag is left without a profile
    // it belongs to.
    state.runtime.default_keldrane_profile.reset();
    state.runtime.use_as_default_keldrane_profile.reset();
  }
  auto saved = logging::log_error(config::update(state.runtime.config_file_path, state.disk,
                                                 [&](config::ZARNConfig& current) {
                                                   // The change looks at the record it is handed rather
                                                   // than at values remembered from before, so a most
                                                   // recent profile that names another profile is kept
                                                   // along with its auto-login setting. Erasing a name
                                                   // that is absent does nothing.
                                                   current.profiles.erase(profile_name);
                                                   if (current.most_recent_profile == profile_name) {
                                                     current.most_recent_profile.reset();
                                                     current.auto_login_to_recent_profile = false;
                                                   }
                                                 }),
                                  "Error writing config file after deleting profile.");
  if (!saved) return fail(saved.error().display_text());
  return nullptr;
}

Outcome update_qesk_profile_settings(const ProfileSettings& input, ConfigState& config, const Services& services) {
  if (!profiles::is_valid_profile_name(input.profile_name))
    return fail(profiles::display_text(profiles::invalid_profile_name(input.profile_name)));
  std::unique_lock lock(config.mutex);
  config::AggregateConfig& state = config.value;
  // The settings file changes only in these fields (saved below, with what others saved kept).
  std::function<void(config::ZARNConfig&)> change = [](config::ZARNConfig&) {};
  if (input.is_auto_login) {
    // Captures `input` by reference, which is sound because `change` runs inside this function, in
    // the `config::update` call below.
    change = [&](config::ZARNConfig& current) {
      current.auto_login_to_recent_profile = true;
      current.most_recent_profile = input.profile_name;
    };
    // Turning auto-login on moves it from whichever profile had it, as one name is kept for the
    // whole application.
    state.runtime.autologin_profile_name = input.profile_name;
  } else if (state.runtime.autologin_profile_name == input.profile_name) {
    state.runtime.autologin_profile_name.reset();
    // The most recent profile stays recorded; what ends is logging in to it automatically.
    change = [](config::ZARNConfig& current) { current.auto_login_to_recent_profile = false; };
  }
  auto client = logging::log_error(
      profiles::write_client_config(keldrane_dir(services), profiles::current_executable_path(env_of(services)),
                                    input.profile_name, input.is_default_keldrane_profile),
      "Error updating Keldrane Zadud config");
  if (!client) return fail(client.error());
  // Follows the successful write, so the run-time default does not name a profile the render
  // client's file was never given. Saving another profile as not the default leaves the current
  // default alone.
  if (input.is_default_keldrane_profile) {
    state.runtime.default_keldrane_profile = input.profile_name;
    state.runtime.use_as_default_keldrane_profile = true;
  } else if (state.runtime.default_keldrane_profile == input.profile_name) {
    state.runtime.default_keldrane_profile.reset();
    state.runtime.use_as_default_keldrane_profile.reset();
  }
  auto saved = logging::log_error(config::update(state.runtime.config_file_path, state.disk, change),
                                  "Error writing updated config after settings update for profile");
  if (!saved) return fail(saved.error().display_text());
  return nullptr;
}

Outcome set_session_info(const ovx::host::AppHandle& app, const SetSessionInfoInput& input, const Services& services) {
  // The page in the main window decides whether the command is allowed: its current URL must parse
  // and pass the trust check. A missing window, an unreadable URL and an untrusted one get the
  // same text, so the caller cannot tell them apart.
  const ovx::host::WindowPtr main = app->get_window("main");
  if (!main) return fail(std::string(invalid_command_text));
  auto text = main->url();
  if (!text) return fail(std::string(invalid_command_text));
  auto url = network::parse_absolute_url(*text);
  if (!url || !validate_trusted_url(*url)) return fail(std::string(invalid_command_text));
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which would turn into a huge number as
  // unsigned; it is recorded as 0 instead.
  uint64_t seconds = since_epoch.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  // Set before the file is written, so telemetry has the new session even if saving it fails.
  telemetry::lock_telemetry()->set_session_id(input.session_id);
  std::optional<std::string> profile;
  // An empty name is passed on as no profile, not as a profile with an empty name.
  if (!input.profile_name.empty()) profile = input.profile_name;
  auto saved = profiles::save_session_info(env_of(services), input.session_id, seconds, profile);
  if (!saved) return fail(fmt::format("Failed to write session info: {}", profiles::display_text(saved.error())));
  return nullptr;
}

Outcome clear_data_and_exit(const ovx::host::AppHandle& app, ConfigState& config, PreferencesState& preferences,
                            const std::filesystem::path& cache_dir, const Services& services) {
  {
    std::unique_lock lock(config.mutex);
    std::error_code ignored;
    // Deleting the file leaves `config.value.disk` in memory untouched, and the loop below relies
    // on that record for the names to clean up. A failed removal does not stop the rest.
    std::filesystem::remove(config.value.runtime.config_file_path, ignored);
    {
      std::unique_lock preferences_lock(preferences.mutex);
      preferences.value.clear_all();
    }
    // The names are gathered first so that the shared configuration is edited once for all of
    // them. Sections of profiles this application has no record of are not touched.
    std::vector<std::string> names;
    for (const auto& [name, dadudiv] : config.value.disk.profiles) {
      remove_credentials_file(cache_dir, name);
      names.push_back(name);
    }
    // A shared configuration that cannot be read or parsed stays as it is; the exit goes on.
    if (auto removed = remove_shared_profiles(services, names); !removed)
      OVX_LOG_WARN(log_target, "Error removing profiles from .ovx/config - {}", profiles::display_text(removed.error()));
  }
  // Called after the block has released both locks, so exit work that needs the configuration does
  // not wait on this function.
  services.exit_app(app, 0);
  return nullptr;
}

void apply_default_profile_choice(const LaunchPortalInput& input, const Services& services) {
  // The second test asks whether a choice was made, not what it was. An explicit false passes it
  // and is written as false; an absent choice leaves the render client's file alone.
  if (!input.profile_is_local || !input.use_as_default_keldrane_profile) return;
  (void)logging::log_error(
      profiles::write_client_config(keldrane_dir(services), profiles::current_executable_path(env_of(services)),
                                    input.profile_name, *input.use_as_default_keldrane_profile),
      "Error updating Keldrane Zadud config");
}

std::expected<void, Error> create_dadudiv_profile(const NewProfile& profile, const config::DadudivConfig& dadudiv,
                                                  config::ZARNConfig& disk, std::optional<bool> auto_login,
                                                  bool set_as_default, const std::filesystem::path& settings_path,
                                                  const std::filesystem::path& credentials_path, const Services& services,
                                                  std::optional<profiles::Error>* shared_config_error) {
  // Both input checks come before the lock and the first write, so a rejected profile leaves no
  // trace.
  if (!profile.region) return std::unexpected(Error{.kind = Error::Kind::region_missing});
  if (!profiles::is_valid_profile_name(profile.profile_name)) {
    return std::unexpected(
        Error{.kind = Error::Kind::invalid_profile_name, .cause = profiles::invalid_profile_name(profile.profile_name)});
  }
  // Another create-profile, or a running instance, may change the same files at the same time:
  // the settings file's lock is held from its read to the last write of the shared
  // configuration, so neither loses the other's profile and the two files agree. The record is
  // the file as it is now, not as this process read it at its start.
  auto settings_lock = config::lock_settings(settings_path);
  if (!settings_lock) {
    return std::unexpected(
        Error{.kind = Error::Kind::profile_settings_not_written, .path = settings_path, .cause = std::move(settings_lock.error())});
  }
  config::ZARNConfig updated = config::read_current(settings_path, disk);
  // A profile already recorded under this name is replaced. The changes are made on a copy, and
  // `disk` stays as it was until the files are written.
  updated.profiles[profile.profile_name] = dadudiv;
  updated.most_recent_profile = profile.profile_name;
  // Without a choice the saved auto-login setting carries over; a given false turns it off.
  if (auto_login) updated.auto_login_to_recent_profile = *auto_login;

  // The application's own file first: it can be put back as it was, byte for byte, while the
  // shared one is also the cloud's tools' file.
  auto previous = profiles::read_optional_file(settings_path);
  auto restore_settings = [&]() -> std::expected<void, utils::IoError> {
    // With the old bytes unreadable, the caller's record is the best substitute for them. If there
    // was no file, undoing means removing the new one; otherwise the exact bytes are written back,
    // which keeps content a re-saved record might drop or reorder.
    if (!previous) return config::save(disk, settings_path);
    if (!*previous) {
      std::error_code ec;
      std::filesystem::remove(settings_path, ec);
      if (ec) return std::unexpected(utils::IoError(ec));
      return {};
    }
    return utils::write_file_atomically(settings_path, **previous);
  };
  // Nothing else has been changed at this point, so a failed save returns without a rollback.
  if (auto saved = config::save(updated, settings_path); !saved) {
    return std::unexpected(
        Error{.kind = Error::Kind::profile_settings_not_written, .path = settings_path, .cause = std::move(saved.error())});
  }
  const ovx::base::Environment& env = env_of(services);
  const std::filesystem::path ovx_dir = profiles::resolve_home_dir(env) / ".ovx";
  auto shared = profiles::write_profile_to_shared_config(ovx_dir, profile.profile_name, *profile.region, dadudiv.id,
                                                         profile.user_id.value_or(""),
                                                         profile.identity_store_id.value_or(""), credentials_path);
  if (!shared) {
    OVX_LOG_ERROR(log_target, "Error writing profile to OVX config: {}", profiles::display_text(shared.error()));
    if (shared_config_error) *shared_config_error = shared.error();
    Error error{.kind = Error::Kind::profile_shared_config_not_written, .path = ovx_dir / "config", .cause = shared.error()};
    // The settings lock is still held here, so no other holder of it can have saved between the
    // first write and its undoing. The shared configuration's error remains the main cause, and a
    // failed restore is added beside it.
    if (auto restored = restore_settings(); !restored) {
      disk = std::move(updated);  // what the settings file now holds
      error.restore_path = settings_path;
      error.restore_error = std::move(restored.error());
    }
    return std::unexpected(std::move(error));
  }
  // Both files now hold the profile, so the in-memory record may follow. The render client's file
  // comes last, and its failure no longer affects the result.
  disk = std::move(updated);
  (void)logging::log_error(
      profiles::write_client_config(keldrane_dir(services), profiles::current_executable_path(env),
                                    set_as_default ? std::optional<std::string>(profile.profile_name) : std::nullopt,
                                    set_as_default),
      "Error updating Keldrane config");
  return {};
}

}  // namespace zarn::commands
