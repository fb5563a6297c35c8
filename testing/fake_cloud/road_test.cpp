// The user's road through the built application against the fake cloud, in a private X server with
// a temporary home. The application reaches the fake only through what a user or administrator
// sets: the network settings' proxy (the fake's CONNECT proxy), SSL_CERT_FILE naming the test CA,
// and the desktop's default browser (a handler that runs the scripted browser). Each step saves a
// screenshot under test-artifacts/road-*.png; the test stops at the first step that does not
// reach its state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_binary.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

void write_file(const fs::path& file, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
  fs::permissions(file, perms);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fake cloud in its own process: its ready line read, stopped by closing its standard input.
class FakeCloud {
 public:
  explicit FakeCloud(const fs::path& err_file) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = OVX_FAKE_CLOUD_BINARY;
    char* argv[] = {program.data(), nullptr};
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    m_stdin = in[1];
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    char c;
    while (m_pid > 0 && ::poll(&fd, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ready = Json::parse(line, nullptr, false);
  }
  ~FakeCloud() {
    if (m_stdin >= 0) ::close(m_stdin);
    if (m_pid > 0 && !zarn::testing::wait_until([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 5s)) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  Json ready;

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
};

// The testing executable's driver socket: one JSON request, one JSON answer.
class Driver {
 public:
  bool connect(const fs::path& path, std::chrono::seconds limit) {
    return zarn::testing::wait_until(
        [&] {
          if (m_fd >= 0) ::close(m_fd);
          m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          path.string().copy(address.sun_path, sizeof address.sun_path - 1);
          return ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        },
        limit);
  }
  ~Driver() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Json call(const Json& request) {
    const std::string line = request.dump() + "\n";
    if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return {{"ok", false}, {"error", "send"}};
    std::string answer;
    char c;
    while (::recv(m_fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    Json parsed = Json::parse(answer, nullptr, false);
    return parsed.is_object() ? parsed : Json{{"ok", false}, {"error", "the application closed the driver"}};
  }
  // Saves the main window as test-artifacts/road-<name>.png.
  void shot(const std::string& name) {
    const fs::path file = fs::path(OVX_TEST_ARTIFACTS_DIR) / ("road-" + name + ".png");
    fs::create_directories(file.parent_path());
    Json saved = call({{"op", "shot"}, {"window", "main"}, {"path", file.string()}});
    EXPECT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  }

 private:
  int m_fd = -1;
};

constexpr std::string_view system_bundle = "/etc/ssl/certs/ca-certificates.crt";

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

// Everything up to the start page: the fake cloud, the temporary home with what the user or
// administrator sets, the application under its driver.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud = std::make_unique<FakeCloud>(home.root / "fake-cloud.err");
    ASSERT_TRUE(cloud->ready.is_object()) << read_file(home.root / "fake-cloud.err");
    region = cloud->ready["region"];
    const std::string ca = cloud->ready["ca"];

    // The application's settings, its network settings with the proxy, and the default browser.
    write_file(home.app_config() / "settings.json",
               R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})");
    write_file(home.app_config() / "network.json",
               Json{{"proxyUrl", "http://127.0.0.1:" + std::to_string(cloud->ready["proxy"].get<int>())},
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
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
    // The TLS client's documented trust setting, for the application's own connections.
    env["SSL_CERT_FILE"] = ca;
    env["XDG_DATA_DIRS"] = (home.root / "data").string() + ":/usr/share";
    env["XDG_CURRENT_DESKTOP"] = "";
    const fs::path socket = home.root / "driver.sock";
    env["ZARN_TEST_DRIVER"] = socket.string();
    // The toolkit's and the engine's own leaks at exit are not the product's to report.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    // The web view's TLS (GnuTLS under glib-networking) trusts only the system's certificate
    // store file: no user-level store and no variable adds to it. An administrator would install
    // the test CA there; the test does the same in a private mount namespace of the application's
    // own, over a copy of the system bundle with the test root appended, and leaves the machine's
    // store alone.
    const fs::path bundle = home.root / "ca-certificates.crt";
    write_file(bundle, read_file(system_bundle) + read_file(ca));
    const fs::path launcher = home.root / "launch.sh";
    write_file(launcher,
               "#!/bin/sh\nexec unshare --map-root-user --mount sh -c 'mount --bind \"$0\" " + std::string(system_bundle) +
                   " && exec \"$1\"' '" + bundle.string() + "' '" + ZARN_APP_TESTING_BINARY + "'\n",
               fs::perms::owner_all);
    system_store =
        zarn::testing::run_binary("/usr/bin/unshare", {"--map-root-user", "--mount", "/bin/true"}, {}).code == 0;
    app = std::make_unique<zarn::testing::Running>(system_store ? launcher.string() : std::string(ZARN_APP_TESTING_BINARY),
                                                   env, home.root / "app.err");
    ASSERT_TRUE(driver.connect(socket, 30s)) << read_file(home.root / "app.err");

    // The start page, with the create-profile wizard.
    ASSERT_TRUE(until("start page", "document.querySelector('.ovx-app-layout .ovx-radio') !== null", 20000));
    driver.shot(std::string(name()) + "-1-start-page");
  }

  void TearDown() override {
    if (!app) return;
    // The program may end before it answers.
    (void)driver.call({{"op", "quit"}});
    EXPECT_EQ(app->wait_exit(20s), 0) << read_file(home.root / "app.err");
  }

  static std::string_view name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  fs::path visited() const { return home.root / "browser.json"; }
  std::string logs() const {
    return "\nbrowser: " + read_file(visited()) + "\nfake cloud: " + read_file(home.root / "fake-cloud.err") +
           "\napplication: " + read_file(home.root / "app.err");
  }

  // Runs a page script (with the helpers) in the main window; true when it answered true.
  bool act(const std::string& what, const std::string& body) {
    Json done = driver.call({{"op", "script"}, {"window", "main"}, {"body", std::string(page_helpers) + body}});
    const bool ok = done["ok"].get<bool>() && done["value"] == true;
    EXPECT_TRUE(ok) << what << ": " << done.dump();
    return ok;
  }
  // Waits until the expression holds in the main window; the page's address and text otherwise.
  bool until(const std::string& what, const std::string& expr, int ms) {
    Json held = driver.call({{"op", "wait"}, {"window", "main"}, {"expr", expr}, {"timeout_ms", ms}});
    const bool ok = held["ok"].get<bool>();
    EXPECT_TRUE(ok) << what << ": " << held.dump() << "\npage: "
                    << driver.call({{"op", "script"}, {"window", "main"}, {"body", "return location.href + '\\n' + document.body.innerText;"}}).dump();
    return ok;
  }

  // The create-profile wizard's last step: create, then the profile's monitor site in the main
  // window, which hands the application the profile's credentials; the title says connected.
  void create_and_reach_the_monitor(const std::string& profile) {
    driver.shot(std::string(name()) + "-2-wizard-review");
    ASSERT_TRUE(act("create", "return click_button('Create profile');"));
    if (!system_store) GTEST_SKIP() << "no private mount namespace here: the web view cannot be given the test CA";
    const bool launched = until("monitor site", "document.getElementById('fake-monitor') !== null", 20000);
    driver.shot(std::string(name()) + "-3-monitor-site");
    ASSERT_TRUE(launched) << logs();

    const bool answered = until("monitor sign-in", "document.getElementById('credentials').dataset.state !== undefined", 10000);
    Json state = driver.call({{"op", "script"}, {"window", "main"}, {"body", "return document.getElementById('credentials').textContent;"}});
    ASSERT_TRUE(answered && state["value"] == "signed in") << state.dump() << logs();
    std::string title;
    const bool titled = zarn::testing::wait_until(
        [&] {
          title = driver.call({{"op", "title"}, {"window", "main"}}).value("value", "");
          return title.find(" - " + profile) != std::string::npos;
        },
        10s);
    driver.shot(std::string(name()) + "-4-connected");
    ASSERT_TRUE(titled) << "title: " << title;
  }

  zarn::testing::TempHome home;
  std::unique_ptr<FakeCloud> cloud;
  std::string region;
  std::map<std::string, std::string> env;
  bool system_store = false;
  std::unique_ptr<zarn::testing::Running> app;
  Driver driver;
};

// Console sign-in: the default browser follows the authorization page to the application's
// callback; the application redeems the code with its DPoP proof over TLS through the proxy, asks
// the security-token service who it is and sends the main window to the profile's own monitor.
TEST_F(Road, ConsoleProfile) {
  ASSERT_TRUE(act("console method", "return click_label('OVX Console');"));
  ASSERT_TRUE(act("next", "return click_button('Next');"));
  ASSERT_TRUE(until("profile name step", "document.querySelector('input.ovx-input') !== null", 5000));
  ASSERT_TRUE(act("profile name", "return fill(document.querySelector('input.ovx-input'), 'console-road');"));
  ASSERT_TRUE(act("next", "return click_button('Next');"));
  create_and_reach_the_monitor("console-road");
  // The browser ended on the application's own result page.
  const Json browsed = Json::parse(read_file(visited()), nullptr, false);
  ASSERT_TRUE(browsed.is_object()) << logs();
  EXPECT_EQ(browsed["status"], 200) << browsed.dump();
}

// A monitor URL: the site hands over the profile's temporary credentials, which a second process
// then prints for the cloud's tools.
TEST_F(Road, MonitorUrlProfileAndCredentialsForTools) {
  const std::string monitor = cloud->ready["monitor_origin"];
  ASSERT_TRUE(act("next", "return click_button('Next');"));
  ASSERT_TRUE(until("monitor URL step", "document.querySelector('input.ovx-input') !== null", 5000));
  ASSERT_TRUE(act("monitor URL", "return fill(document.querySelector('input.ovx-input'), '" + monitor + "');"));
  ASSERT_TRUE(act("next", "return click_button('Next');"));
  ASSERT_TRUE(until("profile name step", "document.querySelector('input.ovx-input') !== null && document.querySelector('input.ovx-input').value !== '" + monitor + "'", 10000));
  ASSERT_TRUE(act("profile name", "return fill(document.querySelector('input.ovx-input'), 'studio-road');"));
  ASSERT_TRUE(act("next", "return click_button('Next');"));
  create_and_reach_the_monitor("studio-road");

  zarn::testing::Ran credentials = zarn::testing::run_binary(ZARN_APP_BINARY, {"get-credentials", "-p", "studio-road"}, env);
  ASSERT_EQ(credentials.code, 0) << credentials.out << credentials.err;
  const Json printed = Json::parse(credentials.out, nullptr, false);
  ASSERT_TRUE(printed.is_object()) << credentials.out;
  EXPECT_EQ(printed.value("Version", 0), 1) << credentials.out;
  EXPECT_EQ(printed.value("AccessKeyId", ""), cloud->ready["access_key_id"]);
  EXPECT_EQ(printed.value("SessionToken", ""), cloud->ready["session_token"]);
  EXPECT_FALSE(printed.value("SecretAccessKey", "").empty());
  EXPECT_FALSE(printed.value("Expiration", "").empty());
}

}  // namespace
