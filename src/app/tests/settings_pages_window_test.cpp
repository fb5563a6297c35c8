// The settings dialog and the network-settings page in real windows against the application's
// dispatcher, driven through the X server as a user drives them: what they save must be on disk in
// the temporary home, a bad proxy URL must come back from the backend's check next to its field.
// Screenshots of English (dark and light toolkit theme), German and Japanese are kept as artifacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "pages_window.hpp"
#include "src/network/diagnostics.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
namespace control = ovx::host::gtk::testing;
using ovx::host::Json;
using window_testing::click;
using window_testing::page_text;
using window_testing::press;
using window_testing::replace_text;

fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_NE(value, nullptr) << name;
  return value ? value : "";
}

// The file as JSON, or null while it does not exist.
Json read_json(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return Json();
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str()).value();
}

// A member of the JSON file, or `fallback` while the file or the member does not exist.
template <typename T>
T stored(const fs::path& file, const std::string& key, T fallback) {
  Json json = read_json(file);
  if constexpr (std::is_same_v<T, std::string>) {
    return json.value(key, std::string_view(fallback));
  } else {
    return json.value(key, fallback);
  }
}

// The interface's own text for `key` in `language`, from the catalogue the pages are built with.
std::string catalogue_text(const std::string& language, const std::string& key) {
  const Json catalogue = read_json(fs::path(OVX_WEBUI_CATALOGUES) / (language + ".json"));
  // A dotted key names nested members.
  const Json* at = &catalogue;
  for (size_t start = 0; start <= key.size();) {
    const size_t dot = std::min(key.find('.', start), key.size());
    at = &at->at(std::string_view(key).substr(start, dot - start));
    start = dot + 1;
  }
  return std::string(at->as_string().value_or(""));
}

// Elements that cut their own content off sideways, and the page growing wider than the window.
constexpr std::string_view clipped_script = R"(
  const clipped = [...document.querySelectorAll('body *')].filter((e) => {
    const style = getComputedStyle(e);
    return style.display !== 'none' && style.visibility !== 'hidden' && e.clientWidth > 0 &&
           ['hidden', 'clip', 'auto', 'scroll'].includes(style.overflowX) && e.scrollWidth > e.clientWidth + 1;
  }).map((e) => e.className || e.tagName);
  if (document.documentElement.scrollWidth > innerWidth) clipped.push('the page is wider than the window');
  return clipped;)";

class SettingsPagesWindowTest : public window_testing::PagesWindowTest {
 protected:
  static void SetUpTestSuite() {
    PagesWindowTest::SetUpTestSuite();
    // A fresh home each run: nothing saved by an earlier run may pass for this one's saves.
    const fs::path home = env_path("HOME_DIR_OVERRIDE");
    ASSERT_TRUE(home.is_absolute()) << "ctest gives this test a home of its own";
    fs::remove_all(home);
    fs::create_directories(home / ".ovx");
    std::ofstream(home / ".ovx" / "config") << "[profile studio]\nregion = us-west-2\ndadudiv_id = dd-7f3a\n";
  }

  void SetUp() override {
    config::AggregateConfig config;
    config.runtime.features = {"local-credentials"};
    config.runtime.ca_certs_exist = true;
    config.runtime.config_file_path = settings_file();
    config.disk = config::ZARNConfig::make_default();
    config.disk.profiles["studio"] = {"dd-7f3a", "https://studio.us-west-2.keldrane-zadud.example.test", "studio"};
    config.disk.most_recent_profile = "studio";
    start(std::move(config), {});
  }

  static fs::path settings_file() { return env_path("CONFIG_DIR_OVERRIDE") / "settings.json"; }
  static fs::path network_file() { return env_path("CONFIG_DIR_OVERRIDE") / "network.json"; }
};

struct Look {
  std::string name, language;
  bool dark;
};
const Look looks[] = {{"en-dark", "en", true}, {"en-light", "en", false}, {"de", "de", true}, {"ja", "ja", true}};

// A script expression for the button of `root` whose text is `text`.
std::string button(std::string_view root, const std::string& text) {
  return fmt::format("[...document.querySelectorAll('{} button')].find((b) => b.textContent.trim() === {})", root,
                     Json(text).dump());
}

