// The GTK host's desktop under a private X server and session bus: a message dialog answered
// through the test hook, the clipboard, notifications to a small notification server, and the
// tray as a StatusNotifierItem seen by a small watcher, or as the XEmbed fall-back without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/host/desktop_plugins.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/test_control.hpp"

// Last: the X11 headers define macros (None, Bool) that clash with the test framework.
#include <X11/Xlib.h>

namespace ovx::host::gtk {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

// A connection of its own to the session bus: a peer as separate from the host as another
// program, though it runs on the same main loop (so calls to the host are asynchronous).
class BusPeer {
 public:
  // Connects by address because g_bus_get_sync would hand out the one connection the whole process
  // shares. The message-bus flag makes GLib do the Hello exchange, which gives this peer its own
  // unique name. Errors are not reported here; a failed connection leaves m_connection null.
  BusPeer() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    m_connection = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  // The connection is closed here and not just unreferenced, so the bus drops the peer's names at
  // this point. TheTrayFollowsTheWatcherWhenItComesAndGoes relies on that: the end of a scope is
  // how its watcher disappears.
  ~BusPeer() {
    for (guint id : m_objects) g_dbus_connection_unregister_object(m_connection, id);
    if (m_connection) {
      g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
      g_object_unref(m_connection);
    }
  }
  GDBusConnection* connection() const { return m_connection; }

  // Asks the bus for a well-known name and answers whether this connection got it: only reply code
  // 1 counts. A failed call leaves `result` at 0 and so answers false too. The wait inside call()
  // runs the main loop, so other sources may fire before this returns.
  bool own(const char* name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", name, 4u));
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    return result == 1;
  }

  // Serves one interface; `method` answers each call.
  using Method = std::function<GVariant*(std::string_view method, GVariant* parameters, const char* sender)>;
  // Call it before anything can reach the object, as an unregistered path answers with an error.
  // The ASSERT ends only this function, not the test that called it.
  void serve(const char* path, const char* xml, Method method) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    ASSERT_TRUE(node);
    m_methods.push_back(std::make_unique<Method>(std::move(method)));
    // One static table serves every object: the lambda captures nothing and finds its Method
    // through the user data. A handler that returns null sends an empty reply, which fits methods
    // without out arguments; any other result must be a tuple of the declared out types.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          g_dbus_method_invocation_return_value(invocation, (*static_cast<Method*>(data))(name, parameters, sender));
        },
        nullptr, nullptr, {}};
    m_objects.push_back(g_dbus_connection_register_object(m_connection, path, node->interfaces[0], &vtable,
                                                          m_methods.back().get(), nullptr, nullptr));
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go now.
    g_dbus_node_info_unref(node);
  }

  // Calls and waits while the main loop runs, so that a peer in this process can answer.
  GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
                 GVariant* parameters) {
    // Lives on this stack frame while the callback holds its address, so the frame must outlast
    // the call.
    struct Result {
      bool done = false;
      GVariant* value = nullptr;
    } result;
    // The call gives up after 5000 ms and the pump below waits up to 10 s, so on a silent peer the
    // callback has normally run, with a null value, before `result` goes out of scope.
    g_dbus_connection_call(
        m_connection, destination, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<Result*>(data);
          out->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), async, nullptr);
          out->done = true;
        },
        &result);
    pump_until([&] { return result.done; }, 10s);
    // Null when the call failed or timed out; otherwise the caller owns the reference. The reply
    // is always a tuple, even for a single value, hence formats such as "(u)" and "(v)" at the
    // callers.
    return result.value;
  }

 private:
  GDBusConnection* m_connection = nullptr;
  // Boxed because GDBus keeps the raw address of each Method as user data: growth of the vector
  // moves the pointers, not the functions they point to.
  std::vector<std::unique_ptr<Method>> m_methods;
  std::vector<guint> m_objects;
};

