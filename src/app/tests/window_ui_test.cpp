// The main window, its menus, the tray and the confirmations in real windows under Xvfb, with a
// window manager (openbox) so that minimising is real, and a status-notifier watcher of the test's
// own (sni_watcher.py) as the tray host. One session runs the window layer in this process, where
// the test reads the web view and the dialogs; the other runs the program with its test hooks, for
// what only a whole process shows: the restart after a sign-out and the exit code of a quit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/test_control.hpp"
#include "src/app/menu_bar_style.hpp"
#include "src/app/tests/run_binary.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/commands/local_credentials.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/localization/localization.hpp"
#include "src/signin/attempts.hpp"
#include "src/ui/ui.hpp"
#include "src/utils/app_runtime.hpp"
#include "webui/assets/embedded_assets.hpp"
#include "webui/context/content_security_policy.hpp"

// Last: the X11 headers define macros (None, Bool) that the headers above use as names.
#include <gdk/gdkx.h>

extern char** environ;

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
namespace control = ovx::host::gtk::testing;
using namespace std::chrono_literals;
using ovx::host::gtk::GtkWebWindow;

const fs::path artifacts = OVX_TEST_ARTIFACTS_DIR;
constexpr const char* session_cache = ".ovx/login/cache/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json";

// A helper program of the test, started with arguments and ended by its pid.
struct Child {
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // Whether it has ended (never started counts); an ended one is not signalled later.
  bool ended() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
    return pid <= 0;
  }
  pid_t pid = -1;
};

// A shell command run while this process's main loop goes on: the tray it serves answers the
// watcher's calls meanwhile. Answers standard output.
std::string shell(const std::string& command) {
  const fs::path out = fs::temp_directory_path() / ("window-ui-out-" + std::to_string(::getpid()));
  const std::string line = command + " >" + out.string() + " 2>&1";
  pid_t pid = -1;
  std::string text = line;
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), text.data(), nullptr};
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return {};
  int status = 0;
  control::pump_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s);
  std::ifstream in(out);
  std::string result{std::istreambuf_iterator<char>(in), {}};
  fs::remove(out);
  return result;
}

const std::string watcher_script = OVX_SOURCE_DIR "/src/app/tests/sni_watcher.py";

// The window manager and the tray host for the whole suite.
class Desktop {
  static constexpr std::chrono::seconds start_cap{120};

 public:
  Desktop() : m_record(fs::temp_directory_path() / ("window-ui-watcher-" + std::to_string(::getpid()))) {
    fs::remove(m_record);
    m_wm = std::make_unique<Child>(std::vector<std::string>{"openbox"});
    m_watcher = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", watcher_script, "watch", m_record.string()});
    // Each is waited for by its sign of life: the window manager's check window named on the root
    // window, the watcher's name on the session bus. A loaded machine may start them late, so the
    // cap is long; one that has ended is not waited for.
    const auto deadline = std::chrono::steady_clock::now() + start_cap;
    problem = wait_for("the window manager (openbox)", *m_wm, deadline,
                       [] { return shell("xprop -root _NET_SUPPORTING_WM_CHECK").contains("window id"); });
    if (problem.empty()) {
      problem = wait_for("the status-notifier watcher", *m_watcher, deadline, [] {
        return shell("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                     "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher")
            .contains("true");
      });
    }
  }
  ~Desktop() {
    m_watcher.reset();  // it writes the record until it ends
    std::error_code ignored;
    fs::remove(m_record, ignored);
  }
  // The items registered so far, oldest first.
  std::vector<std::string> items() const {
    std::ifstream in(m_record);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  }
  nlohmann::json layout(const std::string& item) const {
    std::string text = shell("/usr/bin/python3 " + watcher_script + " layout " + item);
    return nlohmann::json::parse(text, nullptr, false);
  }
  std::string tooltip(const std::string& item) const {
    std::string text = shell("/usr/bin/python3 " + watcher_script + " tooltip " + item);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void click(const std::string& item, const std::string& label) const {
    EXPECT_EQ(shell("/usr/bin/python3 " + watcher_script + " click " + item + " '" + label + "'"), "");
  }
  // Why it is not ready; empty once it is.
  std::string problem;

 private:
  // Empty once `alive` holds; else what kept `name` from it.
  static std::string wait_for(const std::string& name, Child& child, std::chrono::steady_clock::time_point deadline,
                              const std::function<bool()>& alive) {
    while (!alive()) {
      if (child.ended()) return name + " ended before it was ready";
      if (std::chrono::steady_clock::now() >= deadline) {
        return name + " was not ready within " + std::to_string(start_cap.count()) + " s";
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  fs::path m_record;
  std::unique_ptr<Child> m_wm, m_watcher;
};

// "label enabled" per entry, "-" for a separator.
std::vector<std::string> menu_lines(const nlohmann::json& layout) {
  std::vector<std::string> lines;
  if (!layout.is_array()) return {"unreadable layout"};
  for (const auto& item : layout) {
    lines.push_back(item["type"] == "separator" ? "-"
                                                 : item["label"].get<std::string>() + (item["enabled"] ? " on" : " off"));
  }
  return lines;
}

unsigned long xid_of(GtkWidget* widget) { return gdk_x11_window_get_xid(gtk_widget_get_window(widget)); }

// What the screen shows inside the rectangle around the windows (popped-up menus included), as the
// window manager placed them.
void save_screen(std::initializer_list<GtkWidget*> windows, const std::string& name) {
  GdkRectangle all{};
  bool first = true;
  for (GtkWidget* window : windows) {
    GdkWindow* surface = gtk_widget_get_window(window);
    GdkRectangle r{0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface)};
    gdk_window_get_origin(surface, &r.x, &r.y);
    if (first) {
      all = r;
    } else {
      gdk_rectangle_union(&all, &r, &all);
    }
    first = false;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), all.x, all.y, all.width, all.height);
  ASSERT_TRUE(pixbuf);
  fs::create_directories(artifacts);
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, (artifacts / (name + ".png")).c_str(), "png", &error, nullptr)) << name;
  g_clear_error(&error);
  g_object_unref(pixbuf);
}

GtkMessageDialog* open_dialog() {
  GtkMessageDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* each = toplevels; each; each = each->next) {
    if (GTK_IS_MESSAGE_DIALOG(each->data) && gtk_widget_get_mapped(GTK_WIDGET(each->data))) found = GTK_MESSAGE_DIALOG(each->data);
  }
  g_list_free(toplevels);
  return found;
}