TEST_F(SettingsPagesWindowTest, SettingsDialogSavesToTheSettingsFile) {
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    auto window = open("settings-" + look.name, "/?autologin=false&lng=" + look.language, look.dark,
                       "document.querySelector('.page-actions button') !== null");
    ASSERT_TRUE(window);
    ASSERT_NO_FATAL_FAILURE(click(*window, button(".app-header", catalogue_text(look.language, "buttons.settings"))));
    constexpr std::string_view shown_boxes =
        "document.querySelectorAll('.settings-tab-panel:not(.settings-tab-panel-hidden) input[type=checkbox]')";
    ASSERT_TRUE(control::wait_for(*window, fmt::format("{}.length === 3", shown_boxes))) << page_text(*window);

    // The telemetry switch takes its new state once the backend has written it. The dialog reads
    // the backend's settings as it opens (the file once written, else the defaults it started
    // with), and a stored true replaces what the page held: until that read has landed, the
    // switch may still show the state before it.
    const std::string telemetry = fmt::format("{}[1]", shown_boxes);
    if (stored(settings_file(), "enableTelemetry", config::ZARNConfig::make_default().enable_telemetry)) {
      ASSERT_TRUE(control::wait_for(*window, telemetry + ".checked")) << page_text(*window);
    }
    auto checked = control::run_script(*window, fmt::format("return {}.checked;", telemetry));
    ASSERT_TRUE(checked) << checked.error();
    const bool was = checked->as_bool().value_or(false);
    EXPECT_EQ(stored(settings_file(), "enableTelemetry", was), was);
    // The saved status shows for a second only: a busy machine can let that pass between two
    // checks, so every text it shows is kept from before the click.
    ASSERT_TRUE(control::run_script(*window, R"(
        const status = document.querySelector('.dialog-status');
        window.__statuses = [];
        new MutationObserver(() => window.__statuses.push(status.textContent.trim()))
            .observe(status, {subtree: true, childList: true, characterData: true});)"));
    ASSERT_NO_FATAL_FAILURE(click(*window, telemetry));
    const std::string saved = catalogue_text(look.language, "settings.status.saved");
    ASSERT_TRUE(control::wait_for(*window, fmt::format("{}.checked === {} && window.__statuses.includes({})", telemetry,
                                                       !was, Json(saved).dump())))
        << page_text(*window);
    EXPECT_EQ(stored(settings_file(), "enableTelemetry", was), !was);
    // One dark look under either toolkit theme.
    constexpr std::string_view dialog_colour =
        "return getComputedStyle(document.querySelector('.settings-modal')).backgroundColor;";
    EXPECT_EQ(control::run_script(*window, dialog_colour).value_or(Json()), "rgb(23, 24, 27)");
    screenshot_of(*window, "settings-" + look.name, "document.querySelector('.settings-modal')");
    EXPECT_EQ(control::run_script(*window, clipped_script).value_or(Json("no page")), Json::array());

    // The tab list by keyboard: the arrow moves the focus, the space bar selects.
    ASSERT_NO_FATAL_FAILURE(click(*window, "document.querySelector('.settings-tab-list [aria-selected=true]')"));
    ASSERT_NO_FATAL_FAILURE(press(*window, "Down"));
    constexpr std::string_view profile_tab = "document.querySelectorAll('.settings-tab-list button')[1]";
    ASSERT_TRUE(control::wait_for(*window, fmt::format("document.activeElement === {}", profile_tab)));
    ASSERT_NO_FATAL_FAILURE(press(*window, "space"));
    ASSERT_TRUE(control::wait_for(*window, fmt::format(R"(
        document.activeElement === {} && document.activeElement.matches(':focus-visible[aria-selected=true]') &&
        document.querySelector('.settings-modal select')?.value === 'studio')",
                                                       profile_tab)))
        << page_text(*window);
    screenshot_of(*window, "settings-profile-" + look.name, "document.querySelector('.settings-modal')");
    EXPECT_EQ(control::run_script(*window, clipped_script).value_or(Json("no page")), Json::array());

    ASSERT_NO_FATAL_FAILURE(press(*window, "Escape"));
    ASSERT_TRUE(control::wait_for(*window, "document.querySelector('.settings-modal') === null"));
    window->close();
  }
}