// Gives each test a fresh host with one embedded page and the dialog commands. Tests that need a
// page call open_main() themselves; the clipboard, notification and tray tests work without a
// window.
class DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prepare_engine_environment(); }

  void SetUp() override {
    AppConfig config;
    config.identifier = "com.example.desktop-test";
    config.product_name = "desktop-test";
    config.assets = [](std::string_view path) -> std::optional<Asset> {
      if (path != "/index.html") return std::nullopt;
      constexpr std::string_view page = "<!doctype html><body style='background:#204060'></body>";
      return Asset{Bytes(page.begin(), page.end()), {}};
    };
    // The host needs its command handler at creation, and the dialog plugin needs the host. An
    // empty handler behind a shared pointer breaks the circle: the lambda calls through the
    // pointer and so sees what is assigned once the host exists. No command may arrive before that
    // assignment.
    auto plugins = std::make_shared<CommandHandler>();
    config.command_handler = [plugins](Invocation& call, Responder& responder) { return (*plugins)(call, responder); };
    auto host = GtkHost::create(std::move(config));
    ASSERT_TRUE(host) << display_text(host.error());
    m_host = *host;
    *plugins = with_dialog_plugin(m_host, nullptr);
  }

  // Window "main" with its page, once the page can call the host.
  std::shared_ptr<GtkWebWindow> open_main() {
    WindowOptions options;
    options.label = "main";
    options.width = 480;
    options.height = 320;
    auto main = std::static_pointer_cast<GtkWebWindow>(*m_host->create_window(options));
    EXPECT_TRUE(testing::wait_for(*main, "window.__OVX_INTERNALS__ !== undefined"));
    return main;
  }

  std::shared_ptr<GtkHost> m_host;
};

// Takes both ways to a dialog: first from the page through the plugin command, then straight from
// the desktop interface. Both must name the window "main" as parent, given explicitly in the
// second case.
TEST_F(DesktopTest, AMessageDialogIsAnsweredThroughTheTestHook) {
  auto main = open_main();
  // From the page, through the dialog plugin, answered by the hook.
  ASSERT_TRUE(testing::run_script(*main, R"(
    window.__OVX_INTERNALS__.invoke('plugin:dialog|message', {message: 'Saved', title: 'Report', kind: 'info'})
      .then((answer) => { window.answer = answer; }, (error) => { window.answer = 'failed: ' + error; });)"));
  // The script above returns nothing and leaves its promise to fill window.answer, so run_script
  // finishes while the dialog is still open. Had it returned the promise, it would wait for an
  // answer that only this line gives.
  auto from_page = testing::answer_message_dialog("_OK");
  ASSERT_TRUE(from_page) << from_page.error();
  EXPECT_EQ(from_page->text, "Saved");
  EXPECT_EQ(from_page->title, "Report");
  EXPECT_EQ(from_page->parent, main->gtk_window());
  ASSERT_TRUE(testing::wait_for(*main, "window.answer === true"));

  // A list and not a flag, so that a callback run twice for one dialog shows up as an extra entry.
  std::vector<bool> answers;
  MessageDialogRequest request;
  request.title = "Keldrane Zadud monitor";
  request.text = "Quit?";
  request.message = "Are you sure?";
  request.kind = MessageKind::question;
  request.buttons = MessageButtons::yes_no;
  request.ok_label = "Yes";
  request.cancel_label = "No";
  request.parent = "main";
  m_host->desktop().message_dialog(request, [&](bool confirmed) { answers.push_back(confirmed); });
  auto seen = testing::answer_message_dialog("Yes");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->title, "Keldrane Zadud monitor");
  EXPECT_EQ(seen->text, "Quit?");
  EXPECT_EQ(seen->secondary_text, "Are you sure?");
  EXPECT_EQ(seen->parent, main->gtk_window());
  // The cancel label comes first, whatever the order in which the request sets the two.
  EXPECT_EQ(seen->buttons, (std::vector<std::string>{"No", "Yes"}));
  ASSERT_TRUE(pump_until([&] { return !answers.empty(); }, 5s));

  // Declining, and a dialog destroyed with its window, both answer false once.
  m_host->desktop().message_dialog(request, [&](bool confirmed) { answers.push_back(confirmed); });
  ASSERT_TRUE(testing::answer_message_dialog("No"));
  // The third dialog is never clicked. Its parent is "main", so closing that window takes the
  // dialog along, and the callback must still run.
  request.buttons = MessageButtons::ok;
  request.ok_label.clear();
  m_host->desktop().message_dialog(request, [&](bool confirmed) { answers.push_back(confirmed); });
  ASSERT_TRUE(main->close());
  ASSERT_TRUE(pump_until([&] { return answers.size() == 3; }, 5s));
  // One entry a dialog, in order: "Yes" gave true, "No" gave false, the closed window gave false.
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

// The page's CA-bundle browse gives no title; the chooser still says what it is for.
TEST_F(DesktopTest, AFileChooserWithoutATitleOfItsOwnHasTheToolkitsTitle) {
  auto main = open_main();
  ASSERT_TRUE(testing::run_script(*main, R"(
    window.__OVX_INTERNALS__.invoke('plugin:dialog|open',
        {options: {multiple: false, directory: false, filters: [{name: 'PEM', extensions: ['pem', 'crt', 'cer']}]}})
      .then((answer) => { window.answer = answer; }, (error) => { window.answer = 'failed: ' + error; });)"));
  GtkWidget* chooser = nullptr;
  // The chooser opens some time after the command is sent, so the toplevels are searched again on
  // each turn until one is mapped. The list itself is freed each time; the widgets in it belong to
  // GTK.
  ASSERT_TRUE(pump_until(
      [&] {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* each = toplevels; each; each = each->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(each->data) && gtk_widget_get_mapped(GTK_WIDGET(each->data))) chooser = GTK_WIDGET(each->data);
        }
        g_list_free(toplevels);
        return chooser != nullptr;
      },
      10s));
  const char* title = gtk_window_get_title(GTK_WINDOW(chooser));
  // Looks the text up in GTK's own translation domain, so the comparison follows the locale of the
  // run instead of assuming English.
  EXPECT_STREQ(title, g_dgettext("gtk30", "Select a File"));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  // window.answer is undefined until the command answers, so the strict comparison with null tells
  // a cancelled choice from one still pending.
  EXPECT_TRUE(testing::wait_for(*main, "window.answer === null"));
}

