// The shared state record of the running application: the stored settings (`disk`) and the
// run-time state of the process (`runtime`), and the JSON forms of the small command answers.
// Plain data; the shared instance lives behind a reader-writer lock registered at start-up.
// The runtime part is written for the pages but never stored or read back.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/config/error.hpp"
#include "src/config/zarn_config.hpp"

namespace zarn::config {

// The main window's connection state.
struct Disconnected {
  bool operator==(const Disconnected&) const = default;
};
struct Connected {
  std::string profile_name;
  bool operator==(const Connected&) const = default;
};
struct Offline {
  bool operator==(const Offline&) const = default;
};
struct Online {
  bool operator==(const Online&) const = default;
};
using ConnectionState = std::variant<Disconnected, Connected, Offline, Online>;

struct KeldraneCliConfigStatus {
  bool exist = true;
  std::optional<std::string> version = std::string("bundled");
};

struct RuntimeConfig {
  bool has_written_profile_to_ovx_config = false;
  std::filesystem::path config_file_path;
  ConnectionState connection_state = Disconnected{};
  std::string profile_name;
  std::optional<bool> use_as_default_keldrane_profile;
  std::optional<std::string> default_keldrane_profile;
  std::filesystem::path log_file_path;
  std::optional<std::string> autologin_profile_name;
  bool should_minimize_after_login = false;
  bool is_dev = false;
  std::optional<std::string> start_url;
  std::vector<std::string> features;
  bool use_system_browser_for_login = true;
  std::optional<std::string> desktop_base_url;
  std::optional<std::string> pkce_code_verifier;
  std::optional<std::string> pkce_code_challenge;
  std::string telemetry_user_type;
  bool ca_certs_exist = false;
  bool is_appimage_on_incompatible_distro = false;
  KeldraneCliConfigStatus keldrane_cli_config;
  bool play_start_animation = false;
  bool is_snap_default_browser = false;
  bool profile_is_local = false;
  std::optional<std::string> default_locale;
  // Whether the build names an update key; without one it checks for no updates, and the
  // settings dialog shows its update switch off.
  bool has_update_public_key = false;
};

struct AggregateConfig {
  RuntimeConfig runtime;
  ZARNConfig disk;
};

void write_connection_state(ovx::base::json::Writer& w, const ConnectionState& state);
// Fails with path_not_utf8 when a path member is not UTF-8.
[[nodiscard]] std::expected<void, Error> write_runtime_config(ovx::base::json::Writer& w, const RuntimeConfig& r);

// The compact answer texts of the commands.
[[nodiscard]] std::expected<std::string, Error> aggregate_config_to_json(const AggregateConfig& config);
std::string config_to_json_text(const ZARNConfig& config);
std::string home_dir_answer(const std::string& home_dir);
// `values` in ascending byte order of their keys.
std::string preference_values_answer(const std::map<std::string, std::string>& values);

// A start-up warning: a name and a message.
using NameValuePair = std::pair<std::string, std::string>;
NameValuePair make_name_value_pair(std::string_view name, std::string_view message);

}  // namespace zarn::config