TEST_F(SettingsPagesWindowTest, NetworkPageShowsTheBackendsCheckAndSavesTheGoodProxy) {
  int port = 3128;
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    auto window = open("network-" + look.name, "/network-settings?lng=" + look.language, look.dark,
                       "document.querySelector('.network-page .rounded-box') !== null", 1200, 860);
    ASSERT_TRUE(window);
    constexpr std::string_view proxy_field = "document.querySelector('.network-page input[type=url]')";
    const std::string save = button(".network-form-actions", catalogue_text(look.language, "network.save"));
    const Json before = read_json(network_file());

    // SOCKS is refused by the backend's check; its text stands under the proxy URL's own field.
    ASSERT_NO_FATAL_FAILURE(click(*window, proxy_field));
    ASSERT_NO_FATAL_FAILURE(replace_text(*window, "socks5://proxy.example:1080"));
    ASSERT_NO_FATAL_FAILURE(click(*window, save));
    const std::string refused = catalogue_text(look.language, "network.validation.proxy-url-socks-unsupported");
    ASSERT_TRUE(control::wait_for(*window, fmt::format("{}.closest('.ovx-form-field').querySelector('.ovx-form-field-error')"
                                                       "?.textContent === {}",
                                                       proxy_field, Json(refused).dump())))
        << page_text(*window);
    EXPECT_EQ(read_json(network_file()), before);
    EXPECT_EQ(control::run_script(*window, fmt::format("return {}.value;", proxy_field)).value_or(Json()),
              "socks5://proxy.example:1080");
    ASSERT_TRUE(control::run_script(*window, fmt::format("{}.closest('.ovx-form-field').scrollIntoView({{block: 'center'}});",
                                                         proxy_field)));
    screenshot_of(*window, "network-error-" + look.name, "document.querySelector('.network-page .ovx-container')");
    EXPECT_EQ(control::run_script(*window, clipped_script).value_or(Json("no page")), Json::array());

    // A good one is written to network.json; the page then offers the restart that applies it.
    const std::string good = fmt::format("http://proxy.example:{}", ++port);
    ASSERT_NO_FATAL_FAILURE(click(*window, proxy_field));
    ASSERT_NO_FATAL_FAILURE(replace_text(*window, good));
    ASSERT_NO_FATAL_FAILURE(click(*window, save));
    const std::string restart = catalogue_text(look.language, "network.restart.header");
    ASSERT_TRUE(control::wait_for(*window, fmt::format(R"(
        !document.querySelector('.ovx-form-field-error') &&
        [...document.querySelectorAll('.ovx-alert-header')].some((e) => e.textContent.trim() === {}))",
                                                       Json(restart).dump())))
        << page_text(*window);
    EXPECT_EQ(stored(network_file(), "proxyUrl", std::string()), good);

    // The checks, run from their button, fill the table: one row for every target of the run, the
    // profile's monitor with its region's services and the downloads site. Nothing here resolves
    // the service's names, so every row is a real probe's failure.
    network::RunNetworkDiagnosticsInput input;
    input.include_defaults = true;
    const size_t rows = network::build_run_targets(
        input, {*network::parse_absolute_url("https://studio.us-west-2.keldrane-zadud.example.test")},
        ovx::base::process_environment()).size();
    const std::string run = button(".network-page", catalogue_text(look.language, "network.checks.run"));
    // The page ran the checks when it opened, and the button takes no click while a run is going:
    // on a loaded machine that run can outlast the steps above.
    ASSERT_TRUE(control::wait_for(*window, fmt::format("{0} && !{0}.disabled", run))) << page_text(*window);
    ASSERT_NO_FATAL_FAILURE(click(*window, run));
    ASSERT_TRUE(control::wait_for(*window, fmt::format("document.querySelectorAll('.network-endpoints tbody tr').length === {}", rows)))
        << page_text(*window);
    constexpr std::string_view checks = "document.querySelector('.network-endpoints').closest('.ovx-container')";
    ASSERT_TRUE(control::run_script(*window, fmt::format("{}.scrollIntoView({{block: 'start'}});", checks)));
    screenshot_of(*window, "network-checks-" + look.name, checks);
    EXPECT_EQ(control::run_script(*window, clipped_script).value_or(Json("no page")), Json::array());
    window->close();
  }
}

}  // namespace
}  // namespace zarn::app
