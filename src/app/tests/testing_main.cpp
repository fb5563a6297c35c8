// The executable with the hooks the tests and benchmarks need, read from the environment; the
// product executable has none of them.
//   ZARN_TEST_TELEMETRY_ENDPOINT  telemetry posts go to this URL (a loopback sink)
//   ZARN_TEST_FATAL               a fatal error right after telemetry is configured
//   ZARN_TEST_OPEN_PROFILE        once the window is set up, move the single-instance listener to
//                                 this profile, as opening it from the start page does
//   ZARN_TEST_CONNECT             once the start page has loaded and reset the window, mark this
//                                 profile connected and show it in the title, tray and menus, as a
//                                 monitor's sign-in does
//   ZARN_TEST_CLOSE_MAIN          once the main window's page has loaded, close it as its title bar's
//                                 close button does
//   ZARN_TEST_SCREENSHOT          once the interface's frame shows, save the main window there, print
//                                 "first-paint-ms=<n> rss-kib=<n> pss-kib=<n> painted-at-ns=<n>
//                                 settled-rss-kib=<n>" (the time on the monotonic clock, the last
//                                 figure once every window has its page), "tree-pss-kib=<n>" (the
//                                 whole process tree, web processes included, then) and the answers of two plugin
//                                 operations ("plugins=<json>") on standard output, and exit 0
//   ZARN_TEST_SIGN_IN             {"profile": name, "input": set_credentials input}: once the main
//                                 window's page has loaded, take the profile as a portal launch
//                                 does and sign in from the page as the monitor site does
//   ZARN_TEST_DIALOG_ANSWERS      then answer the message dialogs shown next, one button label each
//                                 ("|" between them), each written as "dialog=<json>" on standard
//                                 error
//   ZARN_TEST_DRIVER              a Unix socket path: once the window is set up, listen there for a
//                                 driving test, one JSON request a line, one JSON answer a line
//                                 ({"ok": true, "value": ...} or {"ok": false, "error": text}):
//                                 {"op": "wait", "window", "expr", "timeout_ms"} until the script
//                                 expression holds; {"op": "script", "window", "body"} its result;
//                                 {"op": "shot", "window", "path"} saves what the window shows;
//                                 {"op": "title", "window"}; {"op": "windows"} the labels;
//                                 {"op": "menu", "window", "label"} clicks the menu-bar item with
//                                 that label (after the answer, as the click comes later);
//                                 {"op": "dialog", "buttons", "timeout_ms", "shot"} clicks the first
//                                 of these buttons the next message dialog has and answers what it
//                                 showed, saved first as the PNG file "shot" names, if any;
//                                 {"op": "quit"} exits 0
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glib-unix.h>

#include "platform/base/fatal.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/test_control.hpp"
#include "src/app/app_main.hpp"
#include "src/app/tests/run_binary.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/app/window_layer.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/ui/ui.hpp"
#include "src/utils/exit_utilities.hpp"

// Last: Xlib defines macros (None, Status, Bool) that other headers would trip over.
#include <gdk/gdkx.h>
#include <X11/Xutil.h>

namespace {

const auto process_start = std::chrono::steady_clock::now();

using zarn::testing::proc_kib;

// The proportional set size of this process and of every process it started, directly or not
// (the web and network processes of the engine), in KiB: what the application costs the machine.
long tree_pss_kib() {
  std::map<long, std::vector<long>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    char* end = nullptr;
    const std::string name = entry.path().filename().string();
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (end && *end == '\0') children[ppid].push_back(pid);
  }
  long total = 0;
  std::vector<long> pending{static_cast<long>(::getpid())};
  while (!pending.empty()) {
    const long pid = pending.back();
    pending.pop_back();
    const std::string rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    if (long pss = proc_kib(rollup.c_str(), "Pss:"); pss > 0) total += pss;
    for (long child : children[pid]) pending.push_back(child);
  }
  return total;
}