// The visible popped-up menu, if any, and its item count.
int open_menu_items() {
  int items = -1;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* each = toplevels; each; each = each->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(each->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(each->data))) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(child));
      items = static_cast<int>(g_list_length(children));
      g_list_free(children);
    }
  }
  g_list_free(toplevels);
  return items;
}

// The visible popped-up menu's window, if any.
GtkWidget* open_menu_window() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* each = toplevels; each; each = each->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(each->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(each->data))) found = GTK_WIDGET(each->data);
  }
  g_list_free(toplevels);
  return found;
}

// Whether the widget's window shows a dark background at (x, y): the dark theme, not the light.
bool dark_at(GtkWidget* widget, int x, int y) {
  auto image = control::capture(widget);
  if (!image) return false;
  const std::uint32_t c = image->pixel(x, y);
  return ((c >> 16) & 0xff) + ((c >> 8) & 0xff) + (c & 0xff) < 3 * 0x60;
}

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class WindowUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    control::prepare_engine_environment();
    desktop = new Desktop;
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  static Desktop* desktop;
};
Desktop* WindowUiTest::desktop = nullptr;

// The window layer in this process: window, menu bar, tray and the confirmations on the real
// toolkit. Exits and restarts are recorded; the other test shows them in a whole program.
TEST_F(WindowUiTest, MainWindowMenusTrayAndDialogs) {
  ASSERT_TRUE(desktop->problem.empty()) << desktop->problem;
  testing::TempHome home;
  ovx::base::FixedEnvironment env;
  env.set("HOME", home.root.string());
  write_file(home.root / ".ovx/config", "[profile studio]\nregion=r\nlogin_session=abc\nx_keldrane_zadud_dadudiv_managed=true\n");
  write_file(home.root / session_cache, "{}");

  ui::Services services = ui::default_services();
  services.environment = &env;
  std::vector<int> exits;
  int restarts = 0;
  services.exit_app = [&](const ovx::host::AppHandle&, int code) { exits.push_back(code); };
  services.restart_app = [&](const ovx::host::AppHandle&) { ++restarts; };

  localization::set_current_locale("en");
  auto dispatcher = std::make_shared<commands::Dispatcher>(utils::app_runtime(), commands::default_services());
  auto slot = std::make_shared<std::weak_ptr<ovx::host::App>>();
  ovx::host::AppConfig config;
  config.identifier = "com.example.window-ui-test";
  config.product_name = "window-ui-test";
  config.package = {"window-ui-test", "0.1.0", "us", "test", "wut"};
  config.assets = webui::asset_lookup(webui::embedded_asset_table());
  config.content_security_policy =
      webui::policy_header(webui::local_page_policy(), webui::embedded_asset_table().script_hashes);
  config.command_handler = dispatcher->handler();
  config.close_request_listener = ui::handle_window_event;
  config.setup = [&](ovx::host::App& app) -> std::expected<void, std::string> {
    auto listener = ui::menu_event_listener(*slot, services);
    if (auto made = ui::setup_main_window(app, "en", listener, style_menu_bar); !made)
      return std::unexpected(ui::display_text(made.error()));
    if (auto made = ui::create_tray(app, listener); !made) return std::unexpected(ui::display_text(made.error()));
    return {};
  };
  auto created = ovx::host::gtk::GtkHost::create(std::move(config));
  ASSERT_TRUE(created);
  std::shared_ptr<ovx::host::gtk::GtkHost> host = *created;
  *slot = host;
  dispatcher->attach(host);
  config::AggregateConfig aggregate;
  aggregate.runtime.config_file_path = home.root / "settings.json";
  host->manage(std::make_shared<commands::ConfigState>(aggregate));
  // As the product's window start registers them.
  host->manage(std::make_shared<commands::KCMCredentials>());
  host->manage(std::make_shared<commands::ActiveConsoleLogins>());
  const size_t items_before = desktop->items().size();
  ASSERT_TRUE(host->start());
  std::shared_ptr<GtkWebWindow> main = host->gtk_window("main");
  ASSERT_TRUE(main);
  GtkWidget* toplevel = GTK_WIDGET(main->gtk_window());
  ASSERT_TRUE(control::wait_for(*main, "document.readyState === 'complete'"));
  const std::string xid = std::to_string(xid_of(toplevel));

  // --- The window as the X server has it.
  std::string props = shell("xprop -id " + xid + " _NET_WM_NAME WM_NORMAL_HINTS");
  EXPECT_TRUE(props.contains(R"(_NET_WM_NAME(UTF8_STRING) = "OVX Keldrane Zadud monitor - Disconnected")")) << props;
  EXPECT_TRUE(props.contains("program specified minimum size: 1024 by 768")) << props;
  std::string geometry = shell("xwininfo -id " + xid);
  EXPECT_TRUE(geometry.contains("Width: 1280") && geometry.contains("Height: 1024")) << geometry;

  // --- The menu bar's labels in their own colour: the brightest text pixel is exactly #fbfbfb.
  ASSERT_TRUE(control::pump_until(
      [&] {
        auto shot = control::capture(*main);
        if (!shot) return false;
        for (int y = 0; y < 24; ++y) {
          for (int x = 0; x < 200; ++x) {
            if (shot->pixel(x, y) == 0xfbfbfb) return true;
          }
        }
        return false;
      },
      10s));

  // --- Each menu open, from F10 and the arrow keys, as the artifacts show.
  shell("xdotool windowactivate --sync " + xid + " key F10");
  const std::pair<const char*, int> menus[] = {{"file", 6}, {"edit", 2}, {"view", 3}, {"help", 3}};
  for (const auto& [name, count] : menus) {
    EXPECT_TRUE(control::pump_until([&, count = count] { return open_menu_items() == count; }, 5s)) << name;
    control::pump_until([] { return false; }, 300ms);
    // The pop-up takes the dark theme of the window it belongs to.
    EXPECT_TRUE(open_menu_window() && dark_at(open_menu_window(), 2, 2)) << name;
    save_screen({toplevel}, std::string("window-menu-") + name);
    shell("xdotool key Right");
  }
  shell("xdotool key Escape Escape");

  // --- The tray as the watcher reads it: disconnected, sign-out off.
  ASSERT_TRUE(control::pump_until([&] { return desktop->items().size() > items_before; }, 10s));
  const std::string item = desktop->items().back();
  EXPECT_EQ(desktop->tooltip(item), "Disconnected");
  EXPECT_EQ(menu_lines(desktop->layout(item)),
            (std::vector<std::string>{"Show/Hide on", "Switch Profile on", "Sign Out of Console Profile off", "-",
                                      "Quit on"}));

  // --- Connected with a console sign-in profile of ours: title, tooltip and sign-out follow.
  aggregate.runtime.connection_state = config::Connected{"studio"};
  aggregate.runtime.profile_name = "studio";
  {
    auto state = host->state<commands::ConfigState>();
    std::unique_lock lock(state->mutex);
    state->value = aggregate;
  }
  std::thread([&] { ui::update_ui_for_connection_state(host, aggregate, services); }).join();
  EXPECT_TRUE(control::pump_until(
      [&] { return shell("xprop -id " + xid + " _NET_WM_NAME").contains(R"("OVX Keldrane Zadud monitor - studio ")"); }, 10s));
  EXPECT_EQ(desktop->tooltip(item), "Connected to studio");
  EXPECT_EQ(menu_lines(desktop->layout(item))[2], "Sign Out of Console Profile on");

  // --- The start page reset after expired credentials asks for the user's attention (the
  // urgency hint) while the window is minimised, without raising it; focusing the window clears it.
  gtk_window_iconify(main->gtk_window());
  ASSERT_TRUE(control::pump_until([&] { return main->is_minimized().value_or(false); }, 5s));
  auto reset = control::run_script(*main, "return await __OVX_INTERNALS__.invoke('reset_ui', {input: {credsExpired: true}});");
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_TRUE(reset->is_null());
  const std::string urgent = "The urgency hint bit is set";
  EXPECT_TRUE(control::pump_until([&] { return shell("xprop -id " + xid + " WM_HINTS").contains(urgent); }, 5s));
  EXPECT_TRUE(main->is_minimized().value_or(false));
  shell("xdotool windowactivate --sync " + xid);
  EXPECT_TRUE(control::pump_until([&] { return !shell("xprop -id " + xid + " WM_HINTS").contains(urgent); }, 5s));
  // The reset disconnected; the steps below run connected again.
  {
    auto state = host->state<commands::ConfigState>();
    std::unique_lock lock(state->mutex);
    state->value = aggregate;
  }
  std::thread([&] { ui::update_ui_for_connection_state(host, aggregate, services); }).join();

  // --- Zoom through the accelerators, read back from the web view.
  auto zoom_is = [&](double factor) {
    return control::pump_until([&] { return webkit_web_view_get_zoom_level(main->web_view()) == factor; }, 5s);
  };
  shell("xdotool windowactivate --sync " + xid + " key ctrl+equal");
  EXPECT_TRUE(zoom_is(1.1));
  shell("xdotool key ctrl+minus ctrl+minus");
  EXPECT_TRUE(zoom_is(0.9));
  shell("xdotool key ctrl+0");
  EXPECT_TRUE(zoom_is(1.0));

  // --- A close request minimises the main window; the tray's Show/Hide brings it back.
  gtk_window_close(main->gtk_window());
  EXPECT_TRUE(control::pump_until([&] { return main->is_minimized().value_or(false); }, 5s));
  EXPECT_TRUE(shell("xprop -id " + xid + " _NET_WM_STATE").contains("_NET_WM_STATE_HIDDEN"));
  desktop->click(item, "Show/Hide");
  EXPECT_TRUE(control::pump_until([&] { return !main->is_minimized().value_or(true); }, 5s));

  // --- Quit: Escape and No decline and put the window back; Yes exits with 0.
  desktop->click(item, "Quit");
  ASSERT_TRUE(control::pump_until([] { return open_dialog() != nullptr; }, 5s));
  control::pump_until([] { return false; }, 300ms);
  save_screen({toplevel, GTK_WIDGET(open_dialog())}, "dialog-quit");
  // So does the confirmation, a window of its own above it.
  EXPECT_TRUE(dark_at(GTK_WIDGET(open_dialog()), gtk_widget_get_allocated_width(GTK_WIDGET(open_dialog())) / 2, 4));
  shell("xdotool windowactivate --sync " + std::to_string(xid_of(GTK_WIDGET(open_dialog()))) + " key Escape");
  EXPECT_TRUE(control::pump_until([] { return open_dialog() == nullptr; }, 5s));
  EXPECT_TRUE(main->is_visible().value_or(false));
  ASSERT_TRUE(main->hide());
  desktop->click(item, "Quit");
  auto no = control::answer_message_dialog("No");
  ASSERT_TRUE(no) << no.error();
  EXPECT_EQ(no->title, "Keldrane Zadud monitor");
  EXPECT_EQ(no->text, "Are you sure you want to quit?");
  EXPECT_EQ(no->parent, main->gtk_window());
  EXPECT_FALSE(main->is_visible().value_or(true));
  EXPECT_TRUE(exits.empty());
  desktop->click(item, "Quit");
  ASSERT_TRUE(control::answer_message_dialog("Yes"));
  EXPECT_EQ(exits, std::vector<int>{0});

  // --- Sign out: cancelled, then confirmed with a cache that cannot be removed.
  desktop->click(item, "Sign Out of Console Profile");
  ASSERT_TRUE(control::pump_until([] { return open_dialog() != nullptr; }, 5s));
  control::pump_until([] { return false; }, 300ms);
  save_screen({toplevel, GTK_WIDGET(open_dialog())}, "dialog-sign-out");
  auto cancelled = control::answer_message_dialog("Cancel");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->text, "Sign out of the studio profile?");
  EXPECT_EQ(cancelled->buttons, (std::vector<std::string>{"Cancel", "Sign out"}));
  EXPECT_TRUE(fs::exists(home.root / session_cache));

  fs::remove(home.root / session_cache);
  fs::create_directories(home.root / session_cache / "inside");
  ASSERT_TRUE(main->minimize());
  desktop->click(item, "Sign Out of Console Profile");
  ASSERT_TRUE(control::answer_message_dialog("Sign out"));
  ASSERT_TRUE(control::pump_until([] { return open_dialog() != nullptr; }, 5s));
  control::pump_until([] { return false; }, 300ms);
  save_screen({toplevel, GTK_WIDGET(open_dialog())}, "dialog-sign-out-failed");
  auto failure = control::answer_message_dialog("_OK");
  ASSERT_TRUE(failure) << failure.error();
  EXPECT_EQ(failure->text, "Couldn't sign out of the studio profile");
  EXPECT_TRUE(failure->secondary_text.contains("\n\nError: Failed to remove login cache file ")) << failure->secondary_text;
  EXPECT_TRUE(control::pump_until([&] { return main->is_minimized().value_or(false); }, 5s));
  EXPECT_EQ(restarts, 0);
}

