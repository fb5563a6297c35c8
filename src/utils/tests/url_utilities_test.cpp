/*
 * Checks how a monitor URL and a set of environment variables turn into the addresses of the
 * service API and of the monitor's session endpoint. For an ordinary monitor the name, region and
 * stage come from the labels of its host. For a localhost monitor they come from the URL's query,
 * the KELDRANE_ variables or defaults, depending on the function. The variables are passed in as a
 * FixedEnvironment, so a case needs no change to the process environment. Results and refusals are
 * mostly compared as text, through the helpers below.
 */
#include "src/utils/url_utilities.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/constants/constants.hpp"

namespace zarn::utils {
namespace {

using ovx::base::FixedEnvironment;
using constants::monitor_domain;
using constants::preproduction_service_label;
using constants::production_service_label;
using constants::provider_service_domain;

// Returns a value, so it cannot use ASSERT_, which needs a void function. A bad URL is recorded as
// a failure and the test goes on with an empty Url.
Url url(const std::string& text) {
  auto parsed = network::parse_absolute_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Url{});
}

// Builds the expected host. Production has its own service label and no stage in the name; every
// other stage, "unknown" included, is put in front of the preproduction label.
std::string api_host(std::string_view stage, std::string_view region) {
  if (stage == "prod") return fmt::format("{}.{}.{}", production_service_label, region, provider_service_domain);
  return fmt::format("{}.{}.{}.{}", stage, preproduction_service_label, region, provider_service_domain);
}

// Folds success and refusal into one string, so a table can hold both kinds of outcome in its want
// column.
std::string text_or_error(const std::expected<Url, EndpointError>& result) {
  return result ? result->text() : "error: " + display_text(result.error());
}

// The first three labels are name, region and stage, and labels after them are ignored. With fewer
// than three, region and stage are both "unknown": "studio.test" does not yield "test" as its
// region. A bare "localhost" fills all three parts.
TEST(DadudivHost, PartsOfMonitorHosts) {
  struct Case {
    const char* name;
    std::string host;
    DadudivHost want;
  } cases[] = {
      {"production", fmt::format("studio.eu-west-1.{}", monitor_domain), {"studio", "eu-west-1", "prod"}},
      {"stage label", "studio.us-east-2.beta.example.test", {"studio", "us-east-2", "beta"}},
      {"three labels", "a.b.c", {"a", "b", "c"}},
      {"two labels", "studio.test", {"studio", "unknown", "unknown"}},
      {"one label", "studio", {"studio", "unknown", "unknown"}},
      {"empty", "", {"", "unknown", "unknown"}},
      {"localhost", "localhost", {"localhost", "localhost", "localhost"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dadudiv_host(c.host), c.want) << c.name;
}

// Letter case, port and path make no difference, but the name must be exactly localhost: the
// loopback address, a trailing dot and a subdomain all count as ordinary monitors.
TEST(DadudivHost, OnlyTheBareLocalhostIsLocal) {
  EXPECT_TRUE(is_localhost_url(url("http://localhost:8080/x")));
  EXPECT_TRUE(is_localhost_url(url("https://LOCALHOST")));
  EXPECT_FALSE(is_localhost_url(url("http://127.0.0.1")));
  EXPECT_FALSE(is_localhost_url(url("http://localhost./")));
  EXPECT_FALSE(is_localhost_url(url("http://app.localhost/")));
}

TEST(ServiceApiUrl, FromMonitorsAndLocalSettings) {
  struct Case {
    const char* name;
    std::string monitor;
    FixedEnvironment env;
    std::string want;
  } cases[] = {
      {"production monitor", fmt::format("https://studio.eu-west-1.{}/x", monitor_domain), {},
       "https://" + api_host("prod", "eu-west-1") + "/"},
      {"stage monitor", "https://studio.us-east-2.beta.example.test/", {}, "https://" + api_host("beta", "us-east-2") + "/"},
      {"two-label host", "https://studio.test/", {}, "https://" + api_host("unknown", "unknown") + "/"},
      {"address host", "https://10.1.2.3/", {}, "https://" + api_host("unknown", "unknown") + "/"},
      {"local defaults", "http://localhost:3000/", {}, "https://" + api_host("gamma", "us-west-2") + "/"},
      {"local endpoint labels", "http://localhost/", {{"KELDRANE_ENDPOINT", "beta.x.ap-south-1.test"}},
       "https://beta.x.ap-south-1.test/"},
      {"local query wins", "http://localhost/?DEBUG_STAGE=prod&DEBUG_REGION=eu-north-1&DEBUG_REGION=sa-east-1", {},
       "https://" + api_host("prod", "sa-east-1") + "/"},
      {"local endpoint with path", "http://localhost/", {{"KELDRANE_ENDPOINT", "127.0.0.1:9000/api"}},
       "https://127.0.0.1:9000/api"},
      // A scheme in the variable is read as a host named "https".
      {"endpoint with scheme", "http://localhost/", {{"KELDRANE_ENDPOINT", "https://x:1"}}, "https://https//x:1"},
      {"endpoint with bad port", "http://localhost/", {{"KELDRANE_ENDPOINT", "x:1x"}},
       "error: Failed to parse KELDRANE_ENDPOINT: invalid port number"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_or_error(service_api_url(url(c.monitor), c.env)), c.want) << c.name;
}

TEST(ServiceApiUrl, QueryBeatsEndpointInStageAndRegion) {
  // The endpoint's first label is the stage and its third the region, here beta and ap-south-1.
  // The query overrides each separately, so DEBUG_STAGE=prod still leaves ap-south-1 in place.
  FixedEnvironment env{{"KELDRANE_ENDPOINT", "beta.x.ap-south-1.test"}};
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(debug_stage_region(url("http://localhost/"), env), Pair("beta", "ap-south-1"));
  EXPECT_EQ(debug_stage_region(url("http://localhost/?DEBUG_STAGE=prod"), env), Pair("prod", "ap-south-1"));
  // Query values are decoded as form data: %2D becomes "-" and "+" becomes a space.
  EXPECT_EQ(debug_stage_region(url("http://localhost/?DEBUG_REGION=a%2Db+c"), env), Pair("beta", "a-b c"));
  // Two labels are too few to read, so both defaults apply; "a" is not taken as the stage.
  EXPECT_EQ(debug_stage_region(url("http://localhost/"), FixedEnvironment{{"KELDRANE_ENDPOINT", "a.b"}}),
            Pair("gamma", "us-west-2"));
}

TEST(ResolveEndpoint, MonitorSessionsUrls) {
  // The leading slash matters for the expected texts: the path is joined to the endpoint's text as
  // it stands. An endpoint without a path already ends in "/", which gives "//2023-10-12", while
  // "h.test/api" gives a single slash.
  const std::string path = "/2023-10-12/dadudiv-sessions/";
  // Also passed to the production case, to show that a monitor with a real host ignores both
  // variables.
  const FixedEnvironment both{{"KELDRANE_ENDPOINT", "127.0.0.1:9000"}, {"KELDRANE_DADUDIV_ID", "dd-1"}};
  struct Case {
    const char* name;
    std::string monitor;
    FixedEnvironment env;
    std::string want;
  } cases[] = {
      {"production", fmt::format("https://studio.eu-west-1.{}/", monitor_domain), both,
       "https://management." + api_host("prod", "eu-west-1") + path + "studio"},
      {"stage", "https://st.us-east-2.beta.example.test/deep/path?q=1", {},
       "https://management." + api_host("beta", "us-east-2") + path + "st"},
      {"address host has no name", "https://10.1.2.3/", {}, "https://management." + api_host("unknown", "unknown") + path},
      {"local with both", "http://localhost:3000/", both, "https://127.0.0.1:9000/" + path + "dd-1"},
      {"local endpoint path first", "http://localhost/", {{"KELDRANE_ENDPOINT", "h.test/api"}, {"KELDRANE_DADUDIV_ID", "d"}},
       "https://h.test/api" + path + "d"},
      {"local without id", "http://localhost/", {{"KELDRANE_ENDPOINT", "h.test"}},
       "error: Unable to determine keldrane endpoint from information available"},
      {"local without endpoint", "http://localhost/?DEBUG_STAGE=prod", {{"KELDRANE_DADUDIV_ID", "d"}},
       "error: Unable to determine keldrane endpoint from information available"},
      {"local bad endpoint", "http://localhost/", {{"KELDRANE_ENDPOINT", "h:x"}, {"KELDRANE_DADUDIV_ID", "d"}},
       "error: Failed to parse KELDRANE_ENDPOINT: invalid port number"},
  };
  // A local monitor needs both variables here. DEBUG_STAGE in the query does not stand in for a
  // missing endpoint, unlike in service_api_url, which can fall back to defaults. The monitor's
  // own path and query never reach the result.
  for (const auto& c : cases) EXPECT_EQ(text_or_error(resolve_keldrane_endpoint(url(c.monitor), c.env)), c.want) << c.name;
}

// The refusal says which input was missing or wrong, so a caller can tell a local monitor without
// its variables from one whose variable is broken.
TEST(ResolveEndpoint, RefusalsNameTheirCause) {
  using enum EndpointError::Kind;
  // The byte \xff is not valid UTF-8, so that id counts as missing and gives undetermined. The bad
  // port comes with a usable id, so the refusal can be traced to the endpoint variable alone.
  struct Case {
    const char* name;
    FixedEnvironment env;
    EndpointError::Kind kind;
  } cases[] = {
      {"no variables", {}, undetermined},
      {"id not text", {{"KELDRANE_ENDPOINT", "h.test"}, {"KELDRANE_DADUDIV_ID", "\xff"}}, undetermined},
      {"bad port", {{"KELDRANE_ENDPOINT", "h:x"}, {"KELDRANE_DADUDIV_ID", "d"}}, unparsable_endpoint_variable},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_keldrane_endpoint(url("http://localhost/"), c.env);
    // Has to stop the test on failure: reading error() from a result that holds a value is
    // undefined behaviour.
    ASSERT_FALSE(resolved) << c.name;
    EXPECT_EQ(resolved.error().kind, c.kind) << c.name;
  }
}

TEST(ResolveEndpoint, InvalidTextVariablesCountAsUnset) {
  // The endpoint is valid on its own, so the refusal can come only from the unreadable id.
  FixedEnvironment env{{"KELDRANE_ENDPOINT", "h.test"}, {"KELDRANE_DADUDIV_ID", "\xff"}};
  EXPECT_EQ(text_or_error(resolve_keldrane_endpoint(url("http://localhost/"), env)),
            "error: Unable to determine keldrane endpoint from information available");
}

}  // namespace
}  // namespace zarn::utils
