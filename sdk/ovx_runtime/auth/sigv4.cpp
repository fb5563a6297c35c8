#include "sdk/ovx_runtime/auth/sigv4.hpp"

#include "platform/base/log.hpp"

namespace ovx_runtime::auth::sigv4 {

namespace hr = ovx_sigv4::http_request;

void SigV4SignerError::display(std::string& out) const {
  switch (kind) {
    case Kind::MissingOperationSigningConfig: out += "missing operation signing config"; break;
    case Kind::MissingSigningRegion: out += "missing signing region"; break;
    case Kind::MissingSigningRegionSet: out += "missing signing region set"; break;
    case Kind::MissingSigningName: out += "missing signing name"; break;
    case Kind::WrongIdentityType:
      out += "wrong identity type for SigV4/sigV4a. Expected OVX credentials but got `" + m_detail + "`";
      break;
    case Kind::BadTypeInEndpointAuthSchemeConfig:
      out += "unexpected type for `" + m_detail + "` in endpoint auth scheme config";
      break;
  }
}

ovx_fernix_types::WriteResult SigV4SignerError::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  constexpr std::string_view names[] = {"MissingOperationSigningConfig", "MissingSigningRegion", "MissingSigningRegionSet",
                                        "MissingSigningName", "WrongIdentityType", "BadTypeInEndpointAuthSchemeConfig"};
  if (m_detail.empty()) return w.write(names[static_cast<int>(kind)]);
  return w.tuple(names[static_cast<int>(kind)]).value(m_detail).finish();
}

const PropertyValue* property(const AuthSchemeProperties& props, std::string_view name) {
  for (const AuthSchemeProperty& p : props)
    if (p.name == name) return &p.value;
  return nullptr;
}

namespace {
using Error = SigV4SignerError;

std::expected<std::optional<std::string>, Error> text_property(const AuthSchemeProperties& props, std::string_view name) {
  const PropertyValue* v = property(props, name);
  if (!v) return std::optional<std::string>();
  if (auto* s = std::get_if<std::string>(v)) return std::optional<std::string>(*s);
  return std::unexpected(Error(Error::Kind::BadTypeInEndpointAuthSchemeConfig, std::string(name)));
}
}  // namespace

std::expected<SigningOptions, SigV4SignerError> endpoint_signing_options(const AuthSchemeProperties& props,
                                                                       const SigningOptions& options) {
  SigningOptions out = options;
  for (auto [name, field] : {std::pair{"disableDoubleEncoding", &SigningOptions::double_uri_encode},
                             std::pair{"disableNormalizePath", &SigningOptions::normalize_uri_path}}) {
    const PropertyValue* v = property(props, name);
    if (!v) continue;
    const bool* b = std::get_if<bool>(v);
    if (!b) return std::unexpected(Error(Error::Kind::BadTypeInEndpointAuthSchemeConfig, name));
    out.*field = !*b;
  }
  return out;
}

std::string join_region_set(const std::vector<std::optional<std::string>>& list) {
  std::string out;
  for (const auto& e : list) {
    if (!e) continue;
    if (!out.empty()) out += ',';
    out += *e;
  }
  return out;
}

std::expected<SigV4OperationSigningConfig, SigV4SignerError> effective_signing_config(
    const AuthSchemeProperties& props, const SigV4OperationSigningConfig& operation,
    const std::optional<std::string>& bag_signing_name, const std::optional<std::string>& bag_signing_region) {
  auto name = text_property(props, "signingName");
  if (!name) return std::unexpected(name.error());
  auto region = text_property(props, "signingRegion");
  if (!region) return std::unexpected(region.error());
  auto options = endpoint_signing_options(props, operation.signing_options);
  if (!options) return std::unexpected(options.error());
  SigV4OperationSigningConfig out = operation;
  if (auto n = name->has_value() ? *name : bag_signing_name) out.name = n;
  if (auto r = region->has_value() ? *region : bag_signing_region) out.region = r;
  out.signing_options = std::move(*options);
  return out;
}

std::expected<SigV4OperationSigningConfig, SigV4SignerError> effective_signing_config_v4a(
    const AuthSchemeProperties& props, const SigV4OperationSigningConfig& operation,
    const std::optional<std::string>& bag_signing_name, const std::optional<std::string>& bag_region_set,
    const std::optional<std::string>& bag_region) {
  auto name = text_property(props, "signingName");
  if (!name) return std::unexpected(name.error());
  std::optional<std::string> endpoint_set;
  if (const PropertyValue* v = property(props, "signingRegionSet")) {
    auto* list = std::get_if<std::vector<std::optional<std::string>>>(v);
    if (!list) return std::unexpected(Error(Error::Kind::BadTypeInEndpointAuthSchemeConfig, "signingRegionSet"));
    endpoint_set = join_region_set(*list);
  }
  auto options = endpoint_signing_options(props, operation.signing_options);
  if (!options) return std::unexpected(options.error());
  SigV4OperationSigningConfig out = operation;
  if (auto n = name->has_value() ? *name : bag_signing_name) out.name = n;
  if (auto s = bag_region_set ? bag_region_set : endpoint_set ? endpoint_set : bag_region) out.region_set = s;
  out.signing_options = std::move(*options);
  return out;
}

hr::SigningSettings signing_settings(const SigningOptions& o) {
  hr::SigningSettings s = hr::default_signing_settings();
  s.percent_encoding_mode = o.double_uri_encode ? hr::PercentEncodingMode::Double : hr::PercentEncodingMode::Single;
  s.payload_checksum_kind = o.content_sha256_header ? hr::PayloadChecksumKind::XVqzSha256 : hr::PayloadChecksumKind::NoHeader;
  s.uri_path_normalization_mode =
      o.normalize_uri_path ? hr::UriPathNormalizationMode::Enabled : hr::UriPathNormalizationMode::Disabled;
  s.session_token_mode = o.omit_session_token ? hr::SessionTokenMode::Exclude : hr::SessionTokenMode::Include;
  s.signature_location = o.signature_type == SignaturePlacement::HttpRequestHeaders ? hr::SignatureLocation::Headers
                                                                                     : hr::SignatureLocation::QueryParams;
  s.expires_in = o.expires_in;
  return s;
}

ovx::base::SystemTime signing_time(ovx::base::SystemTime now, std::optional<service_clock_skew::ClockSkew> attempt_skew,
                                   SignaturePlacement placement) {
  if (placement != SignaturePlacement::HttpRequestHeaders || !attempt_skew) return now;
  return service_clock_skew::apply_skew(now, *attempt_skew);
}

bool warn_if_expires_after_credentials(ovx::base::SystemTime time, std::optional<ovx::base::Duration> expires_in,
                                       std::optional<ovx::base::SystemTime> credentials_expiry, std::string_view target) {
  if (!expires_in || !credentials_expiry) return false;
  auto end = time.checked_add(*expires_in);
  if (end && *end <= *credentials_expiry) return false;
  namespace log = ovx::base::log;
  if (log::enabled(log::Level::warning, target))
    log::write(log::Level::warning, target, "",
               {{"EXPIRATION_WARNING",
                 "Presigned request will expire before the given `expires_in` duration because the credentials used to "
                 "sign it will expire first."}});
  return true;
}

}  // namespace ovx_runtime::auth::sigv4
