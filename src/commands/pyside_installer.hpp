// The render client the application image carries ("keldrane-client", executable "keldrane"),
// copied into the application's data directory before the first start of each application
// version, and given the one supplementary system library its Qt needs inside an application
// image.
//
// The copy refuses a tree that could write or point outside the installation directory: an
// absolute symbolic link, or a relative one that leaves the client directory, fails the copy; a
// link inside the tree is copied as the same link. Blocks on the file system; no lock guards an
// installation directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/environment.hpp"
#include "platform/host/app.hpp"

namespace zarn::pyside_installer {

inline constexpr std::string_view target = "zarn::pyside_installer";
inline constexpr std::string_view client_directory_name = "keldrane-client";
inline constexpr std::string_view client_executable_name = "keldrane";
inline constexpr std::string_view setup_marker = ".setup_complete";
inline constexpr std::string_view xcb_cursor_library = "libxcb-cursor.so.0";
inline constexpr std::string_view qt_core_prefix = "libQt6Core.so";
inline constexpr unsigned qt_search_depth = 6;

// An installer step that failed: its display text.
struct InstallError {
  std::string text;
};

// The application's data directory joined with its version, created with its ancestors.
[[nodiscard]] std::expected<std::filesystem::path, InstallError> bundled_client_install_dir(const ovx::host::App& app);
// The marker and the client executable are both there.
bool is_bundled_client_installed(const std::filesystem::path& install_dir);
std::filesystem::path installed_client_executable(const std::filesystem::path& install_dir);

// Only inside an application image (APPIMAGE set to text and APPDIR set): the client directory
// it carries, when that is a directory.
std::optional<std::filesystem::path> appimage_bundled_client_dir(const ovx::base::Environment& env);
std::optional<std::filesystem::path> appimage_client_executable(const ovx::base::Environment& env);
// The image's client, else the client in the application's resource directory.
std::optional<std::filesystem::path> locate_bundled_client(const ovx::host::App& app, const ovx::base::Environment& env);

// Removes the marker and any earlier copy, copies the client, adds the Qt support library and
// writes the marker last, so an installation that fails is redone from the start next time.
[[nodiscard]] std::expected<void, InstallError> install_bundled_client(const ovx::host::App& app,
                                                                       const std::filesystem::path& install_dir,
                                                                       const ovx::base::Environment& env);

// Copies the tree below `source` into `destination` (contents and permission bits, replacing
// files). Stops at the first failure.
[[nodiscard]] std::expected<void, InstallError> copy_dir_recursive(const std::filesystem::path& source,
                                                                   const std::filesystem::path& destination);

// The first directory within `depth` levels that holds a non-directory named "libQt6Core.so...".
std::optional<std::filesystem::path> find_qt_library_dir(const std::filesystem::path& directory, unsigned depth);

// Inside an application image, copies libxcb-cursor.so.0 from the image next to the client's Qt
// libraries. Never fails: problems are logged.
void link_qt_support_libraries(const std::filesystem::path& install_dir, const ovx::base::Environment& env);

}  // namespace zarn::pyside_installer
