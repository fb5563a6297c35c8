// The OIDC endpoint rules: every combination of the diagram's eight conditions against the rule
// list, the embedded table's partitions, the parameter checks, the resolver's one-entry cache and
// the package's own replacement table.
#include "sdk/ovx_sdk_pellanoidc/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "sdk/constants/constants.hpp"

namespace {

using namespace ovx_sdk_pellanoidc::config::endpoint;
using ovx_sdk_core::ParamsBuilder;
using ovx_sdk_core::endpoint_lib::parse_partitions_document;
namespace c = ovx_sdk_constants;

// The URL, or the error text.
std::string outcome(const EndpointResult& r) {
  if (!r) return "error: " + r.error().to_string();
  EXPECT_TRUE(r->auth_schemes().empty());
  EXPECT_TRUE(r->headers().empty());
  return std::string(r->url());
}

Params params(std::optional<std::string> region, bool fips = false, bool dual = false, std::optional<std::string> endpoint = {}) {
  return Params{std::move(region), dual, fips, std::move(endpoint), false};
}

// A table of one partition "red"-named or "ovx-us-gov" with the given capabilities, for region
// "r-1"; no "ovx" partition, so any other region finds none.
ovx_sdk_core::endpoint_lib::PartitionResolver one_partition(bool fips, bool dual_stack, bool us_gov) {
  const std::string name = us_gov ? "ovx-us-gov" : "red";
  auto t = parse_partitions_document(fmt::format(
      R"({{"partitions":[{{"id":"{0}","regionRegex":"^r\\-\\d$","outputs":{{"name":"{0}","dnsSuffix":"red.test",)"
      R"("dualStackDnsSuffix":"ds.red.test","supportsFIPS":{1},"supportsDualStack":{2},"implicitGlobalRegion":"r-1"}}}}]}})",
      name, fips, dual_stack));
  EXPECT_TRUE(t);
  return std::move(*t);
}

// The rule list as written, giving the result's number.
int rule_list(bool endpoint, bool region, bool found, bool fips, bool dual, bool p_dual, bool p_fips, bool us_gov) {
  if (endpoint) return fips ? 1 : dual ? 2 : 3;
  if (!region || !found) return 12;
  if (fips && dual) return p_dual && p_fips ? 4 : 5;
  if (fips) return p_fips ? (us_gov ? 6 : 7) : 8;
  if (dual) return p_dual ? 9 : 10;
  return 11;
}

std::string result_text(int n, const std::string& region) {
  const std::string g = std::string(".") + std::string(c::partition_ovx.dns_suffix);
  switch (n) {
    case 1: return "error: Invalid Configuration: FIPS and custom endpoint are not supported";
    case 2: return "error: Invalid Configuration: Dualstack and custom endpoint are not supported";
    case 3: return "https://custom.test:8443/p";
    case 4: return "https://oidc-fips." + region + ".ds.red.test";
    case 5: return "error: FIPS and DualStack are enabled, but this partition does not support one or both";
    case 6: return "https://oidc." + region + g;
    case 7: return "https://oidc-fips." + region + ".red.test";
    case 8: return "error: FIPS is enabled but this partition does not support FIPS";
    case 9: return "https://oidc." + region + ".ds.red.test";
    case 10: return "error: DualStack is enabled but this partition does not support DualStack";
    case 11: return "https://oidc." + region + ".red.test";
    default: return "error: Invalid Configuration: Missing Region";
  }
}

TEST(PellanOidcEndpointRules, EveryCombinationOfConditionsFollowsTheRuleList) {
  for (unsigned bits = 0; bits < 256; ++bits) {
    const bool endpoint = bits & 1, region = bits & 2, found = bits & 4, fips = bits & 8, dual = bits & 16, p_dual = bits & 32,
               p_fips = bits & 64, us_gov = bits & 128;
    const auto table = one_partition(p_fips, p_dual, us_gov);
    const std::string region_text = found ? "r-1" : "zz-9";
    const Params p = params(region ? std::optional(region_text) : std::nullopt, fips, dual,
                            endpoint ? std::optional<std::string>("https://custom.test:8443/p") : std::nullopt);
    const int want = rule_list(endpoint, region, found, fips, dual, p_dual, p_fips, us_gov);
    ASSERT_EQ(outcome(evaluate_rules(p, table)), result_text(want, region_text)) << "conditions " << bits << ", rule " << want;
  }
}

TEST(PellanOidcEndpointRules, TheEmbeddedTable) {
  const std::string ovx = std::string(c::partition_ovx.dns_suffix), ovx_ds = std::string(c::partition_ovx.dual_stack_dns_suffix);
  struct Case {
    std::string name;
    Params p;
    std::string want;
  };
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
  const auto& table = ovx_sdk_pellanoidc::endpoint_lib::load_partition_resolver();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome(evaluate_rules(k.p, table)), k.want);
  }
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
  const std::string label = "invalid value for field: `region` - must be a valid host label";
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
    EXPECT_EQ(built ? std::string() : built.error().to_string(), k.error);
  }
}

TEST(PellanOidcEndpointCache, EqualParametersEvaluateOnceAndFailuresLeaveTheEntry) {
  ovx_sdk_core::endpoint_lib::EndpointCache<Params> cache;
  const auto& table = ovx_sdk_pellanoidc::endpoint_lib::load_partition_resolver();
  int evaluations = 0;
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
  const Step steps[] = {{"first", plain, 1},   {"equal_cached", plain, 1},    {"dual_stack", dual, 2},
                        {"failure", missing, 3}, {"failure_again", missing, 4}, {"entry_kept", dual, 4}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(outcome(cache.get_or_resolve(s.p, counting)), outcome(evaluate_rules(s.p, table)));
    EXPECT_EQ(evaluations, s.evaluations_after);
  }
}

TEST(PellanOidcPartitionTableDeathTest, ABrokenReplacementFileStopsTheFirstClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "/pellanoidc-partitions.json";
  std::ofstream(path) << R"({"partitions":[]} x)";
  EXPECT_DEATH(
      {
        ::setenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION", path.c_str(), 1);
        (void)DefaultResolver();
      },
      "valid JSON: .*found more JSON tokens after completing parsing");
}

}  // namespace
