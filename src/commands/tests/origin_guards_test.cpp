#include "src/commands/origin_guards.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless.hpp"
#include "src/constants/constants.hpp"

namespace zarn::commands {
namespace {

const std::string domain(constants::monitor_domain);

// Whether each check lets a window showing `url` through.
struct GuardCase {
  std::string name;
  std::string url;
  bool main_window_local;  // launch_portal, the console sign-in commands
  bool webview_local;      // the network-settings commands
  bool trusted;            // is_url_trusted, set_session_info, navigation, the single-instance socket
};

std::vector<GuardCase> guard_cases() {
  return {
      {"embedded_interface", "app://localhost/", true, true, true},
      {"embedded_deep_path", "app://localhost/settings?tab=2#x", true, true, true},
      {"asset_scheme_other_host", "app://evil.example/", true, true, false},
      {"asset_scheme_host_case_kept", "app://LOCALHOST/", true, true, false},
      {"asset_https_host", "https://app.localhost/", true, true, true},
      {"asset_https_host_with_port", "https://app.localhost:8443/", true, true, false},
      {"dev_server_on_localhost", "http://localhost:5173/", true, false, false},
      {"https_localhost", "https://localhost/", true, false, false},
      {"monitor_site", "https://studio." + domain + "/monitor?farm=1", false, false, true},
      {"monitor_site_many_labels", "https://a.b.c." + domain + "/", false, false, true},
      {"monitor_site_upper_case", "HTTPS://Studio." + domain + "/", false, false, true},
      {"monitor_default_port_written", "https://studio." + domain + ":443/", false, false, true},
      {"monitor_other_port", "https://studio." + domain + ":8443/", false, false, false},
      {"monitor_over_http", "http://studio." + domain + "/", false, false, false},
      {"monitor_over_wss", "wss://studio." + domain + "/", false, false, false},
      {"domain_itself", "https://" + domain + "/", false, false, false},
      {"look_alike_without_dot", "https://evil" + domain + "/", false, false, false},
      {"look_alike_suffix", "https://studio." + domain + ".evil.example/", false, false, false},
      {"trailing_dot", "https://studio." + domain + "./", false, false, false},
      {"userinfo_names_monitor", "https://studio." + domain + "@evil.example/", false, false, false},
      {"userinfo_names_localhost", "http://localhost@evil.example/", false, false, false},
      {"userinfo_hides_monitor_host", "https://evil.example@studio." + domain + "/", false, false, true},
      {"backslash_authority", "https:\\\\evil.example\\@studio." + domain + "/", false, false, false},
      {"percent_escaped_dot", "https://studio%2e" + domain + "/", false, false, false},
      {"data_url", "data:text/html,<b>hi</b>", false, false, false},
      {"about_blank", "about:blank", false, false, false},
      {"file_url", "file:///home/user/page.html", false, false, false},
  };
}

TEST(OriginGuards, WindowUrlsAgainstEachCheck) {
  ovx::host::AppConfig config;
  config.identifier = "com.example.guards";
  auto host = ovx::host::HeadlessHost::create(std::move(config));
  EXPECT_EQ(ensure_main_window_is_local(*host), std::unexpected(GuardError::invalid_command));  // no "main" yet

  ovx::host::WindowOptions options;
  options.label = "main";
  auto main = host->create_window(options);
  options.label = "network-settings";
  auto other = host->create_window(options);
  ASSERT_TRUE(main && other);

  for (const GuardCase& c : guard_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE((*main)->navigate(c.url)) << c.url;
    ASSERT_TRUE((*other)->navigate(c.url));
    EXPECT_EQ(ensure_main_window_is_local(*host).has_value(), c.main_window_local);
    EXPECT_EQ(ensure_webview_is_local(**other).has_value(), c.webview_local);
    auto parsed = network::parse_absolute_url(c.url);
    auto trusted = parsed ? validate_trusted_url(*parsed) : std::unexpected(GuardError::untrusted_url);
    EXPECT_EQ(trusted.has_value(), c.trusted);
    if (!c.main_window_local) {
      EXPECT_EQ(display_text(ensure_main_window_is_local(*host).error()), "Invalid Command");
    }
    if (!c.webview_local) {
      EXPECT_EQ(display_text(ensure_webview_is_local(**other).error()), "Invalid Command");
    }
    if (!c.trusted) {
      EXPECT_EQ(display_text(trusted.error()), "Invalid Keldrane Zadud URL");
    }
  }
}

TEST(OriginGuards, TrustedUrlAnswersTheHost) {
  auto parsed = network::parse_absolute_url("https://Studio." + domain + ":443/a?b#c");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_FALSE(parsed->port);
  EXPECT_EQ(validate_trusted_url(*parsed), "studio." + domain);
  EXPECT_EQ(validate_trusted_url(*network::parse_absolute_url("app://localhost:9/x")), "localhost");
}

TEST(OriginGuards, ParserRefusals) {
  for (const char* text : {"https://", "https://host:99999/", "https://host:12a/", "https://ho st/", "https://h\xc3\xa9st/",
                           "1http://x/", "https://[::1/", "no scheme here"}) {
    EXPECT_FALSE(network::parse_absolute_url(text)) << text;
  }
  auto v6 = network::parse_absolute_url("https://[::1]:8080/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, 8080);
}

}  // namespace
}  // namespace zarn::commands
