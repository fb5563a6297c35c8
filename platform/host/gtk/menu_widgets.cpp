/*
 * Turns a tree of menu data into GTK widgets, recursing through submenus and recording the widgets
 * that have an id in the shared `MenuWidgets`. Choosing a leaf item passes its id to the handler
 * that was current when the item was built.
 */
#include "platform/host/gtk/menu_widgets.hpp"

namespace ovx::host::gtk {
namespace {

struct MenuActivation {
  std::shared_ptr<MenuHandler> handler;
  std::string id;
};

void menu_item_activate_cb(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<MenuActivation*>(data);
  // A copy: the handler may replace the menu, and with it this activation.
  std::shared_ptr<MenuHandler> handler = activation->handler;
  const std::string id = activation->id;
  if (handler && *handler) (*handler)(id);
}

}  // namespace

GtkWidget* build_menu_item(const MenuItem& item, MenuWidgets& widgets) {
  if (item.separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(item.text.c_str());
  if (!item.children.empty()) {
    GtkWidget* submenu = gtk_menu_new();
    if (widgets.accelerators) gtk_menu_set_accel_group(GTK_MENU(submenu), widgets.accelerators);
    for (const MenuItem& child : item.children) {
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), build_menu_item(child, widgets));
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
  } else {
    // Only leaf items get a shortcut. Text that GTK cannot parse leaves `key` at 0, and the item
    // is then built without one.
    if (const std::string accelerator = toolkit_accelerator(item.accelerator);
        widgets.accelerators && !accelerator.empty()) {
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
      if (key != 0) {
        gtk_widget_add_accelerator(widget, "activate", widgets.accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
      }
    }
    // The signal connection owns the activation: its destroy notifier deletes it when the handler
    // is disconnected or the widget goes away.
    g_signal_connect_data(widget, "activate", G_CALLBACK(menu_item_activate_cb),
                          new MenuActivation{widgets.handler, item.id},
                          [](gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); }, GConnectFlags{});
  }
  gtk_widget_set_sensitive(widget, item.enabled);
  // Separators returned earlier and are never recorded. The pointer is borrowed, and with
  // duplicate ids the item finished last wins, a parent after its children.
  if (!item.id.empty()) widgets.items[item.id] = widget;
  return widget;
}

}  // namespace ovx::host::gtk
