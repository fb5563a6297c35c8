// Studio validation against a loopback HTTPS server that answers the login-info request, reached
// through a relay that takes the product's API host to loopback.
#include "src/commands/studio_validation.hpp"

#include <gtest/gtest.h>

#include "src/commands/tests/harness.hpp"
#include "src/commands/tests/loopback_https.hpp"
#include "src/localization/localization.hpp"
#include "testing/update_server.hpp"

namespace zarn::commands {
namespace {

using ovx::testing::UpdateServer;
using ovx::testing::UpdateServerAnswer;

constexpr const char* studio_url = "https://studio.us-west-2.keldrane-zadud.example.test/";
constexpr const char* login_info_path = "/2023-10-12/dadudiv-sessions/studio/login-info";

struct StudioWorld {
  std::unique_ptr<UpdateServer> server = testing::start_https_server();
  testing::TunnelRelay relay{server->port()};
  ovx::base::FixedEnvironment env;
  testing::Harness h{"studio", [this] {
                       Services s = default_services();
                       s.environment = &env;
                       s.http_client_options = [this] { return relay.client_options(); };
                       return s;
                     }()};
  ovx::host::Answer validate(std::string url) { return h.call("validate_studio", {{"input", {{"url", url}}}}); }
};

TEST(StudioValidation, LoginInfoAnswers) {
  localization::set_current_locale("en");
  StudioWorld w;
  struct Case {
    const char* name;
    UpdateServerAnswer answer;
    bool ok;
    Json want;
  } cases[] = {
      {"redirect_text", {200, R"({"redirectUrl":"https://signin.example/x","other":1})"}, true, true},
      {"empty_object", {200, "{}"}, true, false},
      {"redirect_null", {200, R"({"redirectUrl":null})"}, true, false},
      {"redirect_number", {200, R"({"redirectUrl":5})"}, true, false},
      {"not_an_object", {200, R"(["redirectUrl"])"}, true, false},
      {"not_found_json", {404, R"({"message":"no such studio"})"}, false, std::string(studio_error_text)},
      {"not_found_html", {404, "<html><body>Not Found</body></html>"}, false, std::string(studio_error_text)},
      {"ok_but_html", {200, "<html></html>"}, false, std::string(studio_error_text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.server->route(login_info_path, {c.answer});
    auto answer = w.validate(studio_url);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.want);
  }
  // Every request went to the monitor-sessions endpoint with the fixed query.
  const auto requests = w.server->requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, std::string(login_info_path) + "?code_challenge=KCMAppLogin&code_challenge_method=S256");
  EXPECT_EQ(w.relay.targets()[0], "CONNECT management.keldrane.us-west-2.ovxcloud.example:443 HTTP/1.1");
}

TEST(StudioValidation, LocalhostAndRefusals) {
  localization::set_current_locale("en");
  StudioWorld w;
  for (const char* url : {"http://localhost:3000/", "https://localhost/studio", "ftp://localhost"}) {
    SCOPED_TRACE(url);
    auto answer = w.validate(url);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, true);
  }
  EXPECT_TRUE(w.server->requests().empty());
  EXPECT_TRUE(w.relay.targets().empty());

  auto bad = w.validate("not a url");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "Invalid Keldrane Zadud URL");
}

TEST(StudioValidation, UnreachableAnswersTheTranslatedText) {
  localization::set_current_locale("en");
  ovx::base::FixedEnvironment env;
  Services s = default_services();
  s.environment = &env;
  const uint16_t closed = ovx::tls::testing::free_port();
  s.http_client_options = [closed] {
    ovx::http::ClientOptions o = testing::test_client_options();
    o.proxy = [closed](const ovx::http::Uri&) -> std::optional<ovx::http::ProxyRoute> {
      return ovx::http::ProxyRoute{*ovx::http::parse_uri("http://127.0.0.1:" + std::to_string(closed)), std::nullopt};
    };
    return o;
  };
  testing::Harness h("studio-unreachable", s);
  auto answer = h.call("validate_studio", {{"input", {{"url", studio_url}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Couldn't connect to Keldrane Zadud.");
  EXPECT_TRUE(h.log->contains(ovx::base::log::Level::error, "zarn::commands", ""));
}

TEST(StudioValidation, IsUrlTrusted) {
  localization::set_current_locale("en");
  testing::Harness h("trusted");
  struct Case {
    const char* name;
    const char* url;
    bool ok;
    Json want;
  } cases[] = {
      {"monitor", studio_url, true, nullptr},
      {"foreign_host", "https://evil.example/", false, "Invalid Keldrane Zadud URL"},
      {"not_a_url", "studio", false, "Invalid Keldrane Zadud URL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = h.call("is_url_trusted", {{"input", {{"url", c.url}}}});
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.want);
  }
}

}  // namespace
}  // namespace zarn::commands