// The colour of one pixel of the window as the X server shows it, or nothing before it is shown.
// Read with one XGetImage of that pixel: gdk_pixbuf_get_from_window goes through cairo, which
// fetches the whole window (5 MB at the main window's size) through X shared memory for any area,
// so each poll copied the window in the X server and on this main thread while the start-up it
// times was still running.
std::optional<std::uint32_t> shown_pixel(GtkWindow* window, int x_from_centre, int y_from_bottom) {
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!surface || !gdk_window_is_viewable(surface) || !GDK_IS_X11_WINDOW(surface)) return std::nullopt;
  const int x = gdk_window_get_width(surface) / 2 + x_from_centre, y = gdk_window_get_height(surface) - y_from_bottom;
  GdkDisplay* display = gdk_window_get_display(surface);
  gdk_x11_display_error_trap_push(display);  // a window unmapped meanwhile answers BadMatch
  XImage* image = XGetImage(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), x, y, 1, 1, AllPlanes, ZPixmap);
  if (gdk_x11_display_error_trap_pop(display) != 0 || !image) {
    if (image) XDestroyImage(image);
    return std::nullopt;
  }
  // A TrueColor visual of depth 24: red, green and blue in the low three bytes.
  const auto rgb = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return rgb;
}

void screenshot_and_exit(const ovx::host::AppHandle& app, const std::string& path) {
  namespace control = ovx::host::gtk::testing;
  auto host = std::static_pointer_cast<ovx::host::gtk::GtkHost>(app);
  auto window = host->gtk_window("main");
  if (!window) ovx::base::fatal("no main window to capture");
  // First paint: the theme's page background at the bottom of the window. Only one pixel is read
  // until then, and no script runs in the page: a script's result would start a script engine in
  // this process and a whole-window image would add its buffers, both the measurement's own
  // memory, not the application's.
  bool painted = control::pump_until([&] { return shown_pixel(window->gtk_window(), 0, 10) == 0x09090a; },
                                     std::chrono::seconds(60));
  const auto painted_at = std::chrono::steady_clock::now();
  // Resident pages, and the proportional share that counts a page shared with the web processes
  // (the toolkit's and the engine's libraries) once among them.
  const long kib = proc_kib("/proc/self/status", "VmRSS:");
  const long pss_kib = proc_kib("/proc/self/smaps_rollup", "Pss:");
  // Start-up is over once every page asked for has loaded (the hidden windows ask for theirs only
  // when first shown) and the engine has had a moment to settle its processes.
  const bool settled = painted && control::pump_until(
                                      [&] {
                                        for (const std::string& label : host->window_labels()) {
                                          auto each = host->gtk_window(label);
                                          WebKitWebView* view = each ? each->web_view() : nullptr;
                                          if (!view) return false;
                                          if (webkit_web_view_get_uri(view) && webkit_web_view_is_loading(view)) return false;
                                        }
                                        return true;
                                      },
                                      std::chrono::seconds(30));
  if (settled) (void)control::pump_until([] { return false; }, std::chrono::seconds(2));
  const long settled_kib = settled ? proc_kib("/proc/self/status", "VmRSS:") : -1;
  const long settled_tree_pss_kib = settled ? tree_pss_kib() : -1;
  // The frame painted is the interface's; the start page's own content follows the window reset,
  // which stays empty while the dispatcher does not serve reset_ui.
  painted = painted &&
            control::wait_for(*window, "document.querySelector('.ovx-app-layout') !== null", std::chrono::seconds(30))
                .has_value();
  std::expected<control::Image, std::string> shot = control::capture(*window);
  if (shot) (void)control::save_png(*shot, path);
  // Two of the page's plugin operations, as the start page calls them.
  auto plugins = control::run_script(*window, R"(
      const cli = await window.__OVX_INTERNALS__.invoke('plugin:cli|cli_matches', {});
      await window.__OVX_INTERNALS__.invoke('plugin:clipboard-manager|write_text', {text: 'copied'});
      const text = await window.__OVX_INTERNALS__.invoke('plugin:clipboard-manager|read_text', {});
      return {cli, text};)");
  const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(painted_at - process_start);
  const auto clock = std::chrono::duration_cast<std::chrono::nanoseconds>(painted_at.time_since_epoch());
  zarn::utils::print_line("first-paint-ms=" + std::to_string(painted ? since_start.count() : -1) +
                          " rss-kib=" + std::to_string(kib) + " pss-kib=" + std::to_string(pss_kib) +
                          " painted-at-ns=" + std::to_string(clock.count()) +
                          " settled-rss-kib=" + std::to_string(settled_kib) +
                          " tree-pss-kib=" + std::to_string(settled_tree_pss_kib));
  zarn::utils::print_line("plugins=" + (plugins ? plugins->dump() : "error: " + plugins.error()));
  zarn::utils::exit_app(app, painted ? 0 : 3);
}

