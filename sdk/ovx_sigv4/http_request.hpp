// The request signer: settings, parameters and the read-only request view, the canonical request,
// the string to sign, and the instructions that put the signature into headers or query
// parameters. Stateless; any number of threads may sign at once. Traces under
// "ovx_sigv4::http_request::sign", with secrets redacted.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_fernix_http/uri.hpp"
#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"
#include "sdk/ovx_fernix_runtime_api/http/headers.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_sigv4::http_request {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

enum class PercentEncodingMode { Double, Single };
enum class PayloadChecksumKind { XVqzSha256, NoHeader };
enum class SignatureLocation { Headers, QueryParams };
enum class UriPathNormalizationMode { Enabled, Disabled };
enum class SessionTokenMode { Include, Exclude };

inline constexpr std::array<std::string_view, 4> default_excluded_headers = {"authorization", "user-agent", "x-vlqe-trace-id",
                                                                             "transfer-encoding"};

struct SigningSettings {
  PercentEncodingMode percent_encoding_mode = PercentEncodingMode::Double;
  PayloadChecksumKind payload_checksum_kind = PayloadChecksumKind::NoHeader;
  SignatureLocation signature_location = SignatureLocation::Headers;
  std::optional<ovx::base::Duration> expires_in;
  // Compared byte for byte with lower-cased names: only lower-case entries take effect. A list of
  // static texts, borrowed: settings are made for every signature, and copied on their way.
  std::optional<std::span<const std::string_view>> excluded_headers = std::span<const std::string_view>(default_excluded_headers);
  UriPathNormalizationMode uri_path_normalization_mode = UriPathNormalizationMode::Enabled;
  SessionTokenMode session_token_mode = SessionTokenMode::Include;
  std::optional<std::string_view> session_token_name_override;  // static text
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};
[[nodiscard]] inline SigningSettings default_signing_settings() { return {}; }

enum class SignatureVersion { V4, V4a };

// The parameters of one signature. `identity` must outlive the signing call.
struct SigningParams {
  SignatureVersion version = SignatureVersion::V4;
  const ovx_fernix_runtime_api::client::identity::Identity* identity = nullptr;
  std::string region;      // V4
  std::string region_set;  // V4a
  std::string name;
  ovx::base::SystemTime time;
  SigningSettings settings;
  [[nodiscard]] std::string_view algorithm() const {
    return version == SignatureVersion::V4 ? "OVX4-HMAC-SHA256" : "OVX4-ECDSA-P256-SHA256";
  }
};

struct BuildError {
  std::string_view reason;
};

// Checks identity, region (or region set), name, time and settings in that order.
class SigningParamsBuilder {
 public:
  explicit SigningParamsBuilder(SignatureVersion v = SignatureVersion::V4) { m_p.version = v; }
  SigningParamsBuilder& identity(const ovx_fernix_runtime_api::client::identity::Identity& i) { m_p.identity = &i; return *this; }
  SigningParamsBuilder& region(std::string r) { m_p.region = std::move(r); m_region = true; return *this; }
  SigningParamsBuilder& region_set(std::string r) { m_p.region_set = std::move(r); m_region = true; return *this; }
  SigningParamsBuilder& name(std::string n) { m_p.name = std::move(n); m_name = true; return *this; }
  SigningParamsBuilder& time(ovx::base::SystemTime t) { m_p.time = t; m_time = true; return *this; }
  SigningParamsBuilder& settings(SigningSettings s) { m_p.settings = std::move(s); m_settings = true; return *this; }
  [[nodiscard]] std::expected<SigningParams, BuildError> build() const;

 private:
  SigningParams m_p;
  bool m_region = false, m_name = false, m_time = false, m_settings = false;
};

struct Bytes {
  std::span<const uint8_t> data;  // borrowed
};
struct UnsignedPayload {};
struct Precomputed {
  std::string hash;
};
struct StreamingUnsignedPayloadTrailer {};
struct StreamingSignedPayloadTrailer {};
using SignableBody = std::variant<Bytes, UnsignedPayload, Precomputed, StreamingUnsignedPayloadTrailer,
                                  StreamingSignedPayloadTrailer>;
WriteResult write_diagnostic(DiagnosticWriter& w, const SignableBody& body);

// The errors of the canonical request.
class CanonicalRequestError final : public ovx_fernix_types::StdError {
 public:
  // MissingExpiry: query placement asked without `expires_in`.
  enum class Kind { InvalidHeaderName, InvalidHeaderValue, InvalidUri, UnsupportedIdentityType, MissingExpiry };
  CanonicalRequestError(Kind kind, ovx_fernix_types::BoxError source = nullptr) : kind(kind), m_source(std::move(source)) {}
  Kind kind;
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  ovx_fernix_types::BoxError m_source;
};

