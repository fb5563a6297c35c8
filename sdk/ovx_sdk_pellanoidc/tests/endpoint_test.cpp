// The OIDC endpoint rules over the embedded table (the diagram itself is the core's regional rule
// set, tested there over every combination of its conditions), the parameter checks, the
// resolver's one-entry cache and the package's own replacement table.
#include "sdk/ovx_sdk_pellanoidc/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sdk/constants/constants.hpp"

namespace {

using namespace ovx_sdk_pellanoidc::config::endpoint;
using ovx_sdk_core::ParamsBuilder;
namespace c = ovx_sdk_constants;

// The URL, or the error text.
std::string outcome(const EndpointResult& r) {
  // Returns before the checks below, which need an endpoint. The prefix keeps an error text from
  // passing for a URL.
  if (!r) return "error: " + r.error().to_string();
  EXPECT_TRUE(r->auth_schemes().empty());
  EXPECT_TRUE(r->headers().empty());
  return std::string(r->url());
}

// Takes `fips` before `dual`, while `Params` lists dual-stack first; both are bools, so a swap
// would compile unnoticed. It fills `Params` directly, without the checks of `ParamsBuilder`, so a
// missing region reaches the rules.
Params params(std::optional<std::string> region, bool fips = false, bool dual = false, std::optional<std::string> endpoint = {}) {
  return Params{ovx_sdk_core::ParamsForm::regional, std::move(region), dual, fips, std::move(endpoint), false, {}, {}};
}

TEST(PellanOidcEndpointRules, TheEmbeddedTable) {
  // Taken from the constants, so the wanted URLs follow a change of suffix.
  const std::string ovx = std::string(c::partition_ovx.dns_suffix), ovx_ds = std::string(c::partition_ovx.dual_stack_dns_suffix);
  struct Case {
    std::string name;
    Params p;
    std::string want;
  };
  // The less obvious rows: FIPS alone in us-gov-west-1 keeps the plain "oidc" host on the ovx
  // suffix, while FIPS with dual-stack uses "oidc-fips" on that partition's own suffix. xx-east-7
  // fits no partition and falls back to ovx. vorn-de-west-4 is found by the region pattern. A
  // custom endpoint is returned unchanged and needs no region.
  const Case cases[] = {
      {"regional", params("us-east-1"), "https://oidc.us-east-1." + ovx},
      {"dual_stack", params("us-east-1", false, true), "https://oidc.us-east-1." + ovx_ds},
      {"fips", params("us-east-1", true), "https://oidc-fips.us-east-1." + ovx},
      {"fips_dual_stack", params("us-east-1", true, true), "https://oidc-fips.us-east-1." + ovx_ds},
      {"us_gov_fips_fixed_domain", params("us-gov-west-1", true), "https://oidc.us-gov-west-1." + ovx},
      {"us_gov_fips_dual_stack", params("us-gov-west-1", true, true),
       "https://oidc-fips.us-gov-west-1." + std::string(c::partition_ovx_us_gov.dual_stack_dns_suffix)},
      {"unknown_region_through_ovx", params("xx-east-7"), "https://oidc.xx-east-7." + ovx},
      {"third_partition_is_vorn", params("vorn-de-east-1"), "https://oidc.vorn-de-east-1." + std::string(c::partition_ovx_vorn.dns_suffix)},
      {"vorn_by_pattern", params("vorn-de-west-4"), "https://oidc.vorn-de-west-4." + std::string(c::partition_ovx_vorn.dns_suffix)},
      {"cn", params("cn-north-1"), "https://oidc.cn-north-1." + std::string(c::partition_ovx_cn.dns_suffix)},
      {"custom_endpoint_without_region", params({}, false, false, "http://127.0.0.1:9"), "http://127.0.0.1:9"},
      {"no_region", params({}), "error: Invalid Configuration: Missing Region"},
  };
  // The process-wide table, so these expectations hold only if no replacement file is set when it
  // is first built.
  const auto& table = ovx_sdk_pellanoidc::endpoint_lib::load_partition_resolver();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome(evaluate_rules(k.p, table)), k.want);
  }
  // An assertion, not an expectation: the indexing below must not run on a shorter table.
  ASSERT_EQ(table.partitions().size(), 8u);
  EXPECT_EQ(table.partitions()[2].id, "ovx-vorn");
  EXPECT_EQ(table.partitions()[0].regions.size(), 35u);
}