TEST_F(DesktopTest, TheClipboardKeepsWrittenText) {
  m_host->desktop().write_clipboard_text("diagnostics report ✓");
  // Two layers: the outer optional says that the callback has run, the inner one whether the
  // clipboard held text. With a single layer an empty clipboard would look like a callback that
  // never came.
  std::optional<std::optional<std::string>> read;
  m_host->desktop().read_clipboard_text([&](std::optional<std::string> text) { read = std::move(text); });
  ASSERT_TRUE(pump_until([&] { return read.has_value(); }, 5s));
  EXPECT_EQ(*read, "diagnostics report ✓");
}

// GDBus checks incoming calls and replies against these argument types, so they must agree with
// the format strings in the handler: eight arguments in, one unsigned number out.
constexpr const char* notifications_xml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)";

TEST_F(DesktopTest, NotificationsReachTheNotificationServer) {
  BusPeer server;
  ASSERT_TRUE(server.own("org.freedesktop.Notifications"));
  std::vector<std::array<std::string, 3>> received;
  server.serve("/org/freedesktop/Notifications", notifications_xml, [&](std::string_view, GVariant* parameters, const char*) {
    const gchar *application = nullptr, *summary = nullptr, *body = nullptr;
    // "&" borrows the strings from `parameters` instead of copying them, and a null pointer skips
    // an argument. The borrowed text lasts only as long as the call, so the next line copies it
    // into std::string.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &application, nullptr, nullptr, &summary, &body, nullptr, nullptr,
                  nullptr);
    received.push_back({application, summary, body});
    return g_variant_new("(u)", 1u);
  });
  ASSERT_TRUE(m_host->desktop().notify({"Credentials expired", "Sign in again"}));
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }, 5s));
  // The application name is the product_name from SetUp; the notification itself carries only the
  // title and the body.
  EXPECT_EQ(received[0], (std::array<std::string, 3>{"desktop-test", "Credentials expired", "Sign in again"}));
}

// The tray of the application: icon, tooltip and menu as the application's tray lays them out.
TrayOptions tray_options(std::vector<std::string>& chosen) {
  // Shared by the tray tests, whose expected values follow from it: four labelled items with a
  // separator at index 3, and "sign_out" disabled at index 2.
  TrayOptions options;
  options.id = "main";
  options.icon.width = options.icon.height = 16;
  // Fills 256 pixels of 4 bytes, 1024 in all, with one opaque colour in R, G, B, A order. The
  // StatusNotifierItem test expects the same bytes with alpha first.
  for (int i = 0; i < 16 * 16; ++i) options.icon.rgba.insert(options.icon.rgba.end(), {0xd0, 0x30, 0x20, 0xff});
  options.tooltip = "Disconnected";
  auto item = [](const char* id, const char* text, bool enabled = true) {
    MenuItem made;
    made.id = id;
    made.text = text;
    made.enabled = enabled;
    return made;
  };
  MenuItem separator;
  separator.separator = true;
  options.menu = {item("hide", "Show/Hide"), item("switch_profile", "Switch Profile"),
                  item("sign_out", "Sign Out of Console Profile", false), separator, item("quit", "Quit")};
  // Holds a reference to the caller's vector, which must therefore outlive every use of the
  // handler.
  options.menu_handler = [&chosen](std::string_view id) { chosen.emplace_back(id); };
  return options;
}

