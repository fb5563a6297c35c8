#include "src/network/lint.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/base/json_writer.hpp"
#include "src/constants/constants.hpp"

namespace zarn::network {
namespace {

using ovx::base::FixedEnvironment;

// "severity code subject value", "-" for an absent part.
std::vector<std::string> lines(const std::vector<EnvironmentFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) {
    std::string severity = f.severity == Severity::error ? "error" : f.severity == Severity::warning ? "warning" : "info";
    out.push_back(fmt::format("{} {} {} {}", severity, f.code, f.subject.value_or("-"), f.value.value_or("-")));
  }
  return out;
}

SystemProxySettings desktop(std::optional<std::string> source, std::optional<std::string> http,
                            std::optional<std::string> https, std::optional<std::string> pac, bool wpad) {
  SystemProxySettings s;
  s.source = std::move(source);
  s.http_proxy = std::move(http);
  s.https_proxy = std::move(https);
  s.pac_url = std::move(pac);
  s.auto_discovery = wpad;
  return s;
}

TEST(ProxyLint, FindingsInCheckOrder) {
  const std::string service = std::string(constants::product_service_domain);
  const SystemProxySettings gnome_proxy = desktop("gnome", "h:1", "s:2", std::nullopt, false);
  struct Case {
    const char* name;
    FixedEnvironment env;
    SystemProxySettings system;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing", {}, {}, {}},
      {"same text in both cases", {{"HTTPS_PROXY", "http://p:1"}, {"https_proxy", "http://p:1"}}, {}, {}},
      {"case mismatch, upper wins",
       {{"HTTPS_PROXY", "http://p:1"}, {"https_proxy", "socks5://p:1"}, {"NO_PROXY", "a"}, {"no_proxy", "b"}},
       {},
       {"warning proxy-case-mismatch HTTPS_PROXY / https_proxy -", "warning proxy-case-mismatch NO_PROXY / no_proxy -"}},
      {"effective socks is an error", {{"https_proxy", "socks5://p:1080"}}, {},
       {"error proxy-socks-unsupported https_proxy socks5://p:1080"}},
      {"other malformed is a warning", {{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://p/x"}}, {},
       {"warning proxy-env-malformed HTTP_PROXY http://p/x"}},
      {"https proxy scheme, password masked", {{"HTTPS_PROXY", "https://u:secret@p:1"}}, {},
       {"info proxy-https-scheme HTTPS_PROXY https://u:****@p:1"}},
      {"http only", {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}, {},
       {"error http-proxy-without-https-proxy HTTP_PROXY http://p:1", "warning request-method-set REQUEST_METHOD -"}},
      {"all only", {{"ALL_PROXY", "http://p:1"}}, {}, {"warning all-proxy-only ALL_PROXY http://p:1"}},
      {"malformed all is effective", {{"all_proxy", "ftp://p"}, {"HTTP_PROXY", "http://q:1"}}, {},
       {"error proxy-env-malformed all_proxy ftp://p", "warning all-proxy-only all_proxy ftp://p"}},
      {"no proxy without a proxy", {{"NO_PROXY", " ,*.corp.test,," + service}}, {},
       {"warning no-proxy-star-prefix *.corp.test NO_PROXY"}},
      {"no proxy with a proxy", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "." + service + ", *.corp.test ,*"}}, {},
       {"warning no-proxy-bypasses-ovx ." + service + " -", "warning no-proxy-star-prefix *.corp.test no_proxy",
        "warning no-proxy-bypasses-ovx * -"}},
      {"request method without a proxy", {{"REQUEST_METHOD", "GET"}}, {}, {}},
      {"cert file", {{"SSL_CERT_FILE", "/etc/x.pem"}}, {}, {"warning ssl-cert-file-set SSL_CERT_FILE /etc/x.pem"}},
      {"empty and non-text count as unset", {{"SSL_CERT_FILE", ""}, {"HTTPS_PROXY", "\xff"}}, {}, {}},
      {"desktop WPAD", {}, desktop("gnome", std::nullopt, std::nullopt, std::nullopt, true),
       {"warning system-pac-not-followed WPAD -"}},
      {"desktop PAC wins over proxy", {}, desktop("kde", "h:1", std::nullopt, "http://wpad/p.pac", false),
       {"warning system-pac-not-followed http://wpad/p.pac -"}},
      {"desktop proxy", {}, gnome_proxy, {"warning system-proxy-not-in-environment s:2 -"}},
      {"proxy of no desktop", {}, desktop(std::nullopt, "h:1", std::nullopt, std::nullopt, false),
       {"info system-proxy-not-in-environment h:1 -"}},
      {"desktop ignored with a proxy variable", {{"HTTPS_PROXY", "http://p:1"}}, gnome_proxy, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines(lint_proxy_environment(c.system, c.env)), c.want) << c.name;
  }
}

TEST(ProxyLint, FindingJsonAlwaysHasFourMembers) {
  ovx::base::json::Writer w;
  w.begin_array();
  write_environment_finding({Severity::warning, "request-method-set", "REQUEST_METHOD", std::nullopt}, w);
  write_environment_finding({Severity::error, "x", std::nullopt, "v\""}, w);
  w.end_array();
  EXPECT_EQ(w.text(),
            R"([{"severity":"warning","code":"request-method-set","subject":"REQUEST_METHOD","value":null},)"
            R"({"severity":"error","code":"x","subject":null,"value":"v\""}])");
}

}  // namespace
}  // namespace zarn::network
