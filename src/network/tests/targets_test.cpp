/*
 * Checks which URLs the network diagnostics probe and in what order, and the helpers that choose,
 * merge and classify them. Expected rows are built from the same constants as the domains and
 * labels under test, then compared as text with the rows that lines() makes from the real targets.
 * The URLs in those targets go through the URL parser first, so the expected text is in its
 * normalised form. The table tests cover endpoint admission, the region read from a login
 * redirect, and the recognition of login-info targets.
 */
#include "src/network/targets.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/constants/constants.hpp"
#include "src/network/settings.hpp"

namespace zarn::network {
namespace {

using constants::monitor_domain;
using constants::provider_service_domain;
using ovx::base::FixedEnvironment;

Url url(const std::string& text) {
  // A failed parse is recorded with EXPECT, since ASSERT cannot be used in a function that returns
  // a value. The empty Url then lets the test go on without touching an empty optional.
  auto parsed = parse_absolute_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Url{});
}

// "url required purpose" per target: one line each reads well in a failure message.
std::vector<std::string> lines(const std::vector<DiagnosticTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(fmt::format("{} {} {}", t.url.text(), t.required, text_of(t.purpose)));
  return out;
}

// Ends in a slash because the parser gives an https URL without a path the root path, and text()
// prints it.
std::string regional(std::string_view label, std::string_view region) {
  return fmt::format("https://{}.{}.{}/", label, region, provider_service_domain);
}

// The six provider services of a region, never required.
std::vector<std::string> services(std::string_view region) {
  // Order matters: the sign-in row and the three trustgate rows come first, and the redirect test
  // below takes exactly those four. In the sign-in host the region is the first label; in the
  // others it follows the service label.
  return {fmt::format("https://{}.{}/ false signIn", region, constants::provider_sign_in_domain),
          regional(constants::oidc_label, region) + " false trustgate",
          regional(constants::portal_labels, region) + " false trustgate",
          regional(constants::identity_store_label, region) + " false trustgate",
          regional(constants::storage_label, region) + " false jobAttachments",
          regional(constants::logs_label, region) + " false logs"};
}

std::string monitor(std::string_view name, std::string_view region) {
  // No trailing slash, so that callers can add "/" for an expected row or "/x?y" for an input.
  return fmt::format("https://{}.{}.{}", name, region, monitor_domain);
}

std::string prod_api(std::string_view region) {
  return fmt::format("{}.{}.{}", constants::production_service_label, region, provider_service_domain);
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Targets, MonitorsRegionsAndDownloadsInOrder) {
  const std::string sessions = "/2023-10-12/dadudiv-sessions/";
  const std::string login = "/login-info?code_challenge=KCMAppLogin&code_challenge_method=S256";
  const std::string downloads = std::string(constants::downloads_url) + " false downloads";
  // The two rows that belong to one monitor: its own root, with a path and query such as "/x?y"
  // dropped, then its login-info URL on the region's management host. Both are required, unlike
  // the provider services.
  auto own = [&](std::string_view name, std::string_view region) {
    return std::vector<std::string>{
        monitor(name, region) + "/ true dadudiv",
        fmt::format("https://management.{}{}{}{} true keldraneApi", prod_api(region), sessions, name, login)};
  };
  // One row per region, however many monitors share it: in the first check below, eu-west-1 has
  // two monitors but a single management row.
  auto management = [&](std::string_view region) {
    return std::vector<std::string>{fmt::format("https://management.{}/ true keldraneApi", prod_api(region))};
  };

  // Two monitors of one region share its services; a second region adds its own after its monitor.
  EXPECT_EQ(lines(build_diagnostics_targets({url(monitor("a", "eu-west-1") + "/x?y"), url(monitor("b", "eu-west-1")),
                                             url(monitor("c", "ap-south-1"))},
                                            FixedEnvironment{})),
            concat({own("a", "eu-west-1"), management("eu-west-1"), services("eu-west-1"), own("b", "eu-west-1"),
                    own("c", "ap-south-1"), management("ap-south-1"), services("ap-south-1"), {downloads}}));

  // Monitors that give no targets leave the fallback region; downloads stays last.
  const std::vector<std::string> fallback = concat({management("us-west-2"), services("us-west-2"), {downloads}});
  // Each entry breaks one condition or more: plain http, a host without a region, a foreign
  // domain, a localhost name.
  for (const char* refused : {"http://a.eu-west-1.", "https://localhost", "https://a.eu-west-1.evil.test",
                              "https://app.localhost"}) {
    std::string text = refused;
    // A trailing dot marks an entry to be completed with the monitor domain. The result has the
    // shape of an accepted monitor URL except for its http scheme.
    if (text.ends_with('.')) text += monitor_domain;
    EXPECT_EQ(lines(build_diagnostics_targets({url(text)}, FixedEnvironment{})), fallback) << refused;
  }
  // An empty monitor list takes the same fallback as a list of refused ones.
  EXPECT_EQ(lines(build_diagnostics_targets({}, FixedEnvironment{})), fallback);
}

TEST(Targets, RedirectRegionTargetsAreTheSignInRows) {
  auto all = services("eu-north-1");
  // The first four rows are sign-in and trustgate; storage and logs are left out.
  EXPECT_EQ(lines(redirect_region_targets("eu-north-1")), std::vector<std::string>(all.begin(), all.begin() + 4));
}

// A host is admitted when it equals a provider suffix or ends in one at a label boundary, so
// "evil" glued to the suffix fails, and so does a suffix followed by another domain. The port has
// to be the default one and the scheme https.
TEST(Targets, ProposedEndpointsOnProviderDomainsOnly) {
  const std::string host = fmt::format("s3.eu-west-1.{}", provider_service_domain);
  struct Case {
    const char* name;
    std::string url;
    bool admitted;
  } cases[] = {
      {"under the service domain", "https://" + host + "/bucket", true},
      {"upper case", "https://" + ascii_upper(host) + "/", true},
      {"default port written out", "https://" + host + ":443/", true},
      {"the suffix itself", fmt::format("https://{}/", constants::trusted_domain_suffixes[6]), true},
      {"other port", "https://" + host + ":8443/", false},
      {"user name", "https://u@" + host + "/", false},
      {"password only", "https://:p@" + host + "/", true},
      {"http", "http://" + host + "/", false},
      {"suffix in the middle", "https://" + host + ".evil.test/", false},
      {"suffix glued on", "https://evil" + std::string(provider_service_domain) + "/", false},
      {"not a URL", "not a url", false},
  };
  for (const auto& c : cases) {
    auto target = is_service_domain_url({c.url, EndpointPurpose::telemetry});
    EXPECT_EQ(target.has_value(), c.admitted) << c.name;
    if (target) {
      // The admitted target holds the normalised URL: upper case becomes lower case and ":443"
      // disappears. The purpose passes through unchanged and the target is not required.
      EXPECT_EQ(lines({*target}), std::vector<std::string>{url(c.url).text() + " false telemetry"}) << c.name;
    }
  }
}

// The region can come from two places: the callback_url parameter, when it points at the sign-on
// host, or else the redirect's own sign-in host.
TEST(Targets, RegionFromLoginInfoRedirect) {
  auto oidc = [](std::string_view region) {
    return fmt::format("https://{}.{}.{}/authorize", constants::oidc_label, region, provider_service_domain);
  };
  auto sign_in = [](std::string_view region) {
    return fmt::format("https://{}.{}/oauth", region, constants::provider_sign_in_domain);
  };
  auto encoded = [](std::string text) {
    std::string out;
    for (char c : text) out += c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c);
    return out;
  };
  // A callback at the sign-on host settles the answer even when its region is malformed; a
  // callback elsewhere is ignored and the redirect's host is used. In "first callback counts" the
  // host label "x" is no region, so the result can come only from the callback. The malformed
  // regions differ from "us-west-2" in one respect each, and answers of the wrong JSON type give
  // no region.
  struct Case {
    const char* name;
    Json answer;
    std::optional<std::string> region;
  } cases[] = {
      {"callback at the sign-on host", {{"redirectUrl", "https://x.test/?a=1&callback_url=" + encoded(oidc("us-west-2"))}},
       "us-west-2"},
      {"own sign-in host", {{"redirectUrl", sign_in("eu-central-1")}}, "eu-central-1"},
      {"upper-case sign-in host", {{"redirectUrl", "https://AP-SOUTH-1." + std::string(constants::provider_sign_in_domain)}},
       "ap-south-1"},
      {"first callback counts", {{"redirectUrl", sign_in("x") + "?callback_url=" + encoded(oidc("us-east-1")) +
                                                     "&callback_url=" + encoded(oidc("eu-west-1"))}},
       "us-east-1"},
      {"callback of another form falls back", {{"redirectUrl", sign_in("eu-west-3") + "?callback_url=https%3A%2F%2Fx.test"}},
       "eu-west-3"},
      {"bad callback region does not fall back", {{"redirectUrl", sign_in("eu-west-3") + "?callback_url=" + encoded(oidc("usa-west-2"))}},
       std::nullopt},
      {"three-letter first part", {{"redirectUrl", sign_in("usa-west-2")}}, std::nullopt},
      {"two parts", {{"redirectUrl", sign_in("us-2")}}, std::nullopt},
      {"last part ends in a letter", {{"redirectUrl", sign_in("us-west-2a")}}, std::nullopt},
      {"empty middle part", {{"redirectUrl", sign_in("us--2")}}, std::nullopt},
      {"other host", {{"redirectUrl", "https://x.test/"}}, std::nullopt},
      {"not a string", {{"redirectUrl", 7}}, std::nullopt},
      {"missing", Json::object(), std::nullopt},
      {"not an object", Json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(region_from_redirect_url(c.answer), c.region) << c.name;
}

TEST(Targets, DedupeKeepsFirstPositionAndPurposeAndOrsRequired) {
  auto t = [](const std::string& text, bool required, EndpointPurpose purpose) {
    return DiagnosticTarget{url(text), required, purpose};
  };
  EXPECT_EQ(lines(dedupe_targets({t("https://a.test", false, EndpointPurpose::other), t("https://b.test/", false, EndpointPurpose::logs),
                                  t("HTTPS://A.TEST:443/", true, EndpointPurpose::dadudiv)})),
            (std::vector<std::string>{"https://a.test/ true other", "https://b.test/ false logs"}));
}

// Both conditions have to hold: the purpose is keldrane_api and the last path segment is exactly
// "login-info". A trailing slash makes the last segment empty, and a query does not count.
TEST(Targets, LoginInfoTargets) {
  struct Case {
    const char* name;
    std::string url;
    EndpointPurpose purpose;
    bool login_info;
  } cases[] = {
      {"login info", "https://m.test/s/login-info?x=1", EndpointPurpose::keldrane_api, true},
      {"bare path", "https://m.test/login-info", EndpointPurpose::keldrane_api, true},
      {"other purpose", "https://m.test/s/login-info", EndpointPurpose::dadudiv, false},
      {"further segment", "https://m.test/s/login-info/", EndpointPurpose::keldrane_api, false},
      {"management host", "https://m.test/", EndpointPurpose::keldrane_api, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_login_info_target({url(c.url), false, c.purpose}), c.login_info) << c.name;
}

}  // namespace
}  // namespace zarn::network
