// The console sign-in endpoint rules: every combination of the diagram's conditions (the eight
// partition names standing for the eight name tests) against the rule list, the embedded table,
// the resolver's one-entry cache and the package's own replacement table.
#include "sdk/ovx_sdk_lodare/config/endpoint.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "sdk/constants/constants.hpp"

namespace {

using namespace ovx_sdk_lodare::config::endpoint;
namespace k = ovx_sdk_constants;

// The URL and, for a signed endpoint, " sigv4 lodare <region>"; or the error text.
std::string outcome(const EndpointResult& r) {
  // Folding success and failure into one string lets a single comparison check URL, signing data
  // and error text together.
  if (!r) return "error: " + r.error().to_string();
  std::string out(r->url());
  // An endpoint without auth schemes adds nothing, so an unexpected signature makes the comparison
  // fail too.
  for (const auto& s : r->auth_schemes())
    out += fmt::format(" {} {} {}", s.name(), std::get<std::string>(s.get("signingName")->value()),
                       std::get<std::string>(s.get("signingRegion")->value()));
  return out;
}

Params params(std::optional<std::string> region, bool fips, bool dual, std::optional<std::string> endpoint, std::optional<bool> control,
              std::optional<bool> oauth) {
  // The aggregate takes dual stack before FIPS, the reverse of this helper's arguments.
  Params p{ovx_sdk_core::ParamsForm::console, std::move(region), dual, fips, std::move(endpoint), false, control, oauth};
  return p;
}

// The first eight stand in the order of results 6 to 13, which `rule_list` relies on. "other"
// matches none of the name tests and must stay last.
const std::vector<std::string> names = {"ovx", "ovx-cn", "ovx-us-gov", "ovx-iso", "ovx-iso-b", "ovx-iso-f", "ovx-iso-e", "ovx-vorn", "other"};

// One partition named `name` (its id is another, so no fallback to "ovx" finds it) that holds
// "r-1" and "us-gov-west-1" when `found`, and no region otherwise.
ovx_sdk_core::endpoint_lib::PartitionResolver one_partition(const std::string& name, bool fips, bool dual_stack, bool found) {
  // Doubled braces are literal ones for the formatter, and the booleans come out as JSON true and
  // false. The doubled backslashes in the pattern are JSON escapes, so the regex sees `\-`. With
  // `found` unset the pattern matches just "none", a region that the tests do not use.
  auto t = ovx_sdk_core::endpoint_lib::parse_partitions_document(fmt::format(
      R"({{"partitions":[{{"id":"p","regionRegex":"{3}","outputs":{{"name":"{0}","dnsSuffix":"sfx.test",)"
      R"("dualStackDnsSuffix":"ds.sfx.test","supportsFIPS":{1},"supportsDualStack":{2},"implicitGlobalRegion":"r-1"}}}}]}})",
      name, fips, dual_stack, found ? R"(^(r\\-1|us\\-gov\\-west\\-1)$)" : "^none$"));
  EXPECT_TRUE(t);
  return std::move(*t);
}

// The rule list as written, giving the result's number.
int rule_list(const Params& p, bool found, const std::string& name, bool p_fips, bool p_dual) {
  // `part` mirrors a successful lookup: a region was given and the table holds it.
  const bool part = p.region && found, control = p.is_control_plane.value_or(false), oauth = p.is_o_auth_endpoint.value_or(false);
  // Comes before the custom endpoint, which a control-plane call with a known partition therefore
  // ignores.
  if (p.region && control && part) return name == "ovx" ? 1 : name == "ovx-cn" ? 2 : 3;
  // Comes before the endpoint and partition rules, so FIPS with OAuth gives this error even
  // without a region.
  if (p.use_fips && oauth) return 4;
  // With both FIPS and dual stack set, the FIPS error is the one reported.
  if (p.endpoint) return p.use_fips ? 17 : p.use_dual_stack ? 18 : 19;
  if (part && p.use_fips && p.use_dual_stack) return p_fips && p_dual ? 20 : 21;
  // Does not ask for `part`: this region gets its fixed FIPS host even when no partition holds it,
  // and whatever the partition's name or FIPS support.
  if (p.region == "us-gov-west-1" && p.use_fips && !p.use_dual_stack) return 14;
  // "ovx-us-gov" is answered by name, before the support flag is looked at.
  if (part && p.use_fips) return name == "ovx-us-gov" ? 15 : p_fips ? 22 : 23;
  if (part) {
    // OAuth beats dual stack here, and in other partitions the OAuth switch has no effect from
    // this point on.
    if (name == "ovx" && oauth) return 5;
    if (p.use_dual_stack) return p_dual ? 24 : 25;
    // Stops short of "other". Index 2, "ovx-us-gov", gives result 8.
    for (size_t i = 0; i + 1 < names.size(); ++i)
      if (name == names[i]) return 6 + static_cast<int>(i);
    return 16;
  }
  // Reached without a region and also with a region that the table does not hold.
  return 26;
}

// Spells out the expected texts by result number, apart from the code under test. The domains come
// from the shared constants, the "sfx.test" ones from `one_partition`.
std::string result_text(int n, const Params& p) {
  const std::string r = p.region.value_or("");
  const std::string sig = " sigv4 lodare " + r;
  auto console = [&](std::string_view d) { return "https://" + r + ".lodare." + std::string(d); };
  const auto& c = k::lodare_console;
  const std::map<int, std::string> texts = {
      {1, "https://lodare." + r + "." + std::string(k::partition_ovx.dual_stack_dns_suffix) + sig},
      {2, "https://lodare." + r + "." + std::string(k::partition_ovx_cn.dual_stack_dns_suffix) + sig},
      {3, "https://lodare." + r + ".ds.sfx.test" + sig},
      {4, "error: FIPS endpoints are not supported for OAuth operations. Disable FIPS or use a non-OAuth operation."},
      {5, "https://" + r + "." + std::string(k::lodare_oauth_domain) + sig},
      {6, console(c.ovx)}, {7, console(c.ovx_cn)}, {8, console(c.ovx_us_gov)}, {9, console(c.ovx_iso)}, {10, console(c.ovx_iso_b)},
      {11, console(c.ovx_iso_f)}, {12, console(c.ovx_iso_e)}, {13, console(c.ovx_vorn)},
      {14, "https://lodare-fips." + std::string(c.ovx_us_gov)},
      {15, "https://" + r + ".lodare-fips." + std::string(c.ovx_us_gov)},
      {16, "https://" + r + ".lodare.sfx.test"},
      {17, "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
      {18, "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {19, "https://custom.test/p"},
      {20, "https://lodare-fips." + r + ".ds.sfx.test"},
      {21, "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
      {22, "https://lodare-fips." + r + ".sfx.test"},
      {23, "error: FIPS is enabled but this partition does not support FIPS"},
      {24, "https://lodare." + r + ".ds.sfx.test"},
      {25, "error: DualStack is enabled but this partition does not support DualStack"},
      {26, "error: Invalid Configuration: Missing Region"},
  };
  // `at` throws for a number without a text, so a slip in `rule_list` cannot pass unnoticed.
  return texts.at(n);
}

// Runs 9 names, 8 tables, 3 regions, 3 by 3 optional switches and 8 parameter settings, 15552
// combinations in all.
TEST(LodareEndpointRules, EveryCombinationOfConditionsFollowsTheRuleList) {
  // No region, an ordinary one, and the one that the rules test by its literal name.
  const std::vector<std::optional<std::string>> regions = {std::nullopt, "r-1", "us-gov-west-1"};
  // Unset and false are both tried, as the rules must treat them alike.
  const std::vector<std::optional<bool>> switches = {std::nullopt, false, true};
  for (const std::string& name : names) {
    for (unsigned table_bits = 0; table_bits < 8; ++table_bits) {
      // Table bits 5, for example, mean FIPS support and a region that is found, without
      // dual-stack support.
      const bool p_fips = table_bits & 1, p_dual = table_bits & 2, found = table_bits & 4;
      const auto table = one_partition(name, p_fips, p_dual, found);
      for (const auto& region : regions) {
        for (const auto& control : switches) {
          for (const auto& oauth : switches) {
            for (unsigned bits = 0; bits < 8; ++bits) {
              // Bits 6 mean dual stack and a custom endpoint without FIPS, which gives rule 18
              // unless the control-plane rule applies first.
              const Params p = params(region, bits & 1, bits & 2, bits & 4 ? std::optional<std::string>("https://custom.test/p") : std::nullopt,
                                      control, oauth);
              const int want = rule_list(p, found, name, p_fips, p_dual);
              // Stops at the first mismatch and prints the whole combination, instead of repeating
              // one broken rule thousands of times.
              ASSERT_EQ(outcome(evaluate_rules(p, table)), result_text(want, p))
                  << "rule " << want << " for " << ovx_fernix_types::diagnostic_text(p) << " in " << name << " table bits " << table_bits;
            }
          }
        }
      }
    }
  }
}

// Checks the rules with real region names and the table that the client itself loads, which the
// made-up partitions above do not touch.
TEST(LodareEndpointRules, TheEmbeddedTable) {
  const std::string ovx(k::partition_ovx.dns_suffix), ovx_ds(k::partition_ovx.dual_stack_dns_suffix);
  struct Case {
    std::string name;
    Params p;
    std::string want;
  };
  // An empty pair of braces is an unset value. The name of a case appears in the trace of a
  // failure.
  const Case cases[] = {
      {"regional", params("us-east-1", false, false, {}, false, {}), "https://us-east-1.lodare." + std::string(k::lodare_console.ovx)},
      {"dual_stack", params("us-east-1", false, true, {}, false, {}), "https://lodare.us-east-1." + ovx_ds},
      {"fips", params("us-east-1", true, false, {}, false, {}), "https://lodare-fips.us-east-1." + ovx},
      {"gov_west_fips_without_region", params("us-gov-west-1", true, false, {}, false, {}),
       "https://lodare-fips." + std::string(k::lodare_console.ovx_us_gov)},
      {"gov_east_fips", params("us-gov-east-1", true, false, {}, false, {}),
       "https://us-gov-east-1.lodare-fips." + std::string(k::lodare_console.ovx_us_gov)},
      {"cn_ignores_oauth", params("cn-north-1", false, false, {}, false, true),
       "https://cn-north-1.lodare." + std::string(k::lodare_console.ovx_cn)},
      {"vorn", params("vorn-de-east-1", false, false, {}, false, {}), "https://vorn-de-east-1.lodare." + std::string(k::lodare_console.ovx_vorn)},
      {"oauth_signed", params("us-east-1", false, false, {}, false, true),
       "https://us-east-1." + std::string(k::lodare_oauth_domain) + " sigv4 lodare us-east-1"},
      {"control_plane_ignores_endpoint", params("eu-west-1", false, false, "https://x.test", true, {}),
       "https://lodare.eu-west-1." + ovx_ds + " sigv4 lodare eu-west-1"},
  };
  const auto& table = ovx_sdk_lodare::endpoint_lib::load_partition_resolver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(evaluate_rules(c.p, table)), c.want);
  }
  // Pins the position of this partition, so a reordered table is noticed.
  EXPECT_EQ(table.partitions()[2].id, "ovx-vorn");
}

TEST(LodareEndpointCache, EqualParametersEvaluateOnceAndFailuresLeaveTheEntry) {
  ovx_sdk_core::endpoint_lib::EndpointCache<Params> cache;
  const auto& table = ovx_sdk_lodare::endpoint_lib::load_partition_resolver();
  int evaluations = 0;
  // Counts real evaluations, which shows whether the cache answered by itself.
  auto counting = [&](const Params& p) {
    ++evaluations;
    return evaluate_rules(p, table);
  };
  const Params plain = params("us-east-1", false, false, {}, false, {}), oauth = params("us-east-1", false, false, {}, false, true),
               missing = params({}, false, false, {}, false, {});
  struct Step {
    std::string name;
    Params p;
    int evaluations_after;
  };
  // The second step is answered from the cache. The OAuth step differs in one parameter, so it
  // evaluates and takes over the single entry. The failure evaluates but is not stored, which the
  // last step proves: the OAuth entry still answers and the count stays at 3.
  const Step steps[] = {{"first", plain, 1}, {"equal_cached", plain, 1}, {"only_oauth_differs", oauth, 2}, {"failure", missing, 3},
                        {"entry_kept", oauth, 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The expected value calls the rules directly, past the counter.
    EXPECT_EQ(outcome(cache.get_or_resolve(s.p, counting)), outcome(evaluate_rules(s.p, table)));
    EXPECT_EQ(evaluations, s.evaluations_after);
  }
}

TEST(LodarePartitionTableDeathTest, ABrokenReplacementFileStopsTheFirstClient) {
  // This style starts the test program anew for the child, so a partition table loaded by an
  // earlier test cannot hide the broken file.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "/lodare-partitions.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child reads it. Its "partitions" is an object where an array is expected.
  std::ofstream(path) << R"({"partitions":{}})";
  // The variable is set inside the dying statement, so it exists in the child process and does not
  // reach the other tests.
  EXPECT_DEATH(
      {
        ::setenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION", path.c_str(), 1);
        (void)DefaultResolver();
      },
      "valid JSON: .*expected start array");
  std::filesystem::remove(path);
}

}  // namespace