// A minimal XEmbed system tray on a connection of its own: it owns the tray selection of screen
// 0, announces itself, and records the windows that ask to be docked.
class SystemTrayManager {
 public:
  SystemTrayManager() : m_display(XOpenDisplay(nullptr)) {
    if (!m_display) return;
    const ::Window root = DefaultRootWindow(m_display);
    m_window = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
    m_selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
    m_opcode = XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", False);
    // The selection is taken before the announcement below: a client that hears MANAGER looks up
    // the selection's owner and must find this window.
    XSetSelectionOwner(m_display, m_selection, m_window, CurrentTime);
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = XInternAtom(m_display, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(m_selection);
    announce.xclient.data.l[2] = static_cast<long>(m_window);
    // Sent to the root window with the structure mask, which is where clients waiting for a tray
    // listen.
    XSendEvent(m_display, root, False, StructureNotifyMask, &announce);
    // Xlib buffers requests. Without the flush the announcement would stay in this process until
    // the next XPending, and the test creates its tray before that.
    XFlush(m_display);
  }
  ~SystemTrayManager() {
    if (!m_display) return;
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
  }
  // To be checked before dock_requests(), which uses the connection without testing it for null.
  bool ready() const { return m_display != nullptr; }

  // The windows that asked to be docked so far.
  const std::vector<unsigned long>& dock_requests() {
    // XPending keeps this from blocking, as XNextEvent waits when the queue is empty. The list
    // grows from call to call, so it can be polled from pump_until without losing earlier
    // requests.
    while (XPending(m_display) > 0) {
      XEvent event;
      XNextEvent(m_display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == m_opcode &&
          event.xclient.data.l[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */) {
        m_docked.push_back(static_cast<unsigned long>(event.xclient.data.l[2]));
      }
    }
    return m_docked;
  }

 private:
  Display* m_display;
  ::Window m_window = 0;
  Atom m_selection = 0, m_opcode = 0;
  std::vector<unsigned long> m_docked;
};

TEST_F(DesktopTest, WithoutAWatcherTheTrayFallsBackToXEmbed) {
  // Exists before the tray is created, so that the fall-back icon has a system tray to dock into.
  SystemTrayManager manager;
  ASSERT_TRUE(manager.ready());
  std::vector<std::string> chosen;
  auto tray = m_host->desktop().create_tray(tray_options(chosen));
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ((*tray)->backend(), TrayBackend::xembed);
  auto gtk_tray = m_host->gtk_desktop().gtk_tray("main");
  ASSERT_TRUE(gtk_tray && gtk_tray->status_icon());
  EXPECT_TRUE(gtk_tray->bus_name().empty());
  // The icon asks the system tray to dock it.
  ASSERT_TRUE(pump_until([&] { return !manager.dock_requests().empty(); }, 10s));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = GTK_STATUS_ICON(gtk_tray->status_icon());
  // Compares window ids across two X connections: the id is the server's, so it is the same for
  // the manager and for GTK.
  EXPECT_EQ(manager.dock_requests().front(), gtk_status_icon_get_x11_window_id(icon));
  gchar* tooltip = gtk_status_icon_get_tooltip_text(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_STREQ(tooltip, "Disconnected");
  g_free(tooltip);
  // The first tray is still alive under the id "main", so a second one with that id is refused.
  EXPECT_FALSE(m_host->desktop().create_tray(tray_options(chosen)));
}

constexpr const char* watcher_xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
</interface></node>)";

// One dbusmenu layout node: (id, properties, children).
struct MenuNode {
  int id = 0;
  std::map<std::string, GVariant*> properties;
  std::vector<MenuNode> children;
};

MenuNode read_node(GVariant* node) {
  MenuNode read;
  GVariant* properties = nullptr;
  GVariantIter* children = nullptr;
  // "@" fetches the properties as one variant with its own reference, and "av" yields a heap
  // iterator over the children, freed below. Each child arrives boxed in a variant; the "v" format
  // unboxes it before the function calls itself on it.
  g_variant_get(node, "(i@a{sv}av)", &read.id, &properties, &children);
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) read.properties[key] = value;  // kept for the test's life
  GVariant* child = nullptr;
  while (g_variant_iter_next(children, "v", &child)) read.children.push_back(read_node(child));
  g_variant_iter_free(children);
  return read;
}

TEST_F(DesktopTest, WithAWatcherTheTrayIsAStatusNotifierItem) {
  BusPeer watcher;
  // The watcher has its name before the tray exists, so the tray starts as a StatusNotifierItem
  // with no XEmbed phase first.
  ASSERT_TRUE(watcher.own("org.kde.StatusNotifierWatcher"));
  std::string registered, registered_by;
  watcher.serve("/StatusNotifierWatcher", watcher_xml, [&](std::string_view, GVariant* parameters, const char* sender) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    registered = service;
    registered_by = sender;
    return static_cast<GVariant*>(nullptr);
  });
  std::vector<std::string> chosen;
  auto tray = m_host->desktop().create_tray(tray_options(chosen));
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ((*tray)->backend(), TrayBackend::status_notifier);
  ASSERT_TRUE(pump_until([&] { return !registered.empty(); }, 5s));
  const std::string service = registered;

