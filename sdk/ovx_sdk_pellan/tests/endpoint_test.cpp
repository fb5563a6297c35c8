// The portal endpoint rules over the embedded table (the diagram itself is the core's regional
// rule set, tested there over every combination of its conditions), the resolver's one-entry cache
// and the package's own replacement table.
#include "sdk/ovx_sdk_pellan/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sdk/constants/constants.hpp"

namespace {

using namespace ovx_sdk_pellan::config::endpoint;
namespace c = ovx_sdk_constants;

std::string outcome(const EndpointResult& r) { return r ? std::string(r->url()) : "error: " + r.error().to_string(); }

Params params(std::optional<std::string> region, bool fips = false, bool dual = false, std::optional<std::string> endpoint = {}) {
  return Params{ovx_sdk_core::ParamsForm::regional, std::move(region), dual, fips, std::move(endpoint), false, {}, {}};
}

TEST(PellanEndpointRules, TheEmbeddedTable) {
  const std::string h(c::pellan_portal_host_label), ovx(c::partition_ovx.dns_suffix), ovx_ds(c::partition_ovx.dual_stack_dns_suffix);
  struct Case {
    std::string name;
    Params p;
    std::string want;
  };
  const Case cases[] = {
      {"regional", params("eu-west-1"), "https://" + h + ".eu-west-1." + ovx},
      {"dual_stack", params("eu-west-1", false, true), "https://" + h + ".eu-west-1." + ovx_ds},
      {"fips", params("eu-west-1", true), "https://" + h + "-fips.eu-west-1." + ovx},
      {"us_gov_fips_fixed_domain", params("us-gov-east-1", true), "https://" + h + ".us-gov-east-1." + std::string(c::partition_ovx_us_gov.dns_suffix)},
      {"third_partition_is_ziza", params("ziza-de-east-1"), "https://" + h + ".ziza-de-east-1." + std::string(c::partition_ovx_ziza.dns_suffix)},
      {"iso_b_dual_stack", params("us-isob-east-1", false, true),
       "https://" + h + ".us-isob-east-1." + std::string(c::partition_ovx_iso_b.dual_stack_dns_suffix)},
      {"custom_endpoint", params({}, false, false, "http://127.0.0.1:1"), "http://127.0.0.1:1"},
      {"custom_endpoint_with_dual_stack", params({}, false, true, "http://127.0.0.1:1"),
       "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {"no_region", params({}), "error: Invalid Configuration: Missing Region"},
  };
  const auto& table = ovx_sdk_pellan::endpoint_lib::load_partition_resolver();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome(evaluate_rules(k.p, table)), k.want);
  }
  EXPECT_EQ(table.partitions()[2].id, "ovx-ziza");
}

TEST(PellanEndpointCache, EqualParametersEvaluateOnceAndFailuresLeaveTheEntry) {
  ovx_sdk_core::endpoint_lib::EndpointCache<Params> cache;
  const auto& table = ovx_sdk_pellan::endpoint_lib::load_partition_resolver();
  int evaluations = 0;
  auto counting = [&](const Params& p) {
    ++evaluations;
    return evaluate_rules(p, table);
  };
  const Params plain = params("us-west-2"), fips = params("us-west-2", true), missing = params({});
  struct Step {
    std::string name;
    Params p;
    int evaluations_after;
  };
  const Step steps[] = {{"first", plain, 1}, {"equal_cached", plain, 1}, {"fips", fips, 2}, {"failure", missing, 3}, {"entry_kept", fips, 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(outcome(cache.get_or_resolve(s.p, counting)), outcome(evaluate_rules(s.p, table)));
    EXPECT_EQ(evaluations, s.evaluations_after);
  }
}

TEST(PellanPartitionTableDeathTest, ABrokenReplacementFileStopsTheFirstClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "/pellan-partitions.json";
  std::ofstream(path) << R"({"version":"1.1"})";
  EXPECT_DEATH(
      {
        ::setenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION", path.c_str(), 1);
        (void)DefaultResolver();
      },
      "valid JSON: .*did not find partitions array");
  std::filesystem::remove(path);
}

}  // namespace
