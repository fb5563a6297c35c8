// The "sigv4" auth scheme and its signer, plus the signing configuration both request signers
// share: the per-operation options, the endpoint's auth-scheme properties that override them, the
// settings handed to the request signer, the skew-corrected signing time and the placement of the
// signature in the request. Schemes and signers hold no state: any number of attempts may sign at
// once, each on its own request.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sdk/ovx_fernix_runtime_api/client/auth.hpp"
#include "sdk/ovx_runtime/interceptors.hpp"
#include "sdk/ovx_sigv4/http_request.hpp"

namespace ovx_runtime::auth::sigv4 {

namespace api = ovx_fernix_runtime_api::client::auth;
using api::SchemeEndpointConfig;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

enum class SignaturePlacement { HttpRequestHeaders, HttpRequestQueryParams };

struct SigningOptions {
  bool double_uri_encode = true;
  bool content_sha256_header = false;
  bool normalize_uri_path = true;
  bool omit_session_token = false;
  // A `Bytes` override borrows its bytes: they must outlive every signing call.
  std::optional<ovx_sigv4::http_request::SignableBody> payload_override;
  SignaturePlacement signature_type = SignaturePlacement::HttpRequestHeaders;
  std::optional<ovx::base::Duration> expires_in;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// Stored by an operation's runtime plugin; both signers require it.
struct SigV4OperationSigningConfig {
  static constexpr std::string_view type_name = "ovx_runtime::auth::sigv4::SigV4OperationSigningConfig";
  std::optional<std::string> region;
  std::optional<std::string> region_set;
  std::optional<std::string> name;
  SigningOptions signing_options;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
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
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string m_detail;
};

// Optional hooks of the SigV4 signer, consulted only when the bag holds them.
// Names the session-token header or parameter; an error ends the signing call as it is.
struct SessionTokenNameOverride {
  using Fn = std::function<std::expected<std::optional<std::string_view>, ovx_fernix_types::BoxError>(
      const ovx_sigv4::http_request::SigningSettings&, const ConfigBag&)>;
  std::shared_ptr<const Fn> fn;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("SessionTokenNameOverride"); }
};
// Replaces the body the signer would sign.
struct SignedBodyOverride {
  std::variant<ovx_sigv4::http_request::UnsignedPayload, ovx_sigv4::http_request::Precomputed,
               ovx_sigv4::http_request::StreamingUnsignedPayloadTrailer, ovx_sigv4::http_request::StreamingSignedPayloadTrailer>
      body;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// The operation's value, or a copy with the fields another source replaced.
class EffectiveConfig {
 public:
  [[nodiscard]] static EffectiveConfig borrowed(const SigV4OperationSigningConfig& c) { return EffectiveConfig(&c, std::nullopt); }
  [[nodiscard]] static EffectiveConfig owned(SigV4OperationSigningConfig c) { return EffectiveConfig(nullptr, std::move(c)); }
  [[nodiscard]] const SigV4OperationSigningConfig& get() const { return m_owned ? *m_owned : *m_borrowed; }
  const SigV4OperationSigningConfig* operator->() const { return &get(); }
  [[nodiscard]] bool is_copy() const { return m_owned.has_value(); }

