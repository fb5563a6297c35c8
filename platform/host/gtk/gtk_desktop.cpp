#include "platform/host/gtk/gtk_desktop.hpp"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"

namespace ovx::host::gtk {
namespace {

constexpr const char* log_target = "ovx::host";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";

constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

constexpr const char* menu_xml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info(const char* xml) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  if (!node) ovx::base::fatal(std::string("bad interface description: ") + error->message);
  GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
  g_dbus_node_info_unref(node);
  return info;
}

GdkPixbuf* pixbuf_of(const Image& icon) {
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != size_t(icon.width) * size_t(icon.height) * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// An answer told exactly once: by the response, or with "no answer" when the dialog is destroyed
// without one (its parent window closed, say), so no caller waits forever.
template <class Answer, class Value>
struct Pending {
  Answer answer;
  Value unanswered;
  bool answered = false;

  void tell(Value value) {
    if (std::exchange(answered, true)) return;
    answer(std::move(value));
  }
  static void release(gpointer data, GClosure*) {
    auto* pending = static_cast<Pending*>(data);
    pending->tell(pending->unanswered);
    delete pending;
  }
};

using PendingMessage = Pending<DialogAnswer, bool>;
using PendingFiles = Pending<FileAnswer, std::vector<std::filesystem::path>>;

void message_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<PendingMessage*>(data)->tell(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void file_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  std::vector<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* name = names; name; name = name->next) chosen.emplace_back(static_cast<char*>(name->data));
    g_slist_free_full(names, g_free);
  }
  static_cast<PendingFiles*>(data)->tell(std::move(chosen));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

struct ClipboardRead {
  std::function<void(std::optional<std::string>)> answer;
};

void clipboard_text_cb(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  read->answer(text ? std::optional<std::string>(text) : std::nullopt);
}

void notify_done_cb(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    OVX_LOG_WARN(log_target, "the notification service did not take the notification: {}", error->message);
    g_error_free(error);
  }
}

void register_done_cb(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    OVX_LOG_WARN(log_target, "the status-notifier watcher refused the tray icon: {}", error->message);
    g_error_free(error);
  }
}

}  // namespace

GtkDesktop::GtkDesktop(std::function<GtkWindow*(std::string_view)> parent_of, std::string application)
    : m_parent_of(std::move(parent_of)), m_application(std::move(application)) {}

GtkDesktop::~GtkDesktop() {
  m_trays.clear();
  if (m_bus) g_object_unref(m_bus);
}

GDBusConnection* GtkDesktop::bus() {
  if (!m_bus) {
    GError* error = nullptr;
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!m_bus) {
      OVX_LOG_WARN(log_target, "no session bus: {}", error->message);
      g_error_free(error);
    }
  }
  return m_bus;
}

void GtkDesktop::message_dialog(MessageDialogRequest request, DialogAnswer answer) {
  GtkWindow* parent = request.parent.empty() ? nullptr : m_parent_of(request.parent);
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (request.kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
  if (request.kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
  if (request.kind == MessageKind::question) type = GTK_MESSAGE_QUESTION;
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", request.text.c_str());
  if (!request.message.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  auto label = [](const std::string& given, const char* standard) { return given.empty() ? standard : given.c_str(); };
  switch (request.buttons) {
    case MessageButtons::ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.ok_label, "_OK"), GTK_RESPONSE_OK);
      break;
    case MessageButtons::ok_cancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.cancel_label, "_Cancel"), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.ok_label, "_OK"), GTK_RESPONSE_OK);
      break;
    case MessageButtons::yes_no:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.cancel_label, "_No"), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.ok_label, "_Yes"), GTK_RESPONSE_YES);
      break;
  }
  g_signal_connect_data(dialog, "response", G_CALLBACK(message_response_cb), new PendingMessage{std::move(answer), false},
                        PendingMessage::release, GConnectFlags{});
  gtk_widget_show_all(dialog);
}

void GtkDesktop::file_dialog(FileDialogRequest request, FileAnswer answer) {
  GtkWindow* parent = request.parent.empty() ? nullptr : m_parent_of(request.parent);
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (request.save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
  } else if (request.directory) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  }
  // A chooser always says what it is for: without a title of the caller's, the toolkit's own
  // wording, in its translation.
  std::string title = request.title;
  if (title.empty()) {
    title = g_dgettext("gtk30", request.save                       ? "Save File"
                                : action == GTK_FILE_CHOOSER_ACTION_OPEN ? "Select a File"
                                                                         : "Select a Folder");
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  request.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, request.save);
  if (!request.default_path.empty()) {
    std::error_code error;
    if (std::filesystem::is_directory(request.default_path, error)) {
      gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
    } else {
      if (request.default_path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, request.default_path.parent_path().c_str());
      }
      if (request.save) gtk_file_chooser_set_current_name(chooser, request.default_path.filename().c_str());
    }
  }
  for (const FileFilter& filter : request.filters) {
    GtkFileFilter* added = gtk_file_filter_new();
    gtk_file_filter_set_name(added, filter.name.c_str());
    for (const std::string& extension : filter.extensions) gtk_file_filter_add_pattern(added, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, added);
  }
  g_signal_connect_data(dialog, "response", G_CALLBACK(file_response_cb), new PendingFiles{std::move(answer), {}},
                        PendingFiles::release, GConnectFlags{});
  gtk_widget_show_all(dialog);
}

