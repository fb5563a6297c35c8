#include "src/commands/capabilities.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "platform/host/origin.hpp"

namespace zarn::commands {

namespace fs = std::filesystem;
using ovx::host::Capability;
using ovx::host::Json;

namespace {

constexpr std::string_view capabilities_log_target = "zarn::commands";
constexpr std::string_view client_directory = "keldrane-client";
constexpr std::string_view client_executable = "keldrane";

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The client directory inside a running application image, when the image carries one.
std::optional<fs::path> image_client_directory() {
  const char* image = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  if (!image || image[0] == '\0' || !appdir) return std::nullopt;
  fs::path dir = fs::path(appdir) / "usr/share/keldrane-deriz-oreviro" / client_directory;
  std::error_code error;
  if (!fs::is_directory(dir, error)) return std::nullopt;
  return dir;
}

// Bytes that are not UTF-8 become U+FFFD.
std::string lossy_text(const std::string& bytes) {
  return ovx::base::to_utf8_lossy(bytes);
}

std::string replace_dots(std::string_view host) {
  std::string text(host);
  std::ranges::replace(text, '.', '-');
  return text;
}

}  // namespace

std::string download_client_command(const ovx::host::App& app) {
  if (auto dir = image_client_directory(); dir && is_file(*dir / client_executable)) {
    return lossy_text((*dir / client_executable).string());
  }
  if (auto resources = app.paths().resource_dir();
      resources && is_file(*resources / client_directory / client_executable)) {
    return fmt::format("{}/{}/{}", resource_dir_variable, client_directory, client_executable);
  }
  return std::string(client_executable);
}

Capability grant_app_capabilities(const ovx::host::App& app, std::string identifier, std::string remote_url) {
  const std::string command = download_client_command(app);
  Json programs = Json::array();
  for (std::string_view name : download_programs) programs.push_back({{"name", name}, {"cmd", command}, {"args", true}});
  Capability capability{std::move(identifier), {"main"}, true, {std::move(remote_url)}, {}};
  for (const char* permission :
       {"core:app:allow-version", "core:event:allow-listen", "core:event:allow-unlisten",
        "clipboard-manager:allow-write-text", "notification:allow-is-permission-granted", "shell:allow-open",
        "dialog:allow-open", "dialog:allow-save"}) {
    capability.permissions.emplace_back(permission);
  }
  capability.permissions.emplace_back("shell:allow-spawn", std::move(programs), Json::array());
  for (const char* permission : {"shell:allow-stdin-write", "shell:allow-kill", "portal-commands"}) {
    capability.permissions.emplace_back(permission);
  }
  return capability;
}

void grant_download_capabilities(ovx::host::App& app, std::string_view host, std::string_view url) {
  Capability site = grant_app_capabilities(app, "remote-" + replace_dots(host), ovx::host::origin_of(url));
  if (auto added = app.authority().add_capability(std::move(site)); !added) {
    OVX_LOG_ERROR(capabilities_log_target, "Failed to add capability for domain {}: {}", host, added.error());
  }
  for (std::string_view name : {"download-output", "download-file"}) {
    Capability fixed = grant_app_capabilities(app, fmt::format("remote-{}", name), fmt::format("https://{}", name));
    if (auto added = app.authority().add_capability(std::move(fixed)); !added) {
      OVX_LOG_DEBUG(capabilities_log_target, "Failed to add {} capability (may already exist): {}", name, added.error());
    }
  }
}

}  // namespace zarn::commands
