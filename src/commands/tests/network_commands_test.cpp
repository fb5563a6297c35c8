// The network-settings commands through the headless host. network.json lives in the directory
// named by CONFIG_DIR_OVERRIDE, which the test's environment sets for the whole process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/host/origin.hpp"
#include "src/commands/network_commands.hpp"
#include "src/commands/tests/harness.hpp"

namespace zarn::commands {
namespace {

using testing::Harness;
namespace fs = std::filesystem;

fs::path settings_dir() {
  const char* dir = std::getenv("CONFIG_DIR_OVERRIDE");
  EXPECT_NE(dir, nullptr);
  return dir ? fs::path(dir) : fs::path();
}

class NetworkCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(settings_dir());
    fs::create_directories(settings_dir());
  }
  void TearDown() override { fs::remove_all(settings_dir()); }
  std::string fixture(const std::string& name, const std::string& content) {
    std::ofstream(settings_dir() / name) << content;
    return (settings_dir() / name).string();
  }
};

// Every validation code, with its field and index, as the page receives it: keys sorted.
TEST_F(NetworkCommands, SaveAnswersEveryValidationCode) {
  Harness h("network-save-codes");
  std::string key = fixture("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n");
  struct Case {
    Json settings;
    std::string errors;
  } cases[] = {
      {{{"proxyUrl", "http://a b"}}, R"([{"code":"proxy-url-invalid-characters","field":"proxyUrl","index":null}])"},
      {{{"proxyUrl", "http=a:1"}}, R"([{"code":"proxy-url-per-protocol","field":"proxyUrl","index":null}])"},
      {{{"proxyUrl", "http://:80"}}, R"([{"code":"proxy-url-invalid","field":"proxyUrl","index":null}])"},
      {{{"proxyUrl", "ftp://p"}}, R"([{"code":"proxy-url-invalid-scheme","field":"proxyUrl","index":null}])"},
      {{{"proxyUrl", "socks5://p:1080"}}, R"([{"code":"proxy-url-socks-unsupported","field":"proxyUrl","index":null}])"},
      {{{"proxyUrl", "http://p:1/x"}}, R"([{"code":"proxy-url-has-path","field":"proxyUrl","index":null}])"},
      {{{"proxyUrl", "https://p:8443"}, {"applyProxyToWebview", true}},
       R"([{"code":"webview-proxy-needs-explicit-port","field":"proxyUrl","index":null}])"},
      {{{"applyProxyToWebview", true}}, R"([{"code":"webview-proxy-requires-url","field":"proxyUrl","index":null}])"},
      {{{"noProxy", "a, b c"}}, R"([{"code":"no-proxy-invalid","field":"noProxy","index":null}])"},
      {{{"caBundle", (settings_dir() / "missing.pem").string()}},
       R"([{"code":"ca-bundle-unreadable","field":"caBundle","index":null}])"},
      {{{"caBundle", key}}, R"([{"code":"ca-bundle-not-pem","field":"caBundle","index":null}])"},
      {{{"environment", Json::array({{{"name", ""}, {"value", ""}}, {{"name", "1X"}, {"value", "v"}}})}},
       R"([{"code":"env-name-invalid","field":"environment","index":1}])"},
      {{{"environment", Json::array({{{"name", "https_proxy"}, {"value", "v"}}})}},
       R"([{"code":"env-name-managed","field":"environment","index":0}])"},
      {{{"environment", Json::array({{{"name", "OPENSSL_ia32cap"}, {"value", "~0x200000200000000"}}})}},
       R"([{"code":"env-name-denied","field":"environment","index":0}])"},
      {{{"environment", Json::array({{{"name", "A"}, {"value", std::string("x\0y", 3)}}})}},
       R"([{"code":"env-value-invalid","field":"environment","index":0}])"},
      {{{"environment", Json::array({{{"name", "A"}, {"value", "1"}}, {{"name", "a"}, {"value", "2"}}})}},
       R"([{"code":"env-name-duplicate","field":"environment","index":1}])"},
      {{{"proxyUrl", "ftp://p"}, {"noProxy", ";"}, {"environment", Json::array({{{"name", "HOME"}, {"value", "/"}}})}},
       R"([{"code":"proxy-url-invalid-scheme","field":"proxyUrl","index":null},)"
       R"({"code":"no-proxy-invalid","field":"noProxy","index":null},)"
       R"({"code":"env-name-denied","field":"environment","index":0}])"},
  };
  for (const auto& c : cases) {
    auto answer = h.call("save_network_settings", {{"settings", c.settings}});
    EXPECT_FALSE(answer.ok) << c.settings.dump();
    EXPECT_EQ(answer.value.dump(), c.errors) << c.settings.dump();
  }
  EXPECT_FALSE(fs::exists(settings_dir() / "network.json"));
}

TEST_F(NetworkCommands, SaveStoresTheNormalisedRecordAndReportsARestart) {
  Services with_web_views = default_services();
  with_web_views.webview_proxy_supported = true;
  Harness h("network-save", std::move(with_web_views));
  auto answer = h.call("save_network_settings",
                       {{"settings", {{"proxyUrl", " PROXY:3128/ "}, {"noProxy", "*.corp, a"}, {"applyProxyToWebview", true}}}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["saved"]["proxyUrl"], "http://proxy:3128");
  EXPECT_EQ(answer.value["saved"]["noProxy"], ".corp,a");
  EXPECT_EQ(answer.value["restartRequired"], true);
  EXPECT_EQ(answer.value["webviewProxySupported"], true);
  EXPECT_EQ(answer.value["settingsPath"], (settings_dir() / "network.json").string());
  EXPECT_EQ(answer.value["loadError"], nullptr);
  EXPECT_TRUE(h.log->contains(ovx::base::log::Level::info, "zarn::commands", "Saved network settings: proxy set, 0 environment variable(s), web view proxy true"));

  auto got = h.call("get_network_settings");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value, answer.value);

  // Saving the defaults matches what this start applied (nothing): no restart.
  EXPECT_EQ(h.call("save_network_settings", {{"settings", Json::object()}}).value["restartRequired"], false);
}

