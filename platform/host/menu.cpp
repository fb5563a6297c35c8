/*
 * Translates accelerators into the toolkit's notation and finds menu items by id, keeping no state
 * between calls.
 */
#include "platform/host/menu.hpp"

#include <cctype>

namespace ovx::host {

std::string toolkit_accelerator(std::string_view accelerator) {
  std::string modifiers;
  while (true) {
    // Searching from 1 keeps a leading plus as the key: once "Ctrl+" is cut from "Ctrl++", the
    // remaining "+" has no later plus and the loop ends.
    const size_t plus = accelerator.find('+', 1);  // "Ctrl++" names the plus key
    if (plus == std::string_view::npos) break;
    const std::string_view modifier = accelerator.substr(0, plus);
    if (modifier == "Ctrl" || modifier == "Control" || modifier == "CmdOrCtrl" || modifier == "CommandOrControl") {
      modifiers += "<Control>";
    } else if (modifier == "Shift") {
      modifiers += "<Shift>";
    } else if (modifier == "Alt") {
      modifiers += "<Alt>";
    } else if (modifier == "Super") {
      modifiers += "<Super>";
    } else {
      return {};
    }
    accelerator.remove_prefix(plus + 1);
  }
  if (accelerator.empty()) return {};
  std::string key(accelerator);
  if (key.size() == 1) {
    if (key == "+") key = "plus";
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  } else if (key == "Comma" || key == "Equal" || key == "Minus" || key == "Plus" || key == "Period") {
    // Punctuation keys by name; the toolkit's key names are lower case.
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  }
  // Other names pass unchanged, so "Alt+F4" gives "<Alt>F4".
  return modifiers + key;
}

// The pointer reaches into the caller's vectors and is good only until they are resized or
// destroyed.
MenuItem* find_menu_item(std::vector<MenuItem>& items, std::string_view id) {
  for (MenuItem& item : items) {
    // Separators carry empty ids, so an empty search must match nothing; among duplicate ids the
    // first in depth-first order wins.
    if (!item.id.empty() && item.id == id) return &item;
    if (MenuItem* found = find_menu_item(item.children, id)) return found;
  }
  return nullptr;
}

}  // namespace ovx::host
