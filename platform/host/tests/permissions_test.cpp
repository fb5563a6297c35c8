/*
 * Follows permissions from capabilities to decisions: resolve expands permission names and sets
 * into an access list, and PermissionAuthority answers from that list for a caller's window and
 * origin. Further grants can be added at run time through add_capability. The last tests place the
 * process and path plugins behind a headless host and call them from a page, so that grants and
 * argument checks are seen from the page's side.
 */
#include "platform/host/permissions.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless.hpp"
#include "platform/host/plugin_manifests.hpp"
#include "platform/host/process_plugin.hpp"

namespace ovx::host {
namespace {

// Extends the real plugin manifests, so names such as "process:allow-exit" resolve beside the
// test's own, which have no prefix and live under the application's key.
Manifests test_manifests() {
  Manifests manifests = plugin_manifests();
  PermissionManifest& app = manifests[std::string(app_manifest_key)];
  // The first list holds the commands a permission allows, the second those it denies.
  app.permissions["allow-a"] = {{"a"}, {}};
  app.permissions["allow-b"] = {{"b"}, {}};
  app.permissions["deny-b"] = {{}, {"b"}};
  app.sets["both"] = {"allow-a", "allow-b"};
  app.sets["outer"] = {"both"};
  // A set that contains itself. Resolving it has to end in an error and not recurse for ever.
  app.sets["loop"] = {"allow-a", "loop"};
  return manifests;
}

// Takes `local` and `remote` last so that they can default; the struct itself has them before the
// permissions.
Capability capability(std::string id, std::vector<std::string> windows, std::vector<CapabilityPermission> permissions,
                      bool local = true, std::vector<std::string> remote = {}) {
  return {std::move(id), std::move(windows), local, std::move(remote), std::move(permissions)};
}

Caller local_in(std::string_view window) { return {window, "app://localhost", true}; }
Caller remote_in(std::string_view window, std::string_view origin) { return {window, origin, false}; }

TEST(Permissions, SetsResolveToCommandsForTheirWindowsAndPageKinds) {
  ResolvedAccessList list;
  ASSERT_TRUE(resolve(test_manifests(),
                      {capability("local", {"main", "about"}, {{"outer"}, {"process:allow-exit"}}),
                       capability("remote", {"main"}, {{"allow-a"}}, false, {"https://site.example:8443/portal?x=1"})},
                      list));
  PermissionAuthority authority(test_manifests(), std::move(list));
  struct Case {
    const char* command;
    Caller caller;
    bool allowed;
  };
  const Case cases[] = {
      {"a", local_in("main"), true},
      {"b", local_in("about"), true},
      {"plugin:process|exit", local_in("about"), true},
      {"plugin:process|restart", local_in("main"), false},  // never granted
      {"a", local_in("other"), false},                      // labels are exact
      {"a", local_in("mai"), false},
      {"a", remote_in("main", "https://site.example:8443"), true},
      {"b", remote_in("main", "https://site.example:8443"), false},
      {"a", remote_in("about", "https://site.example:8443"), false},
      {"a", remote_in("main", "https://site.example"), false},  // another port is another origin
      {"a", remote_in("main", "http://site.example:8443"), false},
      {"a", remote_in("main", "null"), false},
      {"unknown", local_in("main"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authority.allows(c.command, c.caller), c.allowed) << c.command << " " << c.caller.window_label << " "
                                                                 << c.caller.origin;
  }
}

TEST(Permissions, ADenyWinsOverAnAllow) {
  ResolvedAccessList list;
  // "both" allows b and "deny-b" forbids it for the same window; a, which no entry denies, stays
  // allowed.
  ASSERT_TRUE(resolve(test_manifests(), {capability("c", {"main"}, {{"both"}, {"deny-b"}})}, list));
  PermissionAuthority authority(test_manifests(), std::move(list));
  EXPECT_TRUE(authority.allows("a", local_in("main")));
  EXPECT_FALSE(authority.allows("b", local_in("main")));
}

TEST(Permissions, BadIdentifiersFailAndLeaveTheListAlone) {
  // In turn: an unknown application permission, an unknown plugin, an unknown permission of a
  // known plugin, and the set that contains itself.
  for (const char* identifier : {"allow-nothing", "nosuch:allow-x", "shell:allow-nothing", "loop"}) {
    SCOPED_TRACE(identifier);
    ResolvedAccessList list;
    auto result = resolve(test_manifests(),
                          {capability("c", {"main"}, {{"allow-a"}, {identifier}})}, list);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("capability c"), std::string::npos) << result.error();
    // The valid "allow-a" comes first in the capability, so an empty list shows that nothing is
    // stored until everything has resolved.
    EXPECT_TRUE(list.allowed.empty());
  }
}

TEST(Permissions, RunTimeGrantsAddEntriesAndScopes) {
  // Starts with an empty access list, so whatever is allowed later must come from add_capability.
  PermissionAuthority authority(test_manifests(), {});
  const Caller site = remote_in("main", "https://site.example");
  EXPECT_FALSE(authority.allows("plugin:shell|spawn", site));
  const Json programs = Json::array({{{"name", "run"}, {"cmd", "/bin/true"}, {"args", true}}});
  // Local and remote at once: the grant serves local pages of "main" as well as the one remote
  // site. Only the shell permission carries a scope.
  const Capability grant =
      capability("remote-site", {"main"}, {{"shell:allow-spawn", programs}, {"allow-a"}}, true, {"https://site.example"});
  ASSERT_TRUE(authority.add_capability(grant));
  EXPECT_TRUE(authority.allows("plugin:shell|spawn", site));
  EXPECT_TRUE(authority.allows("plugin:shell|spawn", local_in("main")));
  EXPECT_FALSE(authority.allows("plugin:shell|spawn", local_in("about")));
  // The scope comes back as its separate entries, so the array given above is compared by its one
  // element.
  EXPECT_EQ(authority.scope("plugin:shell|spawn", site).allow, std::vector<Json>{programs[0]});
  EXPECT_TRUE(authority.scope("plugin:shell|spawn", remote_in("main", "https://other.example")).allow.empty());

  // The same grant again is no change (its scope is not doubled); another under its name is refused.
  ASSERT_TRUE(authority.add_capability(grant));
  EXPECT_EQ(authority.scope("plugin:shell|spawn", site).allow.size(), 1u);
  Capability wider = grant;
  wider.windows.push_back("about");
  // The id is taken by a grant with different content, so adding a window this way is an error,
  // and the first grant stays as it was.
  EXPECT_EQ(authority.add_capability(wider).error(), "capability remote-site already exists");
  EXPECT_FALSE(authority.allows("a", local_in("about")));
  // A grant that names an unknown permission adds nothing.
  EXPECT_FALSE(authority.add_capability(capability("bad", {"about"}, {{"allow-a"}, {"nope"}})));
  EXPECT_FALSE(authority.allows("a", local_in("about")));
}

}  // namespace
}  // namespace ovx::host