TEST_F(NetworkCommands, UnreadableFileIsALoadErrorNotAFailure) {
  Harness h("network-get");
  fixture("network.json", "{\"proxyUrl\":1}");
  auto got = h.call("get_network_settings");
  ASSERT_TRUE(got.ok);
  EXPECT_TRUE(got.value["loadError"].as_string().value_or("").starts_with((settings_dir() / "network.json").string() + ": "));
  EXPECT_EQ(got.value["saved"]["proxyUrl"], "");
  // A host whose window layer hands no proxy to its web views says so.
  EXPECT_EQ(got.value["webviewProxySupported"], false);
}

TEST_F(NetworkCommands, PagesElsewhereAreRefused) {
  Harness h("network-guard");
  ovx::host::WindowOptions options;
  options.label = "other";
  options.url = "https://elsewhere.example/";
  auto other = std::static_pointer_cast<ovx::host::HeadlessWindow>(*h.host->create_window(std::move(options)));
  // The bridge lets the call through (a local origin); the command itself looks at the window.
  auto call = [&](std::string command, Json args = Json::object()) {
    auto pending = other->invoke_as(ovx::host::local_origin(), std::move(command), std::move(args));
    EXPECT_TRUE(h.host->pump_until([&] { return pending->ready(); }, std::chrono::seconds(10)));
    return pending->get().value_or(ovx::host::Answer{});
  };
  EXPECT_EQ(call("get_network_settings").value, "Invalid Command");
  EXPECT_EQ(call("save_network_settings", {{"settings", Json::object()}}).value.dump(),
            R"([{"code":"Invalid Command","field":"file","index":null}])");
  EXPECT_EQ(call("restart_to_apply_network_settings").value, "Invalid Command");
  EXPECT_FALSE(h.host->restart_requested());
  EXPECT_FALSE(fs::exists(settings_dir() / "network.json"));
}

// The window is the window module's to show (the menu's path); without that path, or without the
// declared window, the call fails and makes no window of its own.
TEST_F(NetworkCommands, OpenGoesThroughTheWindowModuleAndRestartThroughTheExitHelpers) {
  Harness h("network-open");
  auto opened = h.call("open_network_settings");
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(h.host->get_window("network-settings"), nullptr);

  Services services = default_services();
  std::vector<std::string> shown;
  services.open_network_settings_window = [&](ovx::host::App& app) -> std::expected<void, ovx::host::Error> {
    shown.push_back(app.window_labels().front());
    if (shown.size() == 2) return std::unexpected(ovx::host::Error::no_such_window);
    return {};
  };
  auto done = open_network_settings(*h.host, services);
  ASSERT_TRUE(done);
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(*done));
  auto refused = open_network_settings(*h.host, services);
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<std::string>(refused.error().error), ovx::host::display_text(ovx::host::Error::no_such_window));
  EXPECT_EQ(shown.size(), 2u);

  auto restart = h.call("restart_to_apply_network_settings");
  EXPECT_TRUE(restart.ok);
  EXPECT_EQ(restart.value, nullptr);
  EXPECT_TRUE(h.host->restart_requested());
  EXPECT_EQ(h.telemetry->shutdowns(), 1);
}

}  // namespace
}  // namespace zarn::commands

namespace zarn::commands {
namespace {

TEST(NetworkDiagnosticsCommand, MostRecentProfileFirstUnparsableLeftOut) {
  config::ZARNConfig settings = config::ZARNConfig::make_default();
  settings.profiles["a"] = {"id-a", "https://a.us-west-2.example.test", "a"};
  settings.profiles["b"] = {"id-b", "not a url", "b"};
  settings.profiles["c"] = {"id-c", "https://c.eu-west-1.example.test/x", "c"};
  settings.most_recent_profile = "c";
  auto urls = profile_dadudiv_urls(settings);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].text(), "https://c.eu-west-1.example.test/x");
  EXPECT_EQ(urls[1].text(), "https://a.us-west-2.example.test/");
}

// Nothing to probe: the report of the proxy situation alone, whole for the embedded interface (the
// redaction for other callers is the network run's, tested there).
TEST(NetworkDiagnosticsCommand, AnswersTheReportToTheEmbeddedInterface) {
  const Json input = {{"input", {{"dadudivUrl", nullptr}, {"includeDefaults", false}, {"extraTargets", Json::array()}}}};
  {
    testing::Harness h("network-diagnostics");
    auto answer = h.call("run_network_diagnostics", input);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["redacted"], false);
    EXPECT_EQ(answer.value["endpoints"], Json::array());
    EXPECT_EQ(answer.value["platform"], "linux x86_64");
  }
  {
    // The offline page's question with no page to return to: online, to the interface's base.
    testing::Harness h("network-status");
    h.config->value.runtime.desktop_base_url = "app://localhost/";
    auto answer = h.call("check_network_status");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, (Json{{"status", "online"}, {"url", "app://localhost/"}}));
  }
  testing::Harness h("network-diagnostics-bad-input");
  auto refused = h.call("run_network_diagnostics", {{"input", {{"includeDefaults", "yes"}}}});
  EXPECT_FALSE(refused.ok);
}

}  // namespace
}  // namespace zarn::commands
