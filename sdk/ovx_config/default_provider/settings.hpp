// The settings the shared configuration loader resolves from the environment and the selected
// profile, each through the one setting lookup of the profile-file layer: the environment
// variable first, then the profile key; no value gives none.
//
// A value that fails validation is logged at warning level under
// "ovx_config::default_provider::<setting>" with the setting's message and the error (field
// `err`), and the setting is none. Only the retry settings are not forgiven: their error is
// returned. `sections` is null when the profile files could not be loaded (only the environment
// counts then). Pure reads; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/environment.hpp"
#include "sdk/ovx_fernix_types/checksum_config.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"
#include "sdk/ovx_runtime/env_config.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_config::default_provider {

using ovx::base::Environment;
using ovx_runtime::env_config::EnvConfigError;
using ovx_runtime::env_config::EnvConfigSections;
using ovx_runtime::env_config::SettingLookup;

// Value parsers and their errors.

// "<value> is not a valid boolean".
class InvalidBooleanValue final : public ovx_fernix_types::StdError {
 public:
  explicit InvalidBooleanValue(std::string value) : value(std::move(value)) {}
  std::string value;
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
};
// "true" or "false" in any ASCII case, nothing around them.
[[nodiscard]] std::expected<bool, InvalidBooleanValue> parse_bool(std::string_view text);

// "<value> is not a valid u32" / "<value> is not a valid URL".
// "<value> is not a valid u32".
class InvalidUintValue final : public ovx_fernix_types::StdError {
 public:
  explicit InvalidUintValue(std::string value) : value(std::move(value)) {}
  std::string value;
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
};
// "<value> is not a valid URL".
class InvalidUrlValue final : public ovx_fernix_types::StdError {
 public:
  explicit InvalidUrlValue(std::string value) : value(std::move(value)) {}
  std::string value;
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
};
// Decimal digits with an optional leading "+", at most 4294967295.
[[nodiscard]] std::expected<uint32_t, InvalidUintValue> parse_u32(std::string_view text);

// "Empty value in `<value>`.": a signing region set that names no region.
class InvalidSigningRegionSet final : public ovx_fernix_types::StdError {
 public:
  explicit InvalidSigningRegionSet(std::string value) : value(std::move(value)) {}
  std::string value;
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
};
// Split at commas, each name trimmed, empty ones dropped, joined with single commas.
[[nodiscard]] std::expected<std::string, InvalidSigningRegionSet> parse_signing_region_set(std::string_view text);

// Split at commas; each piece trimmed, stripped of blanks and tabs and of everything from its
// first "#"; empty pieces skipped. Never fails.
[[nodiscard]] std::vector<std::string> parse_auth_scheme_preference(std::string_view text);

// The one boolean setting with validation: nothing set gives none, a value that is no boolean an
// `EnvConfigError` naming where it came from.
[[nodiscard]] std::expected<std::optional<bool>, EnvConfigError> resolve_profile_setting(
    const SettingLookup& lookup, const Environment& env, const EnvConfigSections* sections);

// The settings, in the order the loader resolves them.

[[nodiscard]] std::optional<bool> use_fips(const Environment& env, const EnvConfigSections* sections);
[[nodiscard]] std::optional<bool> use_dual_stack(const Environment& env, const EnvConfigSections* sections);
// `OVX_SDK_UA_APP_ID` / `sdk_ua_app_id`; only when neither is set, the profile key `sdk-ua-app-id`.
[[nodiscard]] std::optional<ovx_types::AppName> app_name(const Environment& env, const EnvConfigSections* sections);
[[nodiscard]] std::optional<bool> disable_request_compression(const Environment& env, const EnvConfigSections* sections);
[[nodiscard]] std::optional<bool> disable_clock_skew_correction(const Environment& env, const EnvConfigSections* sections);
[[nodiscard]] std::optional<uint32_t> request_min_compression_size_bytes(const Environment& env,
                                                                         const EnvConfigSections* sections);

namespace retry_config {

// Why retry settings from the environment or a profile cannot be used.
class RetryConfigError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    invalid_retry_mode,            // "invalid retry configuration"; source: the mode's parse error
    max_attempts_must_not_be_zero, // "invalid configuration: It is invalid to set max attempts to 0. ..."
    failed_to_parse_max_attempts,  // "failed to parse max attempts"; source: the number's parse error
  };
  RetryConfigError(Kind kind, ovx_fernix_types::BoxError source) : m_kind(kind), m_source(std::move(source)) {}
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  Kind m_kind;
  ovx_fernix_types::BoxError m_source;
};

// Maximum attempts (`OVX_MAX_ATTEMPTS` / `max_attempts`, default 3), mode (`OVX_RETRY_MODE` /
// `retry_mode`, default standard), the 2026 switch (`OVX_NEW_RETRIES_2026`, environment only);
// backoff 1 s to 20 s, retry behaviour version 2.1. A rejected attempt count or mode is the error.
[[nodiscard]] std::expected<ovx_fernix_types::retry::RetryConfig, EnvConfigError> retry_config(
    const Environment& env, const EnvConfigSections* sections);

}  // namespace retry_config

// An invalid value counts as false.
[[nodiscard]] bool ignore_configured_endpoint_urls(const Environment& env, const EnvConfigSections* sections);

struct FoundEndpointUrl {
  std::optional<std::string> url;  // the text as written
  ovx_types::Origin origin;        // `Unknown` when none was found (or it was rejected)
};
[[nodiscard]] FoundEndpointUrl endpoint_url(const Environment& env, const EnvConfigSections* sections);

[[nodiscard]] std::optional<ovx_fernix_types::RequestChecksumCalculation> request_checksum_calculation(
    const Environment& env, const EnvConfigSections* sections);
[[nodiscard]] std::optional<ovx_fernix_types::ResponseChecksumValidation> response_checksum_validation(
    const Environment& env, const EnvConfigSections* sections);
[[nodiscard]] std::optional<ovx_types::AccountIdEndpointMode> account_id_endpoint_mode(const Environment& env,
                                                                                      const EnvConfigSections* sections);
[[nodiscard]] std::optional<std::vector<std::string>> auth_scheme_preference(const Environment& env,
                                                                             const EnvConfigSections* sections);
[[nodiscard]] std::optional<std::string> sigv4a_signing_region_set(const Environment& env,
                                                                   const EnvConfigSections* sections);

}  // namespace ovx_config::default_provider
