/*
 * Chooses the URL of a request, or an error text, by walking a binary decision diagram over the
 * endpoint parameters. Three tables work together: `conditions` holds the tests, `nodes` says
 * which test comes next for each answer, and `results` builds the outcome at the end of a path.
 * The tables refer to one another by position, so an entry cannot be moved or inserted in one
 * without renumbering the others. A walk shares one `Context`, where the partition lookup leaves
 * what later tests and results read.
 */
#include "sdk/ovx_sdk_lodare/config/endpoint.hpp"

#include <array>

#include "sdk/constants/constants.hpp"

namespace ovx_sdk_lodare::config::endpoint {

namespace {

using ovx_fernix_types::Document;
using ovx_fernix_types::endpoint::Endpoint;
using ovx_fernix_types::endpoint::EndpointAuthScheme;
using ovx_fernix_types::endpoint::ResolveEndpointError;
using ovx_sdk_core::endpoint_lib::DiagramNode;
using ovx_sdk_core::endpoint_lib::ResolvedPartition;
using ovx_sdk_core::endpoint_lib::RuleDiagnostics;
using ovx_sdk_core::endpoint_lib::Target;
namespace k = ovx_sdk_constants;

// State of a single evaluation. `params` and `partitions` are borrowed and must outlive the walk;
// `partition` starts empty and is filled by condition 3, so a path has to pass that condition with
// a true answer before a result may dereference it.
struct Context {
  const Params& params;
  const PartitionResolver& partitions;
  std::optional<ResolvedPartition> partition;
  RuleDiagnostics diagnostics;
};

// Takes the name as a template argument, so that each instance is a plain function that fits the
// `Condition` pointer. Without a looked-up partition the answer is false.
template <const std::string_view& Name>
bool partition_named(Context& x) {
  return x.partition && x.partition->name == Name;
}
// Named constants because a reference template argument needs an object with static storage, which
// a string literal cannot provide.
constexpr std::string_view ovx = "ovx", ovx_cn = "ovx-cn", ovx_us_gov = "ovx-us-gov", ovx_iso = "ovx-iso", ovx_iso_b = "ovx-iso-b",
                           ovx_iso_f = "ovx-iso-f", ovx_iso_e = "ovx-iso-e", ovx_vorn = "ovx-vorn";

using Condition = bool (*)(Context&);
// Numbered from 0 in the order written; the first number of a row in `nodes` is an index into this
// array. An unset optional switch counts as false.
constexpr std::array<Condition, 18> conditions = {
    [](Context& x) { return x.params.region.has_value(); },
    [](Context& x) { return x.params.is_control_plane.value_or(false); },
    [](Context& x) { return x.params.endpoint.has_value(); },
    [](Context& x) {
      // Protects the dereference on the next line when no region was given.
      if (!x.params.region) return false;
      // The one condition with a side effect: it stores the partition for the name tests, the
      // support tests and the results, so it has to run before them.
      x.partition = x.partitions.lookup(*x.params.region, x.diagnostics);
      return x.partition.has_value();
    },
    [](Context& x) { return x.params.use_fips; },
    &partition_named<ovx>,
    [](Context& x) { return x.params.is_o_auth_endpoint.value_or(false); },
    [](Context& x) { return x.params.use_dual_stack; },
    &partition_named<ovx_cn>,
    [](Context& x) { return x.params.region == "us-gov-west-1"; },
    &partition_named<ovx_us_gov>,
    [](Context& x) { return x.partition && x.partition->supports_fips; },
    &partition_named<ovx_iso>,
    &partition_named<ovx_iso_b>,
    &partition_named<ovx_iso_f>,
    &partition_named<ovx_iso_e>,
    &partition_named<ovx_vorn>,
    [](Context& x) { return x.partition && x.partition->supports_dual_stack; },
};

// Errors travel as ordinary results, so a path of the diagram can end in a text as well as in a
// URL.
EndpointResult fail(std::string_view message) { return std::unexpected(ResolveEndpointError::message(std::string(message))); }
// Attaches no auth scheme, unlike `signed_url`.
EndpointResult url(std::string text) { return Endpoint::builder().url(std::move(text)).build(); }
// Adds a sigv4 scheme whose signing region is the requested region. It dereferences `region`
// unchecked, which holds because results 1, 2, 3 and 5 lie behind the true branch of node 0.
EndpointResult signed_url(std::string text, const Context& c) {
  return Endpoint::builder()
      .url(std::move(text))
      .auth_scheme(EndpointAuthScheme("sigv4", {{"signingName", Document::from_text("lodare")}, {"signingRegion", Document(*c.params.region)}}))
      .build();
}
std::string join(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}
// "https://<region>.lodare.<console domain>"
template <const std::string_view k::ConsoleDomains::*Domain>
EndpointResult console(const Context& c) {
  // The member pointer is fixed at compile time, so one template serves the eight partitions that
  // have their own console domain. The region is dereferenced unchecked, as these results are
  // reached after a successful partition lookup.
  return url(join({"https://", *c.params.region, ".lodare.", k::lodare_console.*Domain}));
}

using Result = EndpointResult (*)(const Context&);
// Numbered from 0 in the order written; `r(i)` in `nodes` selects entry i. Entries that read
// `c.partition` (3, 16, 20, 22 and 24) are reached through a true condition 3, while 14 needs
// neither partition nor region for its text.
constexpr std::array<Result, 27> results = {
    [](const Context&) { return fail("No endpoint rule matched"); },
    [](const Context& c) { return signed_url(join({"https://lodare.", *c.params.region, ".", k::partition_ovx.dual_stack_dns_suffix}), c); },
    [](const Context& c) { return signed_url(join({"https://lodare.", *c.params.region, ".", k::partition_ovx_cn.dual_stack_dns_suffix}), c); },
    [](const Context& c) { return signed_url(join({"https://lodare.", *c.params.region, ".", c.partition->dual_stack_dns_suffix}), c); },
    [](const Context&) { return fail("FIPS endpoints are not supported for OAuth operations. Disable FIPS or use a non-OAuth operation."); },
    [](const Context& c) { return signed_url(join({"https://", *c.params.region, ".", k::lodare_oauth_domain}), c); },
    &console<&k::ConsoleDomains::ovx>,
    &console<&k::ConsoleDomains::ovx_cn>,
    &console<&k::ConsoleDomains::ovx_us_gov>,
    &console<&k::ConsoleDomains::ovx_iso>,
    &console<&k::ConsoleDomains::ovx_iso_b>,
    &console<&k::ConsoleDomains::ovx_iso_f>,
    &console<&k::ConsoleDomains::ovx_iso_e>,
    &console<&k::ConsoleDomains::ovx_vorn>,
    [](const Context&) { return url(join({"https://lodare-fips.", k::lodare_console.ovx_us_gov})); },
    [](const Context& c) { return url(join({"https://", *c.params.region, ".lodare-fips.", k::lodare_console.ovx_us_gov})); },
    [](const Context& c) { return url(join({"https://", *c.params.region, ".lodare.", c.partition->dns_suffix})); },
    [](const Context&) { return fail("Invalid Configuration: FIPS and custom endpoint are not supported"); },
    [](const Context&) { return fail("Invalid Configuration: Dualstack and custom endpoint are not supported"); },
    [](const Context& c) { return url(*c.params.endpoint); },
    [](const Context& c) { return url(join({"https://lodare-fips.", *c.params.region, ".", c.partition->dual_stack_dns_suffix})); },
    [](const Context&) { return fail("FIPS and DualStack are enabled, but this partition does not support one or both"); },
    [](const Context& c) { return url(join({"https://lodare-fips.", *c.params.region, ".", c.partition->dns_suffix})); },
    [](const Context&) { return fail("FIPS is enabled but this partition does not support FIPS"); },
    [](const Context& c) { return url(join({"https://lodare.", *c.params.region, ".", c.partition->dual_stack_dns_suffix})); },
    [](const Context&) { return fail("DualStack is enabled but this partition does not support DualStack"); },
    [](const Context&) { return fail("Invalid Configuration: Missing Region"); },
};

constexpr Target n(uint8_t i) { return Target::node(i); }
constexpr Target r(uint8_t i) { return Target::result(i); }
// A row is the condition to test, the target when it is true, then the target when it is false.
// For "us-east-1" with no switch set the walk is 0, 4, 5, 6, 7, 8, 17, 18 and ends at result 6,
// the console URL of "ovx". A control-plane call goes from node 4 to 27, and with a known
// partition reaches 37 whether or not a custom endpoint is set. A region that no partition holds
// goes on to node 29 when there is no custom endpoint, and mostly ends at result 26, like a
// missing region.
constexpr std::array<DiagramNode, 39> nodes = {{
    {0, n(4), n(1)},  // node 0
    {2, n(34), n(2)},  // node 1
    {4, n(3), r(26)},  // node 2
    {6, r(4), r(26)},  // node 3
    {1, n(27), n(5)},  // node 4
    {2, n(34), n(6)},  // node 5
    {3, n(7), n(29)},  // node 6
    {4, n(20), n(8)},  // node 7
    {5, n(17), n(9)},  // node 8
    {7, n(19), n(10)},  // node 9
    {8, r(7), n(11)},  // node 10
    {10, r(8), n(12)},  // node 11
    {12, r(9), n(13)},  // node 12
    {13, r(10), n(14)},  // node 13
    {14, r(11), n(15)},  // node 14
    {15, r(12), n(16)},  // node 15
    {16, r(13), r(16)},  // node 16
    {6, r(5), n(18)},  // node 17
    {7, n(19), r(6)},  // node 18
    {17, r(24), r(25)},  // node 19
    {6, r(4), n(21)},  // node 20
    {7, n(25), n(22)},  // node 21
    {9, r(14), n(23)},  // node 22
    {10, r(15), n(24)},  // node 23
    {11, r(22), r(23)},  // node 24
    {11, n(26), r(21)},  // node 25
    {17, r(20), r(21)},  // node 26
    {2, n(33), n(28)},  // node 27
    {3, n(37), n(29)},  // node 28
    {4, n(30), r(26)},  // node 29
    {6, r(4), n(31)},  // node 30
    {7, r(26), n(32)},  // node 31
    {9, r(14), r(26)},  // node 32
    {3, n(37), n(34)},  // node 33
    {4, n(36), n(35)},  // node 34
    {7, r(18), r(19)},  // node 35
    {6, r(4), r(17)},  // node 36
    {5, r(1), n(38)},  // node 37
    {8, r(2), r(3)},  // node 38
}};

constexpr ovx_sdk_core::endpoint_lib::RuleSet<Context> rule_set{conditions, nodes, results};

}  // namespace

EndpointResult evaluate_rules(const Params& params, const PartitionResolver& partitions) {
  // A fresh context for each call keeps the partition of one evaluation out of the next; nothing
  // is shared between calls.
  Context context{params, partitions, std::nullopt, {}};
  return rule_set.evaluate(context);
}

}  // namespace ovx_sdk_lodare::config::endpoint