void sign_in_and_answer(const ovx::host::AppHandle& app, const std::string& sign_in, const std::string& answers) {
  namespace control = ovx::host::gtk::testing;
  auto host = std::static_pointer_cast<ovx::host::gtk::GtkHost>(app);
  auto window = host->gtk_window("main");
  if (!window) ovx::base::fatal("no main window to sign in from");
  if (!control::wait_for(*window, "document.readyState === 'complete' && window.__OVX_INTERNALS__ !== undefined")) {
    ovx::base::fatal("the main window's page did not load");
  }
  const ovx::host::Json request = ovx::host::Json::parse(sign_in).value();
  {
    auto config = app->state<zarn::commands::ConfigState>();
    std::lock_guard lock(config->mutex);
    config->value.runtime.profile_name = request.at("profile").as_string().value_or("");
  }
  auto signed_in = control::run_script(
      *window, "return await window.__OVX_INTERNALS__.invoke('set_credentials', {input: " +
                   request.at("input").dump() + "}).then(() => 'ok', (e) => String(e));");
  zarn::utils::print_error_line("sign-in=" + (signed_in ? signed_in->dump() : signed_in.error()));
  for (size_t start = 0; !answers.empty() && start <= answers.size();) {
    const size_t end = std::min(answers.find('|', start), answers.size());
    auto seen = control::answer_message_dialog(answers.substr(start, end - start), std::chrono::seconds(60));
    if (!seen) {
      zarn::utils::print_error_line("dialog-error=" + seen.error());
      return;
    }
    zarn::utils::print_error_line(
        "dialog=" + ovx::host::Json{{"title", seen->title},
                                       {"text", seen->text},
                                       {"secondary", seen->secondary_text},
                                       {"buttons", seen->buttons}}
                                      .dump());
    start = end + 1;
  }
}

// The driving test's channel: a listening Unix socket and its connected clients, served from the
// main context so the application keeps running between requests.
struct Driver {
  ovx::host::AppHandle app;
  std::string buffer;
};

// The menu item labelled `label` (mnemonic underscores aside) under `widget`, submenus included.
GtkMenuItem* find_menu_item(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_MENU_ITEM(widget)) {
    std::string shown = gtk_menu_item_get_label(GTK_MENU_ITEM(widget)) ? gtk_menu_item_get_label(GTK_MENU_ITEM(widget)) : "";
    std::erase(shown, '_');
    if (shown == label) return GTK_MENU_ITEM(widget);
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
    return submenu ? find_menu_item(submenu, label) : nullptr;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkMenuItem* found = nullptr;
  for (GList* each = children; each && !found; each = each->next) found = find_menu_item(GTK_WIDGET(each->data), label);
  g_list_free(children);
  return found;
}

