// Host menu items from shown texts, shared by the menu bar and the tray menu.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/menu.hpp"

namespace zarn::ui::detail {

// The host reads "_" as the mnemonic mark; a translated text shows its underscores as they are.
inline std::string menu_text(std::string text) {
  for (size_t at = text.find('_'); at != std::string::npos; at = text.find('_', at + 2)) text.insert(at, 1, '_');
  return text;
}

inline ovx::host::MenuItem menu_item(std::string_view id, std::string text, std::string_view accelerator = {},
                                     bool enabled = true) {
  ovx::host::MenuItem item;
  item.id = std::string(id);
  item.text = menu_text(std::move(text));
  item.accelerator = std::string(accelerator);
  item.enabled = enabled;
  return item;
}

inline ovx::host::MenuItem separator_item() {
  ovx::host::MenuItem item;
  item.separator = true;
  return item;
}

}  // namespace zarn::ui::detail
