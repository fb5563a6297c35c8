// A window's menu bar as data: menus of items, each with an id the handler is told, an optional
// accelerator and an enabled state that can change later by id.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ovx::host {

struct MenuItem {
  std::string id;    // told to the handler; empty for a separator or a submenu's title
  std::string text;  // the label; "_" marks the mnemonic
  // "Ctrl+Q", "CmdOrCtrl+Shift+N", "Alt+F4"; empty for none.
  std::string accelerator;
  bool enabled = true;
  bool separator = false;
  std::vector<MenuItem> children;  // non-empty: a submenu
};

// Told the id of the item the user chose, on the main thread.
using MenuHandler = std::function<void(std::string_view id)>;

// The accelerator in the toolkit's notation ("Ctrl+Q" -> "<Control>q"); empty when it is not one
// (an unknown modifier, no key).
std::string toolkit_accelerator(std::string_view accelerator);

// The item with the id among `items` and their submenus; null when none has it.
MenuItem* find_menu_item(std::vector<MenuItem>& items, std::string_view id);

}  // namespace ovx::host
