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

constexpr const char* profile = "road";

TEST(Road, StartPageThenConsoleSignInThroughTheScriptedBrowser) {
  zarn::testing::TempHome home;
  FakeCloud cloud(home.root / "fake-cloud.err");
  ASSERT_TRUE(cloud.ready.is_object()) << read_file(home.root / "fake-cloud.err");
  const std::string region = cloud.ready["region"];

  // What the user or administrator sets: the application's settings, its network settings with
  // the proxy, the trusted CA for the application's own connections, and the default browser.
  write_file(home.app_config() / "settings.json",
             R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})");
  write_file(home.app_config() / "network.json",
             Json{{"proxyUrl", "http://127.0.0.1:" + std::to_string(cloud.ready["proxy"].get<int>())},
                  {"noProxy", ""},
                  {"caBundle", cloud.ready["ca"]},
                  {"applyProxyToWebview", true},
                  {"environment", Json::array()}}
                 .dump());
  const fs::path browser = home.root / "browser.sh";
  const fs::path visited = home.root / "browser.json";
  write_file(browser,
             "#!/bin/sh\nexec python3 '" + std::string(OVX_SCRIPTED_BROWSER) + "' --map '" +
                 cloud.ready["console_signin_origin"].get<std::string>() + "=http://127.0.0.1:" +
                 std::to_string(cloud.ready["console_signin_plain"].get<int>()) + "' \"$1\" > '" + visited.string() + "'\n",
             fs::perms::owner_all);
  write_file(home.root / "data/applications/road-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Road browser\nExec=" + browser.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  write_file(home.root / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=road-browser.desktop\nx-scheme-handler/http=road-browser.desktop\n");

  auto env = home.env();
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  env["SSL_CERT_FILE"] = cloud.ready["ca"];
  env["XDG_DATA_DIRS"] = (home.root / "data").string() + ":/usr/share";
  env["XDG_CURRENT_DESKTOP"] = "";
  const fs::path socket = home.root / "driver.sock";
  env["ZARN_TEST_DRIVER"] = socket.string();
  // The toolkit's and the engine's own leaks at exit are not the product's to report.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  zarn::testing::Running app(ZARN_APP_TESTING_BINARY, env, home.root / "app.err");
  Driver driver;
  ASSERT_TRUE(driver.connect(socket, 30s)) << read_file(home.root / "app.err");

  // The start page.
  Json shown = driver.call({{"op", "wait"},
                            {"window", "main"},
                            {"expr", "document.querySelector('.ovx-app-layout') !== null"},
                            {"timeout_ms", 20000}});
  ASSERT_TRUE(shown["ok"].get<bool>()) << "start page: " << shown.dump() << read_file(home.root / "app.err");
  driver.shot("1-start-page");

  // Console sign-in, as the create-profile wizard starts it: the default browser follows the
  // authorization page to the application's callback, the application redeems the code with its
  // DPoP proof over TLS through the proxy and asks the security-token service who it is.
  Json signed_in = driver.call(
      {{"op", "script"},
       {"window", "main"},
       {"body", "return await window.__OVX_INTERNALS__.invoke('initiate_console_login', {profileName: '" +
                    std::string(profile) + "', region: '" + region +
                    "', attemptId: 'road-1'}).then((r) => ({answer: r}), (e) => ({failure: e}));"}});
  ASSERT_TRUE(signed_in["ok"].get<bool>()) << signed_in.dump();
  ASSERT_TRUE(signed_in["value"].contains("answer"))
      << "console sign-in: " << signed_in.dump() << "\nbrowser: " << read_file(visited)
      << "\nfake cloud: " << read_file(home.root / "fake-cloud.err") << read_file(home.root / "app.err");
  driver.shot("2-console-sign-in");
  const Json& answer = signed_in["value"]["answer"];
  EXPECT_EQ(answer.value("newQrn", Json()).is_string(), true) << answer.dump();
  // The browser ended on the application's own result page on loopback.
  const Json browsed = Json::parse(read_file(visited), nullptr, false);
  ASSERT_TRUE(browsed.is_object()) << read_file(visited);
  EXPECT_EQ(browsed["status"], 200) << browsed.dump();
  // The sign-in's requests went through the proxy to the sign-in and security-token hosts.
  const std::string tunnels = read_file(home.root / "fake-cloud.err");
  for (const std::string& host : {region + ".signin.ovxcloud.example", "quarn." + region + ".ovx.test"}) {
    EXPECT_NE(tunnels.find("CONNECT " + host + ":443 HTTP/1.1 -> "), std::string::npos) << host << "\n" << tunnels;
  }

  // The program may end before it answers.
  (void)driver.call({{"op", "quit"}});
  EXPECT_EQ(app.wait_exit(20s), 0) << read_file(home.root / "app.err");
}

}  // namespace
