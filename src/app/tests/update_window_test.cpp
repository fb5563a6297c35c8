// The program with its real window, signed in from its page, against the loopback version endpoint
// and download site: the update switch of the settings decides whether the sign-in asks for a
// newer version, the request reaches the endpoint signed with the cached credentials, and an
// accepted update replaces a temporary "AppImage" and asks for the restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "src/app/tests/driver_client.hpp"
#include "src/app/tests/run_binary.hpp"
#include "testing/files.hpp"
#include "testing/update_server.hpp"
#include "webui/context/app_context.hpp"

namespace zarn::testing {
namespace {
using ovx::testing::read_text_file;

namespace fs = std::filesystem;
using ovx::testing::UpdateServer;

std::string fixture(const std::string& name) { return read_text_file(fs::path(ZARN_UPDATER_TEST_DATA) / name); }

std::string base64_fixture(const std::string& name) {
  const std::string text = fixture(name);
  return ovx::base::base64_encode(std::vector<uint8_t>(text.begin(), text.end()));
}

// The tree's update key: the tests that install need the fixtures' (configure with
// -DOVX_UPDATE_PUBLIC_KEY_FILE=<source>/src/updater/tests/data/test.pub); a tree without one
// checks that the program says so and asks for nothing.
bool tree_has_update_key() { return !webui::updater_public_key().empty(); }
constexpr const char* needs_the_test_key =
    "this tree names no update key (OVX_UPDATE_PUBLIC_KEY_FILE); AKeylessBuildSaysSoAndAsksForNoVersion runs instead";

class UpdateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ovx::testing::UpdateServerOptions o;
    o.chain_dir = ovx::tls::testing::chain_dir();
    o.access_key_id = "AKIDWINDOW";
    o.secret_access_key = "window-secret";
    o.region = "eu-west-1";
    auto server = UpdateServer::start(o);
    ASSERT_TRUE(server) << server.error();
    m_server = std::move(*server);
    m_appimage = m_home.root / "bin" / "Keldrane.AppImage";
    fs::create_directories(m_appimage.parent_path());
    std::ofstream(m_appimage, std::ios::binary) << m_old;
  }

  std::string origin() const { return "https://localhost:" + std::to_string(m_server->port()); }
  std::string version_path() const {
    return "/api/applications/keldrane-deriz-oreviro/version/linux/x86_64/" + std::string(webui::app_version);
  }

  // The program's environment in the test's home, on the test's display.
  std::map<std::string, std::string> display_env() const {
    auto env = m_home.env();
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
    env["UBSAN_OPTIONS"] = "print_stacktrace=1";
    return env;
  }

  // Starts the program signed in from its page, with the update switch as given.
  void start(bool enable_updates, const std::string& answers = {}) {
    fs::create_directories(m_home.app_config());
    std::ofstream(m_home.app_config() / "settings.json")
        << R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false,"enableUpdates":)"
        << (enable_updates ? "true" : "false") << "}";
    auto env = display_env();
    env["APPIMAGE"] = m_appimage.string();
    // The TLS client's documented trust setting: the private test CA of the endpoint.
    env["SSL_CERT_FILE"] = ovx::tls::testing::chain_dir() + "/root-p256.pem";
    env["ZARN_TEST_SIGN_IN"] = R"({"profile":"studio","input":{"dadudivId":"mon-1","subdomain":"studio",)"
                               R"("dadudivUrl":"https://studio.example/","accessKey":"AKIDWINDOW",)"
                               R"("secretKey":"window-secret","sessionToken":"window-token","region":"eu-west-1",)"
                               R"("expiration":"2099-01-01T00:00:00Z","userId":"u-1","identityStoreId":"d-1",)"
                               R"("accountId":"111122223333","dadudivApiUrlBase":")" +
                               origin() + R"(/api/","extraVar":""}})";
    env["ZARN_TEST_DIALOG_ANSWERS"] = answers;
    m_app.emplace(ZARN_APP_TESTING_BINARY, env, m_err);
    ASSERT_GT(m_app->pid, 0);
  }

  void TearDown() override {
    const std::string err = read_text_file(m_err);
    EXPECT_FALSE(err.contains("runtime error:") || err.contains("AddressSanitizer")) << err;
  }

  std::string log_text() const {
    std::string text;
    for (const fs::path& file : m_home.log_files()) text += read_text_file(file);
    return text;
  }
  bool wait_for_log(const std::string& line) {
    return wait_until([&] { return log_text().contains(line); }, std::chrono::seconds(60));
  }
  bool wait_for_err(const std::string& text) {
    return wait_until([&] { return read_text_file(m_err).contains(text); }, std::chrono::seconds(60));
  }

  TempHome m_home;
  fs::path m_err = m_home.root / "stderr.txt";
  fs::path m_appimage;
  const std::string m_old = "\x7f" "ELF old version";
  std::unique_ptr<UpdateServer> m_server;
  std::optional<Running> m_app;
};

