/*
 * Checks the translation of accelerators into the toolkit's notation, then a window menu on the
 * headless host. The menu test sets a small tree, picks items by id and compares which picks
 * reached the callback.
 */
#include "platform/host/menu.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless.hpp"

namespace ovx::host {
namespace {

TEST(Menu, AcceleratorsInTheToolkitsNotation) {
  // The last part is the key and those before it are modifiers. In "Ctrl++" the second plus is the
  // key and becomes "plus". A letter is lower-cased, so "Ctrl+Q" gives "<Control>q". An unknown
  // modifier or a missing key yields an empty string, not a partial accelerator.
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl+Q", "<Control>q"},         {"CmdOrCtrl+Shift+N", "<Control><Shift>n"},
      {"Alt+F4", "<Alt>F4"},            {"Ctrl++", "<Control>plus"},
      {"Hyper+Q", ""},                  {"", ""},
      {"Ctrl+", ""},
      {"CmdOrCtrl+Comma", "<Control>comma"}, {"CmdOrCtrl+Equal", "<Control>equal"},
      {"CmdOrCtrl+Minus", "<Control>minus"}, {"CmdOrCtrl+0", "<Control>0"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(toolkit_accelerator(given), expected) << given;
}

TEST(Menu, HeadlessItemsAreChosenByIdAndDisabledOnesCannotBe) {
  auto host = HeadlessHost::create({});
  WindowOptions options;
  options.label = "main";
  auto window = std::static_pointer_cast<HeadlessWindow>(*host->create_window(options));
  std::vector<std::string> chosen;
  MenuItem file{.id = "", .text = "_File", .accelerator = "", .enabled = true, .separator = false,
                .children = {{"quit", "_Quit", "Ctrl+Q", true, false, {}}, {"sign-out", "Sign out", "", false, false, {}}}};
  ASSERT_TRUE(window->set_menu({file}, [&](std::string_view id) { chosen.emplace_back(id); }));
  EXPECT_TRUE(window->choose_menu_item("quit"));
  // Choosing a disabled item returns false and does not run the callback, as the list at the end
  // confirms.
  EXPECT_FALSE(window->choose_menu_item("sign-out"));
  ASSERT_TRUE(window->set_menu_item_enabled("sign-out", true));
  EXPECT_TRUE(window->choose_menu_item("sign-out"));
  EXPECT_EQ(window->set_menu_item_enabled("nothing", true).error(), Error::menu_item_not_found);
  // The "_File" entry has an empty id, yet an empty id must not select it.
  EXPECT_FALSE(window->choose_menu_item(""));
  EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "sign-out"}));
}

}  // namespace
}  // namespace ovx::host
