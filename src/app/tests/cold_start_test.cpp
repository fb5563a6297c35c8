// The executable under a private X server: a cold start logs its lines in their order and shows
// the start page (the screenshot is kept as an artifact); the product loads its window module; a
// second start hands its URL, and a logout, to the running instance.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "src/app/protocol.hpp"
#include "src/app/tests/driver_client.hpp"
#include "src/app/tests/run_binary.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::map<std::string, std::string> display_env(const TempHome& home) {
  fs::create_directories(home.app_config());
  std::ofstream(home.app_config() / "settings.json")
      << R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})";
  auto env = home.env();
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

// What the log files in `directory` hold.
std::string log_text(const fs::path& directory) {
  std::string text;
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(directory, ec)) {
    std::ifstream in(file.path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

std::string log_text(const TempHome& home) { return log_text(home.log_dir()); }

TEST(ColdStart, LogsTheStartInOrderAndShowsTheStartPage) {
  TempHome home;
  auto env = display_env(home);
  const fs::path shot = fs::path(OVX_TEST_ARTIFACTS_DIR) / "app_cold_start.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  env["ZARN_TEST_SCREENSHOT"] = shot.string();
  Ran ran = run_binary(ZARN_APP_TESTING_BINARY, {}, env);
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_TRUE(ran.out.starts_with("first-paint-ms=")) << ran.out;
  // The plugins serve the page: the program's own arguments (none) and the real clipboard.
  EXPECT_NE(ran.out.find(R"(plugins={"cli":{"args":{"version":{"occurrences":0,"value":false}},"subcommand":null},)"
                         R"("text":"copied"})"),
            std::string::npos)
      << ran.out;
  EXPECT_TRUE(fs::file_size(shot) > 0);

  auto logs = home.log_files();
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream in(logs[0]);
  std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string in_order[] = {
      "INFO:zarn::logging -- Logging Initialized - " + logs[0].string(),
      "INFO:zarn -- Config Path: " + (home.app_config() / "settings.json").string(),
      "INFO:zarn::protocol -- Registering URL scheme: keldrane-deriz-oreviro",
      "INFO:zarn::utils::webview_utilities -- OS type: linux, KCM type: Application, WebView version: 2.",
  };
  size_t at = 0;
  for (const std::string& line : in_order) {
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  // No single-instance probe without an automatic sign-in profile.
  EXPECT_EQ(log.find("Attempting to see if existing instance is running"), std::string::npos);
}

// The product executable holds no GUI library: its window comes from the module it loads.
TEST(ColdStart, TheProductLoadsItsWindowModule) {
  TempHome home;
  Running app(ZARN_APP_BINARY, display_env(home));
  ASSERT_GT(app.pid, 0);
  EXPECT_TRUE(wait_until([&] { return log_text(home).contains("WebView version: 2."); }, 120s)) << log_text(home);
  EXPECT_EQ(log_text(home).find("ERROR"), std::string::npos) << log_text(home);
}

// The about window of the real program, opened from its menu: the page asks the host for the
// version through the product's plugins and shows the one the command line reports.
TEST(AboutWindow, ShowsTheVersionTheProgramReports) {
  TempHome home;
  Ran version = run_binary(ZARN_APP_BINARY, {"--version"}, home.env());
  ASSERT_EQ(version.code, 0) << version.err;
  const std::string reported = version.out.substr(version.out.rfind(' ') + 1, version.out.size() - version.out.rfind(' ') - 2);
  ASSERT_FALSE(reported.empty()) << version.out;

  auto env = display_env(home);
  const fs::path socket = home.root / "driver.sock";
  env["ZARN_TEST_DRIVER"] = socket.string();
  Running app(ZARN_APP_TESTING_BINARY, env);
  ASSERT_GT(app.pid, 0);
  Driver driver;
  ASSERT_TRUE(driver.connect(socket, 120s)) << log_text(home);
  ASSERT_TRUE(driver.call({{"op", "menu"}, {"label", "About Keldrane Zadud monitor"}})["ok"].get<bool>());
  const nlohmann::json shown = driver.call({{"op", "wait"},
                                            {"window", "about"},
                                            {"expr", "document.querySelector('h5')?.textContent === 'Version: " + reported + "'"},
                                            {"timeout_ms", 30000}});
  EXPECT_TRUE(shown["ok"].get<bool>())
      << shown.dump() << driver.call({{"op", "script"}, {"window", "about"}, {"body", "return document.body.innerText;"}}).dump();
  // The shot once the page has painted the text it holds.
  (void)driver.call({{"op", "script"},
                     {"window", "about"},
                     {"body", "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"}});
  fs::create_directories(OVX_TEST_ARTIFACTS_DIR);
  driver.shot(fs::path(OVX_TEST_ARTIFACTS_DIR) / "about-window.png", "about");
  (void)driver.call({{"op", "quit"}});
  EXPECT_EQ(app.wait_exit(30s), 0);
}

// A laptop's 1366 x 768 screen, under a window manager of its own: the main window, title bar
// included, stays on the screen although its minimum size and the decoration are more than that.
TEST(SmallScreen, TheMainWindowAndItsTitleBarStayOnA1366By768Screen) {
  TempHome home;
  auto env = display_env(home);
  env.erase("DISPLAY");
  env.erase("XAUTHORITY");
  const fs::path script = home.root / "small-screen.sh";
  std::ofstream(script) << R"(openbox >/dev/null 2>&1 &
wm=$!
"$1" >/dev/null 2>&1 &
app=$!
w=$(timeout 120 xdotool search --sync --onlyvisible --name '^OVX Keldrane Zadud monitor' | head -1)
# Until the window manager has framed it and the window has settled.
sleep 3
xwininfo -id "$w" | sed -n 's/^ *\(Absolute upper-left [XY]\|Width\|Height\): *\(-\?[0-9]*\)$/\2/p' | tr '\n' ' '
xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g'
kill "$app" "$wm"
)";
  // The cookie file in the home: xvfb-run would otherwise keep it in a directory of its own in /tmp,
  // which stays when it is stopped by a signal or its clean-up fails.
  Ran ran = run_binary("/usr/bin/xvfb-run",
                       {"-a", "-f", (home.root / "Xauthority").string(), "-s", "-screen 0 1366x768x24", "/bin/sh",
                        script.string(), ZARN_APP_TESTING_BINARY},
                       env);
  std::istringstream numbers(ran.out);
  int x = 0, y = 0, width = 0, height = 0, left = 0, right = 0, top = 0, bottom = 0;
  ASSERT_TRUE(numbers >> x >> y >> width >> height >> left >> right >> top >> bottom) << ran.out << ran.err;
  EXPECT_GE(x - left, 0) << ran.out;
  EXPECT_GE(y - top, 0) << ran.out;
  EXPECT_LE(x + width + right, 1366) << ran.out;
  EXPECT_LE(y + height + bottom, 768) << ran.out;
  EXPECT_GT(top, 0) << "no title bar: " << ran.out;
}

// Without a home (no HOME and a user id that the password database does not know, in a user
// namespace) a window whose every directory is given starts; the job submission, which needs the
// data directory that only the home would give, answers why, and the window goes on answering.
TEST(HomelessStart, AJobSubmissionAnswersWhyAndTheWindowGoesOn) {
  if (!user_namespaces()) GTEST_SKIP() << "no user namespace";
  TempHome home;
  auto env = display_env(home);
  env.erase("HOME");
  env.erase("XDG_DATA_HOME");
  const fs::path logs = home.root / "logs";
  env["LOG_DIR_OVERRIDE"] = logs.string();
  env["HOME_DIR_OVERRIDE"] = home.root.string();
  const fs::path socket = home.root / "driver.sock";
  env["ZARN_TEST_DRIVER"] = socket.string();
  std::vector<std::string> args = as_unknown_user;
  args.push_back(ZARN_APP_TESTING_BINARY);
  Running app("/usr/bin/unshare", env, {}, args);
  ASSERT_GT(app.pid, 0);
  const auto logged = [&] { return log_text(logs); };
  Driver driver;
  ASSERT_TRUE(driver.connect(socket, 120s)) << logged();
  const nlohmann::json loaded = driver.call({{"op", "wait"},
                                             {"expr", "document.readyState === 'complete' && !!window.__OVX_INTERNALS__"},
                                             {"timeout_ms", 60000}});
  ASSERT_TRUE(loaded["ok"].get<bool>()) << loaded.dump() << logged();
  const auto call = [&](const std::string& command, const std::string& args = "{}") {
    return driver.call({{"op", "script"},
                        {"body", "try { return JSON.stringify(await __OVX_INTERNALS__.invoke('" + command + "', " + args +
                                     ")); } catch (e) { return 'refused: ' + e; }"}});
  };
  const std::string no_home = "no home directory: HOME is not set and the user has no entry in the password database";
  const nlohmann::json submitted = call("submit_job_bundle");
  EXPECT_EQ(submitted.value("value", ""), "refused: Cannot determine app data directory: " + no_home)
      << submitted.dump() << logged();
  EXPECT_EQ(call("plugin:path|resolve_directory", "{directory: 'AppData'}").value("value", ""), "refused: " + no_home);
  const nlohmann::json version = call("plugin:app|version");
  EXPECT_EQ(version.value("value", ""), "\"1.3.1\"") << version.dump();
  (void)driver.call({{"op", "quit"}});
  EXPECT_EQ(app.wait_exit(30s), 0) << logged();
}

// The first instance has opened profile "a" (its listener serves that channel); the product's
// second starts hand it a URL and then a logout, and each exits 0 without a log file of its own.
TEST(SecondStart, HandsItsUrlAndThenALogoutToTheRunningInstance) {
  TempHome home;
  auto env = display_env(home);
  env["ZARN_TEST_OPEN_PROFILE"] = "a";
  Running first(ZARN_APP_TESTING_BINARY, env);
  ASSERT_GT(first.pid, 0);
  const fs::path socket = protocol::IPCProtocolHandler(home.root / "cache").ipc_socket_path("a");
  ASSERT_TRUE(wait_until([&] { return fs::exists(socket); }, 120s)) << log_text(home);
  const auto logs_before = home.log_files();
  ASSERT_EQ(logs_before.size(), 1u);

  const std::map<std::string, std::string> second_env = home.env();
  Ran handed = run_binary(
      ZARN_APP_BINARY,
      {"handle-url", "--url",
       "keldrane-deriz-oreviro://launch?profile=a&url=https%3A%2F%2Fmon.us-west-2.keldrane-zadud.example.test%2Fjob%3Fid%3D7"},
      second_env);
  EXPECT_EQ(handed.code, 0) << handed.err;
  EXPECT_EQ(handed.out, "");
  EXPECT_EQ(handed.err, "");
  EXPECT_TRUE(wait_until(
      [&] {
        return log_text(home).contains(
            "Received signal to redirect to: https://mon.us-west-2.keldrane-zadud.example.test/job?id=xxxx");
      },
      30s))
      << log_text(home);

  Ran logout = run_binary(ZARN_APP_BINARY, {"logout", "-p", "a"}, second_env);
  EXPECT_EQ(logout.code, 0) << logout.err;
  EXPECT_EQ(logout.out, "Logging out of profile a\n");
  EXPECT_EQ(first.wait_exit(30s), 0);
  EXPECT_EQ(home.log_files(), logs_before);
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
}  // namespace zarn::testing
