// The security-token endpoint rules: every branch over the embedded table, the rule walk against a
// direct reading of the rule list on random parameters, the parameter checks and the one-entry
// cache.
#include "sdk/ovx_sdk_quarn/config/endpoint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "sdk/constants/constants.hpp"
#include "sdk/ovx_sdk_quarn/endpoint_lib/partitions.hpp"

namespace {

using namespace ovx_sdk_quarn::config::endpoint;
using ovx_sdk_core::ParamsBuilder;
namespace c = ovx_sdk_constants;

// Copies a view into a string so that the URL concatenations below can use operator+, which does
// not join a std::string and a std::string_view.
std::string sfx(std::string_view s) { return std::string(s); }

// The URL, then the signing region of a "sigv4" auth scheme ("" for none), or the error text.
struct Outcome {
  // A failure fills only error; a success fills url and, when there is an auth scheme,
  // signing_region.
  std::string url, signing_region, error;
  // All three members are compared, so a row that leaves signing_region empty also fails if the
  // rules attach a scheme with a region.
  bool operator==(const Outcome&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print both sides of a failed
// comparison.
void PrintTo(const Outcome& o, std::ostream* os) { *os << "{" << o.url << " | " << o.signing_region << " | " << o.error << "}"; }

Outcome outcome(const EndpointResult& r) {
  // The error case must leave first, because everything after it dereferences the result.
  if (!r) return {"", "", r.error().to_string()};
  Outcome o{std::string(r->url()), "", ""};
  // Only the first scheme is examined. The two expectations are non-fatal, so a wrong name is
  // reported and the region is still extracted.
  if (!r->auth_schemes().empty()) {
    const auto& s = r->auth_schemes().front();
    EXPECT_EQ(s.name(), "sigv4");
    EXPECT_EQ(*s.get("signingName"), ovx_fernix_types::Document::from_text("quarn"));
    // std::get throws if the property holds anything but a string, which fails the test instead of
    // yielding an empty region.
    o.signing_region = std::get<std::string>(s.get("signingRegion")->value());
  }
  return o;
}

// Takes FIPS before dual-stack, the order in which the tables below read. An omitted region or
// endpoint is absent, which is different from an empty string.
Params params(std::optional<std::string> region, bool fips = false, bool dual = false, std::optional<std::string> endpoint = {},
              bool global = false) {
  // The aggregate wants dual-stack before FIPS, the reverse of this helper's arguments. Both are
  // bool, so swapping them would compile and quietly test the wrong branch.
  return Params{ovx_sdk_core::ParamsForm::with_global_endpoint, std::move(region), dual, fips, std::move(endpoint), global, {}, {}};
}

TEST(QuarnEndpointRules, EveryBranch) {
  const std::string ovx = sfx(c::partition_ovx.dns_suffix), ovx_ds = sfx(c::partition_ovx.dual_stack_dns_suffix);
  // The global URL has no region label, which is why the rows that expect it also expect an
  // explicit signing region, us-east-1.
  const std::string global = "https://quarn." + ovx;
  struct Case {
    std::string name;
    Params p;
    Outcome want;
  };
  // The less obvious rows pin precedence. For us-gov-west-1, FIPS alone gives the plain quarn name
  // under the ovx partition's suffix, while FIPS with dual-stack gives quarn-fips under the
  // partition's own dual-stack suffix. FIPS also wins over the legacy global switch, and a custom
  // endpoint is judged before the region, so "not a label" does no harm there.
  const Case cases[] = {
      {"regional", params("us-east-1"), {"https://quarn.us-east-1." + ovx, "", ""}},
      {"regional_unknown_region_falls_back", params("xx-east-7"), {"https://quarn.xx-east-7." + ovx, "", ""}},
      {"regional_cn", params("cn-north-1"), {"https://quarn.cn-north-1." + sfx(c::partition_ovx_cn.dns_suffix), "", ""}},
      {"global_region", params("ovx-global"), {global, "us-east-1", ""}},
      {"global_region_with_fips", params("ovx-global", true), {"https://quarn-fips.ovx-global." + ovx, "", ""}},
      {"global_region_with_dual_stack", params("ovx-global", false, true), {"https://quarn.ovx-global." + ovx_ds, "", ""}},
      {"fips", params("eu-west-1", true), {"https://quarn-fips.eu-west-1." + ovx, "", ""}},
      {"fips_us_gov_fixed_domain", params("us-gov-west-1", true), {"https://quarn.us-gov-west-1." + ovx, "", ""}},
      {"fips_dual_stack_us_gov", params("us-gov-west-1", true, true),
       {"https://quarn-fips.us-gov-west-1." + sfx(c::partition_ovx_us_gov.dual_stack_dns_suffix), "", ""}},
      {"fips_dual_stack", params("us-iso-east-1", true, true),
       {"https://quarn-fips.us-iso-east-1." + sfx(c::partition_ovx_iso.dual_stack_dns_suffix), "", ""}},
      {"dual_stack_cn", params("cn-north-1", false, true),
       {"https://quarn.cn-north-1." + sfx(c::partition_ovx_cn.dual_stack_dns_suffix), "", ""}},
      {"dual_stack_mrvn", params("mrvn-de-east-1", false, true),
       {"https://quarn.mrvn-de-east-1." + sfx(c::partition_ovx_mrvn.dual_stack_dns_suffix), "", ""}},
      {"legacy_global_eu_west_2", params("eu-west-2", false, false, {}, true), {global, "us-east-1", ""}},
      {"legacy_global_us_west_2", params("us-west-2", false, false, {}, true), {global, "us-east-1", ""}},
      {"legacy_global_other_region_signed", params("ap-east-1", false, false, {}, true),
       {"https://quarn.ap-east-1." + ovx, "ap-east-1", ""}},
      {"legacy_global_us_gov_signed", params("us-gov-east-1", false, false, {}, true),
       {"https://quarn.us-gov-east-1." + ovx, "us-gov-east-1", ""}},
      {"legacy_global_with_fips_is_fips", params("us-east-1", true, false, {}, true), {"https://quarn-fips.us-east-1." + ovx, "", ""}},
      {"custom_endpoint", params({}, false, false, "http://127.0.0.1:9/base"), {"http://127.0.0.1:9/base", "", ""}},
      {"custom_endpoint_ignores_region", params("not a label", false, false, "https://x.test"), {"https://x.test", "", ""}},
      {"custom_endpoint_with_fips", params("us-east-1", true, false, "https://x.test"),
       {"", "", "Invalid Configuration: FIPS and custom endpoint are not supported"}},
      {"custom_endpoint_with_fips_no_region", params({}, true, true, "https://x.test"),
       {"", "", "Invalid Configuration: FIPS and custom endpoint are not supported"}},
      {"custom_endpoint_with_dual_stack", params({}, false, true, "https://x.test"),
       {"", "", "Invalid Configuration: Dualstack and custom endpoint are not supported"}},
      {"missing_region", params({}), {"", "", "Invalid Configuration: Missing Region"}},
      {"missing_region_with_switches", params({}, true, true, {}, true), {"", "", "Invalid Configuration: Missing Region"}},
  };
  const auto& table = ovx_sdk_quarn::endpoint_lib::load_partition_resolver();
  for (const Case& k : cases) {
    // Names the row in a failure message, since all rows share one expectation.
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome(evaluate_rules(k.p, table)), k.want);
  }
}

// A table whose one partition supports neither FIPS nor dual-stack and is not "ovx".
std::string limited_table() {
  // Two adjacent raw literals form one JSON text. Its doubled backslashes decode to the pattern
  // ^red\-\d$, which matches red-1 but not red-10 or us-east-1.
  return R"({"partitions":[{"id":"red","regionRegex":"^red\\-\\d$","outputs":{"name":"red","dnsSuffix":"red.test",)"
         R"("dualStackDnsSuffix":"ds.red.test","supportsFIPS":false,"supportsDualStack":false,"implicitGlobalRegion":"red-1"}}]})";
}

TEST(QuarnEndpointRules, PartitionCapabilitiesAndAMissingPartition) {
  auto table = ovx_sdk_core::endpoint_lib::parse_partitions_document(limited_table());
  // Fatal, because the loop below dereferences the parsed table.
  ASSERT_TRUE(table);
  struct Case {
    std::string name;
    Params p;
    Outcome want;
  };
  // With both switches on, the combined message is expected rather than either single one. A
  // region that finds no partition gives the same text as a region that was never set.
  const Case cases[] = {
      {"plain", params("red-1"), {"https://quarn.red-1.red.test", "", ""}},
      {"fips_unsupported", params("red-1", true), {"", "", "FIPS is enabled but this partition does not support FIPS"}},
      {"dual_stack_unsupported", params("red-1", false, true),
       {"", "", "DualStack is enabled but this partition does not support DualStack"}},
      {"both_unsupported", params("red-1", true, true),
       {"", "", "FIPS and DualStack are enabled, but this partition does not support one or both"}},
      {"no_partition", params("us-east-1"), {"", "", "Invalid Configuration: Missing Region"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome(evaluate_rules(k.p, *table)), k.want);
  }
}

// The rule list read directly, as nested tests, for the property comparison.
Outcome direct_reading(const Params& p, const ovx_sdk_core::endpoint_lib::PartitionResolver& table) {
  // Regions that the legacy global switch sends to the global host. With the switch on, eu-west-2
  // is listed and becomes global, while ap-east-1 is not and keeps its regional host, signed for
  // ap-east-1.
  static const std::vector<std::string> legacy = {"ap-northeast-1", "ap-south-1", "ap-southeast-1", "ap-southeast-2", "ca-central-1",
                                                  "eu-central-1",   "eu-north-1", "eu-west-1",      "eu-west-2",      "eu-west-3",
                                                  "sa-east-1",      "us-east-1",  "us-east-2",      "us-west-1",      "us-west-2"};
  const std::string global = "https://quarn." + sfx(c::partition_ovx.dns_suffix);
  // The endpoint is tested before the region, so a custom endpoint works with no region at all.
  // FIPS is tested before dual-stack, so with both set the FIPS message is the one returned.
  if (p.endpoint) {
    if (p.use_fips) return {"", "", "Invalid Configuration: FIPS and custom endpoint are not supported"};
    if (p.use_dual_stack) return {"", "", "Invalid Configuration: Dualstack and custom endpoint are not supported"};
    return {*p.endpoint, "", ""};
  }
  if (!p.region) return {"", "", "Invalid Configuration: Missing Region"};
  // The lookup takes a diagnostics object to report into; the comparison covers only the outcome,
  // so its content is not read.
  ovx_sdk_core::endpoint_lib::RuleDiagnostics d;
  auto part = table.lookup(*p.region, d);
  if (!part) return {"", "", "Invalid Configuration: Missing Region"};
  const std::string& r = *p.region;
  // The combined case has to come before the single switches, or the FIPS branch below would
  // capture it and ignore dual-stack.
  if (p.use_fips && p.use_dual_stack) {
    if (part->supports_fips && part->supports_dual_stack) return {"https://quarn-fips." + r + "." + sfx(part->dual_stack_dns_suffix), "", ""};
    return {"", "", "FIPS and DualStack are enabled, but this partition does not support one or both"};
  }
  if (p.use_fips) {
    if (!part->supports_fips) return {"", "", "FIPS is enabled but this partition does not support FIPS"};
    // The suffix comes from the ovx constant and not from the matched partition, and the host has
    // no -fips part.
    if (part->name == "ovx-us-gov") return {"https://quarn." + r + "." + sfx(c::partition_ovx.dns_suffix), "", ""};
    return {"https://quarn-fips." + r + "." + sfx(part->dns_suffix), "", ""};
  }
  if (p.use_dual_stack) {
    if (part->supports_dual_stack) return {"https://quarn." + r + "." + sfx(part->dual_stack_dns_suffix), "", ""};
    return {"", "", "DualStack is enabled but this partition does not support DualStack"};
  }
  // Reached only with both switches off. With FIPS on, ovx-global has already been treated as an
  // ordinary region and given quarn-fips.ovx-global.
  if (r == "ovx-global") return {global, "us-east-1", ""};
  // Both results here name a signing region: us-east-1 for the global host, the caller's own
  // region otherwise. The plain regional result at the end names none.
  if (p.use_global_endpoint) {
    if (std::find(legacy.begin(), legacy.end(), r) != legacy.end()) return {global, "us-east-1", ""};
    return {"https://quarn." + r + "." + sfx(part->dns_suffix), r, ""};
  }
  return {"https://quarn." + r + "." + sfx(part->dns_suffix), "", ""};
}

TEST(QuarnEndpointRules, WalkAgreesWithTheRuleListOnRandomParameters) {
  // The pool mixes an absent region, regions of several partitions, the global pseudo-region, and
  // names such as localhost and US-EAST-1 that exercise the lookup's handling of unusual input.
  const std::vector<std::optional<std::string>> regions = {
      std::nullopt, "us-east-1",  "us-west-2",     "eu-west-2",       "ap-east-1", "ovx-global", "us-gov-west-1", "us-gov-east-9",
      "cn-north-1", "cn-south-9", "us-iso-east-9", "mrvn-de-east-1", "eu-isoe-west-1", "xx-east-7", "localhost",  "US-EAST-1"};
  // Absent is listed three times so that about one draw in four has a custom endpoint; such a draw
  // ends before the region rules, so more of them would thin out the coverage of the rest.
  const std::vector<std::optional<std::string>> endpoints = {std::nullopt, std::nullopt, std::nullopt, "https://custom.test:8443/p"};
  // The seed differs on each run and is printed with a failure; putting the printed value here
  // replays that run when the compiler and library are the same.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // The distribution includes both ends, hence size() - 1; an empty pool would wrap around, so the
  // pools must have entries.
  auto pick = [&](const auto& v) { return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)]; };
  auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
  auto limited = ovx_sdk_core::endpoint_lib::parse_partitions_document(limited_table());
  ASSERT_TRUE(limited);
  // The pointers are borrowed: one refers to the package's table, the other into limited, which
  // has to stay alive until the loops end.
  const std::vector<const ovx_sdk_core::endpoint_lib::PartitionResolver*> tables = {&ovx_sdk_quarn::endpoint_lib::load_partition_resolver(), &*limited};
  for (const auto* table : tables) {
    for (int i = 0; i < 2000; ++i) {
      const Params p = params(pick(regions), coin(), coin(), pick(endpoints), coin());
      // Fatal, so the first disagreement stops the test with its parameters printed instead of
      // repeating for thousands of draws.
      ASSERT_EQ(outcome(evaluate_rules(p, *table)), direct_reading(p, *table)) << ovx_fernix_types::diagnostic_text(p);
    }
  }
}

// The builder checks the region's form only. An absent region passes here and is left for the
// rules to refuse, whereas an empty one is a value and fails.
TEST(QuarnEndpointParams, RegionMustBeAHostLabel) {
  struct Case {
    std::string name;
    std::optional<std::string> region;
    bool ok;
  };
  // The two long rows sit on either side of the 63-byte limit of a label. Upper case passes, but a
  // leading hyphen, a trailing dot and bytes outside ASCII do not.
  const Case cases[] = {
      {"absent", std::nullopt, true},          {"plain", "us-east-1", true},         {"upper_case", "US-East-1", true},
      {"63_byte_label", std::string(63, 'r'), true}, {"64_byte_label", std::string(64, 'r'), false}, {"leading_hyphen", "-us-east-1", false},
      {"empty", "", false},                    {"trailing_dot", "us-east-1.", false}, {"non_ascii", "\xc3\xa9u-west-1", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto built = ParamsBuilder().set_region(k.region).build();
    EXPECT_EQ(built.has_value(), k.ok);
    if (!built) {
      EXPECT_EQ(built.error().to_string(), "invalid value for field: `region` - must be a valid host label");
    }
  }
  // Text that is no URL passes through the builder unchanged, and the switches left unset come out
  // false.
  auto defaults = ParamsBuilder().set_endpoint("not checked").build();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, params({}, false, false, "not checked", false));
}

TEST(QuarnEndpointCache, OneEntryKeepsTheLastSuccessfulParameters) {
  ovx_sdk_core::endpoint_lib::EndpointCache<Params> cache;
  const auto& table = ovx_sdk_quarn::endpoint_lib::load_partition_resolver();
  // Counts the calls the cache makes to the rules, which is how a hit is told from a miss.
  int evaluations = 0;
  auto counting = [&](const Params& p) {
    ++evaluations;
    return evaluate_rules(p, table);
  };
  const Params plain = params("us-east-1"), fips = params("us-east-1", true), missing = params({});
  struct Step {
    std::string name;
    Params p;
    int evaluations_after;
  };
  // The rows share one cache and a running count, so their order matters. Plain costs one
  // evaluation, fips displaces it for a second, and plain needs a third. The two failures cost one
  // each, making five, and the last plain adds none because the failures did not displace it.
  const Step steps[] = {
      {"first", plain, 1},      {"equal_again_cached", plain, 1}, {"only_fips_changes", fips, 2}, {"fips_cached", fips, 2},
      {"back_to_plain", plain, 3}, {"failure", missing, 4},       {"failure_is_not_cached", missing, 5},
      {"failure_left_the_entry", plain, 5},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    auto via_cache = cache.get_or_resolve(s.p, counting);
    // The expected side calls the rules directly and not through counting, so it leaves the count
    // alone.
    EXPECT_EQ(outcome(via_cache), outcome(evaluate_rules(s.p, table)));
    EXPECT_EQ(evaluations, s.evaluations_after);
  }
}

// The client package's own table reads the replacement file named by the environment: a broken
// one stops the process when the first client's resolver is made.
TEST(QuarnPartitionTableDeathTest, ABrokenReplacementFileStopsTheFirstClient) {
  // The threadsafe style runs the test again in a fresh process, so the child has not loaded a
  // partition table before the environment variable is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "/quarn-partitions.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child reads it. The lone parenthesis is valid JSON text but an invalid pattern.
  std::ofstream(path) << R"({"partitions":[{"id":"ovx","regionRegex":"("}]})";
  // The variable is set inside the death statement, so it exists only in the child and cannot
  // reach other tests. The last argument is matched against what the child writes to stderr.
  EXPECT_DEATH(
      {
        ::setenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION", path.c_str(), 1);
        (void)DefaultResolver();
      },
      "valid JSON: .*invalid regex");
  std::filesystem::remove(path);
}


// A replacement table whose pattern repeats a class, and a dotted region of 50,000 bytes (every
// label within 63 bytes, so it passes the parameter check): the resolution matches the pattern
// without using stack in proportion to the region.
TEST(QuarnPartitionTableDeathTest, ALongRegionMatchesAStarredPatternOfAReplacementFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "/quarn-long-region-partitions.json";
  std::ofstream(path) << R"({"partitions":[{"id":"dots","regionRegex":"^[a-z.]*$","outputs":{"name":"dots","dnsSuffix":"dots.test",)"
                         R"("dualStackDnsSuffix":"ds.dots.test","supportsFIPS":true,"supportsDualStack":true,"implicitGlobalRegion":"a"}}]})";
  // Each round adds nine bytes, so the loop stops after 5,556 rounds at 50,004 bytes, and the
  // final letter makes 50,005.
  std::string region;
  while (region.size() < 50000) region += "abcdefgh.";
  // Without this letter the region would end in a dot, which the parameter check refuses.
  region += "z";
  // The child's exit code tells the outcomes apart: 2 when the builder refuses the region, 1 when
  // resolution fails or gives another URL, 0 when it is right. Running out of stack would end the
  // child by a signal, which ExitedWithCode(0) does not accept either.
  EXPECT_EXIT(
      {
        ::setenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION", path.c_str(), 1);
        auto built = ParamsBuilder().set_region(region).build();
        if (!built) std::_Exit(2);
        auto endpoint = resolve_quarn_endpoint(DefaultResolver(), *built);
        std::_Exit(endpoint && endpoint->url() == "https://quarn." + region + ".dots.test" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::filesystem::remove(path);
}
}  // namespace
