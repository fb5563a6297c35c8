// The user's road through the built application against the fake cloud, in a private X server with
// a temporary home. The application reaches the fake only through what a user or administrator
// sets: the proxy (the network settings' or HTTPS_PROXY), SSL_CERT_FILE naming the test CA, and
// the desktop's default browser (a handler that runs the scripted browser). It runs from a
// stand-in AppImage, so an update can replace it. Each step saves a screenshot under
// test-artifacts/road-*.png; the test stops at the first step that does not reach its state. The
// same road runs with the settings' proxy, with HTTPS_PROXY, and in German; the faults on the road
// start from the same fixture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver_client.hpp"
#include "run_binary.hpp"
#include "testing/files.hpp"
#include "webui/context/app_context.hpp"

namespace {
using ovx::testing::read_text_file;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zarn::testing::Driver;
using namespace std::chrono_literals;

void write_file(const fs::path& file, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, perms);
}

// The fake cloud in its own process: its ready line read, its switches sent one line each (each
// answered by a line), stopped by closing its standard input.
class FakeCloud {
 public:
  FakeCloud(const fs::path& err_file, const std::vector<std::string>& args) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> text{OVX_FAKE_CLOUD_BINARY};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, text[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    m_stdin = in[1];
    m_stdout = out[0];
    ready = Json::parse(line(10000), nullptr, false);
  }
  ~FakeCloud() {
    if (m_stdin >= 0) ::close(m_stdin);
    if (m_stdout >= 0) ::close(m_stdout);
    if (m_pid > 0 && !zarn::testing::wait_until([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 5s)) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  // "proxy refuse", "proxy open", "monitor down", "monitor up", "token down".
  bool set(const std::string& what) {
    const std::string sent = what + "\n";
    return ::write(m_stdin, sent.data(), sent.size()) == ssize_t(sent.size()) && line(5000) == "ok";
  }
  Json ready;

 private:
  std::string line(int ms) {
    std::string text;
    pollfd fd{m_stdout, POLLIN, 0};
    char c;
    while (m_pid > 0 && ::poll(&fd, 1, ms) > 0 && ::read(m_stdout, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  pid_t m_pid = -1;
  int m_stdin = -1, m_stdout = -1;
};

// The texts a variant's user sees: the page's catalogue (JSON) and the desktop's (two-level YAML:
// "key: text" and "group:" with indented "key: text"), placeholders filled.
class Texts {
 public:
  explicit Texts(const std::string& language) {
    const fs::path dir = fs::path(OVX_SOURCE_DIR) / "webui/app/public";
    m_page = Json::parse(read_text_file(dir / (language + ".json")), nullptr, false);
    std::ifstream yaml(dir / (language + ".yml"));
    std::string group;
    for (std::string line; std::getline(yaml, line);) {
      if (line.empty() || line[0] == '#') continue;
      const bool nested = line.starts_with("  ");
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string key = line.substr(nested ? 2 : 0, colon - (nested ? 2 : 0));
      std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!nested && value.empty()) {
        group = key;
      } else {
        m_desktop[nested ? group + "." + key : key] = value;
      }
    }
  }
  std::string page(const std::string& key) const {
    const Json* at = &m_page;
    for (size_t start = 0; at->is_object();) {
      const size_t dot = key.find('.', start);
      const std::string part = key.substr(start, dot - start);
      if (!at->contains(part)) break;
      at = &(*at)[part];
      if (dot == std::string::npos) return at->is_string() ? at->get<std::string>() : key;
      start = dot + 1;
    }
    ADD_FAILURE() << "no page text " << key;
    return key;
  }
  std::string desktop(const std::string& key, const std::map<std::string, std::string>& fill = {}) const {
    auto found = m_desktop.find(key);
    if (found == m_desktop.end()) {
      ADD_FAILURE() << "no desktop text " << key;
      return key;
    }
    std::string text = found->second;
    for (const auto& [name, value] : fill) {
      const std::string mark = "%{" + name + "}";
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
  }

 private:
  Json m_page;
  std::map<std::string, std::string> m_desktop;
};

constexpr std::string_view system_bundle = "/etc/ssl/certs/ca-certificates.crt";
// The version the fake cloud offers over the one built.
constexpr std::string_view new_version = "9.0.0";

// Page helpers for the driver's scripts: click what a user would click by its visible text, fill
// a field as typing does (the native setter, then an input event, which React listens to).
constexpr std::string_view page_helpers = R"(
const visible = (e) => e.getClientRects().length > 0;
const click_label = (text) => {
  const label = [...document.querySelectorAll('label')].find((l) => visible(l) && l.textContent.includes(text));
  if (!label) return 'no label ' + text;
  label.click();
  return true;
};
const click_button = (text) => {
  const button = [...document.querySelectorAll('button')].find((b) => visible(b) && b.textContent.trim() === text);
  if (!button) return 'no button ' + text + ' among ' + [...document.querySelectorAll('button')].map((b) => b.textContent.trim()).join('|');
  button.click();
  return true;
};
const fill = (input, text) => {
  if (!input) return 'no field';
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', {bubbles: true}));
  return true;
};
)";

// How a road reaches the fake: the proxy from the network settings or from HTTPS_PROXY, and the
// user's language.
struct Variant {
  std::string name;
  bool proxy_from_environment = false;
  std::string language = "en";
  std::string lang = "C.UTF-8";
  // Whether the fake cloud offers a newer version than the one built.
  bool offer_update = true;
  bool telemetry = false;
};
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

// Everything up to the start page: the fake cloud, the temporary home with what the user or
// administrator sets, the stand-in AppImage, the tray host, the application under its driver.
class RoadBase : public ::testing::Test {
 protected:
  void start(const Variant& chosen) {
    variant = chosen;
    texts = std::make_unique<Texts>(variant.language);
    make_appimages();
    std::vector<std::string> cloud_args{"--version", std::string(zarn::webui::app_version)};
    if (variant.offer_update) cloud_args.insert(cloud_args.end(), {"--offer", std::string(new_version), update_package().string()});
    cloud = std::make_unique<FakeCloud>(home.root / "fake-cloud.err", cloud_args);
    ASSERT_TRUE(cloud->ready.is_object()) << read_text_file(home.root / "fake-cloud.err");
    const std::string ca = cloud->ready["ca"];
    const std::string proxy = "http://127.0.0.1:" + std::to_string(cloud->ready["proxy"].get<int>());

    // The application's settings, its network settings, and the default browser.
    write_file(home.app_config() / "settings.json",
               Json{{"profiles", Json::object()},
                    {"autoLoginToRecentProfile", true},
                    {"enableTelemetry", variant.telemetry},
                    {"enableUpdates", true}}
                   .dump());
    write_file(home.app_config() / "network.json",
               Json{{"proxyUrl", variant.proxy_from_environment ? "" : proxy},
                    {"noProxy", ""},
                    {"caBundle", ca},
                    {"applyProxyToWebview", true},
                    {"environment", Json::array()}}
                   .dump());
    const fs::path browser = home.root / "browser.sh";
    write_file(browser,
               "#!/bin/sh\nexec python3 '" + std::string(OVX_SCRIPTED_BROWSER) + "' --map '" +
                   cloud->ready["console_signin_origin"].get<std::string>() + "=http://127.0.0.1:" +
                   std::to_string(cloud->ready["console_signin_plain"].get<int>()) + "' \"$1\" > '" + visited().string() +
                   "'\n",
               fs::perms::owner_all);
    write_file(home.root / "data/applications/road-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Road browser\nExec=" + browser.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file(home.root / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=road-browser.desktop\nx-scheme-handler/http=road-browser.desktop\n");

    env = home.env();
    env["LANG"] = variant.lang;
    if (variant.proxy_from_environment) {
      env["HTTPS_PROXY"] = proxy;
      // The browser stand-in and the application's own callback are on this machine.
      env["NO_PROXY"] = "127.0.0.1,localhost";
    }
    // The TLS client's documented trust setting, for the application's own connections.
    env["SSL_CERT_FILE"] = ca;
    env["XDG_DATA_DIRS"] = (home.root / "data").string() + ":/usr/share";
    env["XDG_CURRENT_DESKTOP"] = "";
    env["ZARN_TEST_DRIVER"] = socket().string();
    env["APPIMAGE"] = appimage().string();
    // Where an AppImage's runtime mounts its payload: here a directory with the render client.
    env["APPDIR"] = appdir().string();
    // The toolkit's and the engine's own leaks at exit are not the product's to report.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    // The web view's TLS (GnuTLS under glib-networking) trusts only the system's certificate
    // store file: no user-level store and no variable adds to it. An administrator would install
    // the test CA there; the test does the same in a private mount namespace of the application's
    // own, over a copy of the system bundle with the test root appended, and leaves the machine's
    // store alone.
    const fs::path bundle = home.root / "ca-certificates.crt";
    write_file(bundle, read_text_file(system_bundle) + read_text_file(ca));
    write_file(launcher(),
               "#!/bin/sh\nexec unshare --map-root-user --mount sh -c 'mount --bind \"$0\" " + std::string(system_bundle) +
                   " && exec \"$1\"' '" + bundle.string() + "' '" + appimage().string() + "'\n",
               fs::perms::owner_all);
    system_store =
        zarn::testing::run_binary("/usr/bin/unshare", {"--map-root-user", "--mount", "/bin/true"}, {}).code == 0;

    // The application on a desktop of its own: X server, D-Bus session and tray host.
    write_file(home.root / "run-app.sh",
               "#!/bin/sh\nexec '" + std::string(OVX_ROAD_DESKTOP) + "' '" + desktop_file().string() + "' '" + tray_record().string() +
                   "' '" + (system_store ? launcher() : appimage()).string() + "'\n",
               fs::perms::owner_all);
    launch();
  }

  // Starts the application and waits for the start page: the create-profile wizard, or the
  // profiles to choose from once there are some.
  void launch(bool with_profiles = false) {
    fs::remove(desktop_file());
    app = std::make_unique<zarn::testing::Running>((home.root / "run-app.sh").string(), env, home.root / "app.err");
    ASSERT_TRUE(zarn::testing::wait_until([&] { return fs::exists(desktop_file()); }, 30s)) << read_text_file(home.root / "app.err");
    std::ifstream desktop(desktop_file());
    for (std::string line; std::getline(desktop, line);) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos) desktop_env[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ASSERT_TRUE(driver.connect(socket(), 30s)) << read_text_file(home.root / "app.err");
    const std::string page = with_profiles ? "document.querySelector('.ovx-app-layout') !== null && document.body.innerText.includes(" +
                                                 quoted(texts->page("homepage.title")) + ")"
                                           : "document.querySelector('.ovx-app-layout .ovx-radio') !== null";
    ASSERT_TRUE(until("start page", page, 20000));
    const auto at_start_page = std::chrono::steady_clock::now();
    std::istringstream fields(starts().empty() ? std::string() : starts().back());
    std::string word, version;
    long long pid = 0, started_ns = 0;
    if (fields >> word >> version >> pid >> started_ns) {
      timing("start_to_start_page_ms", double(at_start_page.time_since_epoch().count() - started_ns) / 1e6);
    }
    shot("start-page");
  }

  void TearDown() override {
    if (!app || app->pid <= 0) return;
    // The program may end before it answers.
    (void)driver.call({{"op", "quit"}});
    const int code = app->wait_exit(20s);
    EXPECT_EQ(code, 0) << read_text_file(home.root / "app.err");
    // Its desktop stops once the program has gone.
    if (code < 0) kill_the_application();
    (void)app->wait_exit(10s);
  }

  // SIGKILL to the application itself (the desktop's command, which the stand-in AppImage became).
  bool kill_the_application() {
    const std::vector<std::string> lines = starts();
    if (lines.empty()) return false;
    std::istringstream fields(lines.back());
    std::string word, version;
    pid_t pid = 0;
    fields >> word >> version >> pid;
    if (pid <= 0) return false;
    return ::kill(pid, SIGKILL) == 0;
  }

  // The AppImage the application runs from (version "current"), and the signed update.
  void make_appimages() {
    const std::string program = read_text_file(OVX_ROAD_APPIMAGE);
    auto marked = [&](std::string_view version) {
      std::string image = program;
      image.replace(8, 3, std::string("AI\x02", 3));
      return image + "\nversion=" + std::string(version) + "\n";
    };
    write_file(appimage(), marked(zarn::webui::app_version), fs::perms::owner_all);
    write_file(appdir() / "usr/share/keldrane-deriz-oreviro/keldrane-client/keldrane", read_text_file(OVX_ROAD_RENDER_CLIENT),
               fs::perms::owner_all);
    write_file(update_package(), marked(new_version), fs::perms::owner_all);
    zarn::testing::Ran signed_package =
        zarn::testing::run_binary("/usr/bin/minisign",
                                  {"-S", "-s", OVX_UPDATE_SIGNING_KEY, "-m", update_package().string(), "-x",
                                   update_package().string() + ".minisig", "-t", "road update"},
                                  {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(signed_package.code, 0) << signed_package.out << signed_package.err;
  }

  static std::string_view name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  // test-artifacts/road-<test>-<variant>-<n>-<step>.png, the test's name without the variant's index.
  fs::path shot_file(const std::string& step) {
    std::string test(name());
    if (const size_t slash = test.find('/'); slash != std::string::npos) test = test.substr(0, slash);
    const fs::path file = fs::path(OVX_TEST_ARTIFACTS_DIR) / ("road-" + test + "-" + variant.name + "-" + std::to_string(++shots) + "-" + step + ".png");
    fs::create_directories(file.parent_path());
    return file;
  }
  void shot(const std::string& step, const std::string& window = "main") {
    // What the page shows now, painted: two frames (or half a second where no frame comes).
    (void)driver.call({{"op", "script"},
                       {"window", window},
                       {"body", "await Promise.race([new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),"
                                " new Promise((r) => setTimeout(r, 500))]); return true;"}});
    driver.shot(shot_file(step), window);
  }
  fs::path visited() const { return home.root / "browser.json"; }
  fs::path socket() const { return home.root / "driver.sock"; }
  fs::path launcher() const { return home.root / "launch.sh"; }
  fs::path appimage() const { return home.root / "bin/Keldrane.AppImage"; }
  fs::path appdir() const { return home.root / "appimage-payload"; }
  fs::path update_package() const { return home.root / "update/Keldrane-new.AppImage"; }
  fs::path tray_record() const { return home.root / "tray-items.txt"; }
  fs::path desktop_file() const { return home.root / "desktop.env"; }
  fs::path ovx_config() const { return home.root / ".ovx/config"; }
  std::vector<std::string> starts() const {
    std::vector<std::string> lines;
    std::ifstream in(home.root / "appimage-starts.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string logs() const {
    std::string text = "\nbrowser: " + read_text_file(visited()) + "\nfake cloud: " + read_text_file(home.root / "fake-cloud.err") +
                       "\napplication: " + read_text_file(home.root / "app.err");
    for (const fs::path& file : home.log_files()) text += "\nlog " + file.filename().string() + ": " + read_text_file(file);
    return text;
  }

  // Runs a page script (with the helpers) in a window; true when it answered true.
  bool act(const std::string& what, const std::string& body, const std::string& window = "main") {
    Json done = driver.call({{"op", "script"}, {"window", window}, {"body", std::string(page_helpers) + body}});
    const bool ok = done["ok"].get<bool>() && done["value"] == true;
    EXPECT_TRUE(ok) << what << ": " << done.dump();
    return ok;
  }
  // Waits until the expression holds in a window; the page's address and text otherwise.
  bool until(const std::string& what, const std::string& expr, int ms, const std::string& window = "main") {
    Json held = driver.call({{"op", "wait"}, {"window", window}, {"expr", expr}, {"timeout_ms", ms}});
    const bool ok = held["ok"].get<bool>();
    EXPECT_TRUE(ok) << what << ": " << held.dump() << "\npage: "
                    << driver.call({{"op", "script"}, {"window", window}, {"body", "return location.href + '\\n' + document.body.innerText;"}}).dump();
    return ok;
  }
  // A JavaScript string literal.
  static std::string quoted(const std::string& text) { return Json(text).dump(); }
  std::string title() { return driver.call({{"op", "title"}, {"window", "main"}}).value("value", ""); }
  bool title_becomes(const std::string& wanted) {
    return zarn::testing::wait_until([&] { return title().find(wanted) != std::string::npos; }, 20s);
  }
  // Answers the next message dialog with the first of these buttons it has, saved as the step's
  // screenshot first; what it showed.
  Json answer_dialog(const std::string& step, const std::vector<std::string>& buttons, int ms = 20000) {
    Json seen = driver.call({{"op", "dialog"}, {"buttons", buttons}, {"timeout_ms", ms}, {"shot", shot_file(step).string()}});
    EXPECT_TRUE(seen["ok"].get<bool>()) << seen.dump();
    return seen.value("value", Json::object());
  }

  // The tray: the newest item the host has seen register, read and clicked over D-Bus.
  std::string tray_item() const {
    std::ifstream in(tray_record());
    std::string last;
    for (std::string line; std::getline(in, line);) last = line;
    return last;
  }
  std::map<std::string, std::string> tray_env() const {
    auto on_desktop = env;
    on_desktop.insert(desktop_env.begin(), desktop_env.end());
    return on_desktop;
  }
  std::string tray(const std::string& command) const {
    zarn::testing::Ran ran = zarn::testing::run_binary("/usr/bin/python3", {OVX_SNI_WATCHER, command, tray_item()}, tray_env());
    std::string out = ran.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  bool tray_click(const std::string& label) const {
    return zarn::testing::run_binary("/usr/bin/python3", {OVX_SNI_WATCHER, "click", tray_item(), label}, tray_env()).code == 0;
  }
  // The tray's tooltip and its sign-out item's state, once they read as wanted.
  bool tray_shows(const std::string& tooltip, bool sign_out_enabled) {
    std::string seen;
    const bool shown = zarn::testing::wait_until(
        [&] {
          if (tray_item().empty()) return false;
          seen = tray("tooltip");
          const Json items = Json::parse(tray("layout"), nullptr, false);
          if (seen != tooltip || !items.is_array()) return false;
          for (const Json& item : items) {
            if (item.value("label", "") == texts->desktop("sign-out-of-console")) {
              return item.value("enabled", false) == sign_out_enabled;
            }
          }
          return false;
        },
        20s);
    EXPECT_TRUE(shown) << "tray item " << tray_item() << " tooltip " << seen << ", menu " << tray("layout");
    return shown;
  }

  // The create-profile wizard with a console sign-in, up to its last step.
  void console_wizard(const std::string& profile) {
    ASSERT_TRUE(act("console method", "return click_label(" + quoted(texts->page("createprofilepage.login-method-step.console-label")) + ");"));
    ASSERT_TRUE(act("next", "return click_button(" + quoted(texts->page("buttons.next")) + ");"));
    ASSERT_TRUE(until("profile name step", "document.querySelector('input.ovx-input') !== null", 5000));
    ASSERT_TRUE(act("profile name", "return fill(document.querySelector('input.ovx-input'), " + quoted(profile) + ");"));
    ASSERT_TRUE(act("next", "return click_button(" + quoted(texts->page("buttons.next")) + ");"));
    shot("wizard-review");
  }

  // The monitor site in the main window, which hands the application the profile's credentials;
  // the title says connected.
  void reach_the_monitor(const std::string& profile) {
    if (!system_store) GTEST_SKIP() << "no private mount namespace here: the web view cannot be given the test CA";
    const bool launched = until("monitor site", "document.getElementById('fake-monitor') !== null", 20000);
    shot("monitor-site");
    ASSERT_TRUE(launched) << logs();
    const bool answered = until("monitor sign-in", "document.getElementById('credentials').dataset.state !== undefined", 10000);
    Json state = driver.call({{"op", "script"}, {"window", "main"}, {"body", "return document.getElementById('credentials').textContent;"}});
    ASSERT_TRUE(answered && state["value"] == "signed in") << state.dump() << logs();
    const bool titled = title_becomes(" - " + profile);
    shot("connected");
    ASSERT_TRUE(titled) << "title: " << title();
  }

  void create_and_reach_the_monitor(const std::string& profile) {
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(act("create", "return click_button(" + quoted(texts->page("buttons.create-profile")) + ");"));
    reach_the_monitor(profile);
    if (!HasFatalFailure() && !IsSkipped()) timing("sign_in_to_monitor_ms", since(clicked));
  }

  static double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  // With OVX_ROAD_TIMINGS naming a file, each figure goes there as a JSON line (bench/road reads
  // them); the first start of each test only, as later ones follow a restart.
  void timing(const std::string& figure, double ms) {
    const char* file = std::getenv("OVX_ROAD_TIMINGS");
    if (!file || !timed.insert(figure).second) return;
    std::ofstream(file, std::ios::app) << Json{{"test", std::string(name())}, {"figure", figure}, {"ms", ms}}.dump() << "\n";
  }

  Variant variant;
  std::unique_ptr<Texts> texts;
  zarn::testing::TempHome home;
  std::unique_ptr<FakeCloud> cloud;
  std::map<std::string, std::string> env;
  bool system_store = false;
  // The desktop's DISPLAY and DBUS_SESSION_BUS_ADDRESS.
  std::map<std::string, std::string> desktop_env;
  std::unique_ptr<zarn::testing::Running> app;
  Driver driver;
  int shots = 0;
  std::set<std::string> timed;
};

class Road : public RoadBase, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override { start(GetParam()); }
};

// The whole road with a console profile: the wizard, the sign-in through the default browser
// (DPoP verified by the fake), the monitor site, the title and the tray connected, the
// credentials for tools from a second process (the SDK's chain), the network checks green and then refused by the proxy, sign out and quit through the
// tray.
TEST_P(Road, TheWholeRoad) {
  const std::string profile = "console-road";
  console_wizard(profile);
  ASSERT_FALSE(HasFatalFailure());
  create_and_reach_the_monitor(profile);
  ASSERT_FALSE(HasFatalFailure() || IsSkipped());
  // The browser ended on the application's own result page.
  const Json browsed = Json::parse(read_text_file(visited()), nullptr, false);
  ASSERT_TRUE(browsed.is_object()) << logs();
  EXPECT_EQ(browsed["status"], 200) << browsed.dump();
  ASSERT_TRUE(tray_shows(texts->desktop("connected.connected-to", {{"studio_name", profile}}), true)) << logs();

  // The credentials for the cloud's tools, from a second process: the SDK's chain reads the
  // console sign-in's login session.
  auto sdk_env = env;
  sdk_env["OVX_PROFILE"] = profile;
  zarn::testing::Ran chain = zarn::testing::run_binary(OVX_SDK_CREDENTIALS_BINARY, {}, sdk_env);
  ASSERT_EQ(chain.code, 0) << chain.out << chain.err;
  const Json answered = Json::parse(chain.out, nullptr, false);
  ASSERT_TRUE(answered.is_object()) << chain.out;
  EXPECT_EQ(answered.value("AccessKeyId", ""), cloud->ready["access_key_id"]);
  EXPECT_EQ(answered.value("SessionToken", ""), cloud->ready["session_token"]);

  // The network page from the menu: every check green; then the proxy refuses and the page says so.
  Json opened = driver.call({{"op", "menu"}, {"label", texts->desktop("network-settings")}});
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  const std::string ok = quoted(texts->page("network.checks.status-ok"));
  const std::string all_green = "(() => { const cells = [...document.querySelectorAll('table tbody tr td:first-child')];"
                                " return cells.length > 0 && cells.every((c) => c.innerText.trim() === " + ok + "); })()";
  const std::string show_checks = "document.querySelector('.network-endpoints').scrollIntoView(); return true;";
  const bool green = until("checks green", all_green, 40000, "network-settings");
  (void)act("show the checks", show_checks, "network-settings");
  shot("network-checks-green", "network-settings");
  ASSERT_TRUE(green) << logs();
  ASSERT_TRUE(cloud->set("proxy refuse"));
  ASSERT_TRUE(act("run checks", "return click_button(" + quoted(texts->page("network.checks.run")) + ");", "network-settings"));
  const bool denied = until("proxy refused", "document.body.innerText.includes(" + quoted(texts->page("network.problems.proxy-denied.title")) + ")", 40000, "network-settings");
  (void)act("show the checks", show_checks, "network-settings");
  shot("network-checks-proxy-refused", "network-settings");
  ASSERT_TRUE(denied) << logs();
  ASSERT_TRUE(cloud->set("proxy open"));

  // Sign out from the tray: confirmed, the program restarts on the start page. While the proxy
  // refused, the connection watch may have seen the cloud unreachable and disabled the sign-out
  // item; a click on a disabled item is dropped, so wait for its next tick to enable it again.
  ASSERT_TRUE(tray_shows(texts->desktop("connected.connected-to", {{"studio_name", profile}}), true)) << logs();
  const size_t started = starts().size();
  ASSERT_TRUE(tray_click(texts->desktop("sign-out-of-console")));
  const Json asked = answer_dialog("sign-out", {texts->desktop("sign-out.confirm")});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(asked.value("text", ""), texts->desktop("sign-out.title", {{"profile_name", profile}})) << asked.dump();
  ASSERT_TRUE(zarn::testing::wait_until([&] { return starts().size() == started + 1; }, 30s)) << logs();
  ASSERT_TRUE(driver.connect(socket(), 30s)) << logs();
  ASSERT_TRUE(until("start page after the sign-out", "document.querySelector('.ovx-app-layout') !== null", 20000));
  ASSERT_TRUE(tray_shows(texts->desktop("disconnected.value"), false));
  shot("signed-out");
  // The sign-in's login cache went with it, so the SDK's chain no longer answers for the profile.
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(home.root / ".ovx/login/cache", ec) || ec) << "the login cache is still there";
  EXPECT_NE(zarn::testing::run_binary(OVX_SDK_CREDENTIALS_BINARY, {}, sdk_env).code, 0);

  // Quit from the tray, confirmed: the program ends with 0.
  ASSERT_TRUE(tray_click(texts->desktop("quit.button")));
  answer_dialog("quit", {"_Yes", "_Ja", "Yes"});
  EXPECT_EQ(app->wait_exit(30s), 0) << logs();
}

INSTANTIATE_TEST_SUITE_P(Variants, Road,
                         ::testing::Values(Variant{.name = "settings-proxy", .offer_update = false},
                                           Variant{.name = "https-proxy", .proxy_from_environment = true, .offer_update = false},
                                           Variant{.name = "german", .language = "de", .lang = "de_DE.UTF-8", .offer_update = false}),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

// The side roads start as the road does, with the settings' proxy in English; only the monitor
// URL's road is offered an update.
class SideRoad : public RoadBase {
 protected:
  const Variant side{.name = "side", .offer_update = false};
};

// A monitor URL, with telemetry on: the site hands over the profile's temporary credentials; the
// sign-in asks for a newer version, which is offered, downloaded, verified, installed over the
// AppImage and restarted into; a second process then prints the credentials for the cloud's
// tools; the telemetry sink received the application's events.
TEST_F(SideRoad, MonitorUrlProfileUpdateAndCredentialsForTools) {
  ASSERT_NO_FATAL_FAILURE(start(Variant{.name = "side", .telemetry = true}));
  const std::string monitor = cloud->ready["monitor_origin"];
  const std::string next = quoted(texts->page("buttons.next"));
  ASSERT_TRUE(act("next", "return click_button(" + next + ");"));
  ASSERT_TRUE(until("monitor URL step", "document.querySelector('input.ovx-input') !== null", 5000));
  ASSERT_TRUE(act("monitor URL", "return fill(document.querySelector('input.ovx-input'), '" + monitor + "');"));
  ASSERT_TRUE(act("next", "return click_button(" + next + ");"));
  ASSERT_TRUE(until("profile name step", "document.querySelector('input.ovx-input') !== null && document.querySelector('input.ovx-input').value !== '" + monitor + "'", 10000));
  ASSERT_TRUE(act("profile name", "return fill(document.querySelector('input.ovx-input'), 'studio-road');"));
  ASSERT_TRUE(act("next", "return click_button(" + next + ");"));
  shot("wizard-review");
  create_and_reach_the_monitor("studio-road");
  ASSERT_FALSE(HasFatalFailure() || IsSkipped());

  if (zarn::webui::updater_public_key().empty()) {
    // A tree built without an update key (no OVX_UPDATE_PUBLIC_KEY_FILE): the program said so at
    // start and its sign-in asked the version endpoint nothing, so no update is offered.
    const std::string warned = "This build has no update public key (OVX_UPDATE_PUBLIC_KEY_FILE): it checks for no updates";
    EXPECT_TRUE(zarn::testing::wait_until([&] { return logs().contains("Not checking for updates"); }, 30s)) << logs();
    EXPECT_TRUE(logs().contains(warned)) << logs();
    EXPECT_EQ(starts().size(), 1u);
  } else {
    // The sign-in asked for a newer version: the offer, the download verified and installed over
    // the AppImage, and the restart into it, which signs in to the recent profile again (and finds
    // it up to date).
    const Json offer = answer_dialog("update-offered", {texts->desktop("updater.update-yes"), "_Yes", "Yes"}, 30000);
    EXPECT_TRUE(offer.value("text", "").contains(std::string(new_version)) || offer.value("secondary", "").contains(std::string(new_version)))
        << offer.dump();
    answer_dialog("update-installed", {texts->desktop("updater.restart-now")}, 30000);
    ASSERT_FALSE(HasFailure()) << logs();
    EXPECT_EQ(read_text_file(appimage()), read_text_file(update_package()));
    ASSERT_TRUE(zarn::testing::wait_until([&] { return starts().size() == 2; }, 30s)) << logs();
    EXPECT_TRUE(starts().back().starts_with("started " + std::string(new_version) + " ")) << starts().back();
    ASSERT_TRUE(driver.connect(socket(), 30s)) << logs();
    ASSERT_TRUE(until("monitor site after the update", "document.getElementById('credentials') !== null && document.getElementById('credentials').dataset.state === 'signed-in'", 30000)) << logs();
    ASSERT_TRUE(title_becomes(" - studio-road")) << title();
    shot("updated-and-connected");
  }

  const auto asked = std::chrono::steady_clock::now();
  zarn::testing::Ran credentials = zarn::testing::run_binary(ZARN_APP_BINARY, {"get-credentials", "-p", "studio-road"}, env);
  timing("get_credentials_ms", since(asked));
  ASSERT_EQ(credentials.code, 0) << credentials.out << credentials.err;
  const Json printed = Json::parse(credentials.out, nullptr, false);
  ASSERT_TRUE(printed.is_object()) << credentials.out;
  EXPECT_EQ(printed.value("Version", 0), 1) << credentials.out;
  EXPECT_EQ(printed.value("AccessKeyId", ""), cloud->ready["access_key_id"]);
  EXPECT_EQ(printed.value("SessionToken", ""), cloud->ready["session_token"]);
  EXPECT_FALSE(printed.value("SecretAccessKey", "").empty());
  EXPECT_FALSE(printed.value("Expiration", "").empty());
  // The SDK's chain runs the profile's credential process, the application's own command.
  auto sdk_env = env;
  sdk_env["OVX_PROFILE"] = "studio-road";
  zarn::testing::Ran chain = zarn::testing::run_binary(OVX_SDK_CREDENTIALS_BINARY, {}, sdk_env);
  ASSERT_EQ(chain.code, 0) << chain.out << chain.err << read_text_file(ovx_config());
  EXPECT_EQ(Json::parse(chain.out, nullptr, false).value("AccessKeyId", ""), cloud->ready["access_key_id"]) << chain.out;

  // The events went to the sink, every one a JSON document on the telemetry path.
  const fs::path sink = home.root / "fake-cloud.err";
  EXPECT_TRUE(zarn::testing::wait_until([&] { return read_text_file(sink).contains("\ntelemetry {"); }, 20s)) << logs();
  EXPECT_FALSE(read_text_file(sink).contains("telemetry refused")) << read_text_file(sink);
}

// The token service down while the browser's sign-in comes back: a clear message on the page,
// and no profile, credentials or login cache written.
TEST_F(SideRoad, TheTokenServiceDownDuringSignIn) {
  ASSERT_NO_FATAL_FAILURE(start(side));
  ASSERT_TRUE(cloud->set("token down"));
  console_wizard("down-road");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(act("create", "return click_button(" + quoted(texts->page("buttons.create-profile")) + ");"));
  const std::string header = texts->page("errors.console-login-failed.header");
  const bool told = until("the failure's message", "document.body.innerText.includes(" + quoted(header) + ")", 30000);
  shot("token-service-down");
  ASSERT_TRUE(told) << logs();
  const Json page = driver.call({{"op", "script"}, {"window", "main"}, {"body", "return document.body.innerText;"}});
  EXPECT_TRUE(page.value("value", "").contains("503")) << page.dump();
  EXPECT_FALSE(fs::exists(ovx_config())) << read_text_file(ovx_config());
  EXPECT_FALSE(fs::exists(home.root / ".ovx/credentials"));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(home.root / ".ovx/login/cache", ec) || ec) << "a login cache was written";
  EXPECT_FALSE(read_text_file(home.app_config() / "settings.json").contains("down-road"));
}

// The monitor site unreachable while connected: the offline page, then back on the monitor once
// the site answers again.
TEST_F(SideRoad, TheMonitorUnreachableThenBack) {
  ASSERT_NO_FATAL_FAILURE(start(side));
  console_wizard("watch-road");
  ASSERT_FALSE(HasFatalFailure());
  create_and_reach_the_monitor("watch-road");
  ASSERT_FALSE(HasFatalFailure() || IsSkipped());
  ASSERT_TRUE(cloud->set("monitor down"));
  const bool offline = until("the offline page", "document.querySelector('.offline-page') !== null", 40000);
  shot("monitor-unreachable");
  ASSERT_TRUE(offline) << logs();
  EXPECT_TRUE(title_becomes(texts->desktop("offline.win-title", {{"long_name", ""}}).substr(3))) << title();
  ASSERT_TRUE(cloud->set("monitor up"));
  const bool back = until("back on the monitor", "document.getElementById('fake-monitor') !== null", 40000);
  shot("monitor-back");
  ASSERT_TRUE(back) << logs();
  EXPECT_TRUE(title_becomes(" - watch-road")) << title();
}

// Submit Job Bundle from the File menu: the image's render client is copied into the data
// directory of this version and started from there with the submitter's arguments.
TEST_F(SideRoad, TheFileMenuSubmitsAJobBundle) {
  ASSERT_NO_FATAL_FAILURE(start(side));
  const fs::path started = home.root / "render-client-starts.txt";
  Json clicked = driver.call({{"op", "menu"}, {"label", texts->desktop("submit-job-bundle")}});
  ASSERT_TRUE(clicked["ok"].get<bool>()) << clicked.dump();
  ASSERT_TRUE(zarn::testing::wait_until([&] { return fs::exists(started); }, 30s)) << logs();
  const fs::path installed = home.root / "data" / zarn::webui::app_identifier / zarn::webui::app_version /
                             "keldrane-client/keldrane";
  EXPECT_EQ(read_text_file(started), "started " + installed.string() + " bundle gui-submit --browse\n");
  EXPECT_TRUE(fs::exists(installed.parent_path().parent_path() / ".setup_complete"));
  EXPECT_FALSE(read_text_file(home.root / "app.err").contains("Failed to submit job bundle")) << read_text_file(home.root / "app.err");
  shot("job-bundle-submitted");
}

// A kill -9 while the sign-in writes the profile: the profile and credentials files hold what
// they held or the whole new profile, never a part, and the next start reads them.
TEST_F(SideRoad, KilledDuringTheProfileWrite) {
  ASSERT_NO_FATAL_FAILURE(start(side));
  const std::string config = "[profile existing]\nregion = us-west-2\n";
  const std::string credentials = "[existing]\nx_access_key_id = AKIDEXISTING\nx_secret_access_key = existing-secret\n";
  write_file(ovx_config(), config);
  write_file(home.root / ".ovx/credentials", credentials);
  console_wizard("killed-road");
  ASSERT_FALSE(HasFatalFailure());
  // Killed as soon as a temporary file for either appears in the directory.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, (home.root / ".ovx").c_str(), IN_CREATE), 0);
  ASSERT_TRUE(act("create", "return click_button(" + quoted(texts->page("buttons.create-profile")) + ");"));
  bool killed = false;
  pollfd fd{watch, POLLIN, 0};
  for (auto end = std::chrono::steady_clock::now() + 30s; !killed && std::chrono::steady_clock::now() < end;) {
    if (::poll(&fd, 1, 100) <= 0) continue;
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n && !killed;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string created = event->len ? event->name : "";
      if (created.starts_with(".config.tmp.") || created.starts_with(".credentials.tmp.")) killed = kill_the_application();
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  ASSERT_TRUE(killed) << "no profile write seen" << logs();
  EXPECT_EQ(app->wait_exit(10s), 128 + SIGKILL);
  app.reset();

  // What it held, or that with the whole new section (its last entry and the closing line feed).
  auto whole = [](const std::string& now, const std::string& before, const std::string& section, const std::string& entry) {
    if (now == before) return true;
    const size_t at = now.find(section);
    return now.starts_with(before) && at != std::string::npos && now.find(entry, at) != std::string::npos && now.ends_with("\n");
  };
  const std::string config_now = read_text_file(ovx_config());
  EXPECT_TRUE(whole(config_now, config, "[profile killed-road]", "login_session")) << config_now;
  const std::string credentials_now = read_text_file(home.root / ".ovx/credentials");
  EXPECT_TRUE(whole(credentials_now, credentials, "[killed-road]", "x_secret_access_key")) << credentials_now;

  // The next start reads them: the start page with the profiles, the files as they were after the kill.
  launch(true);
  ASSERT_FALSE(HasFatalFailure()) << logs();
  EXPECT_EQ(read_text_file(ovx_config()), config_now);
  EXPECT_EQ(read_text_file(home.root / ".ovx/credentials"), credentials_now);
}

// A single-sign-on profile in the SDK's chain, through the fake cloud's proxy as a user's shell
// sets it: the cached token has expired, so the OIDC service refreshes it, and the portal trades
// the new token for the role's credentials, which the chain prints; the refreshed token is cached.
TEST(FakeCloudAlone, SingleSignOnThroughTheSdksChain) {
  zarn::testing::TempHome home;
  FakeCloud cloud(home.root / "fake-cloud.err", {});
  ASSERT_TRUE(cloud.ready.is_object()) << read_text_file(home.root / "fake-cloud.err");
  const std::string region = cloud.ready["region"];
  write_file(home.root / ".ovx/config", "[profile sso-road]\npellan_session = road\npellan_account_id = 123456789012\n"
                                        "pellan_role_name = RoadRole\nregion = " + region + "\n"
                                        "[pellan-session road]\npellan_start_url = https://road.example/start\npellan_region = " + region + "\n");
  // The cache file is named by the session name's SHA-1 (of "road").
  const fs::path cached = home.root / ".ovx/pellan/cache/4adfa5797f24993434537980c24b2db55ebecee5.json";
  write_file(cached, Json{{"accessToken", "expired-token"},
                          {"expiresAt", "2020-01-01T00:00:00Z"},
                          {"refreshToken", "road-refresh"},
                          {"clientId", "road-client"},
                          {"clientSecret", "road-secret"},
                          {"registrationExpiresAt", "2099-01-01T00:00:00Z"},
                          {"region", region},
                          {"startUrl", "https://road.example/start"}}
                         .dump());
  auto env = home.env();
  env["OVX_PROFILE"] = "sso-road";
  env["HTTPS_PROXY"] = "http://127.0.0.1:" + std::to_string(cloud.ready["proxy"].get<int>());
  env["SSL_CERT_FILE"] = cloud.ready["ca"];
  zarn::testing::Ran chain = zarn::testing::run_binary(OVX_SDK_CREDENTIALS_BINARY, {}, env);
  ASSERT_EQ(chain.code, 0) << chain.out << chain.err << read_text_file(home.root / "fake-cloud.err");
  const Json printed = Json::parse(chain.out, nullptr, false);
  EXPECT_EQ(printed.value("AccessKeyId", ""), cloud.ready["portal_access_key_id"]) << chain.out;
  EXPECT_TRUE(read_text_file(cached).contains("fake-access-token")) << read_text_file(cached);
}

}  // namespace
