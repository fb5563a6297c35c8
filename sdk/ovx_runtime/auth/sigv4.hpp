// The signing configuration of the SigV4 and SigV4a request signers: the per-operation options,
// the endpoint's auth-scheme properties that override them, the settings handed to the request
// signer, and the skew-corrected signing time. Pure functions; the signers that run them in the
// orchestrator's auth step come with the interceptor hooks.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/ovx_runtime/request_metadata.hpp"
#include "sdk/ovx_sigv4/http_request.hpp"

namespace ovx_runtime::auth::sigv4 {

enum class SignaturePlacement { HttpRequestHeaders, HttpRequestQueryParams };

struct SigningOptions {
  bool double_uri_encode = true;
  bool content_sha256_header = false;
  bool normalize_uri_path = true;
  bool omit_session_token = false;
  std::optional<ovx_sigv4::http_request::SignableBody> payload_override;
  SignaturePlacement signature_type = SignaturePlacement::HttpRequestHeaders;
  std::optional<ovx::base::Duration> expires_in;
};

struct SigV4OperationSigningConfig {
  std::optional<std::string> region;
  std::optional<std::string> region_set;
  std::optional<std::string> name;
  SigningOptions signing_options;
};

class SigV4SignerError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    MissingOperationSigningConfig,
    MissingSigningRegion,
    MissingSigningRegionSet,
    MissingSigningName,
    WrongIdentityType,
    BadTypeInEndpointAuthSchemeConfig,
  };
  explicit SigV4SignerError(Kind kind, std::string detail = {}) : kind(kind), m_detail(std::move(detail)) {}
  Kind kind;
  // WrongIdentityType: the identity's debug text; BadType...: the property name.
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  std::string m_detail;
};

// A value of the endpoint's auth-scheme properties: text, boolean, a list (elements that are not
// text are none), or any other kind.
struct OtherValue {};
using PropertyValue = std::variant<OtherValue, std::string, bool, std::vector<std::optional<std::string>>>;
struct AuthSchemeProperty {
  std::string name;
  PropertyValue value;
};
using AuthSchemeProperties = std::vector<AuthSchemeProperty>;

// The first property of exactly that name.
[[nodiscard]] const PropertyValue* property(const AuthSchemeProperties& props, std::string_view name);

// "disableDoubleEncoding" and "disableNormalizePath" negated into the options; each must be boolean.
[[nodiscard]] std::expected<SigningOptions, SigV4SignerError> endpoint_signing_options(const AuthSchemeProperties& props,
                                                                                     const SigningOptions& options);

// The text elements joined by "," (others skipped).
[[nodiscard]] std::string join_region_set(const std::vector<std::optional<std::string>>& list);

// SigV4: endpoint "signingName"/"signingRegion" > bag values > the operation's.
[[nodiscard]] std::expected<SigV4OperationSigningConfig, SigV4SignerError> effective_signing_config(
    const AuthSchemeProperties& props, const SigV4OperationSigningConfig& operation,
    const std::optional<std::string>& bag_signing_name, const std::optional<std::string>& bag_signing_region);

// SigV4a: bag region set > endpoint "signingRegionSet" (must be a list) > bag region > the operation's.
[[nodiscard]] std::expected<SigV4OperationSigningConfig, SigV4SignerError> effective_signing_config_v4a(
    const AuthSchemeProperties& props, const SigV4OperationSigningConfig& operation,
    const std::optional<std::string>& bag_signing_name, const std::optional<std::string>& bag_region_set,
    const std::optional<std::string>& bag_region);

// The request signer's settings from the default ones and the options.
[[nodiscard]] ovx_sigv4::http_request::SigningSettings signing_settings(const SigningOptions& options);

// `now` corrected by the attempt's skew for header signatures; a presigned query uses `now`.
[[nodiscard]] ovx::base::SystemTime signing_time(ovx::base::SystemTime now,
                                                 std::optional<service_clock_skew::ClockSkew> attempt_skew,
                                                 SignaturePlacement placement);

// True (after logging the expiration warning under `target`) when a query signature would outlive
// the credentials.
bool warn_if_expires_after_credentials(ovx::base::SystemTime time, std::optional<ovx::base::Duration> expires_in,
                                       std::optional<ovx::base::SystemTime> credentials_expiry, std::string_view target);

}  // namespace ovx_runtime::auth::sigv4