// The program itself: a confirmed sign-out removes the login cache, saves automatic sign-in off
// and restarts it; after the restart, Quit and Yes end it with 0.
TEST_F(WindowUiTest, SignOutRestartsTheProgramAndQuitEndsIt) {
  ASSERT_TRUE(desktop->problem.empty()) << desktop->problem;
  testing::TempHome home;
  fs::create_directories(home.app_config());
  std::ofstream(home.app_config() / "settings.json")
      << R"({"profiles":{},"autoLoginToRecentProfile":true,"enableTelemetry":false})";
  write_file(home.root / ".ovx/config", "[profile studio]\nregion=r\nlogin_session=abc\nx_keldrane_zadud_dadudiv_managed=true\n");
  write_file(home.root / session_cache, "{}");
  std::map<std::string, std::string> env = home.env();
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  env["ZARN_TEST_CONNECT"] = "studio";
  auto log = [&] {
    std::string text;
    for (const fs::path& file : home.log_files()) {
      std::ifstream in(file);
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  };
  auto starts = [&] {
    std::string text = log();
    size_t count = 0;
    for (size_t at = text.find("Logging Initialized"); at != std::string::npos; at = text.find("Logging Initialized", at + 1)) ++count;
    return count;
  };
  // The dialog's buttons are No (or Cancel) and then Yes (or the confirm label); Tab moves the
  // focus to the second, Return presses it. The keys wait for the dialog to have the focus.
  auto confirm = [&] {
    return shell("D=$(timeout 30 xdotool search --sync --onlyvisible --name '^Keldrane Zadud monitor$' | head -1) && "
                 "xdotool windowactivate --sync $D && sleep 0.5 && xdotool key Tab && sleep 0.3 && xdotool key Return && "
                 "echo pressed")
        .contains("pressed");
  };
  const size_t items_before = desktop->items().size();
  testing::Running app(ZARN_APP_TESTING_BINARY, env);
  ASSERT_GT(app.pid, 0);
  auto registered_item = [&](size_t after) {
    std::string item;
    const bool found = testing::wait_until(
        [&] {
          auto items = desktop->items();
          if (items.size() <= after) return false;
          item = items.back();
          auto lines = menu_lines(desktop->layout(item));
          return lines.size() == 5 && lines[2] == "Sign Out of Console Profile on";
        },
        120s);
    return found ? item : std::string();
  };
  std::string item = registered_item(items_before);
  ASSERT_FALSE(item.empty()) << log();

  desktop->click(item, "Sign Out of Console Profile");
  ASSERT_TRUE(confirm());
  ASSERT_TRUE(testing::wait_until([&] { return starts() == 2; }, 120s)) << log();
  EXPECT_TRUE(log().contains("INFO:zarn::ui -- Ended the Console sign-in session for profile studio"));
  EXPECT_FALSE(fs::exists(home.root / session_cache));
  std::ifstream saved(home.app_config() / "settings.json");
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(saved), {}).contains("\"autoLoginToRecentProfile\": false"));

  // The restarted program registers its tray again.
  item = registered_item(items_before + 1);
  ASSERT_FALSE(item.empty()) << log();
  desktop->click(item, "Quit");
  ASSERT_TRUE(confirm());
  EXPECT_EQ(app.wait_exit(60s), 0) << log();
}

}  // namespace
}  // namespace zarn::app
