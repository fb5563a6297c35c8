// GTK menus built from the host's menu data, shared by window menu bars and the tray's menu.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>

#include "platform/host/menu.hpp"

namespace ovx::host::gtk {

// What the built widgets of one menu share. Main thread only.
struct MenuWidgets {
  // Told the chosen id; a rebuilt menu gets a new one, so a stale activation reaches nobody.
  std::shared_ptr<MenuHandler> handler;
  // Null: accelerators are not installed (a tray menu).
  GtkAccelGroup* accelerators = nullptr;
  // Items by id, for enabling and disabling.
  std::map<std::string, GtkWidget*, std::less<>> items;
};

// A menu item, separator or submenu with its children; activating an item tells the handler.
GtkWidget* build_menu_item(const MenuItem& item, MenuWidgets& widgets);

}  // namespace ovx::host::gtk
