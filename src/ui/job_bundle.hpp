// Job-bundle submission from the File menu: the render client that the application image carries
// is installed into the application's data directory on first use, then started with "bundle",
// "gui-submit", "--browse"; choosing and submitting the bundle is the client's own work.
//
// Threads: `submit_job_bundle_from_menu` blocks (the installation copies the whole client, the
// failure dialogs wait for the user): it runs on the runtime's blocking pool, never on the main
// thread. Dialogs are shown on the main thread. Two submissions never install at the same time.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/host/app.hpp"

namespace zarn::ui {

// The client's installation, as the command layer provides it.
struct BundledClient {
  // The version's install directory (created when missing); error: the text to report.
  std::function<std::expected<std::filesystem::path, std::string>(const ovx::host::AppHandle& app)> install_dir;
  // The marker and the executable both exist.
  std::function<bool(const std::filesystem::path& dir)> is_installed;
  // Copies the client into the directory and writes the marker last; error: the text to show.
  std::function<std::expected<void, std::string>(const ovx::host::AppHandle& app, const std::filesystem::path& dir)>
      install;
  // Lets the client's Qt libraries find their supplementary libraries; never fails.
  std::function<void(const std::filesystem::path& dir)> link_qt_support_libraries;
};

// The client inside an install directory.
std::filesystem::path client_executable(const std::filesystem::path& install_dir);

// Installs when needed, starts the client and lets it run. A failure is shown in an "Error" dialog
// where the user can act on it (installation, start), printed on standard error as "Failed to
// submit job bundle: <text>" and returned.
std::expected<void, std::string> submit_job_bundle_from_menu(const ovx::host::AppHandle& app,
                                                             const BundledClient& client);

// Starts `submit_job_bundle_from_menu` on the runtime and returns at once.
void start_job_bundle_submission(const ovx::host::AppHandle& app, BundledClient client);

}  // namespace zarn::ui
