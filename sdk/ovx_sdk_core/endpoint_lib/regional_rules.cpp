/*
 * Turns request parameters into an endpoint or an error by walking a constant decision diagram
 * held in three tables: conditions, nodes and results. The tables refer to each other by position,
 * so an entry inserted or moved in one changes what the indices in another mean. Each evaluation
 * has its own context, where the partition lookup leaves its answer for later conditions and for
 * the results that build a host name.
 */
#include "sdk/ovx_sdk_core/endpoint_lib/regional_rules.hpp"

#include <array>

namespace ovx_sdk_core::endpoint_lib {

namespace {

using ovx_fernix_types::endpoint::Endpoint;
using ovx_fernix_types::endpoint::ResolveEndpointError;

// Borrows the caller's three objects for one evaluation, so they must outlive it. `partition`
// stays empty until the lookup condition has run and found one.
struct RuleContext {
  const Params& params;
  const PartitionResolver& partitions;
  const RegionalHosts& hosts;
  std::optional<ResolvedPartition> partition;
  RuleDiagnostics diagnostics;
};

enum Cond : uint8_t { endpoint_set, region_set, partition_found, use_fips, use_dual_stack, partition_dual_stack, partition_fips, partition_us_gov };

using Condition = bool (*)(RuleContext&);
// Indexed by the values of `Cond`, so both must keep the same order.
constexpr std::array<Condition, 8> conditions = {
    [](RuleContext& x) { return x.params.endpoint.has_value(); },
    [](RuleContext& x) { return x.params.region.has_value(); },
    [](RuleContext& x) {
      // The region is dereferenced unchecked: node 1 sends a missing region to result 12 before
      // node 2 can run this.
      x.partition = x.partitions.lookup(*x.params.region, x.diagnostics);
      return x.partition.has_value();
    },
    [](RuleContext& x) { return x.params.use_fips; },
    [](RuleContext& x) { return x.params.use_dual_stack; },
    [](RuleContext& x) { return x.partition && x.partition->supports_dual_stack; },
    [](RuleContext& x) { return x.partition && x.partition->supports_fips; },
    [](RuleContext& x) { return x.partition && x.partition->name == "ovx-us-gov"; },
};

EndpointResult fail(std::string_view message) { return std::unexpected(ResolveEndpointError::message(std::string(message))); }
EndpointResult url(std::string text) { return Endpoint::builder().url(std::move(text)).build(); }
// Adds both dots itself: label "oidc" and region "us-east-1" give a host that starts with
// "oidc.us-east-1.". The region must be set.
std::string host(std::string_view label, const RuleContext& c, std::string_view suffix) {
  return std::string("https://").append(label).append(".").append(*c.params.region).append(".").append(suffix);
}

using RuleResult = EndpointResult (*)(const RuleContext&);
// Entries that build a host read the region and partition unchecked, because nodes lead to them
// only past the true branch of node 2. Entry 3 likewise reads the endpoint only after node 0 has
// found one.
constexpr std::array<RuleResult, 13> results = {
    [](const RuleContext&) { return fail("No endpoint rule matched"); },
    [](const RuleContext&) { return fail("Invalid Configuration: FIPS and custom endpoint are not supported"); },
    [](const RuleContext&) { return fail("Invalid Configuration: Dualstack and custom endpoint are not supported"); },
    [](const RuleContext& c) { return url(*c.params.endpoint); },
    [](const RuleContext& c) { return url(host(c.hosts.fips_label, c, c.partition->dual_stack_dns_suffix)); },
    [](const RuleContext&) { return fail("FIPS and DualStack are enabled, but this partition does not support one or both"); },
    // The us-gov FIPS hosts live under the fixed domain of the rule set, not the partition's.
    [](const RuleContext& c) { return url(host(c.hosts.label, c, c.hosts.us_gov_fips_suffix)); },
    [](const RuleContext& c) { return url(host(c.hosts.fips_label, c, c.partition->dns_suffix)); },
    [](const RuleContext&) { return fail("FIPS is enabled but this partition does not support FIPS"); },
    [](const RuleContext& c) { return url(host(c.hosts.label, c, c.partition->dual_stack_dns_suffix)); },
    [](const RuleContext&) { return fail("DualStack is enabled but this partition does not support DualStack"); },
    [](const RuleContext& c) { return url(host(c.hosts.label, c, c.partition->dns_suffix)); },
    [](const RuleContext&) { return fail("Invalid Configuration: Missing Region"); },
};

constexpr Target n(uint8_t i) { return Target::node(i); }
constexpr Target r(uint8_t i) { return Target::result(i); }
// FIPS without dual stack in an "ovx-us-gov" partition that supports FIPS walks nodes 0, 1, 2, 3,
// 6, 7, 8 and ends at result 6. Nodes 11 and 12 handle a custom endpoint without the lookup, so
// `partition` is still empty there.
constexpr std::array<DiagramNode, 13> nodes = {{
    {endpoint_set, n(11), n(1)},
    {region_set, n(2), r(12)},
    {partition_found, n(3), r(12)},
    {use_fips, n(6), n(4)},
    {use_dual_stack, n(5), r(11)},
    {partition_dual_stack, r(9), r(10)},
    {use_dual_stack, n(9), n(7)},
    {partition_fips, n(8), r(8)},
    {partition_us_gov, r(6), r(7)},
    {partition_dual_stack, n(10), r(5)},
    {partition_fips, r(4), r(5)},
    {use_fips, r(1), n(12)},
    {use_dual_stack, r(2), r(3)},
}};

constexpr RuleSet<RuleContext> rule_set{conditions, nodes, results};

}  // namespace

EndpointResult evaluate_regional_rules(const Params& params, const PartitionResolver& partitions, const RegionalHosts& hosts) {
  RuleContext context{params, partitions, hosts, std::nullopt, {}};
  return rule_set.evaluate(context);
}

}  // namespace ovx_sdk_core::endpoint_lib
