// The user's directories by the XDG base-directory rules, and the application's overrides.
// Pure functions of an environment; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/environment.hpp"

namespace ovx::base {

struct XdgDirectories {
  std::filesystem::path home;
  std::filesystem::path config;  // XDG_CONFIG_HOME or ~/.config
  std::filesystem::path cache;   // XDG_CACHE_HOME or ~/.cache
  std::filesystem::path data;    // XDG_DATA_HOME or ~/.local/share
  std::filesystem::path state;   // XDG_STATE_HOME or ~/.local/state
  std::optional<std::filesystem::path> runtime;  // XDG_RUNTIME_DIR; none when unset
};

// HOME, or the password database's entry when HOME is unset or empty; with neither, the program
// stops (fatal): nothing per-user can be placed. A relative XDG_* value is ignored, as the rules
// require.
XdgDirectories xdg_directories(const Environment& env);

// The home directory for the shared files: HOME_DIR_OVERRIDE when set to UTF-8 text, even empty
// (the working directory then), else the user's home (fatal when there is none, as above).
std::filesystem::path home_directory(const Environment& env);

// The path in `variable` when it is set and not empty, else `fallback` (for CONFIG_DIR_OVERRIDE,
// LOG_DIR_OVERRIDE and the like).
std::filesystem::path directory_override(const Environment& env, std::string_view variable,
                                         std::filesystem::path fallback);

}  // namespace ovx::base