void GtkDesktop::read_clipboard_text(std::function<void(std::optional<std::string>)> answer) {
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), clipboard_text_cb,
                             new ClipboardRead{std::move(answer)});
}

void GtkDesktop::write_clipboard_text(std::string text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Keeps the text available after the process ends, where a clipboard manager runs.
  gtk_clipboard_store(clipboard);
}

std::expected<void, std::string> GtkDesktop::notify(Notification notification) {
  GDBusConnection* connection = bus();
  if (!connection) return std::unexpected("no session bus for the notification");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", m_application.c_str(), 0u, "", notification.title.c_str(),
                                       notification.body.c_str(), nullptr, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, notify_done_cb, nullptr);
  return {};
}

std::expected<void, std::string> GtkDesktop::open(std::string_view target) { return open_with_xdg_open(target); }

std::expected<std::shared_ptr<Tray>, std::string> GtkDesktop::create_tray(TrayOptions options) {
  if (m_trays.contains(options.id)) return std::unexpected("a tray icon with the id " + options.id + " exists");
  const std::string id = options.id;
  auto tray = std::make_shared<GtkTray>(std::move(options), bus(), m_application);
  tray->start();
  m_trays.emplace(id, tray);
  return tray;
}

std::shared_ptr<Tray> GtkDesktop::tray(std::string_view id) const { return gtk_tray(id); }

std::shared_ptr<GtkTray> GtkDesktop::gtk_tray(std::string_view id) const {
  auto found = m_trays.find(id);
  return found == m_trays.end() ? nullptr : found->second;
}

// --- Tray icons.

GtkTray::GtkTray(TrayOptions options, GDBusConnection* bus, std::string title)
    : m_options(std::move(options)), m_bus(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr), m_title(std::move(title)) {}

GtkTray::~GtkTray() {
  if (m_watch) g_bus_unwatch_name(m_watch);
  if (m_item_object) g_dbus_connection_unregister_object(m_bus, m_item_object);
  if (m_menu_object) g_dbus_connection_unregister_object(m_bus, m_menu_object);
  if (!m_bus_name.empty()) {
    GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", m_bus_name.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  stop_xembed();
  if (m_bus) g_object_unref(m_bus);
}

void GtkTray::start() {
  number_items();
  if (!start_status_notifier()) start_xembed();
  // A panel may start after the application, or go away: the icon follows the watcher.
  if (m_bus) {
    m_watch = g_bus_watch_name_on_connection(m_bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared_cb,
                                             watcher_vanished_cb, this, nullptr);
  }
}

void GtkTray::watcher_appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  if (tray->m_backend == TrayBackend::status_notifier) return;
  tray->stop_xembed();
  if (!tray->start_status_notifier()) tray->start_xembed();
}

void GtkTray::watcher_vanished_cb(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  if (tray->m_backend == TrayBackend::xembed) return;
  // The bus objects stay: a watcher that comes back is told the same name again.
  tray->start_xembed();
}

bool GtkTray::start_status_notifier() {
  if (!m_bus) return false;
  if (!m_bus_name.empty()) return register_with_watcher();
  // The daemon answers these two, never a peer in this process, so waiting for them is safe.
  GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", watcher_name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean has_watcher = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &has_watcher);
    g_variant_unref(owned);
  }
  if (!has_watcher) return false;
  static std::atomic<unsigned> serial{0};
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  GVariant* requested = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (requested) {
    g_variant_get(requested, "(u)", &result);
    g_variant_unref(requested);
  }
  if (result != 1 /* primary owner */) return false;
  m_bus_name = name;

  static GDBusInterfaceInfo* item_info = interface_info(item_xml);
  static GDBusInterfaceInfo* menu_info = interface_info(menu_xml);
  static const GDBusInterfaceVTable item_vtable{item_method_cb, item_property_cb, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{menu_method_cb, menu_property_cb, nullptr, {}};
  m_item_object = g_dbus_connection_register_object(m_bus, item_path, item_info, &item_vtable, this, nullptr, nullptr);
  m_menu_object = g_dbus_connection_register_object(m_bus, menu_path, menu_info, &menu_vtable, this, nullptr, nullptr);
  if (!m_item_object || !m_menu_object) return false;
  return register_with_watcher();
}

