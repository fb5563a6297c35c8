// The portal launch on the headless host: the guard, the repeated-launch key, the URL checks and
// grants, the local profile's proof against the security-token fake, the five-second reachability
// GET to a loopback HTTPS monitor (through a relay that takes the monitor's host to loopback), the
// default-profile choice, PKCE and the fragment, the navigation and the load check.
#include "src/commands/local_credentials.hpp"
#include "src/commands/portal_launch.hpp"

#include <gtest/gtest.h>

#include "src/commands/tests/harness.hpp"
#include "src/commands/tests/loopback_https.hpp"
#include "src/signin/pkce.hpp"
#include "src/network/internet_connection.hpp"
#include "testing/fake_quarn.hpp"
#include "testing/hostile_http_server.hpp"
#include "testing/update_server.hpp"

namespace zarn::commands {
namespace {

namespace fs = std::filesystem;
using ovx::testing::UpdateServer;
using ovx::testing::UpdateServerAnswer;

constexpr const char* monitor = "https://studio.us-west-2.keldrane-zadud.example.test/?lng=en";

struct Switch {
  std::optional<std::string> start_url;
  std::string profile;
};

struct LaunchWorld {
  fs::path home = testing::fresh_directory(std::string("launch-") +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // A profile without credentials walks the SDK's chains down to the metadata service: off here.
  ovx::base::FixedEnvironment env{{"HOME", home.string()}, {"OVX_ZB7_METADATA_DISABLED", "true"}};
  std::unique_ptr<UpdateServer> server = [] {
    auto s = testing::start_https_server();
    s->route("/", {{200, "<html>monitor</html>"}});
    return s;
  }();
  std::unique_ptr<testing::TunnelRelay> relay = std::make_unique<testing::TunnelRelay>(server->port());
  std::mutex mutex;
  std::vector<Switch> switches;
  int load_checks = 0;
  bool another_instance = false;  // what the listener switch answers
  std::chrono::nanoseconds check_limit;
  testing::Harness h;
  std::shared_ptr<KCMCredentials> credentials;

  explicit LaunchWorld(std::string main_url = "/",
                       std::chrono::nanoseconds check_limit = Services{}.credential_check_limit)
      : check_limit(check_limit), h(std::string("launch"), services(), std::move(main_url)), credentials(h.local_credentials) {
    clear_navigating_launch();
  }
  ~LaunchWorld() { fs::remove_all(home); }

  Services services() {
    Services s = default_services();
    s.environment = &env;
    s.credential_check_limit = check_limit;
    s.switch_listener_channel = [this](const ovx::host::AppHandle&, const std::optional<std::string>& start_url,
                                       const std::string& profile) {
      std::lock_guard lock(mutex);
      switches.push_back({start_url, profile});
      return another_instance;
    };
    s.start_dadudiv_load_check = [this] {
      std::lock_guard lock(mutex);
      ++load_checks;
    };
    s.reachability_get = [this](std::string url) -> ovx::runtime::Task<bool> {
      const ovx::http::Client client(relay->client_options());
      auto uri = ovx::http::parse_uri(url);
      auto response = co_await client.send(ovx::http::Request("GET", std::move(*uri)));
      co_return response.has_value();
    };
    return s;
  }
  ovx::host::Answer launch(std::string url, std::string profile, bool local, std::optional<bool> as_default = {}) {
    Json input = {{"url", url}, {"profileName", profile}, {"profileIsLocal", local}};
    if (as_default) input["useAsDefaultKeldraneProfile"] = *as_default;
    return h.call("launch_portal", {{"input", input}});
  }
  std::vector<std::string> scripts() const { return h.main->evaluated_scripts(); }
  config::RuntimeConfig runtime() {
    std::shared_lock lock(h.config->mutex);
    return h.config->value.runtime;
  }
};

TEST(PortalLaunch, NavigatesToTheMonitorWithTheProfileInTheFragment) {
  LaunchWorld w;
  auto answer = w.launch(monitor, "studio-a", false);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, nullptr);
  const std::string target = std::string(monitor) + "#kcmProfile=studio-a";
  EXPECT_EQ(w.scripts(), std::vector<std::string>{internet_connection::navigation_script(target)});
  EXPECT_EQ(w.scripts()[0], "window.location.replace(\"" + target + "\");");
  const config::RuntimeConfig runtime = w.runtime();
  EXPECT_EQ(runtime.profile_name, "studio-a");
  EXPECT_FALSE(runtime.profile_is_local);
  ASSERT_TRUE(runtime.pkce_code_verifier && runtime.pkce_code_challenge);
  EXPECT_EQ(runtime.pkce_code_verifier->size(), 64u);
  EXPECT_EQ(*runtime.pkce_code_challenge, oauth::pkce_challenge(*runtime.pkce_code_verifier));
  ASSERT_EQ(w.switches.size(), 1u);
  EXPECT_EQ(w.switches[0].profile, "studio-a");
  EXPECT_EQ(w.switches[0].start_url, std::nullopt);
  EXPECT_EQ(w.load_checks, 1);
  // The probe went to the monitor's own host; a remote profile never reaches the credentials.
  EXPECT_EQ(w.relay->targets(), std::vector<std::string>{"CONNECT studio.us-west-2.keldrane-zadud.example.test:443 HTTP/1.1"});
  EXPECT_EQ(w.server->requests().at(0).target, "/?lng=en");
  EXPECT_FALSE(w.credentials->chain);
  // The monitor site may now use the download commands.
  EXPECT_TRUE(w.h.log->contains(ovx::base::log::Level::info, "zarn::commands", "Logging into " + target));
}

// Another instance serves the profile: it shows the monitor, this one exits without navigating,
// probing or arming the load check.
TEST(PortalLaunch, AnotherInstanceServingTheProfileEndsTheLaunch) {
  LaunchWorld w;
  w.another_instance = true;
  auto answer = w.launch(monitor, "studio-a", false);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(w.switches.size(), 1u);
  EXPECT_TRUE(w.scripts().empty());
  EXPECT_EQ(w.load_checks, 0);
  EXPECT_TRUE(w.relay->targets().empty());
  EXPECT_FALSE(w.runtime().pkce_code_verifier);
}

TEST(PortalLaunch, RepeatedLaunchesAndTheReset) {
  LaunchWorld w;
  ASSERT_TRUE(w.launch(monitor, "studio-a", false).ok);
  const auto first_verifier = w.runtime().pkce_code_verifier;
  // The same four fields: answered null, nothing happens.
  auto again = w.launch(monitor, "studio-a", false);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.value, nullptr);
  EXPECT_EQ(w.scripts().size(), 1u);
  EXPECT_EQ(w.switches.size(), 1u);
  EXPECT_EQ(w.runtime().pkce_code_verifier, first_verifier);
  EXPECT_TRUE(w.h.log->contains(ovx::base::log::Level::info, "zarn::commands",
                                "Ignoring a repeat of the launch already navigating"));
  // Any changed field is a new launch.
  ASSERT_TRUE(w.launch(monitor, "studio-a", false, false).ok);
  EXPECT_EQ(w.scripts().size(), 2u);
  EXPECT_NE(w.runtime().pkce_code_verifier, first_verifier);
  // After the page's reset the same launch runs again.
  ASSERT_TRUE(w.h.call("reset_ui", {{"input", {{"credsExpired", false}}}}).ok);
  ASSERT_TRUE(w.launch(monitor, "studio-a", false, false).ok);
  EXPECT_EQ(w.scripts().size(), 3u);
}

TEST(PortalLaunch, StartUrlAndTheSystemBrowserSetting) {
  LaunchWorld w;
  {
    std::unique_lock lock(w.h.config->mutex);
    w.h.config->value.runtime.start_url = "https://studio.us-west-2.keldrane-zadud.example.test/jobs/7";
    w.h.config->value.runtime.use_system_browser_for_login = false;
    w.h.config->value.runtime.pkce_code_verifier = "kept";
  }
  ASSERT_TRUE(w.launch(monitor, "studio-b", false).ok);
  // The window goes to the start URL, unchanged; the probe asked for the requested URL.
  EXPECT_EQ(w.scripts().at(0),
            internet_connection::navigation_script("https://studio.us-west-2.keldrane-zadud.example.test/jobs/7"));
  EXPECT_EQ(w.server->requests().at(0).target, "/?lng=en");
  EXPECT_EQ(w.runtime().pkce_code_verifier, "kept");
  EXPECT_EQ(w.switches.at(0).start_url, "https://studio.us-west-2.keldrane-zadud.example.test/jobs/7");
}

TEST(PortalLaunch, Refusals) {
  {
    // Called from a local page of another window while "main" shows a foreign site.
    LaunchWorld foreign("https://evil.example/");
    ovx::host::WindowOptions options;
    options.label = "settings";
    auto other = std::static_pointer_cast<ovx::host::HeadlessWindow>(*foreign.h.host->create_window(options));
    Json input = {{"url", monitor}, {"profileName", "studio-a"}, {"profileIsLocal", false}};
    auto answer = foreign.h.host->call(*other, "launch_portal", {{"input", input}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, "Invalid Command");
    EXPECT_TRUE(foreign.relay->targets().empty());
  }
  LaunchWorld w;
  for (const char* url : {"not a url", "https://evil.example/", "http://studio.us-west-2.keldrane-zadud.example.test/"}) {
    SCOPED_TRACE(url);
    auto answer = w.launch(url, "studio-a", true);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Invalid Keldrane Zadud URL");
  }
  EXPECT_TRUE(w.switches.empty());
  EXPECT_TRUE(w.scripts().empty());

  // Any answer is reachable, a 500 too; no answer is not.
  w.server->route("/", {{500, "down"}});
  EXPECT_TRUE(w.launch(monitor, "studio-c", false).ok);
  w.relay = std::make_unique<testing::TunnelRelay>(ovx::tls::testing::free_port());
  auto unreachable = w.launch(monitor, "studio-d", false);
  EXPECT_FALSE(unreachable.ok);
  EXPECT_EQ(unreachable.value, std::string("Could not connect to ") + monitor +
                                   ". Please ensure network connectivity exists to this address as it is");
  EXPECT_EQ(w.scripts().size(), 1u);
}

// Only the network is probed: the embedded interface's own host and a scheme other than http or
// https go straight on to the navigation, even with no monitor reachable.
TEST(PortalLaunch, LocalPagesAreNotProbed) {
  LaunchWorld w;
  w.relay = std::make_unique<testing::TunnelRelay>(ovx::tls::testing::free_port());
  for (const char* url : {"https://app.localhost/?lng=en", "app://localhost/?lng=en"}) {
    SCOPED_TRACE(url);
    auto answer = w.launch(url, "studio-e", false);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(w.scripts().back(), internet_connection::navigation_script(std::string(url) + "#kcmProfile=studio-e"));
  }
  EXPECT_TRUE(w.relay->targets().empty());
}

TEST(PortalLaunch, LocalProfileWithoutCredentials) {
  LaunchWorld w;
  testing::put(w.home / ".ovx" / "config",
               "[profile console-a]\nregion = us-west-2\nlogin_session = qrn:ovx:quarn::123456789012:user/a\n\n"
               "[profile plain-a]\nregion = us-west-2\n");
  auto console = w.launch(monitor, "console-a", true);
  EXPECT_FALSE(console.ok);
  EXPECT_EQ(console.value, "CONSOLE_CREDENTIALS_EXPIRED");
  EXPECT_TRUE(w.h.log->contains(ovx::base::log::Level::info, "zarn::commands",
                                "Console profile credentials missing or invalid, returning special error code"));
  // The expired launch never began navigating; nothing of the launch stayed.
  EXPECT_TRUE(w.scripts().empty());
  EXPECT_TRUE(w.switches.empty());

  auto plain = w.launch(monitor, "plain-a", true);
  EXPECT_FALSE(plain.ok);
  const std::string text(plain.value.as_string().value_or(""));
  EXPECT_TRUE(text.starts_with("Error fetching credentials from profile plain-a. Is this profile configured correctly?\n "))
      << text;
  EXPECT_FALSE(w.credentials->chain);
}

TEST(PortalLaunch, LocalProfileProvedByTheSecurityTokenService) {
  auto fake = ovx::testing::FakeQuarn::start({});
  ASSERT_TRUE(fake) << fake.error();
  LaunchWorld w;
  const std::string keys = fmt::format(
      "region = us-east-1\novx_access_key_id = AKIDQUARNTEST\novx_secret_access_key = quarn-test-secret\n"
      "endpoint_url = http://127.0.0.1:{}\n",
      (*fake)->port());
  testing::put(w.home / ".ovx" / "config", "[profile keys-a]\n" + keys + "\n[profile console-b]\n" + keys +
                                               "login_session = qrn:ovx:quarn::123456789012:user/b\n");
  auto proved = w.launch(monitor, "keys-a", true);
  ASSERT_TRUE(proved.ok) << proved.value.dump();
  EXPECT_TRUE(w.h.log->contains(ovx::base::log::Level::info, "zarn::commands",
                                "Quarn GetCallerIdentity succeeded for profile keys-a: Some(\"qrn:"));
  ASSERT_EQ((*fake)->requests().size(), 1u);
  EXPECT_EQ((*fake)->requests()[0].action, "GetCallerIdentity");
  EXPECT_EQ((*fake)->requests()[0].verdict, "ok");
  EXPECT_TRUE(w.credentials->chain);  // the local credentials now come from this chain
  EXPECT_TRUE(w.runtime().profile_is_local);
  EXPECT_EQ(w.scripts().size(), 1u);

  // The service refuses the credentials: a plain profile gets the kind, a console one the code.
  const std::string expired =
      "<ErrorResponse><Error><Type>Sender</Type><Code>ExpiredTokenException</Code><Message>expired</Message></Error>"
      "</ErrorResponse>";
  (*fake)->script("GetCallerIdentity", {{400, expired, {}}, {400, expired, {}}});
  auto refused = w.launch(monitor, "keys-a", true, true);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Credential validation failed: service error");
  EXPECT_TRUE(w.h.log->contains(ovx::base::log::Level::info, "zarn::commands",
                                "Quarn GetCallerIdentity failed for profile keys-a: service error"));
  // A profile with a login session takes its credentials from the console-login source, which has
  // no session cached here: the chain fails and the page is sent to sign in again.
  auto console = w.launch(monitor, "console-b", true);
  EXPECT_FALSE(console.ok);
  EXPECT_EQ(console.value, "CONSOLE_CREDENTIALS_EXPIRED");
  EXPECT_TRUE(w.h.log->contains(ovx::base::log::Level::info, "zarn::commands",
                                "Console profile credentials missing or invalid, returning special error code"));
  EXPECT_EQ(w.scripts().size(), 1u);
}

// A local profile's check ends at the application's bound: a chain whose credential process never
// ends, and a security-token service that never answers.
TEST(PortalLaunch, AStalledCredentialCheckEndsAtItsBound) {
  auto silent = ovx::testing::HostileHttpServer::start({.answer = ovx::testing::HostileAnswer::silent});
  ASSERT_TRUE(silent) << silent.error();
  LaunchWorld w("/", std::chrono::milliseconds(400));
  testing::put(w.home / ".ovx" / "config",
               "[profile slow-a]\nregion = us-west-2\ncredential_process = sleep 30\n\n"
               "[profile silent-a]\nregion = us-east-1\novx_access_key_id = AKIDQUARNTEST\n"
               "ovx_secret_access_key = quarn-test-secret\nendpoint_url = " + (*silent)->url("") + "\n");
  const struct {
    const char* profile;
    std::string answer_start;
  } rows[] = {
      {"slow-a", "Error fetching credentials from profile slow-a. Is this profile configured correctly?\n "
                 "credentials provider timed out after "},
      {"silent-a", "Credential validation failed: request has timed out"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.profile);
    auto answer = w.launch(monitor, row.profile, true);
    EXPECT_FALSE(answer.ok);
    const std::string text(answer.value.as_string().value_or(""));
    EXPECT_TRUE(text.starts_with(row.answer_start)) << text;
  }
  EXPECT_GT((*silent)->requests(), 0);
  EXPECT_FALSE(w.credentials->chain);
  EXPECT_TRUE(w.scripts().empty());
}

}  // namespace
}  // namespace zarn::commands
