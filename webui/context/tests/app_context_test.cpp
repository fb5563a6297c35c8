/*
 * Checks the constant application data and the access decisions that follow from it. The first
 * tests read the windows, settings and manifest as plain values. The last one builds the full
 * authority and asks it about callers, so it covers the table, the manifests, the static
 * capability and its resolution together. Expected counts are written out as numbers, so adding a
 * command means updating them here.
 */
#include <gtest/gtest.h>

#include <set>

#include "webui/context/app_context.hpp"
#include "webui/context/app_permissions.hpp"

namespace zarn::webui {
namespace {

using ovx::host::Caller;

TEST(AppContext, FourHiddenDarkSecondaryWindows) {
  const auto windows = secondary_windows();
  std::vector<std::string> labels;
  for (const auto& w : windows) {
    labels.push_back(w.label);
    EXPECT_FALSE(w.visible) << w.label;
    EXPECT_TRUE(w.dark_theme) << w.label;
  }
  // Order matters as well as content, since the checks below reach the windows by index.
  EXPECT_EQ(labels, (std::vector<std::string>{"attributions", "changelog", "about", "network-settings"}));
  EXPECT_EQ(windows[1].url, "/change-log");
  EXPECT_FALSE(windows[2].resizable);
  EXPECT_TRUE(windows[2].always_on_top);
  EXPECT_TRUE(windows[0].resizable);
  EXPECT_EQ(windows[3].min_width, 800);
  EXPECT_EQ(windows[3].min_height, 600);
  // A minimum size that was never set tests as false; only "network-settings" is given one.
  EXPECT_FALSE(windows[0].min_width);
  EXPECT_EQ(package_description().version, "1.3.1");
}

// A missing or non-text key reads as "?", which cannot equal the expected key, so the comparison
// also fails in a build whose key is empty.
TEST(AppContext, PluginSettings) {
  const auto settings = plugin_settings();
  EXPECT_EQ(settings["shell"], (ovx::host::Json{{"open", true}}));
  // The build's key, a minisign public-key file in base64, or none.
  EXPECT_EQ(settings["updater"]["pubkey"].as_string().value_or("?"), updater_public_key());
  EXPECT_EQ(updater_public_key().size(), std::string_view(ZARN_UPDATE_PUBLIC_KEY_FILE).empty() ? 0u : 152u);
  EXPECT_TRUE(settings["updater"]["endpoints"].empty());
  const auto& login = settings["cli"]["subcommands"]["login"]["args"][0];
  EXPECT_EQ(login["short"], "p");
  EXPECT_EQ(login["takesValue"], true);
  const auto& create = settings["cli"]["subcommands"]["create-profile"]["args"];
  EXPECT_EQ(create.size(), 5u);
  // Argument 0 is "profile", built without a short name here though "login" gives it "p". Argument
  // 3 is the first of the two switches.
  EXPECT_FALSE(create[0].contains("short"));
  EXPECT_FALSE(create[3].contains("takesValue"));
}

TEST(AppPermissions, TwoDisjointSetsCoverEveryCommand) {
  const auto manifest = app_manifest();
  // 35 commands with one allow and one deny permission each make 70. A smaller number would mean
  // that two commands ended up with the same identifier.
  EXPECT_EQ(manifest.permissions.size(), 70u);
  EXPECT_EQ(manifest.permissions.at("allow-get-qesk-config").allow, std::vector<std::string>{"get_qesk_config"});
  EXPECT_EQ(manifest.permissions.at("deny-get-qesk-config").deny, std::vector<std::string>{"get_qesk_config"});
  const auto& local = manifest.sets.at("local-commands");
  const auto& portal = manifest.sets.at("portal-commands");
  EXPECT_EQ(local.size(), 13u);
  EXPECT_EQ(portal.size(), 22u);
  EXPECT_EQ(local.front(), "allow-launch-portal");
  EXPECT_EQ(portal.back(), "allow-clear-user-preferences");
  std::set<std::string> all(local.begin(), local.end());
  all.insert(portal.begin(), portal.end());
  // 13 and 22 make 35, so the merged set reaches that size only if no permission stands in both
  // sets or twice in one.
  EXPECT_EQ(all.size(), 35u);
}

// The static grant alone: local pages in the five windows, nothing for anyone else.
TEST(AppPermissions, StaticGrantIsForLocalPagesInTheApplicationWindows) {
  const auto authority = app_authority();
  for (const auto& entry : command_permissions) {
    for (std::string_view window : application_windows) {
      EXPECT_TRUE(authority->allows(entry.command, Caller{window, "app://localhost", true})) << entry.command << window;
    }
    // Each refusal breaks one condition: here a local page in a window the grant does not name,
    // next a named window showing a remote page.
    EXPECT_FALSE(authority->allows(entry.command, Caller{"other", "app://localhost", true})) << entry.command;
    EXPECT_FALSE(authority->allows(entry.command, Caller{"main", "https://monitor.example", false})) << entry.command;
  }
  struct Case {
    const char* command;
    bool allowed;
  };
  // Granted and refused commands of the same plugin stand side by side: exit but not restart, open
  // but not spawn. The updater has no permission in the static grant, so its check is refused.
  for (const Case& c : {Case{"plugin:process|exit", true}, Case{"plugin:process|restart", false},
                        Case{"plugin:shell|open", true}, Case{"plugin:shell|spawn", false},
                        Case{"plugin:shell|kill", false}, Case{"plugin:shell|stdin_write", false},
                        Case{"plugin:clipboard-manager|write_text", true}, Case{"plugin:dialog|message", true},
                        Case{"plugin:event|listen", true}, Case{"plugin:updater|check", false}}) {
    EXPECT_EQ(authority->allows(c.command, Caller{"about", "app://localhost", true}), c.allowed) << c.command;
  }
}

}  // namespace
}  // namespace zarn::webui
