// The GTK host's desktop: GTK message and file-chooser dialogs, the GTK clipboard, notifications
// through org.freedesktop.Notifications on the session bus, xdg-open, and tray icons.
//
// A tray icon is a StatusNotifierItem (with its menu as com.canonical.dbusmenu) while a
// StatusNotifierWatcher owns its name on the session bus; otherwise it is a GtkStatusIcon, which
// docks in an XEmbed system tray. It changes sides when the watcher appears or goes away.
//
// Threads: main thread only, like GTK.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/host/desktop.hpp"
#include "platform/host/gtk/menu_widgets.hpp"

namespace ovx::host::gtk {

class GtkTray;

class GtkDesktop final : public Desktop {
 public:
  // `parent_of` finds the toplevel of a window label (null when there is none); `application`
  // names the sender of notifications and the title of tray icons.
  GtkDesktop(std::function<GtkWindow*(std::string_view label)> parent_of, std::string application);
  ~GtkDesktop() override;

  void message_dialog(MessageDialogRequest request, DialogAnswer answer) override;
  void file_dialog(FileDialogRequest request, FileAnswer answer) override;
  void read_clipboard_text(std::function<void(std::optional<std::string>)> answer) override;
  void write_clipboard_text(std::string text) override;
  std::expected<void, std::string> notify(Notification notification) override;
  std::expected<void, std::string> open(std::string_view target) override;
  std::expected<std::shared_ptr<Tray>, std::string> create_tray(TrayOptions options) override;
  std::shared_ptr<Tray> tray(std::string_view id) const override;
  std::shared_ptr<GtkTray> gtk_tray(std::string_view id) const;

 private:
  // The session bus, connected on first use; null when there is none.
  GDBusConnection* bus();

  std::function<GtkWindow*(std::string_view)> m_parent_of;
  std::string m_application;
  GDBusConnection* m_bus = nullptr;
  std::map<std::string, std::shared_ptr<GtkTray>, std::less<>> m_trays;
};

class GtkTray final : public Tray, public std::enable_shared_from_this<GtkTray> {
 public:
  // Built by the desktop only. `bus` may be null (no session bus: XEmbed).
  GtkTray(TrayOptions options, GDBusConnection* bus, std::string title);
  ~GtkTray() override;

  const std::string& id() const override { return m_options.id; }
  TrayBackend backend() const override { return m_backend; }
  std::expected<void, Error> set_icon(Image icon) override;
  std::expected<void, Error> set_tooltip(std::string_view tooltip) override;
  std::expected<void, Error> set_menu(std::vector<MenuItem> menu) override;
  std::expected<void, Error> set_menu_item_enabled(std::string_view id, bool enabled) override;

  // The bus name the item registered with the watcher; empty for XEmbed. For tests.
  const std::string& bus_name() const { return m_bus_name; }
  // The fall-back's icon; null for a StatusNotifierItem. For tests.
  GObject* status_icon() const { return m_status_icon; }

 private:
  friend class GtkDesktop;
  void start();
  bool start_status_notifier();
  bool register_with_watcher();
  void start_xembed();
  void stop_xembed();
  static void watcher_appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void watcher_vanished_cb(GDBusConnection*, const gchar*, gpointer self);
  void rebuild_xembed_menu();
  // The dbusmenu side: ids 1.. in depth-first order, 0 is the root.
  GVariant* layout_of(int id, int depth) const;
  GVariant* properties_of(int id) const;
  const MenuItem* item_by_number(int number) const;
  void number_items();
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters);

  static void item_method_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* item_property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError**, gpointer self);
  static void menu_method_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* menu_property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError**, gpointer self);

  TrayOptions m_options;
  GDBusConnection* m_bus;
  std::string m_title;
  TrayBackend m_backend = TrayBackend::xembed;
  std::string m_bus_name;
  guint m_watch = 0;
  guint m_item_object = 0, m_menu_object = 0;
  unsigned m_revision = 1;
  std::vector<const MenuItem*> m_numbered;  // m_numbered[n - 1] is item n
  GObject* m_status_icon = nullptr;
  GtkWidget* m_menu = nullptr;
  MenuWidgets m_menu_widgets;
};

}  // namespace ovx::host::gtk
