#include "platform/host/app.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/base/fatal.hpp"

namespace ovx::host {

std::string_view display_text(Error e) {
  switch (e) {
    case Error::no_such_window: return "no window has this label";
    case Error::window_exists: return "a window with this label already exists";
    case Error::window_closed: return "the window was closed";
    case Error::invalid_url: return "the URL is neither absolute nor a path of the embedded interface";
    case Error::no_display: return "no display could be opened";
    case Error::engine_failure: return "the web engine reported a failure";
  }
  return "unknown host error";
}

void App::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(m_states_mutex);
  if (!m_states.emplace(type, std::move(state)).second) {
    base::fatal(fmt::format("state of type {} is already managed", type.name()));
  }
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(m_states_mutex);
  auto found = m_states.find(type);
  return found == m_states.end() ? nullptr : found->second;
}

void App::drop_states() {
  decltype(m_states) dropped;
  {
    std::lock_guard lock(m_states_mutex);
    dropped.swap(m_states);
  }
  // Destructors run here, outside the lock, so a state may still look up another while it goes.
}

namespace {

std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable, const char* fallback) {
  // The XDG rules ignore a relative value.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::unexpected(fmt::format("neither {} nor HOME is an absolute path", variable));
  return std::filesystem::path(home) / fallback;
}

}  // namespace

PathResolver::PathResolver(std::string identifier, std::string product_name)
    : m_identifier(std::move(identifier)), m_product(std::move(product_name)) {}

std::expected<std::filesystem::path, std::string> PathResolver::app_data_dir() const {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / m_identifier;
}

std::expected<std::filesystem::path, std::string> PathResolver::app_config_dir() const {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / m_identifier;
}

std::expected<std::filesystem::path, std::string> PathResolver::app_cache_dir() const {
  auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / m_identifier;
}

std::expected<std::filesystem::path, std::string> PathResolver::app_log_dir() const {
  auto data = app_data_dir();
  if (!data) return data;
  return *data / "logs";
}

std::expected<std::filesystem::path, std::string> PathResolver::resource_dir() const {
  if (const char* appdir = std::getenv("APPDIR"); appdir && appdir[0] == '/') {
    return std::filesystem::path(appdir) / "usr/lib" / m_product;
  }
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("the executable's path is unknown: " + error.message());
  if (exe.parent_path() == "/usr/bin") return std::filesystem::path("/usr/lib") / m_product;
  return exe.parent_path();
}

}  // namespace ovx::host
