/*
 * Keeps the application's shared states by type and works out where its files belong. States are
 * stored, looked up and dropped under one mutex. The per-user paths are resolved from the process
 * environment on each call and pass a missing directory back as an error text, while the resource
 * path depends on APPDIR or on where the executable lies.
 */
#include "platform/host/app.hpp"

#include <fmt/format.h>
#include <system_error>

#include "platform/base/environment.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/xdg.hpp"

namespace ovx::host {

std::string_view display_text(Error e) {
  // There is no default case, so compilers can warn when a new enumerator lacks its text; a value
  // outside the enumeration reaches the last return.
  switch (e) {
    case Error::no_such_window: return "no window has this label";
    case Error::window_exists: return "a window with this label already exists";
    case Error::window_closed: return "the window was closed";
    case Error::invalid_url: return "the URL is neither absolute nor a path of the embedded interface";
    case Error::no_display: return "no display could be opened";
    case Error::engine_failure: return "the web engine reported a failure";
    case Error::host_stopped: return "the host's event loop has ended";
    case Error::menu_item_not_found: return "the menu has no item with that id";
  }
  return "unknown host error";
}

void App::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(m_states_mutex);
  // emplace leaves an existing entry alone and reports false, so a second state of the same type
  // stops the program instead of replacing one already in use.
  if (!m_states.emplace(type, std::move(state)).second) {
    base::fatal(fmt::format("state of type {} is already managed", type.name()));
  }
}

// The caller gets shared ownership, so a state found here outlives the lock and even a later
// drop_states. Null means no state of this type is managed.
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

PathResolver::PathResolver(std::string identifier, std::string product_name)
    : m_identifier(std::move(identifier)), m_product(std::move(product_name)) {}

namespace {

// Nothing per-user can be placed without the directory, and never in a shared place instead.
std::expected<std::filesystem::path, std::string> app_directory(const std::optional<std::filesystem::path>& user_directory,
                                                                const std::string& identifier) {
  if (!user_directory) return std::unexpected("no home directory: HOME is not set and the user has no entry in the password database");
  return *user_directory / identifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> PathResolver::app_data_dir() const {
  return app_directory(base::xdg_directories(base::process_environment()).data, m_identifier);
}

std::expected<std::filesystem::path, std::string> PathResolver::app_config_dir() const {
  return app_directory(base::xdg_directories(base::process_environment()).config, m_identifier);
}

std::expected<std::filesystem::path, std::string> PathResolver::app_cache_dir() const {
  return app_directory(base::xdg_directories(base::process_environment()).cache, m_identifier);
}

// Logs lie under the data directory, so a missing home gives the same error as app_data_dir.
std::expected<std::filesystem::path, std::string> PathResolver::app_log_dir() const {
  auto data = app_data_dir();
  if (!data) return data;
  return *data / "logs";
}

std::expected<std::filesystem::path, std::string> PathResolver::resource_dir() const {
  // Only an absolute APPDIR counts. With APPDIR=/tmp/app and the product name demo, the result is
  // /tmp/app/usr/lib/demo.
  if (auto appdir = base::process_environment().get_non_empty("APPDIR"); appdir && appdir->starts_with('/')) {
    return std::filesystem::path(*appdir) / "usr/lib" / m_product;
  }
  std::error_code error;
  // On Linux this link names the running executable whatever the working directory or argv[0]. The
  // error_code overload reports failure without throwing.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("the executable's path is unknown: " + error.message());
  // An executable in /usr/bin has its resources in /usr/lib under the product name; anywhere else
  // they are looked for beside the executable.
  if (exe.parent_path() == "/usr/bin") return std::filesystem::path("/usr/lib") / m_product;
  return exe.parent_path();
}

}  // namespace ovx::host
