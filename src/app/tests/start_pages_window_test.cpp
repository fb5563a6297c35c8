// The start page and the create-profile wizard in real windows against the application's
// dispatcher: the configuration comes from the managed state and the profiles from a shared
// configuration file in a temporary home. Screenshots of English (dark and light toolkit theme),
// German and Japanese are kept as artifacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pages_window.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
namespace control = ovx::host::gtk::testing;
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

class StartPagesWindowTest : public window_testing::PagesWindowTest {
 protected:
  static void SetUpTestSuite() {
    PagesWindowTest::SetUpTestSuite();
    // ctest points HOME_DIR_OVERRIDE at a directory of this test; the profiles live there.
    const char* home = std::getenv("HOME_DIR_OVERRIDE");
    ASSERT_NE(home, nullptr);
    fs::create_directories(fs::path(home) / ".ovx");
    std::ofstream(fs::path(home) / ".ovx" / "config") << "[profile studio]\nregion = us-west-2\ndadudiv_id = dd-7f3a\n\n"
                                                         "[profile render-console]\nregion = eu-west-1\nlogin_session = qrn:session\n";
  }

  // The real window reset would take the default profile from the render client's configuration,
  // which this test does not write; the network checks have no body in the dispatcher yet.
  void SetUp() override { start(start_config(), {{"reset_ui", Json()}, {"run_network_diagnostics", healthy_report}}); }

  // The theme's header band on top, the page background below.
  void screenshot(ovx::host::gtk::GtkWebWindow& window, const std::string& name) {
    PagesWindowTest::screenshot(window, name, [](const control::Image& shot) {
      return shot.pixel(shot.width / 2, 10) == 0x202124 && shot.pixel(shot.width / 2, shot.height - 10) == 0x09090a;
    });
  }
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
