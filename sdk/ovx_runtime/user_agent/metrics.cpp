/*
 * Turns a feature mark into its business metric or its diagnostic name by using the mark's enum
 * value as an index into a constant table. The metric tables share one number range: 0 to 15 for
 * runtime marks, 16 to 29 for SDK marks and 30 to 52 for credential marks. The lookups rely on
 * each enum and its tables keeping the same order.
 */
#include "sdk/ovx_runtime/user_agent/metrics.hpp"

#include <array>

namespace ovx_runtime::user_agent::metrics {
namespace {

using ovx_credential_types::CredentialFeature;

// Indexed by the mark's number.
constexpr std::array<uint16_t, runtime_feature_count> runtime_metrics = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// `SdkFeature::use_fips` is enumerator 12, so `metric_of` gives it entry 12, which is 28. A new
// mark needs the same position in the enum, here and in `sdk_names`, and a higher count; a table
// left short still compiles, its tail filled with zeros.
constexpr std::array<uint16_t, sdk_feature_count> sdk_metrics = {
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
constexpr std::array<uint16_t, 23> credential_metrics = {
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52};
// Ties the table to the last enumerator: 23 entries require `credentials_login` to be number 22.
static_assert(static_cast<size_t>(CredentialFeature::credentials_login) + 1 == credential_metrics.size());

constexpr std::array<std::string_view, runtime_feature_count> runtime_names = {
    "Waiter", "Paginator", "RetryModeLegacy", "RetryModeStandard", "RetryModeAdaptive", "GzipRequestCompression",
    "ProtocolRpcV2Cbor", "FlexibleChecksumsReqWhenSupported", "FlexibleChecksumsReqWhenRequired",
    "FlexibleChecksumsResWhenSupported", "FlexibleChecksumsResWhenRequired", "ObservabilityTracing",
    "ObservabilityMetrics", "ObservabilityOtelTracing", "ObservabilityOtelMetrics", "SigV4aSigning"};
constexpr std::array<std::string_view, sdk_feature_count> sdk_names = {
    "EndpointOverride", "AccountIdEndpoint", "AccountIdModePreferred", "AccountIdModeDisabled", "AccountIdModeRequired",
    "ChecksumCrc32", "ChecksumCrc32c", "ChecksumCrc64", "ChecksumSha1", "ChecksumSha256", "SsoLoginDevice",
    "SsoLoginAuth", "UseFips", "UseDualStack"};

}  // namespace

ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w, RuntimeFeature f) {
  return w.write(runtime_names[static_cast<size_t>(f)]);
}
ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w, SdkFeature f) {
  return w.write(sdk_names[static_cast<size_t>(f)]);
}

BusinessMetric metric_of(RuntimeFeature f) { return {runtime_metrics[static_cast<size_t>(f)]}; }
BusinessMetric metric_of(SdkFeature f) { return {sdk_metrics[static_cast<size_t>(f)]}; }
BusinessMetric metric_of(CredentialFeature f) { return {credential_metrics[static_cast<size_t>(f)]}; }

}  // namespace ovx_runtime::user_agent::metrics