 private:
  EffectiveConfig(const SigV4OperationSigningConfig* b, std::optional<SigV4OperationSigningConfig> o)
      : m_borrowed(b), m_owned(std::move(o)) {}
  const SigV4OperationSigningConfig* m_borrowed;
  std::optional<SigV4OperationSigningConfig> m_owned;
};

// "disableDoubleEncoding" and "disableNormalizePath" negated into a copy of the options; each must
// be boolean. None when the endpoint names neither.
[[nodiscard]] std::expected<std::optional<SigningOptions>, SigV4SignerError> endpoint_signing_options(
    const SchemeEndpointConfig& endpoint, const SigningOptions& options);

// The text elements joined by "," (others skipped).
[[nodiscard]] std::string join_region_set(const ovx_fernix_types::Document::Array& list);

// The endpoint's "signingName" (which must be text), else the bag's `SigningName`, else none. The
// result points into the endpoint or the bag.
[[nodiscard]] std::expected<const std::string*, SigV4SignerError> signing_name(const SchemeEndpointConfig& endpoint,
                                                                             const ConfigBag& bag);

// SigV4: endpoint "signingName"/"signingRegion" > the bag's `SigningName`/`SigningRegion` > the
// operation's. The result borrows from the bag.
[[nodiscard]] std::expected<EffectiveConfig, SigV4SignerError> effective_signing_config(const SchemeEndpointConfig& endpoint,
                                                                                       const ConfigBag& bag);

// The request signer's settings from the default ones and the options.
[[nodiscard]] ovx_sigv4::http_request::SigningSettings signing_settings(const SigningOptions& options);

// `now` corrected by the attempt's skew for header signatures; a presigned query uses `now`.
[[nodiscard]] ovx::base::SystemTime signing_time(ovx::base::SystemTime now,
                                                 std::optional<service_clock_skew::ClockSkew> attempt_skew,
                                                 SignaturePlacement placement);

// The components' clock (the system clock without one), read once and corrected by the bag's
// `AttemptSkew` for header signatures.
[[nodiscard]] ovx::base::SystemTime signing_time(const api::RuntimeComponents& components, const ConfigBag& bag,
                                                 SignaturePlacement placement);

// True (after logging the expiration warning under `target`) when a query signature would outlive
// the credentials.
bool warn_if_expires_after_credentials(ovx::base::SystemTime time, std::optional<ovx::base::Duration> expires_in,
                                       std::optional<ovx::base::SystemTime> credentials_expiry, std::string_view target);

// The body to sign: the override, else the in-memory bytes (borrowed from the request), else an
// unsigned payload for a stream.
[[nodiscard]] ovx_sigv4::http_request::SignableBody signable_body(const ovx_fernix_runtime_api::http::HttpRequest& request,
                                                                  const SigningOptions& options);

// Builds the request view, signs it and writes the signature into the request. Every error is
// boxed as it is.
[[nodiscard]] std::expected<void, ovx_fernix_types::BoxError> sign_and_apply(
    ovx_fernix_runtime_api::http::HttpRequest& request, ovx_sigv4::http_request::SignableBody body,
    const ovx_sigv4::http_request::SigningParams& params);

// Sets each instruction header (sensitive ones flagged, earlier values of the name replaced), then
// appends the query parameters to the URI. A URI the query writer cannot parse is returned as the
// error; the headers stay set.
[[nodiscard]] std::expected<void, ovx_fernix_http::InvalidUri> apply_signature_to_request(
    const ovx_sigv4::http_request::SigningInstructions& instructions, ovx_fernix_runtime_api::http::HttpRequest& request);
// The same, moving the values into the request rather than copying them.
[[nodiscard]] std::expected<void, ovx_fernix_http::InvalidUri> apply_signature_to_request(
    ovx_sigv4::http_request::SigningInstructions&& instructions, ovx_fernix_runtime_api::http::HttpRequest& request);

class SigV4Signer final : public api::Signer {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("SigV4Signer"); }
  std::expected<void, ovx_fernix_types::BoxError> sign_request(ovx_fernix_runtime_api::http::HttpRequest& request,
                                                               const api::Identity& identity,
                                                               const SchemeEndpointConfig& endpoint_config,
                                                               const api::RuntimeComponents& components,
                                                               const ConfigBag& bag) const override;
};

inline const api::AuthSchemeId scheme_id{"sigv4"};

class SigV4AuthScheme final : public api::AuthScheme {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("SigV4AuthScheme").field("signer", m_signer).finish();
  }
  api::AuthSchemeId scheme_id() const override { return sigv4::scheme_id; }
  std::optional<api::SharedIdentityResolver> identity_resolver(const api::RuntimeComponents& components) const override;
  const api::Signer& signer() const override { return m_signer; }

 private:
  SigV4Signer m_signer;
};

}  // namespace ovx_runtime::auth::sigv4