ovx::host::Json drive(Driver& driver, const ovx::host::Json& request) {
  namespace control = ovx::host::gtk::testing;
  using ovx::host::Json;
  auto host = std::static_pointer_cast<ovx::host::gtk::GtkHost>(driver.app);
  const std::string op = request.value("op", "");
  auto failed = [](std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; };
  if (op == "windows") return Json{{"ok", true}, {"value", host->window_labels()}};
  if (op == "quit") {
    zarn::utils::exit_app(driver.app, 0);
    return Json{{"ok", true}};
  }
  if (op == "dialog") {
    // What the dialog shows, once it is painted, when the request names a file for it.
    if (const std::string path = request.value("shot", ""); !path.empty()) {
      GtkWidget* dialog = nullptr;
      const bool shown = control::pump_until(
          [&] {
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* each = toplevels; each; each = each->next) {
              if (GTK_IS_MESSAGE_DIALOG(each->data) && gtk_widget_get_mapped(GTK_WIDGET(each->data))) dialog = GTK_WIDGET(each->data);
            }
            g_list_free(toplevels);
            return dialog != nullptr;
          },
          std::chrono::milliseconds(request.value("timeout_ms", 10000)));
      if (!shown) return failed("no message dialog was shown");
      (void)control::pump_until([] { return false; }, std::chrono::milliseconds(200));
      auto image = control::capture(dialog);
      if (!image) return failed(image.error());
      if (auto saved = control::save_png(*image, path); !saved) return failed(saved.error());
    }
    // The toolkit's own buttons follow its own translations: the first label the dialog has wins.
    std::expected<control::MessageDialogSeen, std::string> seen = std::unexpected("no button named");
    for (const ovx::host::Json& label : request["buttons"]) {
      seen = control::answer_message_dialog(std::string(label.as_string().value_or("")), std::chrono::milliseconds(request.value("timeout_ms", 10000)));
      if (seen || !seen.error().starts_with("the dialog has no button")) break;
    }
    if (!seen) return failed(seen.error());
    return Json{{"ok", true},
                {"value", {{"title", seen->title}, {"text", seen->text}, {"secondary", seen->secondary_text}, {"buttons", seen->buttons}}}};
  }
  auto window = host->gtk_window(request.value("window", "main"));
  if (!window) return failed("no such window");
  if (op == "menu") {
    GtkMenuItem* item = find_menu_item(GTK_WIDGET(window->vbox()), request.value("label", ""));
    if (!item) return failed("no menu item " + request.value("label", ""));
    // A click's handler may open a dialog that waits for its own answer: it runs after this one.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          gtk_menu_item_activate(GTK_MENU_ITEM(data));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(item), g_object_unref);
    return Json{{"ok", true}};
  }
  if (op == "title") {
    const char* title = gtk_window_get_title(window->gtk_window());
    return Json{{"ok", true}, {"value", title ? title : ""}};
  }
  if (op == "wait") {
    auto held = control::wait_for(*window, request.value("expr", "false"),
                                  std::chrono::milliseconds(request.value("timeout_ms", 10000)));
    return held ? Json{{"ok", true}} : failed(held.error());
  }
  if (op == "script") {
    auto value = control::run_script(*window, request.value("body", ""));
    return value ? Json{{"ok", true}, {"value", *value}} : failed(value.error());
  }
  if (op == "shot") {
    auto shot = control::capture(*window);
    if (!shot) return failed(shot.error());
    auto saved = control::save_png(*shot, request.value("path", ""));
    return saved ? Json{{"ok", true}} : failed(saved.error());
  }
  return failed("unknown op");
}

gboolean driver_client_ready(gint fd, GIOCondition, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  char chunk[4096];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) {
    ::close(fd);
    delete driver;
    return G_SOURCE_REMOVE;
  }
  driver->buffer.append(chunk, size_t(n));
  for (size_t end; (end = driver->buffer.find('\n')) != std::string::npos;) {
    const std::string line = driver->buffer.substr(0, end);
    driver->buffer.erase(0, end + 1);
    const ovx::host::Json request = ovx::host::Json::parse(line).value_or(ovx::host::Json());
    const std::string answer =
        (request.is_object() ? drive(*driver, request)
                             : ovx::host::Json{{"ok", false}, {"error", "not a JSON object"}})
            .dump() +
        "\n";
    for (size_t sent = 0; sent < answer.size();) {
      const ssize_t m = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (m <= 0) break;
      sent += size_t(m);
    }
  }
  return G_SOURCE_CONTINUE;
}