bool GtkTray::register_with_watcher() {
  m_backend = TrayBackend::status_notifier;
  g_dbus_connection_call(m_bus, watcher_name, "/StatusNotifierWatcher", watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         register_done_cb, nullptr);
  return true;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

void status_activate_cb(GtkStatusIcon*, gpointer data) {
  auto* tray = static_cast<TrayOptions*>(data);
  if (tray->event_handler) tray->event_handler({TrayEvent::Kind::click, TrayEvent::Button::left});
}

gboolean status_press_cb(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* tray = static_cast<TrayOptions*>(data);
  if (event->type == GDK_2BUTTON_PRESS && tray->event_handler) {
    TrayEvent::Button button = TrayEvent::Button::left;
    if (event->button == 2) button = TrayEvent::Button::middle;
    if (event->button == 3) button = TrayEvent::Button::right;
    tray->event_handler({TrayEvent::Kind::double_click, button});
  }
  return FALSE;
}

void status_popup_cb(GtkStatusIcon*, guint, guint, gpointer menu) {
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

}  // namespace

void GtkTray::start_xembed() {
  m_backend = TrayBackend::xembed;
  GdkPixbuf* pixbuf = pixbuf_of(m_options.icon);
  GtkStatusIcon* icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
  if (pixbuf) g_object_unref(pixbuf);
  gtk_status_icon_set_title(icon, m_title.c_str());
  gtk_status_icon_set_tooltip_text(icon, m_options.tooltip.c_str());
  gtk_status_icon_set_visible(icon, TRUE);
  m_status_icon = G_OBJECT(icon);
  rebuild_xembed_menu();
  g_signal_connect(icon, "activate", G_CALLBACK(status_activate_cb), &m_options);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(status_press_cb), &m_options);
}

void GtkTray::stop_xembed() {
  if (m_status_icon) {
    gtk_status_icon_set_visible(GTK_STATUS_ICON(m_status_icon), FALSE);
    g_signal_handlers_disconnect_by_data(m_status_icon, &m_options);
    if (m_menu) g_signal_handlers_disconnect_by_data(m_status_icon, m_menu);
    g_object_unref(m_status_icon);
    m_status_icon = nullptr;
  }
  if (m_menu) gtk_widget_destroy(m_menu);
  m_menu = nullptr;
  m_menu_widgets = {};
}

void GtkTray::rebuild_xembed_menu() {
  if (m_menu) {
    g_signal_handlers_disconnect_by_data(m_status_icon, m_menu);
    gtk_widget_destroy(m_menu);
  }
  m_menu_widgets = {};
  m_menu_widgets.handler = std::make_shared<MenuHandler>(m_options.menu_handler);
  m_menu = gtk_menu_new();
  for (const MenuItem& item : m_options.menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), build_menu_item(item, m_menu_widgets));
  }
  gtk_widget_show_all(m_menu);
  g_signal_connect(m_status_icon, "popup-menu", G_CALLBACK(status_popup_cb), m_menu);
}

std::expected<void, Error> GtkTray::set_icon(Image icon) {
  m_options.icon = std::move(icon);
  if (m_backend == TrayBackend::status_notifier) {
    emit(item_path, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
  } else if (GdkPixbuf* pixbuf = pixbuf_of(m_options.icon)) {
    gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(m_status_icon), pixbuf);
    g_object_unref(pixbuf);
  }
  return {};
}

std::expected<void, Error> GtkTray::set_tooltip(std::string_view tooltip) {
  m_options.tooltip = tooltip;
  if (m_backend == TrayBackend::status_notifier) {
    emit(item_path, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
  } else {
    gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(m_status_icon), m_options.tooltip.c_str());
  }
  return {};
}

G_GNUC_END_IGNORE_DEPRECATIONS

std::expected<void, Error> GtkTray::set_menu(std::vector<MenuItem> menu) {
  m_options.menu = std::move(menu);
  number_items();
  if (m_backend == TrayBackend::status_notifier) {
    emit(menu_path, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", ++m_revision, 0));
  } else {
    rebuild_xembed_menu();
  }
  return {};
}

std::expected<void, Error> GtkTray::set_menu_item_enabled(std::string_view id, bool enabled) {
  MenuItem* item = find_menu_item(m_options.menu, id);
  if (!item) return std::unexpected(Error::menu_item_not_found);
  item->enabled = enabled;
  if (m_backend == TrayBackend::status_notifier) {
    int number = 0;
    for (size_t i = 0; i < m_numbered.size(); ++i) {
      if (m_numbered[i] == item) number = static_cast<int>(i + 1);
    }
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add_value(&updated, g_variant_new("(i@a{sv})", number, properties_of(number)));
    emit(menu_path, "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
         g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr));
  } else if (auto found = m_menu_widgets.items.find(id); found != m_menu_widgets.items.end()) {
    gtk_widget_set_sensitive(found->second, enabled);
  }
  return {};
}