namespace ovx::host {
namespace {

// The process plugin behind the authority: exit is granted, restart is not.
// A headless host whose only handler is one plugin, and its window "main".
struct PluginHost {
  std::shared_ptr<HeadlessHost> host;
  std::shared_ptr<HeadlessWindow> window;
};

// The handler has to be in the config before the host exists, yet the plugin needs the host. The
// shared cell breaks that circle: it is empty while the host is built and filled right afterwards,
// before any page can call. It holds a weak pointer, so the host does not keep itself alive
// through its own handler.
PluginHost plugin_host(AppConfig config, CommandHandler (*plugin)(std::weak_ptr<App>, CommandHandler)) {
  auto cell = std::make_shared<std::weak_ptr<App>>();
  config.command_handler = [cell, plugin](Invocation& call, Responder& responder) {
    // Builds the plugin's handler afresh for each call, by which time the cell is filled; nothing
    // held inside the handler lasts from one call to the next. The null `next` makes the plugin
    // the end of the chain.
    return plugin(*cell, nullptr)(call, responder);
  };
  PluginHost result{HeadlessHost::create(std::move(config)), nullptr};
  *cell = result.host;
  WindowOptions options;
  options.label = "main";
  result.window = std::static_pointer_cast<HeadlessWindow>(*result.host->create_window(options));
  return result;
}

TEST(ProcessPlugin, ExitEndsTheRunAndRestartNeedsItsGrant) {
  ResolvedAccessList list;
  ASSERT_TRUE(resolve(plugin_manifests(), {capability("c", {"main"}, {{"process:allow-exit"}})}, list));
  AppConfig config;
  config.authority = std::make_shared<PermissionAuthority>(plugin_manifests(), std::move(list));
  auto [host, window] = plugin_host(std::move(config), with_process_plugin);

  // A code that is not a number must fail without ending the run, so the exit code is still unset
  // afterwards.
  auto bad = host->call(*window, "plugin:process|exit", {{"code", "seven"}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_FALSE(host->exit_code());
  auto restart = host->call(*window, "plugin:process|restart", Json::object());
  ASSERT_TRUE(restart);
  // The plugin knows this command; the refusal comes from the authority, because only allow-exit
  // was granted.
  EXPECT_EQ(restart->value, "Command plugin:process|restart not allowed by ACL");
  EXPECT_FALSE(host->restart_requested());
  auto exit = host->call(*window, "plugin:process|exit", {{"code", 7}});
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ok);
  EXPECT_EQ(host->exit_code(), 7);
}

TEST(PathPlugin, DirectoriesByName) {
  // Fixes the base directory so that the expected path does not depend on the user's home. The
  // variable belongs to the whole process and is therefore removed at the end.
  setenv("XDG_CONFIG_HOME", "/tmp/config-home", 1);
  AppConfig config;
  config.identifier = "com.example.paths";
  auto [host, window] = plugin_host(std::move(config), with_path_plugin);
  auto config_dir = host->call(*window, "plugin:path|resolve_directory", {{"directory", "AppConfig"}});
  ASSERT_TRUE(config_dir);
  // The answer is the configured base followed by the application's identifier.
  EXPECT_EQ(config_dir->value, "/tmp/config-home/com.example.paths");
  // An unsupported name, a value that is not text and a missing key must each give an error
  // answer.
  for (const Json& bad : {Json{{"directory", "Home"}}, Json{{"directory", 3}}, Json::object()}) {
    auto answer = host->call(*window, "plugin:path|resolve_directory", bad);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << bad;
  }
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace ovx::host