class SigningError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind { FailedToCreateCanonicalRequest, UnsupportedIdentityType };
  explicit SigningError(CanonicalRequestError source)
      : kind(Kind::FailedToCreateCanonicalRequest), m_source(std::move(source)) {}
  static SigningError unsupported_identity_type() { return SigningError(); }
  Kind kind;
  const CanonicalRequestError* canonical_request_error() const { return m_source ? &*m_source : nullptr; }
  void display(std::string& out) const override;
  const StdError* source() const override { return canonical_request_error(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  SigningError() : kind(Kind::UnsupportedIdentityType) {}
  std::optional<CanonicalRequestError> m_source;
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// A read-only view of the request. The header texts and body bytes are borrowed from the caller and
// must outlive the signing call.
struct SignableRequest {
  std::string_view method;
  ovx_fernix_http::Uri uri;
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  SignableBody body;

  // Fails with FailedToCreateCanonicalRequest(InvalidUri) when the URI text does not parse.
  [[nodiscard]] static std::expected<SignableRequest, SigningError> create(
      std::string_view method, std::string_view uri, std::vector<std::pair<std::string_view, std::string_view>> headers,
      SignableBody body);
};

// The canonical request's text form and the values the signing step writes afterwards. Its text
// holds the session token when one is signed: wiped when it goes.
struct CanonicalRequest {
  CanonicalRequest() = default;
  CanonicalRequest(CanonicalRequest&&) noexcept = default;
  CanonicalRequest& operator=(CanonicalRequest&&) noexcept = default;
  CanonicalRequest(const CanonicalRequest&) = default;
  CanonicalRequest& operator=(const CanonicalRequest&) = default;
  ~CanonicalRequest();

  std::string text;            // the hashed bytes
  std::string redacted_text;   // the same with sensitive values hidden, for traces
  std::string content_sha256;  // payload hash
  std::string date_time;
  std::optional<std::string_view> security_token;  // the token when it is signed; the credentials' own text
  std::string signed_headers;                 // "a;b;c"
  std::string credential;                     // query mode: "AKID/scope"
  std::string expires;                        // query mode
};

[[nodiscard]] std::expected<CanonicalRequest, CanonicalRequestError> canonical_request(const SignableRequest& request,
                                                                                       const SigningParams& params);

// "/a/./b/../c//d/" gives "/a/c/d/"; only literal dots count.
[[nodiscard]] std::string normalize_uri_path(std::string_view path);

// Date scope: V4 "date/region/name/ovx4_request", V4a "date/name/ovx4_request".
[[nodiscard]] std::string credential_scope(const SigningParams& params);
// Four lines: algorithm, date-time, scope, hex digest of the canonical request.
[[nodiscard]] std::string string_to_sign(const SigningParams& params, std::string_view canonical_request_hash);

// A sensitive value (the session token) is wiped wherever a copy of it goes.
struct SigningHeader {
  SigningHeader(std::string_view key, std::string value, bool sensitive)
      : key(key), value(std::move(value)), sensitive(sensitive) {}
  SigningHeader(SigningHeader&&) noexcept = default;
  SigningHeader& operator=(SigningHeader&&) noexcept = default;
  SigningHeader(const SigningHeader&) = default;
  SigningHeader& operator=(const SigningHeader&) = default;
  ~SigningHeader();

  std::string_view key;  // static
  std::string value;
  bool sensitive = false;
};

struct SigningInstructions {
  std::vector<SigningHeader> headers;
  std::vector<std::pair<std::string_view, std::string>> params;
};

struct SigningOutput {
  SigningInstructions instructions;
  std::string signature;
};

// Signs in the version the parameters name.
[[nodiscard]] std::expected<SigningOutput, SigningError> http_request_sign(const SignableRequest& request,
                                                                           const SigningParams& params);

// Sets each instruction header (replacing every earlier value of its name) and appends the query
// parameters to the URI. A URI that does not parse is returned as the error, headers already set.
[[nodiscard]] std::expected<void, ovx_fernix_http::InvalidUri> apply_to_request(const SigningInstructions& instructions,
                                                                                std::string& uri, HeaderPairs& headers);

// A header value: no byte below 0x20 but tab, no 0x7F.
using ovx_fernix_runtime_api::http::is_valid_header_value;

}  // namespace ovx_sigv4::http_request
