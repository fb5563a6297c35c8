// The start page's console sign-in in a real window: a console profile whose credentials expired
// is launched, the page signs it in again through the application's dispatcher (the scripted
// browser follows the authorize URL to the console sign-in fake; the security-token fake answers
// GetCallerIdentity), stores the profile and launches it. A screenshot of the signed-in page is
// kept as an artifact. The portal launch is not built yet: the test answers it, expired first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sdk/ovx_login_cache/login_cache_path.hpp"
#include "src/app/tests/pages_window.hpp"
#include "src/signin/pkce.hpp"
#include "testing/fake_console_signin.hpp"
#include "testing/fake_quarn.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
namespace control = ovx::host::gtk::testing;
using ovx::host::Json;
using namespace std::chrono_literals;

class ConsoleLoginWindowTest : public window_testing::PagesWindowTest {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME_DIR_OVERRIDE");
    ASSERT_NE(home, nullptr);
    m_home = home;
    fs::remove_all(m_home);
    fs::create_directories(m_home / ".ovx");
    std::ofstream(m_home / ".ovx" / "config") << "[profile render-console]\nregion=us-east-1\nlogin_session=qrn:session\n";

    ovx::testing::FakeConsoleSigninOptions so;
    so.client_id = std::string(profiles::CONSOLE_LOGIN_CLIENT_ID);
    m_signin = std::move(*ovx::testing::FakeConsoleSignin::start(so));
    ovx::testing::FakeQuarnOptions qo;
    qo.session_token = "session-token-1";
    m_quarn = std::move(*ovx::testing::FakeQuarn::start(qo));
    // The same session as before, so the page asks for no identity confirmation.
    m_quarn->script("GetCallerIdentity",
                    {{200,
                      "<GetCallerIdentityResponse><GetCallerIdentityResult><UserId>U</UserId><Account>123456789012</Account>"
                      "<Qrn>qrn:session</Qrn></GetCallerIdentityResult><ResponseMetadata><RequestId>r</RequestId>"
                      "</ResponseMetadata></GetCallerIdentityResponse>",
                      {}}});
    start_with_signin();
  }
  void TearDown() override {
    if (m_browser.joinable()) m_browser.join();
  }

  void start_with_signin() {
    config::AggregateConfig config;
    config.runtime.features = {"local-credentials", "ovx-console-login"};
    config.runtime.ca_certs_exist = true;
    config.disk = config::ZARNConfig::make_default();

    commands::Services services = commands::default_services();
    auto sdk_env = std::make_shared<ovx::base::FixedEnvironment>();
    sdk_env->set("HOME", (m_home / "sdk").string());
    sdk_env->set("OVX_ENDPOINT_URL", fmt::format("http://127.0.0.1:{}", m_quarn->port()));
    services.console_login.sdk_environment = sdk_env;
    services.console_login.token_exchange.token_url = [this](std::string_view) { return m_signin->token_url(); };
    services.console_login.token_exchange.http_client = std::make_shared<const ovx::http::Client>();
    services.console_login.open_url = [this](ovx::host::AppHandle, std::string url) { return open_in_browser(std::move(url)); };
    start(std::move(config), std::move(services), [this](ovx::host::Invocation& call, ovx::host::Responder& responder) {
      if (call.command == "launch_portal") {
        // The profile's credentials have expired the first time; the launch after the sign-in goes on.
        if (++m_launches == 1) {
          responder.reject(Json("CONSOLE_CREDENTIALS_EXPIRED"));
        } else {
          responder.resolve(Json());
        }
        return true;
      }
      if (call.command != "run_network_diagnostics") return false;
      responder.resolve(Json{{"hasBlockingProblem", false}, {"caBundleConfigured", false},
                             {"endpoints", Json::array()}, {"findings", Json::array()}});
      return true;
    });
  }

  ovx::runtime::Task<std::expected<void, oauth::Error>> open_in_browser(std::string url) {
    if (m_browser.joinable()) m_browser.join();
    m_browser = std::thread([this, url] {
      const std::string origin = fmt::format("https://us-east-1.{}", oauth::console_login_service_domain());
      const std::string command =
          fmt::format("python3 '{}' --map '{}={}' '{}'", ZARN_SCRIPTED_BROWSER, origin, m_signin->origin(), url);
      std::string out;
      if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        ::pclose(pipe);
      }
      m_browser_page = std::move(out);
    });
    co_return std::expected<void, oauth::Error>();
  }

  fs::path m_home;
  std::unique_ptr<ovx::testing::FakeConsoleSignin> m_signin;
  std::unique_ptr<ovx::testing::FakeQuarn> m_quarn;
  std::atomic<int> m_launches{0};
  std::thread m_browser;
  std::string m_browser_page;
};

TEST_F(ConsoleLoginWindowTest, StartPageSignsAnExpiredConsoleProfileInAgain) {
  auto window = open("main", "/?autologin=false&lng=en", true,
                     "document.querySelector('select option[value=\"render-console\"]') !== null && "
                     "document.querySelector('.page-actions button') !== null");
  ASSERT_TRUE(window);
  ASSERT_TRUE(control::run_script(*window, R"(
      const select = document.querySelector('select');
      select.value = 'render-console';
      select.dispatchEvent(new Event('change', {bubbles: true}));)"));
  ASSERT_TRUE(control::wait_for(*window, "!document.querySelector('.page-actions button').disabled"));
  ASSERT_TRUE(control::run_script(*window, "document.querySelector('.page-actions button').click();"));
  ASSERT_TRUE(control::pump_until([&] { return m_launches.load() >= 2; }, 60s)) << window_testing::page_text(*window);

  // Signed in: the browser saw the success page, the login cache holds the new tokens, and the
  // profile went on to its launch.
  if (m_browser.joinable()) m_browser.join();
  EXPECT_NE(m_browser_page.find("Authentication Successful"), std::string::npos) << m_browser_page;
  for (const auto& seen : m_signin->requests()) EXPECT_EQ(seen.verdict, "ok") << seen.target;
  std::ifstream shared(m_home / ".ovx" / "config");
  std::string text((std::istreambuf_iterator<char>(shared)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("x_keldrane_zadud_dadudiv_managed=true"), std::string::npos) << text;
  const auto cache = ovx::login_cache::login_cache_file_path(ovx::base::process_environment(), "qrn:session");
  EXPECT_TRUE(cache.string().starts_with(m_home.string())) << cache;
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  screenshot_of(*window, "console-sign-in-signed-in", "document.body");
  window->close();
}

}  // namespace
}  // namespace zarn::app
