// The window, tray, menus and confirmations on the headless host: what the user would see (titles,
// tray, enabled items, dialogs, window states) and what reaches the files and the lifecycle hooks.
#include "src/ui/ui.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/log.hpp"
#include "platform/host/headless.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/localization/localization.hpp"
#include "src/ui/job_bundle.hpp"
#include "src/ui/tray_icons.hpp"
#include "testing/files.hpp"

namespace zarn::ui {
namespace {

namespace fs = std::filesystem;
using ovx::base::log::CaptureSink;
using ovx::base::log::Level;
using ovx::host::HeadlessHost;
using ovx::host::HeadlessWindow;
using ovx::host::MenuItem;

// The cache file of login session "abc" (its SHA-256 names it).
constexpr const char* session_cache = ".ovx/login/cache/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json";

// Creates the parent directories and replaces any earlier content, so a test can rewrite the same
// profile file step by step.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Searches depth first, so it serves the nested menu bar and the flat tray menu alike. The result
// points into `items` and must be used while that list exists; null means no item has the id.
const MenuItem* find_item(const std::vector<MenuItem>& items, std::string_view id) {
  for (const MenuItem& item : items) {
    if (item.id == id) return &item;
    if (const MenuItem* found = find_item(item.children, id)) return found;
  }
  return nullptr;
}

// The application as the window layer sets it up: window "main" with its menu, the tray, two
// secondary windows, the settings state, and services that record exits and restarts.
struct UiHarness {
  explicit UiHarness(std::string locale = "en") {
    // Set before the host starts, because the menu bar and the tray take their texts when they are
    // built.
    localization::set_current_locale(locale);
    home = fs::temp_directory_path() / ("ui-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    env.set("HOME", home.string());
    // The defaults come first and the hooks that would end or restart the process are replaced
    // below. The one that clears the login session stays real, so the tests see files disappear.
    services = default_services();
    // A pointer to a member, so the harness must not be moved. HOME leads to the temporary
    // directory, which keeps profile and cache lookups away from the user's own files.
    services.environment = &env;
    services.exit_app = [this](const ovx::host::AppHandle&, int code) { exits.push_back(code); };
    services.restart_app = [this](const ovx::host::AppHandle&) { ++restarts; };
    services.submit_job_bundle = [this](const ovx::host::AppHandle&) { ++submissions; };
    ovx::host::AppConfig config;
    config.close_request_listener = handle_window_event;
    config.setup = [this, locale](ovx::host::App& app) -> std::expected<void, std::string> {
      // The listener takes a weak handle from `host`, so this has to run during start(), after
      // create() has returned and the member is set.
      auto listener = menu_event_listener(host, services);
      // The null styler is skipped by the set-up; the menu bar here belongs to the headless host.
      if (auto made = setup_main_window(app, locale, listener, nullptr); !made) return std::unexpected(display_text(made.error()));
      if (auto made = create_tray(app, listener); !made) return std::unexpected(display_text(made.error()));
      for (const char* label : {"about", "network-settings"}) {
        ovx::host::WindowOptions options;
        options.label = label;
        // Hidden at first, so a window that becomes visible does so because of the test's own
        // action.
        options.visible = false;
        (void)app.create_window(std::move(options));
      }
      return {};
    };
    host = HeadlessHost::create(std::move(config));
    config::AggregateConfig aggregate;
    aggregate.runtime.config_file_path = home / "settings.json";
    // The settings state is registered before the start, so it is there for whatever runs from
    // then on; the profile switch stops the process without it.
    host->manage(std::make_shared<commands::ConfigState>(std::move(aggregate)));
    EXPECT_TRUE(host->start());
  }
  ~UiHarness() { fs::remove_all(home); }

  HeadlessWindow& main() { return *host->window("main"); }
  ovx::host::RecordingTray& tray() { return *host->recording_desktop().recording_tray("main"); }
  ovx::host::RecordingDesktop& desktop() { return host->recording_desktop(); }
  // Goes directly to the dispatcher with the harness's own `services`, so a hook replaced later in
  // a test takes effect. The listener in the menus holds a copy from set-up and would not see the
  // change.
  void click(std::string_view id) { handle_menu_event(host, id, services); }
  // A console sign-in profile of ours, connected.
  config::AggregateConfig connected(std::string profile, bool local = false) {
    // Writes what a sign-out needs: a profile with a login session, the mark that makes it one of
    // ours, and below that the session's cache file. The returned settings reach the host only
    // through set_state() or an explicit update.
    write_file(home / ".ovx/config", "[profile " + profile + "]\nregion=r\nlogin_session=abc\nx_keldrane_zadud_dadudiv_managed=true\n");
    write_file(home / session_cache, "{}");
    config::AggregateConfig c;
    c.runtime.connection_state = config::Connected{profile};
    c.runtime.profile_name = profile;
    c.runtime.profile_is_local = local;
    c.runtime.config_file_path = home / "settings.json";
    return c;
  }
  void set_state(const config::AggregateConfig& c) {
    auto state = host->state<commands::ConfigState>();
    std::unique_lock lock(state->mutex);
    state->value = c;
  }
  // The id must be in the menu, as the result of the search is used directly.
  bool menu_enabled(std::string_view id) { return find_item(main().menu(), id)->enabled; }
  bool tray_enabled(std::string_view id) { return find_item(tray().menu(), id)->enabled; }

  fs::path home;
  ovx::base::FixedEnvironment env;
  Services services;
  // Declared after `env` and `services`, so it is released before the environment that the
  // services point to.
  std::shared_ptr<HeadlessHost> host;
  std::vector<int> exits;
  int restarts = 0, submissions = 0;
};

// The refused rows are near misses: localhost.example only begins like the local host, ftp has the
// right host under the wrong scheme, and the asset scheme comes with a foreign host.
TEST(NavigationFilter, LocalAndTrustedOriginsOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://localhost:1420/", true},         {"http://localhost/x", true},
      {"https://localhost:8443/", true},        {"app://localhost/settings", true},
      {"http://app.localhost/", true},          {"https://app.localhost/", true},
      {"app://elsewhere/", false},              {"https://untrusted.example/", false},
      {"http://localhost.example/", false},     {"ftp://localhost/", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A new sink for each URL, so a line logged for an earlier row cannot satisfy a later one.
    auto capture = std::make_shared<CaptureSink>(Level::error);
    ovx::base::log::ScopedSink scoped(capture);
    EXPECT_EQ(allow_navigation(c.url), c.allowed);
    // Refusal and log line go together: an allowed URL must not write the line either.
    EXPECT_EQ(capture->contains(Level::error, target, std::string("Attempted to navigate to invalid domain: ") + c.url),
              !c.allowed);
  }
}

TEST(MainWindow, IsBuiltWithItsMenuAndTheStartPageInTheLocale) {
  UiHarness ui("pt-BR");
  // The options hold only "/?lng=pt-BR"; the host has resolved it against its own origin.
  EXPECT_EQ(ui.main().url().value(), "app://localhost/?lng=pt-BR");
  // The first title has no space at its end, unlike the titles set by later state updates.
  EXPECT_EQ(ui.main().title().value(), "OVX Keldrane Zadud monitor - Disconnected");
  ovx::host::WindowOptions options = main_window_options("de");
  EXPECT_EQ(std::tie(options.width, options.height, *options.min_width, *options.min_height),
            std::make_tuple(1280.0, 1024.0, 1024.0, 768.0));
  EXPECT_TRUE(options.centred && options.dark_theme && options.visible && options.resizable);
  EXPECT_EQ(options.background->red, 0x20);
  EXPECT_EQ(options.background->blue, 0x24);

  // Submenu and item texts in the start-up locale, ids and accelerators as laid out.
  std::vector<MenuItem> menu = ui.main().menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, localization::lookup_translation("pt-BR", "file"));
  std::vector<size_t> counts;
  for (const MenuItem& submenu : menu) counts.push_back(submenu.children.size());
  // File, Edit, View and Help in that order. The Linux layout has no separators, so these are
  // clickable items only.
  EXPECT_EQ(counts, (std::vector<size_t>{6, 2, 3, 3}));
  EXPECT_EQ(menu[2].children[2].id, "zoom_reset");
  EXPECT_EQ(menu[2].children[2].text, localization::lookup_translation("pt-BR", "actual-size"));
  EXPECT_EQ(menu[2].children[0].accelerator, "CmdOrCtrl+Equal");
  EXPECT_EQ(menu[3].children[1].id, "attributions");
}

TEST(MainWindow, CloseRequestsMinimiseTheMainWindowAndHideTheOthers) {
  UiHarness ui;
  ui.main().request_close();
  // The request is handled when the loop runs, so the window's state means something only after
  // this.
  ui.host->pump();
  EXPECT_FALSE(ui.main().closed());
  EXPECT_TRUE(ui.main().minimized());
  HeadlessWindow& about = *ui.host->window("about");
  // The harness creates this window hidden; it has to be visible first for the hiding to show.
  ASSERT_TRUE(about.show());
  about.request_close();
  ui.host->pump();
  EXPECT_FALSE(about.closed());
  EXPECT_FALSE(about.visible());
  ui.click("about");  // the Help item shows it again
  EXPECT_TRUE(about.visible());
}

TEST(Tray, StartsDisconnectedWithItsMenuAndFollowsALocaleChange) {
  UiHarness ui("de");
  EXPECT_EQ(ui.tray().tooltip(), localization::lookup_translation("de", "disconnected.value"));
  // Icons are compared by their decoded pixels, so the test does not depend on how the tray stores
  // them.
  EXPECT_EQ(ui.tray().icon().rgba, decode_ico(tray_icon_file(TrayIcon::not_connected))->rgba);
  auto texts = [&] {
    std::vector<std::string> out;
    for (const MenuItem& item : ui.tray().menu()) out.push_back(item.separator ? "-" : item.id + "=" + item.text);
    return out;
  };
  auto in = [](std::string_view locale) {
    // Ids and translation keys differ here: "hide" shows the text of "show-hide", and the tray's
    // quit item uses "quit.button" where the menu bar uses "quit.menu".
    return std::vector<std::string>{"hide=" + localization::lookup_translation(locale, "show-hide"),
                                    "switch_profile=" + localization::lookup_translation(locale, "switch-profile"),
                                    "sign_out=" + localization::lookup_translation(locale, "sign-out-of-console"), "-",
                                    "quit=" + localization::lookup_translation(locale, "quit.button")};
  };
  EXPECT_EQ(texts(), in("de"));
  EXPECT_FALSE(ui.tray_enabled("sign_out"));

  // A locale change renews the tray menu and the title, not the menu bar; the new sign-out item
  // follows the state.
  localization::set_current_locale("fr");
  // The state passed in is connected with a session of ours, so the rebuilt sign-out item must
  // come out enabled although the old one was disabled.
  refresh_ui_after_locale_change(ui.host, ui.connected("studio"), ui.services);
  EXPECT_EQ(texts(), in("fr"));
  EXPECT_TRUE(ui.tray_enabled("sign_out"));
  EXPECT_EQ(ui.main().title().value(), "OVX Keldrane Zadud monitor - studio ");
  EXPECT_EQ(ui.main().menu()[0].text, localization::lookup_translation("de", "file"));

  // Clicks of the tray menu reach the menu handler; a left double click brings the window back.
  ASSERT_TRUE(ui.main().minimize());
  // The item toggles, so with the window minimized the same click has to restore it.
  ASSERT_TRUE(ui.tray().choose_menu_item("hide"));
  EXPECT_FALSE(ui.main().minimized());
  ASSERT_TRUE(ui.main().hide());
  // This event and the next each miss one condition, the left button or the double click, and must
  // leave the window hidden.
  ui.tray().activate({ovx::host::TrayEvent::Kind::double_click, ovx::host::TrayEvent::Button::right});
  EXPECT_FALSE(ui.main().visible());
  ui.tray().activate({ovx::host::TrayEvent::Kind::click, ovx::host::TrayEvent::Button::left});
  EXPECT_FALSE(ui.main().visible());
  ui.tray().activate({ovx::host::TrayEvent::Kind::double_click, ovx::host::TrayEvent::Button::left});
  EXPECT_TRUE(ui.main().visible() && ui.main().focused());
}

// Each row sets one connection state and lists what the user should then see. The profile called
// "%{long_name}" would come out changed if an inserted name were searched for placeholders again.
// In the last row a missing text shows as locale and key, "ru.offline.value".
TEST(ConnectionState, TitleTrayAndItemsFollowTheState) {
  struct Case {
    const char* name;
    config::ConnectionState state;
    bool local = false;
    std::string locale = "en";
    std::string title, tooltip;
    TrayIcon icon;
    // The page links are expected only for a connection that is not local; sign-out is expected
    // for both kinds of connection.
    bool page_links, sign_out;
  } cases[] = {
      {"connected", config::Connected{"Studio A"}, false, "en", "OVX Keldrane Zadud monitor - Studio A ",
       "Connected to Studio A", TrayIcon::connected, true, true},
      {"connected locally", config::Connected{"Studio A"}, true, "en", "OVX Keldrane Zadud monitor - Studio A ",
       "Connected to Studio A", TrayIcon::connected, false, true},
      {"a profile name is not a placeholder", config::Connected{"%{long_name}"}, false, "en",
       "OVX Keldrane Zadud monitor - %{long_name} ", "Connected to %{long_name}", TrayIcon::connected, true, true},
      {"offline", config::Offline{}, false, "en", "OVX Keldrane Zadud monitor - Offline ",
       "Offline. Check internet connection.", TrayIcon::not_connected, false, false},
      {"disconnected", config::Disconnected{}, false, "en", "OVX Keldrane Zadud monitor - Disconnected ", "Disconnected",
       TrayIcon::not_connected, false, false},
      {"a locale without the key", config::Offline{}, false, "ru", "ru.offline.win-title ", "ru.offline.value",
       TrayIcon::not_connected, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each row, so items enabled or disabled by one state do not carry over to
    // the next.
    UiHarness ui;
    // Changed after the window was built in English, so only what the update itself renews can
    // follow the new locale.
    localization::set_current_locale(c.locale);
    // The profile file must carry the same name as the connected state, or the sign-out check
    // would find no session. For the other states any name will do.
    config::AggregateConfig config = ui.connected(std::holds_alternative<config::Connected>(c.state)
                                                      ? std::get<config::Connected>(c.state).profile_name
                                                      : "p");
    // Replaces the connected state that the helper put in, while the session files stay. An
    // offline row therefore has a valid session and still expects sign-out to be disabled.
    config.runtime.connection_state = c.state;
    config.runtime.profile_is_local = c.local;
    update_ui_for_connection_state(ui.host, config, ui.services);
    EXPECT_EQ(ui.main().title().value(), c.title);
    EXPECT_EQ(ui.tray().tooltip(), c.tooltip);
    EXPECT_EQ(ui.tray().icon().rgba, decode_ico(tray_icon_file(c.icon))->rgba);
    EXPECT_EQ(ui.menu_enabled("copy_link_to_page"), c.page_links);
    EXPECT_EQ(ui.menu_enabled("goto_page"), c.page_links);
    EXPECT_EQ(ui.menu_enabled("sign_out"), c.sign_out);
    EXPECT_EQ(ui.tray_enabled("sign_out"), c.sign_out);
  }
  // The locale belongs to the whole process, so the last row's "ru" would otherwise stay for the
  // tests that follow.
  localization::set_current_locale("en");
}

TEST(ConnectionState, OnlineChangesOnlyTheSignOutItemsAndWorkerCallsWaitForTheMainThread) {
  UiHarness ui;
  config::AggregateConfig connected = ui.connected("studio");
  update_ui_for_connection_state(ui.host, connected, ui.services);
  config::AggregateConfig online = connected;
  online.runtime.connection_state = config::Online{};
  // The main thread is blocked in join() here, so an update that waited for it would hang. It has
  // to queue its work and return.
  std::thread([&] { update_ui_for_connection_state(ui.host, online, ui.services); }).join();
  EXPECT_TRUE(ui.menu_enabled("sign_out"));  // queued for the main thread, not yet run
  ui.host->pump();
  EXPECT_FALSE(ui.menu_enabled("sign_out"));
  EXPECT_FALSE(ui.tray_enabled("sign_out"));
  // Title and page links keep what the connected state gave them, because Online leaves both
  // alone.
  EXPECT_EQ(ui.main().title().value(), "OVX Keldrane Zadud monitor - studio ");
  EXPECT_TRUE(ui.menu_enabled("goto_page"));
}

TEST(ConnectionState, SignOutNeedsASessionOfOurs) {
  UiHarness ui;
  config::AggregateConfig c = ui.connected("p");
  // The starting point: connected, with a session and the mark. The cases below each take
  // something away.
  EXPECT_TRUE(can_sign_out(c, ui.env));
  write_file(ui.home / ".ovx/config", "[profile p]\nlogin_session=abc\n");  // not marked as ours
  EXPECT_FALSE(can_sign_out(c, ui.env));
  // Here the profile has no login session at all.
  write_file(ui.home / ".ovx/config", "[profile p]\nregion=r\n");
  EXPECT_FALSE(can_sign_out(c, ui.env));
  c.runtime.connection_state = config::Offline{};
  EXPECT_FALSE(can_sign_out(c, ui.env));

  auto capture = std::make_shared<CaptureSink>(Level::error);
  ovx::base::log::ScopedSink scoped(capture);
  // The missing bracket makes the file unreadable as a profile list; the answer is then no, and
  // the reason goes to the log.
  write_file(ui.home / ".ovx/config", "[profile p\n");
  c.runtime.connection_state = config::Connected{"p"};
  EXPECT_FALSE(can_sign_out(c, ui.env));
  EXPECT_TRUE(capture->contains(Level::error, target, "Unable to tell whether profile p has a Console sign-in session: "));
}

TEST(MenuEvents, EachIdReachesItsAction) {
  UiHarness ui;
  // Zoom acts on the focused window when there is one, so the main window gets the focus before
  // the zoom clicks.
  ui.main().set_focus();
  // Events to the pages; the main window's page listens for them.
  for (const char* event : {"qesk-settings-page", "copy_link_to_page", "goto_page"}) {
    auto listened = ui.host->call(ui.main(), "plugin:event|listen", {{"event", event}, {"handler", 1}});
    ASSERT_TRUE(listened && listened->ok);
  }
  ui.click("settings");
  ui.click("copy_link_to_page");
  ui.click("goto_page");
  ui.host->pump();
  std::vector<std::string> events;
  for (const auto& received : ui.main().received_events()) {
    // A null payload leaves the bare name, so the comparison below also proves that none of the
    // events carries data.
    events.push_back(received.event + (received.payload.is_null() ? "" : " with a payload"));
  }
  // "settings" arrives under a name of its own, the other two under their ids.
  EXPECT_EQ(events, (std::vector<std::string>{"qesk-settings-page", "copy_link_to_page", "goto_page"}));
  EXPECT_FALSE(ui.host->window("about")->visible());  // none of them shows a window

  ui.click("zoom_in");
  ui.click("zoom_in");
  // Two steps up from 1.0 give 1.25 and one step back gives 1.1, so zooming moves along a list of
  // levels and not by a constant amount.
  EXPECT_EQ(ui.main().zoom().value(), 1.25);
  ui.click("zoom_out");
  EXPECT_EQ(ui.main().zoom().value(), 1.1);
  ui.click("zoom_reset");
  EXPECT_EQ(ui.main().zoom().value(), 1.0);

  ui.click("hide");
  EXPECT_TRUE(ui.main().minimized());
  // The second click of the same item restores the window and gives it the focus.
  ui.click("hide");
  EXPECT_FALSE(ui.main().minimized());
  EXPECT_TRUE(ui.main().focused());

  HeadlessWindow& network = *ui.host->window("network-settings");
  // Created hidden and now minimized as well, so restoring, showing and focusing each have
  // something to do.
  ASSERT_TRUE(network.minimize());
  ui.click("network-settings");
  EXPECT_TRUE(network.visible() && network.focused() && !network.minimized());

  ui.click("submit-job-bundle");
  // The harness's hook only counts, so no client is started here.
  EXPECT_EQ(ui.submissions, 1);

  // Exact ids only: these fall through to the window lookup and match nothing.
  ui.click("Quit");
  ui.click("zoom-in");
  ui.click("no-such-window");
  EXPECT_TRUE(ui.desktop().message_dialogs().empty());
  EXPECT_EQ(ui.main().zoom().value(), 1.0);

  ui.click("switch_profile");
  EXPECT_EQ(ui.restarts, 1);
}

TEST(MenuEvents, SwitchProfileTurnsAutomaticSignInOffEvenWhenTheSaveFails) {
  UiHarness ui;
  {
    // The block ends the lock before the click, whose handler locks the same mutex.
    auto state = ui.host->state<commands::ConfigState>();
    std::unique_lock lock(state->mutex);
    // Turned on first, so the false found in the saved file can only come from the click.
    state->value.disk.auto_login_to_recent_profile = true;
  }
  ui.click("switch_profile");
  std::ifstream saved(ui.home / "settings.json");
  std::string text((std::istreambuf_iterator<char>(saved)), {});
  // The search text includes the space after the colon, so it depends on how the file is formatted
  // as well as on the value.
  EXPECT_NE(text.find("\"autoLoginToRecentProfile\": false"), std::string::npos) << text;
  EXPECT_EQ(ui.restarts, 1);

  auto capture = std::make_shared<CaptureSink>(Level::error);
  ovx::base::log::ScopedSink scoped(capture);
  {
    auto state = ui.host->state<commands::ConfigState>();
    std::unique_lock lock(state->mutex);
    fs::create_directories(ui.home / "blocked");
    state->value.runtime.config_file_path = ui.home / "blocked";  // a directory cannot be replaced by a file
  }
  ui.click("switch_profile");
  // The count goes up although the save failed: the error is logged and the restart follows all
  // the same.
  EXPECT_EQ(ui.restarts, 2);
  EXPECT_TRUE(capture->contains(Level::error, "zarn::logging", "Error while writing config file during switch_profile operation"));
}

// What the process writes on standard error while it lives, read back as text.
class StderrCapture {
 public:
  // The redirection works on the descriptor, so it also catches what other threads and libraries
  // of this process write.
  StderrCapture() : m_file(fs::temp_directory_path() / ("ui-stderr-" + std::to_string(::getpid()))) {
    // Text still in the buffer goes out to the old target before the switch instead of landing in
    // the file.
    std::fflush(stderr);
    // This duplicate is the only way back to the real standard error once descriptor 2 has been
    // replaced.
    m_saved = ::dup(STDERR_FILENO);
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    fs::remove(m_file);
  }
  // Can be called while the capture is still running, and then returns what has been written up to
  // that moment.
  std::string text() const { return ovx::testing::read_text_file(m_file); }

 private:
  fs::path m_file;
  int m_saved = -1;
};

// The File menu's submission without a render client in the image: the command layer's error
// dialog on the main thread, then the one line on standard error; the menu returned at once.
TEST(MenuEvents, AJobBundleSubmissionThatFailsSaysSoOnStandardError) {
  UiHarness ui;
  // Puts the real submission back in place of the counting hook.
  ui.services.submit_job_bundle = start_job_bundle_submission;
  const std::string cause = "Failed to set up Keldrane client: Failed to locate the bundled keldrane-client";
  const std::string line = "Failed to submit job bundle: " + cause + "\n";
  // Begins before the click, since the worker may print at any moment after it.
  StderrCapture err;
  ui.click("submit-job-bundle");
  // The submission runs on the blocking pool and its dialog needs the main loop, so the test pumps
  // for up to ten seconds until the dialog appears.
  ASSERT_TRUE(ui.host->pump_until([&] { return !ui.desktop().message_dialogs().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(ui.desktop().message_dialogs()[0].title, "Error");
  EXPECT_EQ(ui.desktop().message_dialogs()[0].text, cause);
  // The worker is still waiting for the dialog's answer, so the line must not be there yet.
  EXPECT_EQ(err.text().find("Failed to submit"), std::string::npos) << "printed before the user saw the dialog";
  EXPECT_TRUE(ui.desktop().answer_message_dialog(true));
  // The line is printed by the worker after the answer, hence a second wait and not an immediate
  // check.
  EXPECT_TRUE(ui.host->pump_until([&] { return err.text().contains(line); }, std::chrono::seconds(10))) << err.text();
}

TEST(Confirmations, QuitAsksAndADeclineRestoresTheWindow) {
  UiHarness ui;
  // The two flags are the window's state before the question and, after a decline, the state it
  // must return to.
  struct Case {
    const char* name;
    bool visible, minimized;
  } cases[] = {{"hidden in the tray", false, false}, {"minimized", true, true}, {"shown", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row leaves the window hidden or minimized, so it is brought back to the front
    // before this row's state is set.
    ASSERT_TRUE(ui.main().set_focus());
    if (!c.visible) {
      ASSERT_TRUE(ui.main().hide());
    }
    if (c.minimized) {
      ASSERT_TRUE(ui.main().minimize());
    }
    ui.click("quit");
    // Shown under the dialog.
    EXPECT_TRUE(ui.main().visible() && !ui.main().minimized());
    // The click has already returned with the dialog open; giving the answer runs the rest of the
    // quit.
    ASSERT_TRUE(ui.desktop().answer_message_dialog(false));
    EXPECT_EQ(ui.main().visible(), c.visible);
    EXPECT_EQ(ui.main().minimized(), c.minimized);
  }
  ovx::host::MessageDialogRequest asked = ui.desktop().message_dialogs().back();
  EXPECT_EQ(asked.title, "Keldrane Zadud monitor");
  EXPECT_EQ(asked.text, "Are you sure you want to quit?");
  EXPECT_EQ(asked.message, localization::translate("quit.message", {{"short_name", "Keldrane Zadud monitor"}}));
  EXPECT_EQ(std::tie(asked.ok_label, asked.cancel_label, asked.parent), std::make_tuple("Yes", "No", "main"));
  // Three declined questions so far, and no exit among them.
  EXPECT_TRUE(ui.exits.empty());
  // The tray's item goes through the listener made at set-up, and its hooks record into the same
  // list.
  ui.tray().choose_menu_item("quit");
  ASSERT_TRUE(ui.desktop().answer_message_dialog(true));
  // One accepted question gives one exit, with code 0.
  EXPECT_EQ(ui.exits, std::vector<int>{0});

  // Without a main window the quit needs no answer.
  ASSERT_TRUE(ui.main().close());
  ui.click("quit");
  EXPECT_EQ(ui.exits, (std::vector<int>{0, 0}));
}

TEST(Confirmations, SignOutEndsTheSessionAndRestartsWithoutAutomaticSignIn) {
  UiHarness ui;
  // Both lines looked for below are information, so the sink has to take that level.
  auto capture = std::make_shared<CaptureSink>(Level::info);
  ovx::base::log::ScopedSink scoped(capture);

  // Not a session of ours: only the information line.
  config::AggregateConfig foreign = ui.connected("say \"hi\"");
  // Overwrites the helper's file without the mark: the session exists, but it is not one of ours.
  write_file(ui.home / ".ovx/config", "[profile say \"hi\"]\nlogin_session=abc\n");
  ui.set_state(foreign);
  ui.click("sign_out");
  EXPECT_TRUE(ui.desktop().message_dialogs().empty());
  // The name is written in quotes with its own quotes escaped: say "hi" becomes "say \"hi\"".
  EXPECT_TRUE(capture->contains(Level::info, target, R"(Ignoring Sign Out: profile "say \"hi\"" has no Console sign-in session of ours)"));

  // Declined: nothing removed, the window goes back to the tray.
  ui.set_state(ui.connected("studio"));
  ASSERT_TRUE(ui.main().hide());
  ui.click("sign_out");
  ovx::host::MessageDialogRequest asked = ui.desktop().message_dialogs().back();
  EXPECT_EQ(asked.text, "Sign out of the studio profile?");
  EXPECT_EQ(asked.message, localization::translate("sign-out.message", {{"profile_name", "studio"}, {"short_name", short_name}}));
  EXPECT_EQ(std::tie(asked.ok_label, asked.cancel_label), std::make_tuple("Sign out", "Cancel"));
  EXPECT_EQ(asked.kind, ovx::host::MessageKind::question);
  ASSERT_TRUE(ui.desktop().answer_message_dialog(false));
  EXPECT_FALSE(ui.main().visible());
  // The cache file is the session, so its presence shows that declining changed nothing.
  EXPECT_TRUE(fs::exists(ui.home / session_cache));

  // Confirmed: the cache goes, the flag is saved off, the application restarts.
  ui.click("sign_out");
  ASSERT_TRUE(ui.desktop().answer_message_dialog(true));
  EXPECT_FALSE(fs::exists(ui.home / session_cache));
  EXPECT_TRUE(capture->contains(Level::info, target, "Ended the Console sign-in session for profile studio"));
  // One restart in the whole test: neither the ignored click nor the declined one caused any.
  EXPECT_EQ(ui.restarts, 1);
  std::ifstream saved(ui.home / "settings.json");
  EXPECT_NE(std::string((std::istreambuf_iterator<char>(saved)), {}).find("\"autoLoginToRecentProfile\": false"),
            std::string::npos);
}

TEST(Confirmations, AFailedSignOutIsReportedAndKeepsTheProfile) {
  UiHarness ui;
  ui.set_state(ui.connected("studio"));
  fs::remove(ui.home / session_cache);
  // A directory with something in it takes the cache file's place, so the path still exists but
  // cannot be removed as a file.
  fs::create_directories(ui.home / session_cache / "inside");  // removal fails
  ASSERT_TRUE(ui.main().minimize());
  ui.click("sign_out");
  ASSERT_TRUE(ui.desktop().answer_message_dialog(true));
  ovx::host::MessageDialogRequest failure = ui.desktop().message_dialogs().back();
  EXPECT_EQ(failure.kind, ovx::host::MessageKind::error);
  // There is nothing to choose after a failure, so the dialog has a single button.
  EXPECT_EQ(failure.buttons, ovx::host::MessageButtons::ok);
  EXPECT_EQ(failure.text, "Couldn't sign out of the studio profile");
  // The headline is in `text`; the cause follows in the message after an empty line.
  EXPECT_NE(failure.message.find("\n\nError: Failed to remove login cache file "), std::string::npos) << failure.message;
  // The window is up while the failure is shown and goes back to being minimized once the dialog
  // is answered.
  EXPECT_FALSE(ui.main().minimized());
  ASSERT_TRUE(ui.desktop().answer_message_dialog(true));
  EXPECT_TRUE(ui.main().minimized());
  // The session could not be ended, so the application goes on with the same profile.
  EXPECT_EQ(ui.restarts, 0);
}

// Each damaged icon file is refused for what is wrong with it, so a tray that cannot start says why.
TEST(Tray, DamagedIconFilesAreRefusedForWhatTheyLack) {
  std::span<const std::uint8_t> real = tray_icon_file(TrayIcon::not_connected);
  // The undamaged file must decode, or the refusals below would prove nothing.
  ASSERT_TRUE(decode_ico(real));
  // An icon file starts with a 6 byte header whose bytes 4 and 5 hold the number of entries, low
  // byte first, followed by 16 bytes per entry. Three entries would end the directory at 6 + 48 =
  // 54.
  const size_t directory_end = 6 + 16 * size_t(real[4] | (real[5] << 8));
  using enum Error::Kind;
  // The cursor row has type 2 where an icon has 1. The third row announces one entry but stops
  // after the header, 6 bytes where 22 are needed. The fourth keeps the whole directory and no
  // pixels, and the last is a whole file asked for a size it lacks.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    int size;
    Error::Kind kind;
    std::string text;
  } cases[] = {
      {"empty", {}, 32, not_an_icon, "not an icon file"},
      {"a cursor file", {0, 0, 2, 0, 1, 0}, 32, not_an_icon, "not an icon file"},
      {"directory cut short", {0, 0, 1, 0, 1, 0}, 32, truncated_icon_directory, "truncated icon directory"},
      {"images cut off", {real.begin(), real.begin() + long(directory_end)}, 32, truncated_icon_image, "truncated icon image"},
      {"no such size", {real.begin(), real.end()}, 17, no_icon_bitmap, "no 17 pixel bitmap in the icon file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_ico(c.file, c.size);
    ASSERT_FALSE(decoded);
    // The kind is checked as well as the text, since callers can branch on it while the user reads
    // only the words.
    EXPECT_EQ(decoded.error().kind, c.kind);
    EXPECT_EQ(display_text(decoded.error()), c.text);
  }
}

}  // namespace
}  // namespace zarn::ui
