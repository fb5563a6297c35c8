// The start page and the create-profile wizard in real windows of the desktop host under a private
// X server, answered by the application's own dispatcher: the configuration comes from the managed
// state and the profiles from a shared configuration file in a temporary home. Commands whose
// bodies the dispatcher does not serve yet (the window reset and the network checks) get fixed
// answers here. Screenshots of English (dark and light toolkit theme), German and Japanese are kept
// as artifacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/host/gtk/gtk_host.hpp"
#include "platform/host/gtk/test_control.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/utils/app_runtime.hpp"
#include "webui/assets/embedded_assets.hpp"
#include "webui/context/content_security_policy.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
namespace control = ovx::host::gtk::testing;
using namespace std::chrono_literals;
using ovx::host::Json;

const Json healthy_report = {
    {"hasBlockingProblem", false}, {"caBundleConfigured", false}, {"endpoints", Json::array()}, {"findings", Json::array()}};

config::AggregateConfig start_config() {
  config::AggregateConfig config;
  config.runtime.features = {"local-credentials", "ovx-console-login"};
  config.runtime.ca_certs_exist = true;
  config.runtime.default_keldrane_profile = "studio";
  config.disk = config::ZARNConfig::make_default();
  config.disk.profiles["studio"] = {"dd-7f3a", "https://studio.us-west-2.keldrane-zadud.example.test", "studio"};
  config.disk.most_recent_profile = "studio";
  return config;
}

class StartPagesWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ctest points HOME_DIR_OVERRIDE at a directory of this test; the profiles live there.
    const char* home = std::getenv("HOME_DIR_OVERRIDE");
    ASSERT_NE(home, nullptr);
    fs::create_directories(fs::path(home) / ".ovx");
    std::ofstream(fs::path(home) / ".ovx" / "config") << "[profile studio]\nregion = us-west-2\ndadudiv_id = dd-7f3a\n\n"
                                                         "[profile render-console]\nregion = eu-west-1\nlogin_session = qrn:session\n";
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }

  void SetUp() override {
    m_dispatcher = std::make_shared<commands::Dispatcher>(utils::app_runtime());
    ovx::host::AppConfig config;
    config.identifier = "com.example.start-pages-window-test";
    config.product_name = "start-pages-window-test";
    config.package = {"start-pages-window-test", "0.1.0", "us", "test", "spw"};
    config.assets = webui::asset_lookup(webui::embedded_asset_table());
    config.content_security_policy =
        webui::policy_header(webui::local_page_policy(), webui::embedded_asset_table().script_hashes);
    config.command_handler = [dispatch = m_dispatcher->handler()](ovx::host::Invocation& call, ovx::host::Responder& responder) {
      if (call.command == "reset_ui") {
        responder.resolve(Json());
        return true;
      }
      if (call.command == "run_network_diagnostics") {
        responder.resolve(healthy_report);
        return true;
      }
      return dispatch(call, responder);
    };
    auto host = ovx::host::gtk::GtkHost::create(std::move(config));
    ASSERT_TRUE(host) << ovx::host::display_text(host.error());
    m_host = *host;
    m_dispatcher->attach(m_host);
    m_host->manage(std::make_shared<commands::ConfigState>(start_config()));
  }

  // A window at `path`, once `ready` holds; fails the test with the page's text otherwise.
  std::shared_ptr<ovx::host::gtk::GtkWebWindow> open(const std::string& label, const std::string& path, bool dark,
                                                     std::string_view ready) {
    ovx::host::WindowOptions options;
    options.label = label;
    options.url = "about:blank";
    options.width = 1024;
    options.height = 720;
    options.dark_theme = dark;
    auto created = m_host->create_window(std::move(options));
    EXPECT_TRUE(created);
    if (!created) return nullptr;
    auto window = std::static_pointer_cast<ovx::host::gtk::GtkWebWindow>(*created);
    EXPECT_TRUE(window->navigate(path));
    auto shown = control::wait_for(*window, ready);
    EXPECT_TRUE(shown) << control::run_script(*window, "return document.body.innerText;").value_or("no page");
    return shown ? window : nullptr;
  }

  // Saves what the window shows once the page's background is on screen below the header.
  void screenshot(ovx::host::gtk::GtkWebWindow& window, const std::string& name) {
    ASSERT_TRUE(control::run_script(window, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"));
    std::expected<control::Image, std::string> shot = std::unexpected("not taken");
    const bool painted = control::pump_until(
        [&] {
          shot = control::capture(window);
          return shot && shot->pixel(shot->width / 2, 10) == 0x202124 &&
                 shot->pixel(shot->width / 2, shot->height - 10) == 0x09090a;
        },
        30s);
    ASSERT_TRUE(shot) << shot.error();
    const fs::path dir = OVX_TEST_ARTIFACTS_DIR;
    fs::create_directories(dir);
    ASSERT_TRUE(control::save_png(*shot, dir / (name + ".png")));
    EXPECT_TRUE(painted) << name << ": the window never showed the page's theme";
  }

  std::shared_ptr<commands::Dispatcher> m_dispatcher;
  std::shared_ptr<ovx::host::gtk::GtkHost> m_host;
};

TEST_F(StartPagesWindowTest, StartPageAndWizardInFourLooks) {
  struct Look {
    std::string name, language;
    bool dark;
    std::string heading, region_label;
  };
  const Look looks[] = {
      {"en-dark", "en", true, "Sign in to Keldrane Zadud monitor", "Region"},
      {"en-light", "en", false, "Sign in to Keldrane Zadud monitor", "Region"},
      {"de", "de", true, "Bei Keldrane Zadud Monitor anmelden", "Region"},
      {"ja", "ja", true, "Keldrane Zadud モニターにサインイン", "リージョン"},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    auto window = open("start-" + look.name, "/?autologin=false&lng=" + look.language, look.dark,
                       "document.querySelector('.page-actions button') !== null");
    ASSERT_TRUE(window);
    // The profiles come from the shared configuration through get_ovx_profiles; the remembered
    // one is selected and, as the backend's default profile, ticks the checkbox.
    auto shown = control::run_script(*window, R"(
        return {heading: document.querySelector('h2').textContent,
                options: [...document.querySelectorAll('select option')].map((o) => o.value),
                selected: document.querySelector('select').value,
                isDefault: document.querySelector('input[type=checkbox]').checked,
                sideways: document.documentElement.scrollWidth > innerWidth};)");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->at("heading"), look.heading);
    EXPECT_EQ(shown->at("options"), Json({"studio", "render-console"}));
    EXPECT_EQ(shown->at("selected"), "studio");
    EXPECT_EQ(shown->at("isDefault"), true);
    EXPECT_EQ(shown->at("sideways"), false);
    screenshot(*window, "start-page-" + look.name);

    // "Create new Profile" opens the wizard; with console sign-in on offer it starts with the
    // sign-in method, and choosing the console shows the region list.
    ASSERT_TRUE(control::run_script(*window, "document.querySelectorAll('.ovx-header-actions button')[2].click();"));
    ASSERT_TRUE(control::wait_for(*window, "document.querySelectorAll('input[type=radio]').length === 2"));
    ASSERT_TRUE(control::run_script(*window, "document.querySelectorAll('input[type=radio]')[1].click();"));
    ASSERT_TRUE(control::wait_for(*window, "document.querySelectorAll('select option').length === 10"));
    auto label = control::run_script(*window, "return document.querySelectorAll('.ovx-form-field-label')[1].textContent;");
    EXPECT_EQ(label.value_or(Json()), look.region_label);
    EXPECT_EQ(control::run_script(*window, "return location.pathname + location.search;").value_or(Json()),
              "/create-profile?lng=" + look.language);
    screenshot(*window, "wizard-" + look.name);
    window->close();
  }
}

}  // namespace
}  // namespace zarn::app
