/*
 * Turns one table of commands into the access data the host checks calls against. The table yields
 * the permissions and sets of the application's manifest, which joins the plugins' manifests. The
 * static capability then refers to those sets by name, and resolving it against the manifests
 * gives the access list. app_authority runs this whole chain, so a command added to the table
 * reaches the authority through its set.
 */
#include "webui/context/app_permissions.hpp"

#include <algorithm>

#include "platform/base/fatal.hpp"
#include "platform/host/plugin_manifests.hpp"

namespace zarn::webui {

using ovx::host::Capability;
using ovx::host::Manifests;
using ovx::host::PermissionManifest;

// The size is part of the type and is repeated in the header, so adding a command means changing
// both. With fewer entries than the size, the rest would be filled with an empty command in the
// local set and become a bogus "allow-" permission. Table order is also the order inside each set.
const std::array<CommandPermission, 35> command_permissions = {{
    {"launch_portal", CommandSet::local},
    {"reset_ui", CommandSet::local},
    {"validate_studio", CommandSet::local},
    {"is_url_trusted", CommandSet::local},
    {"check_network_status", CommandSet::local},
    {"set_start_animation", CommandSet::local},
    {"submit_job_bundle", CommandSet::local},
    {"initiate_console_login", CommandSet::local},
    {"cancel_console_login", CommandSet::local},
    {"complete_console_login_profile", CommandSet::local},
    {"get_network_settings", CommandSet::local},
    {"save_network_settings", CommandSet::local},
    {"restart_to_apply_network_settings", CommandSet::local},
    {"get_qesk_config", CommandSet::portal},
    {"set_credentials", CommandSet::portal},
    {"set_autologin", CommandSet::portal},
    {"clear_data_and_exit", CommandSet::portal},
    {"download", CommandSet::portal},
    {"open_download_folder", CommandSet::portal},
    {"open_folder", CommandSet::portal},
    {"get_ovx_profiles", CommandSet::portal},
    {"delete_qesk_profile", CommandSet::portal},
    {"update_qesk_profile_settings", CommandSet::portal},
    {"update_qesk_application_settings", CommandSet::portal},
    {"save_log", CommandSet::portal},
    {"save_binary_file", CommandSet::portal},
    {"get_local_credentials", CommandSet::portal},
    {"set_session_info", CommandSet::portal},
    {"read_download_status_file", CommandSet::portal},
    {"get_keldrane_home_dir", CommandSet::portal},
    {"open_network_settings", CommandSet::portal},
    {"run_network_diagnostics", CommandSet::portal},
    {"get_user_preferences", CommandSet::portal},
    {"set_user_preferences", CommandSet::portal},
    {"clear_user_preferences", CommandSet::portal},
}};

namespace {

// For example, "allow-" and "get_qesk_config" give "allow-get-qesk-config". Two commands that
// differ only in "_" against "-" would get the same identifier, and the later one would replace
// the earlier in the manifest.
std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id += command;
  std::ranges::replace(id, '_', '-');
  return id;
}

}  // namespace

std::string allow_permission(std::string_view command) { return permission_id("allow-", command); }
std::string deny_permission(std::string_view command) { return permission_id("deny-", command); }

PermissionManifest app_manifest() {
  PermissionManifest manifest;
  for (const CommandPermission& entry : command_permissions) {
    const std::string command(entry.command);
    // The identifier is written with dashes, but the list inside keeps the command's own spelling
    // with underscores, since that is the name a caller uses.
    manifest.permissions[allow_permission(command)] = {.allow = {command}, .deny = {}};
    manifest.permissions[deny_permission(command)] = {.allow = {}, .deny = {command}};
    // Sets collect the allow permissions alone. The deny permissions are defined but belong to
    // neither set, so granting a set never brings one in. The first command of a set creates it.
    manifest.sets[std::string(entry.set == CommandSet::local ? local_commands_set : portal_commands_set)].push_back(
        allow_permission(command));
  }
  return manifest;
}

Manifests app_manifests() {
  Manifests manifests = ovx::host::plugin_manifests();
  manifests.emplace(ovx::host::app_manifest_key, app_manifest());
  return manifests;
}

// With local pages admitted and no remote URLs listed, a page from a remote site gets nothing from
// this grant, even inside one of the named windows.
Capability static_capability() {
  Capability capability{.identifier = "application-windows",
                        .windows = {application_windows.begin(), application_windows.end()},
                        .local = true,
                        .remote_urls = {},
                        .permissions = {}};
  // The first two names have no prefix and are the application's own sets; the others name a
  // plugin or core module before the colon. "process:allow-exit" is a single permission, so exit
  // is granted without restart. Both command sets are here, so local pages may also call the
  // portal commands.
  for (const char* identifier :
       {"local-commands", "portal-commands", "core:app:default", "core:event:default", "core:path:default",
        "core:menu:default", "clipboard-manager:allow-read-text", "clipboard-manager:allow-write-text", "cli:default",
        "dialog:default", "notification:default", "process:allow-exit", "shell:default"}) {
    capability.permissions.emplace_back(identifier);
  }
  return capability;
}

ovx::host::ResolvedAccessList resolved_access_list() {
  ovx::host::ResolvedAccessList list;
  // Constant data: a failure is a fault of this build, found by its tests.
  if (auto resolved = ovx::host::resolve(app_manifests(), {static_capability()}, list); !resolved) {
    // The list is filled by resolve and returned only if that succeeded; a failure goes to fatal
    // with the resolver's error text.
    ovx::base::fatal(resolved.error());
  }
  return list;
}

// The manifests are built a second time here, apart from the ones resolved_access_list uses. Both
// come from the same constant data, so the authority and its list agree.
std::shared_ptr<ovx::host::PermissionAuthority> app_authority() {
  return std::make_shared<ovx::host::PermissionAuthority>(app_manifests(), resolved_access_list());
}

}  // namespace zarn::webui
