// The application's menu bar as data, independent of the window framework: submenus of items,
// separators and predefined items, each item with a text id that a click reports. The "linux"
// layout is the one this program shows; "windows" is the same, and "macos" is kept with the model.
//
// Plain data over static texts; no state, no threads, no failure: an unknown platform name is a
// programming error and stops the process.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

namespace zarn::menu_layout {

// A translation key, looked up in the current locale when the native menu is built.
struct Key {
  std::string_view key;
};
// A text shown as it stands.
struct Literal {
  std::string_view text;
};
using MenuLabel = std::variant<Key, Literal>;

enum class PredefinedItemKind {
  Services,
  Hide,
  HideOthers,
  ShowAll,
  CloseWindow,
  Fullscreen,
  Minimize,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
};

struct Item {
  MenuLabel label;
  std::string_view id;
  std::string_view accelerator;  // the framework's syntax ("CmdOrCtrl+Q"); empty for none
};
struct Separator {};
struct Predefined {
  PredefinedItemKind kind;
};
using MenuEntry = std::variant<Item, Separator, Predefined>;

struct MenuSubmenu {
  MenuLabel label;
  std::vector<MenuEntry> entries;
};

using MenuLayout = std::vector<MenuSubmenu>;

// "linux" and "windows": File, Edit, View, Help; "macos": five submenus. Any other name stops the
// process with "not yet implemented".
MenuLayout build_menu_layout(std::string_view platform);

// The three submenus that differ by platform only on "macos".
MenuSubmenu file_submenu(std::string_view platform);
MenuSubmenu edit_submenu(std::string_view platform);
MenuSubmenu view_submenu(std::string_view platform);

}  // namespace zarn::menu_layout