  // The item as a tray host reads it.
  auto property = [&](const char* path, const char* interface, const char* name) {
    // Reads one property over the bus as a tray host would. A missing reply records a failure
    // under the property's name and yields null, without ending the test.
    GVariant* reply = watcher.call(service.c_str(), path, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", interface, name));
    EXPECT_TRUE(reply) << name;
    GVariant* value = nullptr;
    if (reply) g_variant_get(reply, "(v)", &value);
    return value;
  };
  GVariant* id = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Id");
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "main");
  GVariant* tooltip = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
  const gchar* tooltip_title = nullptr;
  // The tooltip structure is icon name, pixmaps, title and text; the application's tooltip is
  // expected as the title.
  g_variant_get(tooltip, "(&sa(iiay)&s&s)", nullptr, nullptr, &tooltip_title, nullptr);
  EXPECT_STREQ(tooltip_title, "Disconnected");
  GVariant* pixmaps = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* pixels = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &pixels);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 16);
  gsize size = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(pixels, &size, 1));
  ASSERT_EQ(size, 16u * 16u * 4u);
  // The icon's R, G, B, A bytes d0 30 20 ff must arrive as A, R, G, B: ff d0 30 20.
  EXPECT_EQ((std::array<int, 4>{argb[0], argb[1], argb[2], argb[3]}), (std::array<int, 4>{0xff, 0xd0, 0x30, 0x20}));
  GVariant* menu_path = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
  // The menu's object path is taken from the item and not assumed, since that is how a tray host
  // finds it.
  const std::string menu = g_variant_get_string(menu_path, nullptr);

  const gchar* all_properties[] = {nullptr};
  // The null-terminated array has no names in it, so "^as" builds an empty list, which asks for
  // the properties without a filter.
  GVariant* layout = watcher.call(service.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, all_properties));
  ASSERT_TRUE(layout);
  GVariant* root_variant = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", nullptr, &root_variant);
  const MenuNode root = read_node(root_variant);
  ASSERT_EQ(root.children.size(), 5u);
  std::vector<std::string> labels;
  for (const MenuNode& node : root.children) {
    auto label = node.properties.find("label");
    // A child without a label gets "|", so the separator keeps its place in the comparison.
    labels.push_back(label != node.properties.end() ? g_variant_get_string(label->second, nullptr) : "|");
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Show/Hide", "Switch Profile", "Sign Out of Console Profile", "|", "Quit"}));
  EXPECT_FALSE(g_variant_get_boolean(root.children[2].properties.at("enabled")));
  EXPECT_STREQ(g_variant_get_string(root.children[3].properties.at("type"), nullptr), "separator");

  // The watcher's side draws the menu as a tray host would; the screenshot is the artifact.
  GtkWidget* drawn = gtk_menu_new();
  for (const MenuNode& node : root.children) {
    auto label = node.properties.find("label");
    GtkWidget* widget = label == node.properties.end()
                            ? gtk_separator_menu_item_new()
                            : gtk_menu_item_new_with_mnemonic(g_variant_get_string(label->second, nullptr));
    // An item that carries no "enabled" property stays sensitive, GTK's default.
    if (auto enabled = node.properties.find("enabled"); enabled != node.properties.end()) {
      gtk_widget_set_sensitive(widget, g_variant_get_boolean(enabled->second));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(drawn), widget);
  }
  gtk_widget_show_all(drawn);
  GdkRectangle at{40, 40, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(drawn), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  // Starts as an error, so that a timeout always has a text to print.
  std::expected<testing::Image, std::string> shot = std::unexpected("not taken");
  ASSERT_TRUE(pump_until(
      [&] {
        shot = gtk_widget_get_mapped(drawn) ? testing::capture(drawn) : std::unexpected("not mapped");
        // Painted: the menu's background and its text, not one flat colour.
        if (!shot || shot->height < 60) return false;
        // Samples the background 3 pixels from the right edge at half height, then scans the left
        // half of a row near the bottom for another colour. In a 200 by 120 shot that is (197, 60)
        // against x 0 to 99 at y 100. A black sample counts as not painted yet. The height test
        // above also keeps that row inside the image.
        const std::uint32_t background = shot->pixel(shot->width - 3, shot->height / 2);
        for (int x = 0; x < shot->width / 2; ++x) {
          if (shot->pixel(x, shot->height - 20) != background && background != 0) return true;
        }
        return false;
      },
      10s))
      << shot.error();
  ASSERT_TRUE(testing::save_png(*shot, std::filesystem::path(OVX_TEST_ARTIFACTS_DIR) / "host_gtk_tray_menu.png"));
  gtk_widget_destroy(drawn);

  // Choosing "Quit" in the host's menu reaches the application's handler; a disabled item does not.
  for (int index : {2, 4}) {
    // Index 2 is the disabled "sign_out", index 4 is "quit". Both calls must get a reply, but only
    // the second may reach the handler.
    GVariant* done = watcher.call(service.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", root.children[index].id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(done);
    g_variant_unref(done);
  }
  // Checked without pumping again, so the handler must have run by the time the last event was
  // answered.
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  // Changes the item through the application's interface and reads it back over the bus, under the
  // id the layout gave it.
  ASSERT_TRUE((*tray)->set_menu_item_enabled("sign_out", true));
  GVariant* enabled = watcher.call(service.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetProperty",
                                   g_variant_new("(is)", root.children[2].id, "enabled"));
  ASSERT_TRUE(enabled);
  GVariant* value = nullptr;
  g_variant_get(enabled, "(v)", &value);
  EXPECT_TRUE(g_variant_get_boolean(value));
}

// Keeps one tray throughout and changes only the watcher, so the switch of backend must happen
// behind the same tray object.
TEST_F(DesktopTest, TheTrayFollowsTheWatcherWhenItComesAndGoes) {
  std::vector<std::string> chosen;
  auto tray = m_host->desktop().create_tray(tray_options(chosen));
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ((*tray)->backend(), TrayBackend::xembed);
  {
    BusPeer watcher;
    std::string registered;
    // Served before the name is taken, unlike in the test above. The tray already exists and may
    // register as soon as the name appears, and own() runs the main loop while it waits, so the
    // object must be in place by then.
    watcher.serve("/StatusNotifierWatcher", watcher_xml, [&](std::string_view, GVariant* parameters, const char*) {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      registered = service;
      return static_cast<GVariant*>(nullptr);
    });
    ASSERT_TRUE(watcher.own("org.kde.StatusNotifierWatcher"));
    ASSERT_TRUE(pump_until([&] { return !registered.empty(); }, 10s));
    EXPECT_EQ((*tray)->backend(), TrayBackend::status_notifier);
    // The fall-back icon is gone while the item is registered, so the application never shows
    // twice.
    EXPECT_EQ(m_host->gtk_desktop().gtk_tray("main")->status_icon(), nullptr);
  }
  // The watcher's connection closed at the end of the scope. The host learns of it through the
  // main loop, so the return to XEmbed is waited for, not read at once.
  ASSERT_TRUE(pump_until([&] { return (*tray)->backend() == TrayBackend::xembed; }, 10s));
  EXPECT_NE(m_host->gtk_desktop().gtk_tray("main")->status_icon(), nullptr);
}

}  // namespace
}  // namespace ovx::host::gtk