void start_driver(const ovx::host::AppHandle& app, const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || path.size() >= sizeof address.sun_path) ovx::base::fatal("the driver socket cannot be made");
  path.copy(address.sun_path, path.size());
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
    ovx::base::fatal("the driver socket cannot listen");
  }
  g_unix_fd_add(
      listener, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          auto* driver = new Driver{*static_cast<ovx::host::AppHandle*>(data), {}};
          g_unix_fd_add(client, G_IO_IN, driver_client_ready, driver);
        }
        return G_SOURCE_CONTINUE;
      },
      new ovx::host::AppHandle(app));
}

}  // namespace

int main(int argc, char** argv) {
  zarn::app::TestHooks hooks;
  hooks.window_layer = &zarn::app::linked_window_layer;
  if (const char* endpoint = std::getenv("ZARN_TEST_TELEMETRY_ENDPOINT")) hooks.telemetry_endpoint = endpoint;
  if (std::getenv("ZARN_TEST_FATAL")) {
    hooks.after_telemetry_configured = [] { ovx::base::fatal("test-only fatal trigger"); };
  }
  if (const char* profile = std::getenv("ZARN_TEST_OPEN_PROFILE")) {
    hooks.after_setup = [profile = std::string(profile)](const ovx::host::AppHandle& app) {
      auto state = app->state<zarn::app::IPCProtocolHandlerState>();
      std::lock_guard lock(state->mutex);
      zarn::protocol::switch_listener_channel(app, *state->handler, std::nullopt, profile);
    };
  }
  if (const char* profile = std::getenv("ZARN_TEST_CONNECT")) {
    hooks.after_setup = [profile = std::string(profile)](const ovx::host::AppHandle& app) {
      namespace control = ovx::host::gtk::testing;
      // After the start page's window reset, which shows the disconnected state. No script runs in
      // the page: its result would start a script engine in this process.
      auto window = std::static_pointer_cast<ovx::host::gtk::GtkHost>(app)->gtk_window("main");
      WebKitWebView* view = window ? window->web_view() : nullptr;
      if (!view || !control::pump_until([&] { return webkit_web_view_get_uri(view) && !webkit_web_view_is_loading(view); },
                                        std::chrono::seconds(60))) {
        ovx::base::fatal("the main window's page did not load");
      }
      control::pump_until([] { return false; }, std::chrono::seconds(2));
      auto state = app->state<zarn::commands::ConfigState>();
      zarn::config::AggregateConfig snapshot;
      {
        std::unique_lock lock(state->mutex);
        state->value.runtime.connection_state = zarn::config::Connected{profile};
        state->value.runtime.profile_name = profile;
        snapshot = state->value;
      }
      zarn::ui::update_ui_for_connection_state(app, snapshot, zarn::ui::default_services());
    };
  }
  if (std::getenv("ZARN_TEST_CLOSE_MAIN")) {
    hooks.after_setup = [](const ovx::host::AppHandle& app) {
      auto host = std::static_pointer_cast<ovx::host::gtk::GtkHost>(app);
      auto window = host->gtk_window("main");
      if (!window) ovx::base::fatal("no main window to close");
      if (!ovx::host::gtk::testing::wait_for(*window, "document.readyState === 'complete'")) {
        ovx::base::fatal("the main window's page did not load");
      }
      gtk_window_close(window->gtk_window());
    };
  }
  if (const char* path = std::getenv("ZARN_TEST_SCREENSHOT")) {
    hooks.after_setup = [shot = std::string(path)](const ovx::host::AppHandle& app) { screenshot_and_exit(app, shot); };
  }
  if (const char* sign_in = std::getenv("ZARN_TEST_SIGN_IN")) {
    const char* answers = std::getenv("ZARN_TEST_DIALOG_ANSWERS");
    hooks.after_setup = [sign_in = std::string(sign_in), answers = std::string(answers ? answers : "")](
                            const ovx::host::AppHandle& app) { sign_in_and_answer(app, sign_in, answers); };
  }
  if (const char* path = std::getenv("ZARN_TEST_DRIVER")) {
    hooks.after_setup = [path = std::string(path)](const ovx::host::AppHandle& app) { start_driver(app, path); };
  }
  std::vector<std::string> args(argv, argv + argc);
  return zarn::app::app_main(args, hooks);
}
