// The feature marks that components record in a request's configuration, and the business metric
// each one travels as. Every mark maps to its own metric; no metric is reached from two marks.
#pragma once

#include <cstdint>

#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_runtime/user_agent.hpp"

namespace ovx_runtime::user_agent::metrics {

// Recorded by the orchestrator's components and the clients' feature trackers.
enum class RuntimeFeature : uint8_t {
  waiter,
  paginator,
  retry_mode_legacy,
  retry_mode_standard,
  retry_mode_adaptive,
  gzip_request_compression,
  protocol_rpc_v2_cbor,
  flexible_checksums_req_when_supported,
  flexible_checksums_req_when_required,
  flexible_checksums_res_when_supported,
  flexible_checksums_res_when_required,
  observability_tracing,
  observability_metrics,
  observability_otel_tracing,
  observability_otel_metrics,
  sigv4a_signing,
};
inline constexpr uint8_t runtime_feature_count = 16;

// Recorded by the clients' configuration and interceptors.
enum class SdkFeature : uint8_t {
  endpoint_override,
  account_id_endpoint,
  account_id_mode_preferred,
  account_id_mode_disabled,
  account_id_mode_required,
  checksum_crc32,
  checksum_crc32c,
  checksum_crc64,
  checksum_sha1,
  checksum_sha256,
  sso_login_device,
  sso_login_auth,
  use_fips,
  use_dual_stack,
};
inline constexpr uint8_t sdk_feature_count = 14;

ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w, RuntimeFeature f);
ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w, SdkFeature f);

[[nodiscard]] BusinessMetric metric_of(RuntimeFeature f);
[[nodiscard]] BusinessMetric metric_of(SdkFeature f);
[[nodiscard]] BusinessMetric metric_of(ovx_credential_types::CredentialFeature f);

}  // namespace ovx_runtime::user_agent::metrics

// Each layer keeps a list of marks; a later mark never replaces an earlier one.
template <>
inline constexpr bool ovx_fernix_types::store_append_v<ovx_runtime::user_agent::metrics::RuntimeFeature> = true;
template <>
inline constexpr bool ovx_fernix_types::store_append_v<ovx_runtime::user_agent::metrics::SdkFeature> = true;
