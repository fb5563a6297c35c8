// The user's directories by the XDG base-directory rules, and the application's overrides.
// Pure functions of an environment; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/environment.hpp"

namespace ovx::base {

// Each directory resolves on its own: its variable when that holds an absolute path (a relative
// value is ignored, as the rules require), else its place under the home; none where it needs the
// home and there is none.
struct XdgDirectories {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> config;   // XDG_CONFIG_HOME or ~/.config
  std::optional<std::filesystem::path> cache;    // XDG_CACHE_HOME or ~/.cache
  std::optional<std::filesystem::path> data;     // XDG_DATA_HOME or ~/.local/share
  std::optional<std::filesystem::path> state;    // XDG_STATE_HOME or ~/.local/state
  std::optional<std::filesystem::path> runtime;  // XDG_RUNTIME_DIR; none when unset
};

// The user's home: HOME, or the password database's entry when HOME is unset or empty; none with
// neither.
std::optional<std::filesystem::path> user_home_directory(const Environment& env);

// The directories as above. It never stops the program: a caller that needs a directory which is
// missing says so in its own words.
XdgDirectories xdg_directories(const Environment& env);

// The data directory alone, as xdg_directories resolves it.
std::optional<std::filesystem::path> data_directory(const Environment& env);

// The home directory for the shared files: HOME_DIR_OVERRIDE when set to UTF-8 text, even empty
// (the working directory then), else the user's home; none with neither.
std::optional<std::filesystem::path> find_home_directory(const Environment& env);

// The same; with none the program stops (fatal) with "home directory could not be resolved".
std::filesystem::path home_directory(const Environment& env);

// The path in `variable` when it is set and not empty, else `fallback` (for CONFIG_DIR_OVERRIDE,
// LOG_DIR_OVERRIDE and the like).
std::filesystem::path directory_override(const Environment& env, std::string_view variable,
                                         std::filesystem::path fallback);

}  // namespace ovx::base