void GtkTray::emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(m_bus, nullptr, path, interface, signal, parameters, nullptr);
}

void GtkTray::number_items() {
  m_numbered.clear();
  auto visit = [&](auto& self, const std::vector<MenuItem>& items) -> void {
    for (const MenuItem& item : items) {
      m_numbered.push_back(&item);
      self(self, item.children);
    }
  };
  visit(visit, m_options.menu);
}

const MenuItem* GtkTray::item_by_number(int number) const {
  if (number < 1 || static_cast<size_t>(number) > m_numbered.size()) return nullptr;
  return m_numbered[number - 1];
}

GVariant* GtkTray::properties_of(int number) const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  const MenuItem* item = item_by_number(number);
  if (number == 0 || (item && !item->children.empty())) {
    g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
  }
  if (item && item->separator) {
    g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
  } else if (item) {
    g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(item->text.c_str()));
    g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(item->enabled));
    g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&properties);
}

GVariant* GtkTray::layout_of(int number, int depth) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0) {
    const std::vector<MenuItem>* items = &m_options.menu;
    if (number != 0) items = &item_by_number(number)->children;
    for (const MenuItem& child : *items) {
      int child_number = 0;
      for (size_t i = 0; i < m_numbered.size(); ++i) {
        if (m_numbered[i] == &child) child_number = static_cast<int>(i + 1);
      }
      g_variant_builder_add(&children, "v", layout_of(child_number, depth < 0 ? depth : depth - 1));
    }
  }
  return g_variant_new("(i@a{sv}av)", number, properties_of(number), &children);
}

void GtkTray::item_method_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string_view name(method);
  if ((name == "Activate" || name == "SecondaryActivate") && tray->m_options.event_handler) {
    tray->m_options.event_handler(
        {TrayEvent::Kind::click, name == "Activate" ? TrayEvent::Button::left : TrayEvent::Button::middle});
  }
}

GVariant* GtkTray::item_property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(tray->m_options.id.c_str());
  if (name == "Title") return g_variant_new_string(tray->m_title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string("");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  // ARGB32 in network byte order, as the protocol wants it.
  const Image& icon = tray->m_options.icon;
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (icon.rgba.size() == size_t(icon.width) * size_t(icon.height) * 4 && !icon.rgba.empty()) {
    std::vector<std::uint8_t> argb(icon.rgba.size());
    for (size_t i = 0; i < icon.rgba.size(); i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", icon.width, icon.height, bytes);
  }
  if (name == "IconPixmap") return g_variant_builder_end(&pixmaps);
  if (name == "ToolTip") {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_clear(&pixmaps);
    return g_variant_new("(sa(iiay)ss)", "", &none, tray->m_options.tooltip.c_str(), "");
  }
  g_variant_builder_clear(&pixmaps);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void GtkTray::menu_method_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  const std::string_view name(method);
  if (name == "GetLayout") {
    gint32 parent = 0, depth = -1;
    g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
    if (parent != 0 && !tray->item_by_number(parent)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
      return;
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", tray->m_revision, tray->layout_of(parent, depth)));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder answer;
    g_variant_builder_init(&answer, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      if (id == 0 || tray->item_by_number(id)) {
        g_variant_builder_add_value(&answer, g_variant_new("(i@a{sv})", id, tray->properties_of(id)));
      }
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &answer));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    GVariant* properties = tray->properties_of(id);
    GVariant* value = g_variant_lookup_value(properties, property, nullptr);
    g_variant_unref(g_variant_ref_sink(properties));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", property);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event" || name == "EventGroup") {
    std::vector<std::pair<gint32, std::string>> events;
    if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      events.emplace_back(id, event);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* group = nullptr;
      g_variant_get(parameters, "(a(isvu))", &group);
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* data = nullptr;
      while (g_variant_iter_next(group, "(i&svu)", &id, &event, &data, nullptr)) {
        events.emplace_back(id, event);
        g_variant_unref(data);
      }
      g_variant_iter_free(group);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
    // A copy of each id first: the handler may rebuild the menu.
    std::vector<std::string> chosen;
    for (const auto& [id, event] : events) {
      const MenuItem* item = tray->item_by_number(id);
      if (event == "clicked" && item && item->enabled && !item->separator && item->children.empty()) {
        chosen.push_back(item->id);
      }
    }
    MenuHandler handler = tray->m_options.menu_handler;
    for (const std::string& id : chosen) {
      if (handler) handler(id);
    }
  } else if (name == "AboutToShow") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
  }
}

GVariant* GtkTray::menu_property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer) {
  const std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace ovx::host::gtk
