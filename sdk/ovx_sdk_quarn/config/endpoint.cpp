#include "sdk/ovx_sdk_quarn/config/endpoint.hpp"

#include <array>

#include "sdk/constants/constants.hpp"
#include "sdk/ovx_sdk_quarn/endpoint_lib/partitions.hpp"

namespace ovx_sdk_quarn::config::endpoint {

namespace {

using ovx_fernix_types::Document;
using ovx_fernix_types::endpoint::Endpoint;
using ovx_fernix_types::endpoint::EndpointAuthScheme;
using ovx_fernix_types::endpoint::ResolveEndpointError;
using ovx_sdk_core::endpoint_lib::DiagramNode;
using ovx_sdk_core::endpoint_lib::ResolvedPartition;
using ovx_sdk_core::endpoint_lib::RuleDiagnostics;
using ovx_sdk_core::endpoint_lib::Target;

struct Context {
  const Params& params;
  const PartitionResolver& partitions;
  std::optional<ResolvedPartition> partition;
  RuleDiagnostics diagnostics;
};

// The regions whose legacy global-endpoint switch sends them to the global endpoint.
constexpr std::array<std::string_view, 15> legacy_global_regions = {
    "ap-northeast-1", "ap-south-1", "ap-southeast-1", "ap-southeast-2", "ca-central-1",
    "eu-central-1",   "eu-north-1", "eu-west-1",      "eu-west-2",      "eu-west-3",
    "sa-east-1",      "us-east-1",  "us-east-2",      "us-west-1",      "us-west-2"};

template <size_t I>
bool region_is_legacy(Context& c) {
  return c.params.region == legacy_global_regions[I];
}

enum Cond : uint8_t {
  endpoint_set,
  use_fips,
  use_dual_stack,
  region_set,
  partition_found,
  partition_fips,
  partition_dual_stack,
  partition_us_gov,
  region_global,
  use_global_endpoint,
  legacy_first,  // 15 conditions, one per legacy region
};

using Condition = bool (*)(Context&);
constexpr std::array<Condition, 25> conditions = [] {
  std::array<Condition, 25> c{};
  c[endpoint_set] = [](Context& x) { return x.params.endpoint.has_value(); };
  c[use_fips] = [](Context& x) { return x.params.use_fips; };
  c[use_dual_stack] = [](Context& x) { return x.params.use_dual_stack; };
  c[region_set] = [](Context& x) { return x.params.region.has_value(); };
  c[partition_found] = [](Context& x) {
    x.partition = x.partitions.lookup(*x.params.region, x.diagnostics);
    return x.partition.has_value();
  };
  c[partition_fips] = [](Context& x) { return x.partition->supports_fips; };
  c[partition_dual_stack] = [](Context& x) { return x.partition->supports_dual_stack; };
  c[partition_us_gov] = [](Context& x) { return x.partition->name == "ovx-us-gov"; };
  c[region_global] = [](Context& x) { return x.params.region == "ovx-global"; };
  c[use_global_endpoint] = [](Context& x) { return x.params.use_global_endpoint; };
  [&]<size_t... I>(std::index_sequence<I...>) { ((c[legacy_first + I] = &region_is_legacy<I>), ...); }(std::make_index_sequence<15>());
  return c;
}();

EndpointResult fail(std::string_view message) { return std::unexpected(ResolveEndpointError::message(std::string(message))); }

EndpointResult url(std::string text) { return Endpoint::builder().url(std::move(text)).build(); }

EndpointResult signed_url(std::string text, std::string region) {
  return Endpoint::builder()
      .url(std::move(text))
      .auth_scheme(EndpointAuthScheme("sigv4", {{"signingName", Document::from_text("quarn")},
                                                {"signingRegion", Document(std::move(region))}}))
      .build();
}

std::string host(std::string_view label, const Context& c, std::string_view suffix) {
  return std::string("https://").append(label).append(".").append(*c.params.region).append(".").append(suffix);
}

enum Res : uint8_t {
  custom_endpoint,
  fips_with_custom,
  dual_stack_with_custom,
  no_region,
  no_partition,
  fips_dual_stack,
  fips_dual_stack_unsupported,
  fips_us_gov,
  fips,
  fips_unsupported,
  dual_stack,
  dual_stack_unsupported,
  global,
  regional_signed,
  regional,
};

using Result = EndpointResult (*)(const Context&);
constexpr std::array<Result, 15> results = [] {
  std::array<Result, 15> r{};
  r[custom_endpoint] = [](const Context& c) { return url(*c.params.endpoint); };
  r[fips_with_custom] = [](const Context&) { return fail("Invalid Configuration: FIPS and custom endpoint are not supported"); };
  r[dual_stack_with_custom] = [](const Context&) {
    return fail("Invalid Configuration: Dualstack and custom endpoint are not supported");
  };
  r[no_region] = [](const Context&) { return fail("Invalid Configuration: Missing Region"); };
  r[no_partition] = [](const Context&) { return fail("Invalid Configuration: Missing Region"); };
  r[fips_dual_stack] = [](const Context& c) { return url(host("quarn-fips", c, c.partition->dual_stack_dns_suffix)); };
  r[fips_dual_stack_unsupported] = [](const Context&) {
    return fail("FIPS and DualStack are enabled, but this partition does not support one or both");
  };
  // The us-gov FIPS hosts live under the fixed domain of the rule set, not the partition's.
  r[fips_us_gov] = [](const Context& c) { return url(host("quarn", c, ovx_sdk_constants::partition_ovx.dns_suffix)); };
  r[fips] = [](const Context& c) { return url(host("quarn-fips", c, c.partition->dns_suffix)); };
  r[fips_unsupported] = [](const Context&) { return fail("FIPS is enabled but this partition does not support FIPS"); };
  r[dual_stack] = [](const Context& c) { return url(host("quarn", c, c.partition->dual_stack_dns_suffix)); };
  r[dual_stack_unsupported] = [](const Context&) { return fail("DualStack is enabled but this partition does not support DualStack"); };
  r[global] = [](const Context&) {
    return signed_url(std::string("https://quarn.").append(ovx_sdk_constants::partition_ovx.dns_suffix), "us-east-1");
  };
  r[regional_signed] = [](const Context& c) { return signed_url(host("quarn", c, c.partition->dns_suffix), *c.params.region); };
  r[regional] = [](const Context& c) { return url(host("quarn", c, c.partition->dns_suffix)); };
  return r;
}();

constexpr Target node(uint8_t i) { return Target::node(i); }
constexpr Target result(uint8_t i) { return Target::result(i); }

// Node 15 onwards test the legacy regions one after the other (use_global_endpoint is set there).
constexpr uint8_t legacy_node = 15;
constexpr std::array<DiagramNode, 30> nodes = [] {
  std::array<DiagramNode, 30> n{};
  n[0] = {endpoint_set, node(1), node(3)};
  n[1] = {use_fips, result(fips_with_custom), node(2)};
  n[2] = {use_dual_stack, result(dual_stack_with_custom), result(custom_endpoint)};
  n[3] = {region_set, node(4), result(no_region)};
  n[4] = {partition_found, node(5), result(no_partition)};
  n[5] = {use_fips, node(6), node(11)};
  n[6] = {use_dual_stack, node(7), node(9)};
  n[7] = {partition_dual_stack, node(8), result(fips_dual_stack_unsupported)};
  n[8] = {partition_fips, result(fips_dual_stack), result(fips_dual_stack_unsupported)};
  n[9] = {partition_fips, node(10), result(fips_unsupported)};
  n[10] = {partition_us_gov, result(fips_us_gov), result(fips)};
  n[11] = {use_dual_stack, node(12), node(13)};
  n[12] = {partition_dual_stack, result(dual_stack), result(dual_stack_unsupported)};
  n[13] = {region_global, result(global), node(14)};
  n[14] = {use_global_endpoint, node(legacy_node), result(regional)};
  for (uint8_t i = 0; i < 15; ++i)
    n[legacy_node + i] = {static_cast<uint8_t>(legacy_first + i), result(global),
                          i + 1 < 15 ? node(static_cast<uint8_t>(legacy_node + i + 1)) : result(regional_signed)};
  return n;
}();

constexpr ovx_sdk_core::endpoint_lib::RuleSet<Context> rule_set{conditions, nodes, results};

}  // namespace

EndpointResult evaluate_rules(const Params& params, const PartitionResolver& partitions) {
  Context context{params, partitions, std::nullopt, {}};
  return rule_set.evaluate(context);
}

}  // namespace ovx_sdk_quarn::config::endpoint
