/*
 * Checks menu layouts by flattening them into lists of strings. Each submenu becomes a list that
 * starts with its label and goes on with one text per entry, so a changed order, key, id or
 * accelerator shows up as a plain difference. Linux and Windows are held against one full table,
 * macOS against selected parts, and other names must stop the process. Literal labels are put in
 * brackets to tell them from translation keys.
 */
#include "src/ui/menu_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::menu_layout {
namespace {

// One entry as text: "key/id accelerator", "-" for a separator, "#n" for predefined kind n.
std::string entry_text(const MenuEntry& entry) {
  if (std::holds_alternative<Separator>(entry)) return "-";
  // The number is the enumerator's position: #4 is CloseWindow, #12 is SelectAll. A kind inserted
  // in the middle shifts the numbers expected below.
  if (const auto* predefined = std::get_if<Predefined>(&entry)) return "#" + std::to_string(int(predefined->kind));
  // With the other two alternatives ruled out, this get cannot throw.
  const Item& item = std::get<Item>(entry);
  const auto* key = std::get_if<Key>(&item.label);
  std::string text = (key ? std::string(key->key) : "(" + std::string(std::get<Literal>(item.label).text) + ")") + "/" +
                     std::string(item.id);
  if (!item.accelerator.empty()) text += " " + std::string(item.accelerator);
  return text;
}

std::string label_text(const MenuLabel& label) {
  if (const auto* key = std::get_if<Key>(&label)) return std::string(key->key);
  return "(" + std::string(std::get<Literal>(label).text) + ")";
}

std::vector<std::vector<std::string>> flatten(const MenuLayout& layout) {
  std::vector<std::vector<std::string>> out;
  for (const MenuSubmenu& submenu : layout) {
    // The label takes index 0, so the first entry is at index 1.
    out.push_back({label_text(submenu.label)});
    for (const MenuEntry& entry : submenu.entries) out.back().push_back(entry_text(entry));
  }
  return out;
}

TEST(MenuLayout, LinuxAndWindowsShareTheFourSubmenuLayout) {
  const std::vector<std::vector<std::string>> expected = {
      {"file", "submit-job-bundle/submit-job-bundle", "settings/settings CmdOrCtrl+Comma",
       "network-settings/network-settings", "switch-profile/switch_profile", "sign-out-of-console/sign_out",
       "quit.menu/quit CmdOrCtrl+Q"},
      {"edit", "copy-link-to-page/copy_link_to_page", "goto-page/goto_page"},
      {"view", "zoom-in/zoom_in CmdOrCtrl+Equal", "zoom-out/zoom_out CmdOrCtrl+Minus", "actual-size/zoom_reset CmdOrCtrl+0"},
      {"help", "change-log/changelog", "legal-notice/attributions", "about/about"},
  };
  EXPECT_EQ(flatten(build_menu_layout("linux")), expected);
  EXPECT_EQ(flatten(build_menu_layout("windows")), expected);
}

TEST(MenuLayout, MacosHasFiveSubmenusWithPredefinedItems) {
  auto layout = flatten(build_menu_layout("macos"));
  ASSERT_EQ(layout.size(), 5u);
  EXPECT_EQ(layout[0].front(), "(Keldrane Zadud monitor)");
  // The list holds 17 strings, and without the label sixteen entries remain, separators included.
  EXPECT_EQ(layout[0].size() - 1, 16u);
  EXPECT_EQ(layout[0].back(), "quit.menu/quit CmdOrCtrl+Q");
  EXPECT_EQ(layout[1], (std::vector<std::string>{"file", "submit-job-bundle/submit-job-bundle", "-", "#4"}));
  EXPECT_EQ(layout[2], (std::vector<std::string>{"(Edit)", "#7", "#8", "-", "#9", "#10", "#11", "#12", "-",
                                                 "copy-link-to-page/copy_link_to_page", "goto-page/goto_page"}));
  EXPECT_EQ(layout[3].back(), "#5");
  // The window submenu in full: Minimize, a separator, CloseWindow.
  EXPECT_EQ(layout[4], (std::vector<std::string>{"(Window)", "#6", "-", "#4"}));
}

TEST(MenuLayoutDeathTest, AnyOtherPlatformStops) {
  // A death test runs the call in a child process and looks for the text in its standard error, so
  // the test program itself goes on.
  EXPECT_DEATH(build_menu_layout("freebsd"), "not yet implemented");
  EXPECT_DEATH(build_menu_layout(""), "not yet implemented");
}

}  // namespace
}  // namespace zarn::menu_layout
