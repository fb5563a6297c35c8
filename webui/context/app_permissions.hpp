// The application's permission data: one allow and one deny permission per backend command, the
// two sets that split the commands between the embedded interface and the monitor site, and the
// static grant of the five application windows.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/permissions.hpp"

namespace zarn::webui {

enum class CommandSet { local, portal };

struct CommandPermission {
  std::string_view command;
  CommandSet set;
};

// The 35 backend commands in the order of their set, "local-commands" first.
extern const std::array<CommandPermission, 35> command_permissions;

inline constexpr std::string_view local_commands_set = "local-commands";
inline constexpr std::string_view portal_commands_set = "portal-commands";

// The windows the static grant names: the main window and the four secondary ones.
inline constexpr std::array<std::string_view, 5> application_windows = {"about", "attributions", "changelog", "main",
                                                                       "network-settings"};

// "allow-" or "deny-" and the command with "_" written "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// The application's manifest, stored under `ovx::host::app_manifest_key`.
ovx::host::PermissionManifest app_manifest();
// The plugins' manifests and the application's.
ovx::host::Manifests app_manifests();
// What local pages in the application windows may call from the start.
ovx::host::Capability static_capability();
// The static grant resolved.
ovx::host::ResolvedAccessList resolved_access_list();
// The authority the host is built with: the static grant, and room for the run-time ones.
std::shared_ptr<ovx::host::PermissionAuthority> app_authority();

}  // namespace zarn::webui
