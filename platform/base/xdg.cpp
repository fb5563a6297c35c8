/*
 * Works out the user's directories from an environment, asking the password database only when
 * HOME gives nothing. xdg_directories finds the home once and derives the others from it, while
 * find_home_directory puts the application's override ahead of the same lookup. Absence travels as
 * an empty optional, and only home_directory turns it into a fatal stop.
 */
#include "platform/base/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"

namespace ovx::base {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> absolute_var(const Environment& env, std::string_view name) {
  auto v = env.get_non_empty(name);
  if (!v || !fs::path(*v).is_absolute()) return std::nullopt;
  return fs::path(*v);
}

}  // namespace

std::optional<fs::path> user_home_directory(const Environment& env) {
  if (auto home = env.get_non_empty("HOME")) return fs::path(*home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when the user has no entry and reports that through a null found.
  // pw_dir points into buf, so it is copied into a path before buf goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

XdgDirectories xdg_directories(const Environment& env) {
  XdgDirectories d;
  d.home = user_home_directory(env);
  // With HOME=/home/u, a relative XDG_CACHE_HOME is passed over and the cache becomes
  // /home/u/.cache.
  auto resolve = [&](std::string_view variable, const char* under_home) -> std::optional<fs::path> {
    if (auto dir = absolute_var(env, variable)) return dir;
    if (d.home) return *d.home / under_home;
    return std::nullopt;
  };
  d.config = resolve("XDG_CONFIG_HOME", ".config");
  d.cache = resolve("XDG_CACHE_HOME", ".cache");
  d.data = resolve("XDG_DATA_HOME", ".local/share");
  d.state = resolve("XDG_STATE_HOME", ".local/state");
  // The runtime directory has no place under the home to fall back on.
  d.runtime = absolute_var(env, "XDG_RUNTIME_DIR");
  return d;
}

std::optional<fs::path> data_directory(const Environment& env) { return xdg_directories(env).data; }

std::optional<fs::path> find_home_directory(const Environment& env) {
  // The override is looked at first, so it serves even where the user has no home. Set but
  // empty, it still holds: the shared files then lie relative to the working directory.
  if (auto v = env.get("HOME_DIR_OVERRIDE"); v && is_valid_utf8(*v)) return fs::path(*v);
  return user_home_directory(env);
}

fs::path home_directory(const Environment& env) {
  auto home = find_home_directory(env);
  if (!home) fatal("home directory could not be resolved");
  return std::move(*home);
}

fs::path directory_override(const Environment& env, std::string_view variable, fs::path fallback) {
  // Unlike the XDG variables, a relative path is accepted here.
  if (auto v = env.get_non_empty(variable)) return *v;
  return fallback;
}

}  // namespace ovx::base
