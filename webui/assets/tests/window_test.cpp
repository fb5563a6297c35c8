// The embedded interface in a real window of the desktop host under a private X server: the
// start page comes from the local scheme with the real asset table and policy, its start-up
// commands are answered by a scripted handler, and the screenshot shows the theme.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/test_control.hpp"
#include "webui/assets/embedded_assets.hpp"
#include "webui/context/content_security_policy.hpp"

namespace zarn::webui {
namespace {

using namespace std::chrono_literals;
using ovx::host::Json;
namespace control = ovx::host::gtk::testing;

// Installed at document start, before the page's own scripts, so that a refusal during the load
// is recorded too. User scripts are not subject to the page's policy.
constexpr const char* violation_recorder = R"(
  window.__violations = [];
  document.addEventListener('securitypolicyviolation',
                            (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
)";

// The runtime facts that raise three of the start notices; the network report raises the fourth.
const Json start_config = {{"runtime",
                            {{"features", Json::array()},
                             {"caCertsExist", false},
                             {"isAppimageOnIncompatibleDistro", true},
                             {"isSnapDefaultBrowser", true},
                             {"playStartAnimation", false}}},
                           {"disk",
                            {{"profiles", {{"studio", {{"id", "dd-1"}, {"url", "https://studio.example"}, {"name", "studio"}}}}},
                             {"autoLoginToRecentProfile", false}}}};
// The start page resets the window and stays on "/" with one profile.
const Json profiles = {{"profiles", {{{"name", "studio"}, {"dadudivId", "dd-1"}, {"region", "us-west-2"}}}}};
const Json network_report = {
    {"hasBlockingProblem", true},
    {"caBundleConfigured", false},
    {"endpoints", {{{"host", "api.ovxcloud.example"}, {"required", true}, {"status", "error"}, {"problem", "timeout"}}}},
    {"findings", Json::array()}};

class WebuiWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ovx::host::gtk::testing::prepare_engine_environment(); }

  void SetUp() override {
    ovx::host::AppConfig config;
    config.identifier = "com.example.webui-window-test";
    config.product_name = "webui-window-test";
    config.package = {"webui-window-test", "0.1.0", "us", "test", "wwt"};
    config.assets = asset_lookup(embedded_asset_table());
    config.content_security_policy = m_policy;
    config.command_handler = [this](ovx::host::Invocation& call, ovx::host::Responder& responder) {
      std::lock_guard lock(m_mutex);
      m_calls.push_back(call.command);
      m_origins[call.command] = call.origin;
      if (call.command == "get_qesk_config") {
        responder.resolve(start_config);
      } else if (call.command == "run_network_diagnostics") {
        responder.resolve(network_report);
      } else if (call.command == "get_ovx_profiles") {
        responder.resolve(profiles);
      } else if (call.command == "reset_ui") {
        responder.resolve(Json());
      } else {
        m_unanswered.push_back(call.command);
        return false;
      }
      return true;
    };
    auto host = ovx::host::gtk::GtkHost::create(std::move(config));
    ASSERT_TRUE(host) << ovx::host::display_text(host.error());
    m_host = *host;
  }

  const std::string m_policy = policy_header(local_page_policy(), embedded_asset_table().script_hashes);
  std::shared_ptr<ovx::host::gtk::GtkHost> m_host;
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::map<std::string, std::string> m_origins;
  std::vector<std::string> m_unanswered;
};

TEST_F(WebuiWindowTest, StartPageRendersFromTheLocalSchemeWithinItsPolicy) {
  ovx::host::WindowOptions options;
  options.label = "main";
  options.url = "about:blank";
  options.width = 1024;
  options.height = 768;
  auto created = m_host->create_window(std::move(options));
  ASSERT_TRUE(created);
  auto window = std::static_pointer_cast<ovx::host::gtk::GtkWebWindow>(*created);

  WebKitUserScript* recorder =
      webkit_user_script_new(violation_recorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(window->web_view()), recorder);
  webkit_user_script_unref(recorder);
  ASSERT_TRUE(window->navigate("/"));

  const auto page_text = [&] { return control::run_script(*window, "return document.body.innerText;").value_or("no page"); };
  ASSERT_TRUE(control::wait_for(*window, R"(
      document.querySelector('h1')?.textContent.trim() === 'OVX Keldrane Zadud monitor' &&
      document.querySelectorAll('.ovx-alert-header').length === 4)"))
      << page_text();
  EXPECT_EQ(window->url(), "app://localhost/");

  auto shown = control::run_script(*window, R"(
      return {alerts: [...document.querySelectorAll('.ovx-alert-header')].map((e) => e.textContent.trim()),
              background: getComputedStyle(document.body).backgroundColor,
              violations: window.__violations};)");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->at("alerts"), Json({"TLS certificates missing", "AppImage not supported on this distribution",
                                       "Network problem", "Unsupported default browser"}));
  EXPECT_EQ(shown->at("background").as_string().value_or(""), "rgb(9, 9, 10)");
  EXPECT_EQ(shown->at("violations"), Json::array()) << page_text();
  {
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_origins["get_qesk_config"], "app://localhost");
    EXPECT_EQ(m_origins["run_network_diagnostics"], "app://localhost");
    EXPECT_EQ(m_unanswered, std::vector<std::string>{});
  }

  // The recorder does hear refusals: an image from anywhere but inline data is one.
  ASSERT_TRUE(control::run_script(*window, "const i = new Image(); i.src = 'http://127.0.0.1:9/x.png'; return null;"));
  ASSERT_TRUE(control::wait_for(*window, "window.__violations.length === 1", 30s));
  auto refusal = control::run_script(*window, "return window.__violations[0];");
  ASSERT_TRUE(refusal) << refusal.error();
  EXPECT_TRUE(refusal->as_string().value_or("").starts_with("img-src http://127.0.0.1:9")) << *refusal;

  // The screenshot must show the page itself: the theme's header band on top, its page background
  // in the left margin of the window's lower part, beside the profile box.
  ASSERT_TRUE(control::run_script(*window, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"));
  std::expected<control::Image, std::string> shot = std::unexpected("not taken");
  const bool painted = control::pump_until(
      [&] {
        shot = control::capture(*window);
        return shot && shot->pixel(shot->width / 2, 10) == 0x202124 &&
               shot->pixel(10, shot->height - 10) == 0x09090a;
      },
      30s);
  ASSERT_TRUE(shot) << shot.error();
  const auto artifacts = std::filesystem::path(OVX_TEST_ARTIFACTS_DIR);
  std::filesystem::create_directories(artifacts);
  ASSERT_TRUE(control::save_png(*shot, artifacts / "webui_start_page_window.png"));
  EXPECT_TRUE(painted) << "the window never showed the theme; seen " << std::hex << shot->pixel(shot->width / 2, 10)
                       << " on top, " << shot->pixel(10, shot->height - 10) << " below";
}

}  // namespace
}  // namespace zarn::webui
