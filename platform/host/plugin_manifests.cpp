/*
 * Expands a constant table of plugins and operations into the host's permission manifests. Every
 * operation yields one permission that allows its command key and one that denies it, and each
 * manifest also gets a default set of allow ids. Permissions and sets take their ids from the same
 * helper, so their spelling agrees.
 */
#include "platform/host/plugin_manifests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

namespace ovx::host {
namespace {

struct PluginTable {
  const char* manifest;  // "core:event", "shell"
  const char* plugin;    // the plugin name in the command key: "event", "shell"
  std::initializer_list<const char*> operations;
  std::initializer_list<const char*> defaults;
};

// The default sets leave out what a page should be granted only on purpose: restarting the
// process and spawning, feeding and killing programs.
constexpr PluginTable tables[] = {
    {"core:app", "app", {"version", "name", "identifier"}, {"version", "name", "identifier"}},
    {"core:event", "event", {"listen", "unlisten"}, {"listen", "unlisten"}},
    {"core:path", "path", {"resolve_directory"}, {"resolve_directory"}},
    {"core:menu", "menu", {"set_enabled"}, {"set_enabled"}},
    {"cli", "cli", {"cli_matches"}, {"cli_matches"}},
    {"clipboard-manager", "clipboard-manager", {"read_text", "write_text"}, {}},
    {"dialog", "dialog", {"message", "open", "save"}, {"message", "open", "save"}},
    {"notification", "notification", {"is_permission_granted", "request_permission", "notify"},
     {"is_permission_granted", "request_permission", "notify"}},
    {"process", "process", {"exit", "restart"}, {}},
    {"shell", "shell", {"open", "spawn", "stdin_write", "kill"}, {"open"}},
    {"updater", "updater", {"check", "download", "install", "download_and_install"},
     {"check", "download", "install", "download_and_install"}},
};

// "write_text" becomes "allow-write-text".
std::string allow_id(std::string_view operation) {
  std::string id = fmt::format("allow-{}", operation);
  std::ranges::replace(id, '_', '-');
  return id;
}

}  // namespace

Manifests plugin_manifests() {
  Manifests manifests;
  for (const PluginTable& table : tables) {
    PermissionManifest& manifest = manifests[table.manifest];
    for (const char* operation : table.operations) {
      // The key keeps its underscores, since handlers compare it with the command text, as in
      // "plugin:path|resolve_directory".
      const std::string key = fmt::format("plugin:{}|{}", table.plugin, operation);
      std::string deny = allow_id(operation);
      // Five is the length of "allow", so "allow-write-text" turns into "deny-write-text".
      deny.replace(0, 5, "deny");
      manifest.permissions[allow_id(operation)] = {.allow = {key}, .deny = {}};
      manifest.permissions[deny] = {.allow = {}, .deny = {key}};
    }
    // The lookup creates the set, so "process", which has no defaults, still gets an empty one.
    auto& defaults = manifest.sets["default"];
    // A default must also stand among the row's operations, as only the loop above creates the
    // permission its id refers to.
    for (const char* operation : table.defaults) defaults.push_back(allow_id(operation));
  }
  return manifests;
}

}  // namespace ovx::host
