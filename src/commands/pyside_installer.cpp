#include "src/commands/pyside_installer.hpp"

#include <fmt/format.h>

#include <fstream>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"

namespace zarn::pyside_installer {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view package_name = "keldrane-deriz-oreviro";

std::unexpected<InstallError> failure(std::string text) { return std::unexpected(InstallError{std::move(text)}); }

std::optional<fs::path> appimage_dir(const ovx::base::Environment& env) {
  auto image = env.get("APPIMAGE");
  auto appdir = env.get("APPDIR");
  if (!image || image->empty() || !ovx::base::is_valid_utf8(*image) || !appdir) return std::nullopt;
  return fs::path(*appdir);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A link inside the client tree: relative, any ".." only at its start, and not reaching above
// the client directory from where the link lies (`depth` directories below it). Links checked
// this way can only lead to places inside the tree, however they chain.
bool link_stays_inside(const fs::path& link_target, size_t depth) {
  if (link_target.empty() || link_target.is_absolute()) return false;
  size_t ups = 0;
  bool named = false;
  for (const fs::path& part : link_target) {
    if (part == "..") {
      if (named) return false;
      ++ups;
    } else if (part != "." && !part.empty()) {
      named = true;
    }
  }
  return ups <= depth;
}

std::expected<void, InstallError> copy_tree(const fs::path& source, const fs::path& destination, size_t depth) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return failure(fmt::format("Failed to create {}: {}", destination.string(), ec.message()));
  // Listed first, so the entries are copied in listing order and a listing failure stops it.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return failure(fmt::format("Failed to read {}: {}", source.string(), ec.message()));
  for (const fs::directory_entry& entry : entries) {
    const fs::path to = destination / entry.path().filename();
    const fs::file_status own = entry.symlink_status(ec);
    if (ec) return failure(fmt::format("Failed to read {}: {}", entry.path().string(), ec.message()));
    if (fs::is_symlink(own)) {
      const fs::path link = fs::read_symlink(entry.path(), ec);
      if (ec) return failure(fmt::format("Failed to read {}: {}", entry.path().string(), ec.message()));
      if (!link_stays_inside(link, depth)) {
        return failure(fmt::format("Refusing {}: a symbolic link that leads outside the client directory",
                                   entry.path().string()));
      }
      fs::remove(to, ec);
      fs::create_symlink(link, to, ec);
      if (ec) return failure(fmt::format("Failed to link {}: {}", to.string(), ec.message()));
      continue;
    }
    if (fs::is_directory(own)) {
      if (auto copied = copy_tree(entry.path(), to, depth + 1); !copied) return copied;
      continue;
    }
    fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, ec);
    if (ec) return failure(fmt::format("Failed to copy {}: {}", entry.path().string(), ec.message()));
  }
  return {};
}

}  // namespace

std::expected<fs::path, InstallError> bundled_client_install_dir(const ovx::host::App& app) {
  const auto data = app.paths().app_data_dir();
  if (!data) return failure("Cannot determine app data directory: " + data.error());
  const fs::path dir = *data / app.package_info().version;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failure(ec.message());
  return dir;
}

fs::path installed_client_executable(const fs::path& install_dir) {
  return install_dir / client_directory_name / client_executable_name;
}

bool is_bundled_client_installed(const fs::path& install_dir) {
  return path_exists(install_dir / setup_marker) && path_exists(installed_client_executable(install_dir));
}

std::optional<fs::path> appimage_bundled_client_dir(const ovx::base::Environment& env) {
  auto appdir = appimage_dir(env);
  if (!appdir) return std::nullopt;
  fs::path dir = *appdir / "usr/share" / package_name / client_directory_name;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::optional<fs::path> appimage_client_executable(const ovx::base::Environment& env) {
  auto dir = appimage_bundled_client_dir(env);
  if (!dir) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*dir / client_executable_name, ec)) return std::nullopt;
  return *dir / client_executable_name;
}

std::optional<fs::path> locate_bundled_client(const ovx::host::App& app, const ovx::base::Environment& env) {
  if (auto dir = appimage_bundled_client_dir(env)) return dir;
  auto resources = app.paths().resource_dir();
  if (!resources) return std::nullopt;
  fs::path dir = *resources / client_directory_name;
  if (!path_exists(dir)) return std::nullopt;
  return dir;
}

std::expected<void, InstallError> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  return copy_tree(source, destination, 0);
}

std::expected<void, InstallError> install_bundled_client(const ovx::host::App& app, const fs::path& install_dir,
                                                         const ovx::base::Environment& env) {
  std::error_code ec;
  fs::remove(install_dir / setup_marker, ec);
  const fs::path client = install_dir / client_directory_name;
  if (fs::exists(fs::symlink_status(client, ec))) {
    fs::remove_all(client, ec);
    if (ec) return failure(fmt::format("Failed to remove {}: {}", client.string(), ec.message()));
  }
  auto source = locate_bundled_client(app, env);
  if (!source) return failure("Failed to locate the bundled keldrane-client");
  if (auto copied = copy_dir_recursive(*source, client); !copied) return copied;
  link_qt_support_libraries(install_dir, env);
  std::ofstream marker(install_dir / setup_marker, std::ios::binary | std::ios::trunc);
  if (!marker || !marker.flush()) {
    return failure(fmt::format("Failed to write {}", (install_dir / setup_marker).string()));
  }
  return {};
}

std::optional<fs::path> find_qt_library_dir(const fs::path& directory, unsigned depth) {
  if (depth == 0) return std::nullopt;
  std::error_code ec;
  std::vector<fs::path> subdirectories;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) {
      subdirectories.push_back(it->path());
      continue;
    }
    const std::string name = it->path().filename().string();
    if (name.size() >= qt_core_prefix.size() && name.starts_with(qt_core_prefix) && ovx::base::is_valid_utf8(name)) {
      return directory;
    }
  }
  if (ec) return std::nullopt;
  for (const fs::path& sub : subdirectories) {
    if (auto found = find_qt_library_dir(sub, depth - 1)) return found;
  }
  return std::nullopt;
}

void link_qt_support_libraries(const fs::path& install_dir, const ovx::base::Environment& env) {
  auto appdir = appimage_dir(env);
  if (!appdir) return;
  auto qt = find_qt_library_dir(install_dir / client_directory_name, qt_search_depth);
  if (!qt) {
    OVX_LOG_WARN(target, "no Qt library directory in the bundled client; skipped its supplementary libraries");
    return;
  }
  for (std::string_view lib : {"usr/lib", "usr/lib64", "lib", "lib64"}) {
    const fs::path candidate = *appdir / lib / xcb_cursor_library;
    if (!path_exists(candidate)) continue;
    std::error_code ec;
    fs::copy_file(candidate, *qt / xcb_cursor_library, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      OVX_LOG_WARN(target,
                   "could not copy {} beside the bundled client's Qt libraries: {}; `keldrane bundle gui-submit` may "
                   "not start",
                   xcb_cursor_library, ec.message());
    } else {
      OVX_LOG_INFO(target, "copied {} next to the bundled client's Qt libraries", xcb_cursor_library);
    }
    return;
  }
  OVX_LOG_WARN(target, "{} is not in the AppImage payload; `keldrane bundle gui-submit` may not start",
               xcb_cursor_library);
}

}  // namespace zarn::pyside_installer
