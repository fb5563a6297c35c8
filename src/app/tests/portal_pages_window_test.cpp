// The portal launch in a real window: the start page's "Next" hands the main window to the
// monitor site of the chosen profile. The site is a loopback HTTPS server with the test CA's
// certificate; the web view reaches it through a CONNECT relay given as its proxy, and the
// backend's reachability GET goes through the same relay. A screenshot of the monitor page is kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pages_window.hpp"
#include "src/commands/portal_launch.hpp"
#include "src/commands/tests/loopback_https.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
namespace control = ovx::host::gtk::testing;
using ovx::host::Json;

constexpr const char* monitor_host = "studio.us-west-2.keldrane-zadud.example.test";
constexpr std::string_view monitor_page =
    "<!doctype html><html><head><title>monitor</title></head>"
    "<body style=\"margin:0;padding:32px;background:#1d6f42;color:#fff\"><h1 id=\"monitor\">Keldrane Zadud monitor</h1></body></html>";

// The start page's network check, answered as healthy: its own probes would not find the monitor.
const Json healthy_report = {
    {"hasBlockingProblem", false}, {"caBundleConfigured", false}, {"endpoints", Json::array()}, {"findings", Json::array()}};

class PortalPagesWindowTest : public window_testing::PagesWindowTest {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME_DIR_OVERRIDE");
    ASSERT_NE(home, nullptr);
    fs::create_directories(fs::path(home) / ".ovx");
    std::ofstream(fs::path(home) / ".ovx" / "config") << "[profile studio]\nregion = us-west-2\ndadudiv_id = dd-7f3a\n";
    m_server = commands::testing::start_https_server();
    ASSERT_TRUE(m_server);
    m_server->route("/", {{200, std::string(monitor_page), {{"Content-Type", "text/html"}}}});
    m_relay = std::make_unique<commands::testing::TunnelRelay>(m_server->port());

    config::AggregateConfig config;
    config.runtime.ca_certs_exist = true;
    config.disk = config::ZARNConfig::make_default();
    config.disk.profiles["studio"] = {"dd-7f3a", std::string("https://") + monitor_host, "studio"};
    config.disk.most_recent_profile = "studio";
    start(std::move(config), std::map<std::string, Json>{{"reset_ui", Json()}, {"run_network_diagnostics", healthy_report}}, [this](commands::Services& services, ovx::host::AppConfig& app) {
      app.web_proxy_url = "http://127.0.0.1:" + std::to_string(m_relay->port());
      services.reachability_get = [this](std::string url) -> ovx::runtime::Task<bool> {
        const ovx::http::Client client(m_relay->client_options());
        auto uri = ovx::http::parse_uri(url);
        auto response = co_await client.send(ovx::http::Request("GET", std::move(*uri)));
        co_return response.has_value();
      };
      services.switch_listener_channel = [this](const ovx::host::AppHandle&, const std::optional<std::string>&,
                                                const std::string& profile) {
        m_switched_to = profile;
        return false;
      };
    });
  }

  // The engine takes the test CA's leaf for the monitor's name, as a browser told to would.
  void trust_monitor_certificate(ovx::host::gtk::GtkWebWindow& window) {
    GError* error = nullptr;
    const std::string leaf = ovx::tls::testing::chain_dir() + "/leaf-p256.pem";
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(leaf.c_str(), &error);
    ASSERT_TRUE(certificate) << (error ? error->message : "");
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(window.web_view()), certificate,
                                                      monitor_host);
    g_object_unref(certificate);
  }

  std::unique_ptr<ovx::testing::UpdateServer> m_server;
  std::unique_ptr<commands::testing::TunnelRelay> m_relay;
  std::string m_switched_to;
};

TEST_F(PortalPagesWindowTest, NextOpensTheMonitorSite) {
  commands::clear_navigating_launch();
  auto window = open("main", "/?autologin=false&lng=en", true, "document.querySelector('.page-actions button') !== null");
  ASSERT_TRUE(window);
  trust_monitor_certificate(*window);
  window_testing::click(*window, "document.querySelector('.page-actions button')");
  ASSERT_TRUE(control::wait_for(*window, "document.getElementById('monitor') !== null", std::chrono::seconds(30)))
      << window_testing::page_text(*window);
  auto where = control::run_script(*window, "return location.href;");
  ASSERT_TRUE(where) << where.error();
  EXPECT_EQ(*where, std::string("https://") + monitor_host + "/?lng=en#kcmProfile=studio");
  EXPECT_EQ(m_switched_to, "studio");
  // The launch probed the site before it navigated.
  ASSERT_FALSE(m_server->requests().empty());
  EXPECT_EQ(m_server->requests()[0].target, "/?lng=en");
  screenshot_of(*window, "portal-launch", "document.body");
}

}  // namespace
}  // namespace zarn::app
