// The regional rule set: every combination of its diagram's eight conditions against the rule
// list, over one-partition tables, for two services' host labels.
#include "sdk/ovx_sdk_core/endpoint_lib/regional_rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace ovx_sdk_core::endpoint_lib;
using ovx_sdk_core::Params;

// Folds a result into one string so that a single comparison covers both success and failure:
// errors get an "error: " prefix, successes give the bare URL. Auth schemes and headers would not
// show in that string, so they are checked here to be empty.
std::string outcome(const EndpointResult& r) {
  if (!r) return "error: " + r.error().to_string();
  EXPECT_TRUE(r->auth_schemes().empty());
  EXPECT_TRUE(r->headers().empty());
  return std::string(r->url());
}

// The helper takes fips before dual, while Params is filled with dual first. Both are bool, so a
// swapped pair would still compile.
Params params(std::optional<std::string> region, bool fips = false, bool dual = false, std::optional<std::string> endpoint = {}) {
  return Params{ovx_sdk_core::ParamsForm::regional, std::move(region), dual, fips, std::move(endpoint), false, {}, {}};
}

// A table of one partition "red"-named or "ovx-us-gov" with the given capabilities, for region
// "r-1"; no "ovx" partition, so any other region finds none.
PartitionResolver one_partition(bool fips, bool dual_stack, bool us_gov) {
  const std::string name = us_gov ? "ovx-us-gov" : "red";
  // Doubled braces are literal JSON braces to fmt; {0} to {2} are filled in, with the bools
  // printed as true or false, which is valid JSON. The pattern matches "r-" and one digit, so
  // "r-1" is found and "zz-9" is not.
  auto t = parse_partitions_document(fmt::format(
      R"({{"partitions":[{{"id":"{0}","regionRegex":"^r\\-\\d$","outputs":{{"name":"{0}","dnsSuffix":"red.test",)"
      R"("dualStackDnsSuffix":"ds.red.test","supportsFIPS":{1},"supportsDualStack":{2},"implicitGlobalRegion":"r-1"}}}}]}})",
      name, fips, dual_stack));
  EXPECT_TRUE(t);
  return std::move(*t);
}

// The rule list as written, giving the result's number.
int rule_list(bool endpoint, bool region, bool found, bool fips, bool dual, bool p_dual, bool p_fips, bool us_gov) {
  // A custom endpoint is decided before the region is looked at, so it works without one. FIPS is
  // tested before dual-stack, so both together give 1.
  if (endpoint) return fips ? 1 : dual ? 2 : 3;
  if (!region || !found) return 12;
  // The pair must be tested before the single flags, and it needs both capabilities: with only one
  // supported the result is 5, not a fallback to 7 or 9.
  if (fips && dual) return p_dual && p_fips ? 4 : 5;
  if (fips) return p_fips ? (us_gov ? 6 : 7) : 8;
  if (dual) return p_dual ? 9 : 10;
  return 11;
}

std::string result_text(int n, const std::string& region, const RegionalHosts& h) {
  const std::string g = "." + std::string(h.us_gov_fips_suffix), label(h.label), fips(h.fips_label);
  switch (n) {
    case 1: return "error: Invalid Configuration: FIPS and custom endpoint are not supported";
    case 2: return "error: Invalid Configuration: Dualstack and custom endpoint are not supported";
    case 3: return "https://custom.test:8443/p";
    case 4: return "https://" + fips + "." + region + ".ds.red.test";
    case 5: return "error: FIPS and DualStack are enabled, but this partition does not support one or both";
    case 6: return "https://" + label + "." + region + g;
    case 7: return "https://" + fips + "." + region + ".red.test";
    case 8: return "error: FIPS is enabled but this partition does not support FIPS";
    case 9: return "https://" + label + "." + region + ".ds.red.test";
    case 10: return "error: DualStack is enabled but this partition does not support DualStack";
    case 11: return "https://" + label + "." + region + ".red.test";
    default: return "error: Invalid Configuration: Missing Region";
  }
}

TEST(RegionalEndpointRules, EveryCombinationOfConditionsFollowsTheRuleList) {
  const RegionalHosts services[] = {{"oidc", "oidc-fips", "fixed.test"}, {"portal.pellan", "portal.pellan-fips", "other.test"}};
  for (const RegionalHosts& hosts : services) {
    for (unsigned bits = 0; bits < 256; ++bits) {
      // Each bit is one condition. For example 78 = 2+4+8+64 is a found region with FIPS asked for
      // and supported, rule 7; adding 128 makes it us_gov, rule 6.
      const bool endpoint = bits & 1, region = bits & 2, found = bits & 4, fips = bits & 8, dual = bits & 16, p_dual = bits & 32,
                 p_fips = bits & 64, us_gov = bits & 128;
      const auto table = one_partition(p_fips, p_dual, us_gov);
      // This text is also passed to result_text when no region is set, which does no harm: the
      // results possible then (1, 2, 3 and 12) don't contain it.
      const std::string region_text = found ? "r-1" : "zz-9";
      const Params p = params(region ? std::optional(region_text) : std::nullopt, fips, dual,
                              endpoint ? std::optional<std::string>("https://custom.test:8443/p") : std::nullopt);
      const int want = rule_list(endpoint, region, found, fips, dual, p_dual, p_fips, us_gov);
      ASSERT_EQ(outcome(evaluate_regional_rules(p, table, hosts)), result_text(want, region_text, hosts))
          << hosts.label << ": conditions " << bits << ", rule " << want;
    }
  }
}

}  // namespace
