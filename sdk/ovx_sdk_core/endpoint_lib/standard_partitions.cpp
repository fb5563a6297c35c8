/*
 * Builds the partitions document as one JSON string: a fixed table, completed with the one
 * partition the caller supplies, is written out entry by entry in table order. Values are pasted
 * between the quotes without escaping, so each must already be valid inside a JSON string. The
 * table is rebuilt on each call, and nothing is kept between calls.
 */
#include "sdk/ovx_sdk_core/endpoint_lib/standard_partitions.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace ovx_sdk_core::endpoint_lib {

namespace {

// The string views own no text, so whatever they refer to must stay alive while the table is in
// use.
struct Partition {
  std::string_view id;
  // Raw literals keep both backslashes, so `\\d` enters the document unchanged and a JSON reader
  // turns it into `\d`. The caller's pattern needs the same form.
  std::string_view pattern;  // as JSON text: each backslash doubled
  std::string_view implicit_global_region;
  ovx_sdk_constants::PartitionDomains domains;
  std::vector<std::pair<std::string_view, std::string_view>> regions;  // name, description
};

std::vector<Partition> partitions(const ThirdPartition& third) {
  namespace c = ovx_sdk_constants;
  // `\w` takes no hyphen, so the first pattern, which wants exactly three parts, refuses
  // "us-gov-west-1" and leaves it to the "ovx-us-gov" pattern. The names ending in "-global" do
  // not fit the pattern of their own entry, so the region list is what ties them to it. The
  // caller's region serves both as the implicit global region and as the only listed one.
  return {
      {"ovx", R"(^(us|eu|ap|sa|ca|me|af|il|mx)\\-\\w+\\-\\d+$)", "us-east-1", c::partition_ovx,
       {{"af-south-1", "Africa (Cape Town)"}, {"ap-east-1", "Asia Pacific (Hong Kong)"}, {"ap-east-2", "Asia Pacific (Taipei)"},
        {"ap-northeast-1", "Asia Pacific (Tokyo)"}, {"ap-northeast-2", "Asia Pacific (Seoul)"},
        {"ap-northeast-3", "Asia Pacific (Osaka)"}, {"ap-south-1", "Asia Pacific (Mumbai)"},
        {"ap-south-2", "Asia Pacific (Hyderabad)"}, {"ap-southeast-1", "Asia Pacific (Singapore)"},
        {"ap-southeast-2", "Asia Pacific (Sydney)"}, {"ap-southeast-3", "Asia Pacific (Jakarta)"},
        {"ap-southeast-4", "Asia Pacific (Melbourne)"}, {"ap-southeast-5", "Asia Pacific (Malaysia)"},
        {"ap-southeast-6", "Asia Pacific (New Zealand)"}, {"ap-southeast-7", "Asia Pacific (Thailand)"},
        {"ovx-global", "ovx global region"}, {"ca-central-1", "Canada (Central)"}, {"ca-west-1", "Canada West (Calgary)"},
        {"eu-central-1", "Europe (Frankfurt)"}, {"eu-central-2", "Europe (Zurich)"}, {"eu-north-1", "Europe (Stockholm)"},
        {"eu-south-1", "Europe (Milan)"}, {"eu-south-2", "Europe (Spain)"}, {"eu-west-1", "Europe (Ireland)"},
        {"eu-west-2", "Europe (London)"}, {"eu-west-3", "Europe (Paris)"}, {"il-central-1", "Israel (Tel Aviv)"},
        {"me-central-1", "Middle East (UAE)"}, {"me-south-1", "Middle East (Bahrain)"}, {"mx-central-1", "Mexico (Central)"},
        {"sa-east-1", "South America (Sao Paulo)"}, {"us-east-1", "US East (N. Virginia)"}, {"us-east-2", "US East (Ohio)"},
        {"us-west-1", "US West (N. California)"}, {"us-west-2", "US West (Oregon)"}}},
      {"ovx-cn", R"(^cn\\-\\w+\\-\\d+$)", "cn-northwest-1", c::partition_ovx_cn,
       {{"ovx-cn-global", "ovx-cn global region"}, {"cn-north-1", "China (Beijing)"}, {"cn-northwest-1", "China (Ningxia)"}}},
      {third.id, third.pattern, third.region, third.domains, {{third.region, "OVX Merovane Zadud (Germany)"}}},
      {"ovx-iso", R"(^us\\-iso\\-\\w+\\-\\d+$)", "us-iso-east-1", c::partition_ovx_iso,
       {{"ovx-iso-global", "ovx-iso global region"}, {"us-iso-east-1", "US ISO East"}, {"us-iso-west-1", "US ISO WEST"}}},
      {"ovx-iso-b", R"(^us\\-isob\\-\\w+\\-\\d+$)", "us-isob-east-1", c::partition_ovx_iso_b,
       {{"ovx-iso-b-global", "ovx-iso-b global region"}, {"us-isob-east-1", "US ISOB East (Ohio)"}, {"us-isob-west-1", "US ISOB West"}}},
      {"ovx-iso-e", R"(^eu\\-isoe\\-\\w+\\-\\d+$)", "eu-isoe-west-1", c::partition_ovx_iso_e,
       {{"ovx-iso-e-global", "ovx-iso-e global region"}, {"eu-isoe-west-1", "EU ISOE West"}}},
      {"ovx-iso-f", R"(^us\\-isof\\-\\w+\\-\\d+$)", "us-isof-south-1", c::partition_ovx_iso_f,
       {{"ovx-iso-f-global", "ovx-iso-f global region"}, {"us-isof-east-1", "US ISOF EAST"}, {"us-isof-south-1", "US ISOF SOUTH"}}},
      {"ovx-us-gov", R"(^us\\-gov\\-\\w+\\-\\d+$)", "us-gov-west-1", c::partition_ovx_us_gov,
       {{"ovx-us-gov-global", "ovx-us-gov global region"}, {"us-gov-east-1", "OVX Civara (US-East)"},
        {"us-gov-west-1", "OVX Civara (US-West)"}}},
  };
}

}  // namespace

std::string standard_partitions_document(const ThirdPartition& third) {
  // Keys of every object in alphabetical order, no white space.
  std::string out = R"({"partitions":[)";
  bool first = true;
  for (const Partition& p : partitions(third)) {
    // `exchange` returns the old value, so only the first pass skips the comma.
    if (!std::exchange(first, false)) out += ',';
    // A doubled brace prints as one in a format string. The text stops inside "regions", leaving
    // that object and the partition's open for the code below to close. The id fills both "id" and
    // "name", and both support flags are fixed at true, also for the caller's partition.
    out += fmt::format(R"({{"id":"{}","outputs":{{"dnsSuffix":"{}","dualStackDnsSuffix":"{}","implicitGlobalRegion":"{}",)"
                       R"("name":"{}","supportsDualStack":true,"supportsFIPS":true}},"regionRegex":"{}","regions":{{)",
                       p.id, p.domains.dns_suffix, p.domains.dual_stack_dns_suffix, p.implicit_global_region, p.id, p.pattern);
    // The comma goes before every region but the first, so an empty list would still leave a valid
    // empty object.
    for (size_t i = 0; i < p.regions.size(); ++i)
      out += fmt::format(R"({}"{}":{{"description":"{}"}})", i == 0 ? "" : ",", p.regions[i].first, p.regions[i].second);
    // Plain text rather than a format string, so these are two real braces: one closes "regions",
    // the other the partition.
    out += "}}";
  }
  out += R"(],"version":"1.1"})";
  return out;
}

}  // namespace ovx_sdk_core::endpoint_lib