TEST_F(UpdateWindow, TheSignInFindsTheVersionUpToDate) {
  if (!tree_has_update_key()) GTEST_SKIP() << needs_the_test_key;
  m_server->route(version_path(), {{204, ""}});
  start(true);
  ASSERT_TRUE(wait_for_log("Version " + std::string(webui::app_version) + " is up to date"))
      << log_text() << read_text_file(m_err);
  // The check may log its verdict before the page has its answer printed.
  EXPECT_TRUE(wait_for_err("sign-in=\"ok\"")) << read_text_file(m_err);
  auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].signature_valid) << requests[0].signature_problem;
  EXPECT_EQ(requests[0].header("x-vqz-security-token"), "window-token");
}

TEST_F(UpdateWindow, TheSwitchOffAsksForNoVersion) {
  m_server->route(version_path(), {{204, ""}});
  start(false);
  ASSERT_TRUE(wait_for_err("sign-in=")) << read_text_file(m_err);
  EXPECT_TRUE(read_text_file(m_err).contains("sign-in=\"ok\"")) << read_text_file(m_err);
  // The check would have started before the sign-in answered.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(m_server->requests().empty());
  EXPECT_FALSE(log_text().contains("for updates")) << log_text();
}

TEST_F(UpdateWindow, AnAcceptedUpdateReplacesTheAppImageAndAsksForTheRestart) {
  if (!tree_has_update_key()) GTEST_SKIP() << needs_the_test_key;
  const std::string manifest = R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":")" + origin() +
                               R"(/pkg/new.AppImage","signature":")" + base64_fixture("new.AppImage.sig") + R"("}}})";
  m_server->route(version_path(), {{200, manifest}});
  m_server->route("/pkg/new.AppImage", {{200, fixture("new.AppImage")}});
  start(true, "Yes|Remind me later");
  ASSERT_TRUE(wait_for_err("Ready to restart")) << read_text_file(m_err) << log_text();
  const std::string err = read_text_file(m_err);
  EXPECT_TRUE(err.contains(R"("title":"A new version of Keldrane Zadud monitor is available!")")) << err;
  EXPECT_TRUE(err.contains("Keldrane Zadud monitor 9.0.0 is now available. You have Keldrane Zadud monitor " +
                           std::string(webui::app_version) + " installed."))
      << err;
  EXPECT_TRUE(err.contains("The installation was successful.")) << err;
  EXPECT_EQ(read_text_file(m_appimage), fixture("new.AppImage"));
  // The manifest twice, each signed afresh (the check, then the updater's own check), then the
  // package with the second request's headers.
  auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(requests[i].signature_valid) << requests[i].signature_problem;
  EXPECT_EQ(requests[2].target, "/pkg/new.AppImage");
  EXPECT_TRUE(wait_for_log("Installed version 9.0.0")) << log_text();
}

// The program of a tree built without an update key warns at start, and its sign-in sends no
// version request with the switch on.
TEST_F(UpdateWindow, AKeylessBuildSaysSoAndAsksForNoVersion) {
  if (tree_has_update_key()) GTEST_SKIP() << "this tree names an update key";
  m_server->route(version_path(), {{204, ""}});
  start(true);
  ASSERT_TRUE(wait_for_err("sign-in=")) << read_text_file(m_err);
  EXPECT_TRUE(read_text_file(m_err).contains("sign-in=\"ok\"")) << read_text_file(m_err);
  ASSERT_TRUE(wait_for_log("Not checking for updates: this build has no update public key")) << log_text();
  EXPECT_TRUE(log_text().contains(
      "This build has no update public key (OVX_UPDATE_PUBLIC_KEY_FILE): it checks for no updates"))
      << log_text();
  EXPECT_TRUE(m_server->requests().empty());
}

// The page learns from the program whether its build checks for updates at all, and shows the
// update switch off in a build that does not.
TEST_F(UpdateWindow, ThePageLearnsWhetherTheBuildChecksForUpdates) {
  auto env = display_env();
  const fs::path socket = m_home.root / "driver.sock";
  env["ZARN_TEST_DRIVER"] = socket.string();
  m_app.emplace(ZARN_APP_TESTING_BINARY, env, m_err);
  ASSERT_GT(m_app->pid, 0);
  Driver driver;
  ASSERT_TRUE(driver.connect(socket, std::chrono::seconds(120))) << log_text() << read_text_file(m_err);
  const nlohmann::json loaded = driver.call({{"op", "wait"},
                                             {"window", "main"},
                                             {"expr", "document.readyState === 'complete' && !!window.__OVX_INTERNALS__"},
                                             {"timeout_ms", 60000}});
  ASSERT_TRUE(loaded["ok"].get<bool>()) << loaded.dump();
  const nlohmann::json answer =
      driver.call({{"op", "script"},
                   {"window", "main"},
                   {"body", "return (await __OVX_INTERNALS__.invoke('get_qesk_config', {input: {placeholder: null}}))"
                            ".runtime.hasUpdatePublicKey ?? 'absent';"}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_EQ(answer["value"], tree_has_update_key());
  (void)driver.call({{"op", "quit"}});
  EXPECT_EQ(m_app->wait_exit(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace zarn::testing