TEST(PellanOidcEndpointParams, RegionAndEndpointChecks) {
  struct Case {
    std::string name;
    std::optional<std::string> region, endpoint;
    std::string error;  // empty: builds
  };
  // Every bad region gives this same text, whichever part of the label check it fails.
  const std::string label = "invalid value for field: `region` - must be a valid host label";
  // The length limit is tested from both sides: "US-" and 60 letters make 63 bytes and pass, 64
  // bytes fail. The last row sets an empty endpoint, which is an error, unlike one left unset.
  const Case cases[] = {
      {"plain", "us-east-1", {}, ""},
      {"upper_case_and_63_bytes", "US-" + std::string(60, 'e'), {}, ""},
      {"trailing_dot", "us-east-1.", {}, label},
      {"two_dots", "us..east", {}, label},
      {"leading_hyphen", "-us", {}, label},
      {"underscore", "us_east", {}, label},
      {"64_byte_label", std::string(64, 'r'), {}, label},
      {"non_ascii", "\xc3\xa9u", {}, label},
      {"empty_custom_endpoint", {}, "", "invalid value for field: `endpoint` - a custom endpoint URL must not be empty"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto built = ParamsBuilder().set_region(k.region).set_endpoint(k.endpoint).build();
    // Success is mapped to the empty string, so one comparison covers both kinds of row.
    EXPECT_EQ(built ? std::string() : built.error().to_string(), k.error);
  }
}

TEST(PellanOidcEndpointCache, EqualParametersEvaluateOnceAndFailuresLeaveTheEntry) {
  ovx_sdk_core::endpoint_lib::EndpointCache<Params> cache;
  const auto& table = ovx_sdk_pellanoidc::endpoint_lib::load_partition_resolver();
  int evaluations = 0;
  // Counts the times the cache has to evaluate, that is, its misses.
  auto counting = [&](const Params& p) {
    ++evaluations;
    return evaluate_rules(p, table);
  };
  const Params plain = params("us-east-1"), dual = params("us-east-1", false, true), missing = params({});
  struct Step {
    std::string name;
    Params p;
    int evaluations_after;
  };
  // The steps share one cache, so their order matters. The equal parameters stay at 1, dual-stack
  // replaces the entry at 2, and the two failures each evaluate again, to 3 and 4, because
  // failures are not stored. The last step stays at 4 only if the dual-stack entry survived them;
  // otherwise it would be 5.
  const Step steps[] = {{"first", plain, 1},   {"equal_cached", plain, 1},    {"dual_stack", dual, 2},
                        {"failure", missing, 3}, {"failure_again", missing, 4}, {"entry_kept", dual, 4}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The wanted value comes from a direct evaluation that bypasses `counting`, so it does not
    // disturb the count.
    EXPECT_EQ(outcome(cache.get_or_resolve(s.p, counting)), outcome(evaluate_rules(s.p, table)));
    EXPECT_EQ(evaluations, s.evaluations_after);
  }
}

TEST(PellanOidcPartitionTableDeathTest, ABrokenReplacementFileStopsTheFirstClient) {
  // This style runs the test binary afresh for the child. A plain fork would inherit a table
  // already built by an earlier test, and the replacement file would never be read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "/pellanoidc-partitions.json";
  // A complete JSON object followed by a stray token, so the parser fails only after the object.
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // child reads it.
  std::ofstream(path) << R"({"partitions":[]} x)";
  // The variable is set inside the dying statement, so it changes only the child's environment.
  // Constructing the resolver is enough to load the table; no endpoint has to be resolved.
  EXPECT_DEATH(
      {
        ::setenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION", path.c_str(), 1);
        (void)DefaultResolver();
      },
      "valid JSON: .*found more JSON tokens after completing parsing");
  std::filesystem::remove(path);
}

}  // namespace
