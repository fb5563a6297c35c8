// The application's settings: the record stored in settings.json, its JSON forms, where the file
// lives, and how it is read at start and saved. Thread-safety: plain data; the shared copy lives
// in AggregateConfig behind its reader-writer lock.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/atomic_file.hpp"
#include "platform/base/environment.hpp"
#include "platform/base/json_reader.hpp"
#include "platform/base/json_writer.hpp"
#include "platform/base/system_time.hpp"
#include "src/version.hpp"
#include "src/utils/io_error.hpp"

namespace zarn::config {

// One monitor profile.
struct DadudivConfig {
  std::string id;
  std::string url;
  std::string name;
  bool operator==(const DadudivConfig&) const = default;
};

struct ZARNConfig {
  std::unordered_map<std::string, DadudivConfig> profiles;
  std::optional<std::string> most_recent_profile;
  bool auto_login_to_recent_profile = false;
  std::string app_instance_id;
  bool enable_telemetry = true;
  bool enable_updates = true;
  bool enable_jobdownload_overwrite_files = true;
  std::optional<std::string> preferred_locale;
  bool operator==(const ZARNConfig&) const = default;

  // No profiles, automatic sign-in off, a fresh installation id, every switch on.
  static ZARNConfig make_default();
};

// A new random version-4 UUID: the installation id when the file has none.
std::string default_app_instance_id();

// Reads the text of settings.json: `profiles` and `autoLoginToRecentProfile` required, unknown
// keys skipped, only white space after the record. Errors carry " at line L column C".
[[nodiscard]] ovx::base::json::Result<ZARNConfig> read_zarn_config(std::string_view text);
// The record as a member of a larger document (AggregateConfig).
[[nodiscard]] ovx::base::json::Result<ZARNConfig> read_zarn_config_value(ovx::base::json::Reader& reader);
[[nodiscard]] ovx::base::json::Result<DadudivConfig> read_dadudiv_config(ovx::base::json::Reader& reader);

// Writes the record as the current value of `writer` (compact or pretty by the writer's style).
void write_zarn_config(ovx::base::json::Writer& writer, const ZARNConfig& config);
void write_dadudiv_config(ovx::base::json::Writer& writer, const DadudivConfig& profile);
std::string to_compact_json(const ZARNConfig& config);
std::string to_pretty_json(const ZARNConfig& config);

// CONFIG_DIR_OVERRIDE unchanged when set and UTF-8, else the XDG configuration directory joined
// with the application identifier; none where neither is known (no absolute XDG_CONFIG_HOME and
// no home directory).
std::optional<std::filesystem::path> find_config_dir(const ovx::base::Environment& env);

// The same; with none the program stops (fatal) with "Failed to determine system configuration
// directory".
std::filesystem::path config_dir(const ovx::base::Environment& env);

// Reads settings.json at start-up: creates the directory, logs "Config Path: " + path, and on any
// read or parse failure reports "Error reading settings.json" as a warning and returns the
// default record. A file that exists but cannot be used (unreadable, not UTF-8, not a valid
// record) is moved aside to "settings.json.corrupt-" + the UTC time of `now` (logged), so the next
// save cannot destroy it; nothing else is written. A directory that cannot be created is fatal.
ZARNConfig load_at_startup(const std::filesystem::path& settings_path,
                           ovx::base::SystemTime now = ovx::base::SystemTime::now());

// Creates the parent directory and writes the pretty form atomically. Writes the whole record:
// a change of a running instance goes through `update`, which keeps what another saved.
[[nodiscard]] std::expected<void, utils::IoError> save(const ZARNConfig& config, const std::filesystem::path& path);

// The inter-process lock of the settings file (the lock file beside it), for a read-modify-write
// that spans more than `update`; creates the directory. Errors: the lock's ("Connection timed out"
// after its wait) or the directory's.
[[nodiscard]] std::expected<ovx::base::FileLock, utils::IoError> lock_settings(const std::filesystem::path& path);

// The record as the file holds it now, or `fallback` when the file is missing or unusable (the
// start-up read moved an unusable one aside already). Call with the lock held.
[[nodiscard]] ZARNConfig read_current(const std::filesystem::path& path, const ZARNConfig& fallback);

// A change of the settings by this instance while others may run: under the lock, reads the
// file as it is now (another instance may have saved since this one read it; a missing or
// unusable file stands as `memory`), applies `change`, writes the result and makes it the new
// `memory`, so both files and instances see every saved field. On failure the file is left as it
// was and `change` is applied to `memory` alone, so the setting still holds in this instance.
[[nodiscard]] std::expected<void, utils::IoError> update(const std::filesystem::path& path, ZARNConfig& memory,
                                                         const std::function<void(ZARNConfig&)>& change);

}  // namespace zarn::config
