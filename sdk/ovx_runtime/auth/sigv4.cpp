/*
 * Signs a request in two steps: the signer computes signing instructions from views into the
 * request, then those instructions are written back into it. Before that, the endpoint's
 * properties, the config bag and the operation's config are merged into one effective config, from
 * which the settings, the signing time and the body are derived. The request must not change
 * between building the views and signing. The signature must be read for a deferred chunk signer
 * before the output is moved into the request.
 */
#include "sdk/ovx_runtime/auth/sigv4.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_http/query_writer.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_runtime/content_encoding.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_runtime::auth::sigv4 {

namespace hr = ovx_sigv4::http_request;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::Document;

namespace {
constexpr std::string_view log_target = "ovx_runtime::auth::sigv4";

std::string_view placement_name(SignaturePlacement p) {
  return p == SignaturePlacement::HttpRequestHeaders ? "HttpRequestHeaders" : "HttpRequestQueryParams";
}
}  // namespace

WriteResult SigningOptions::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("SigningOptions")
      .field("double_uri_encode", double_uri_encode)
      .field("content_sha256_header", content_sha256_header)
      .field("normalize_uri_path", normalize_uri_path)
      .field("omit_session_token", omit_session_token)
      .field("payload_override", payload_override)
      .field("signature_type", ovx_fernix_types::Verbatim{placement_name(signature_type)})
      .field("expires_in", expires_in)
      .finish();
}

WriteResult SigV4OperationSigningConfig::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("SigV4OperationSigningConfig")
      .field("region", region)
      .field("region_set", region_set)
      .field("name", name)
      .field("signing_options", signing_options)
      .finish();
}

// Each alternative is widened to a SignableBody, so an override prints just as the body it stands
// for.
WriteResult SignedBodyOverride::write_diagnostic(DiagnosticWriter& w) const {
  return std::visit([&](const auto& b) { return hr::write_diagnostic(w, hr::SignableBody(b)); }, body);
}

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

WriteResult SigV4SignerError::write_diagnostic(DiagnosticWriter& w) const {
  // Indexed by the enum's value, so the names must keep the order of Kind: MissingSigningName is 3
  // and picks the fourth entry.
  constexpr std::string_view names[] = {"MissingOperationSigningConfig", "MissingSigningRegion", "MissingSigningRegionSet",
                                        "MissingSigningName", "WrongIdentityType", "BadTypeInEndpointAuthSchemeConfig"};
  // An error without detail prints as a bare name, one with detail as a tuple around it.
  if (m_detail.empty()) return w.write(names[static_cast<int>(kind)]);
  return w.tuple(names[static_cast<int>(kind)]).value(ovx_fernix_types::Verbatim{m_detail}).finish();
}

namespace {
using Error = SigV4SignerError;

Error bad_type(std::string_view name) { return Error(Error::Kind::BadTypeInEndpointAuthSchemeConfig, std::string(name)); }

// Has three outcomes: null when the property is absent, a pointer into the endpoint's document
// when it is text, and an error for another type. Callers must test for the error first and then
// for null.
std::expected<const std::string*, Error> text_property(const SchemeEndpointConfig& endpoint, std::string_view name) {
  const Document* v = endpoint.get(name);
  if (!v) return nullptr;
  if (const auto* s = std::get_if<std::string>(&v->value())) return s;
  return std::unexpected(bad_type(name));
}
}  // namespace

// The properties say "disable" while the options say "enable", so each value is stored negated:
// "disableDoubleEncoding" set to true makes double_uri_encode false. A property that is absent
// leaves the operation's choice alone.
std::expected<std::optional<SigningOptions>, SigV4SignerError> endpoint_signing_options(const SchemeEndpointConfig& endpoint,
                                                                                      const SigningOptions& options) {
  std::optional<SigningOptions> out;
  for (auto [name, field] : {std::pair{"disableDoubleEncoding", &SigningOptions::double_uri_encode},
                             std::pair{"disableNormalizePath", &SigningOptions::normalize_uri_path}}) {
    const Document* v = endpoint.get(name);
    if (!v) continue;
    const bool* b = std::get_if<bool>(&v->value());
    if (!b) return std::unexpected(bad_type(name));
    // The copy is made once, at the first property found. Copying again for the second would lose
    // the first change, and an empty result tells the caller that nothing was overridden.
    if (!out) out = options;
    (*out).*field = !*b;
  }
  return out;
}

// The first flag, rather than a test for empty output, places the commas, so an empty text element
// still counts: "" and "a" give ",a". A number between "a" and "b" is skipped without a trace and
// gives "a,b". An empty list gives an empty string.
std::string join_region_set(const Document::Array& list) {
  std::string out;
  bool first = true;
  for (const Document& e : list) {
    const auto* s = std::get_if<std::string>(&e.value());
    if (!s) continue;
    if (!first) out += ',';
    out += *s;
    first = false;
  }
  return out;
}

std::expected<const std::string*, SigV4SignerError> signing_name(const SchemeEndpointConfig& endpoint,
                                                                 const ConfigBag& bag) {
  auto name = text_property(endpoint, "signingName");
  // The bag is asked only when the property is absent. A property of the wrong type stays an error
  // and is not hidden by the bag's value.
  if (name && !*name)
    if (const auto* n = bag.load<ovx_types::SigningName>()) return &n->name;
  return name;
}

std::expected<EffectiveConfig, SigV4SignerError> effective_signing_config(const SchemeEndpointConfig& endpoint,
                                                                         const ConfigBag& bag) {
  // Checked before the endpoint is read, so a missing operation config is reported even when the
  // endpoint's properties are malformed too.
  const auto* operation = bag.load<SigV4OperationSigningConfig>();
  if (!operation) return std::unexpected(Error(Error::Kind::MissingOperationSigningConfig));
  auto name = signing_name(endpoint, bag);
  if (!name) return std::unexpected(name.error());
  auto region = text_property(endpoint, "signingRegion");
  if (!region) return std::unexpected(region.error());
  // As with the name, the bag fills in only for an absent property. The pointer may now lead into
  // the bag instead of the endpoint, and is read below before this function returns.
  if (!*region)
    if (const auto* r = bag.load<ovx_types::SigningRegion>()) *region = &r->name;
  auto options = endpoint_signing_options(endpoint, operation->signing_options);
  if (!options) return std::unexpected(options.error());
  // With nothing to override, the operation's config is used in place and no strings are copied.
  // The bag must then outlive the result.
  if (!*name && !*region && !*options) return EffectiveConfig::borrowed(*operation);
  SigV4OperationSigningConfig copy = *operation;
  if (*name) copy.name = **name;
  if (*region) copy.region = **region;
  // These options began as a copy of the operation's own, so replacing them whole keeps the fields
  // the endpoint did not name.
  if (*options) copy.signing_options = std::move(**options);
  return EffectiveConfig::owned(std::move(copy));
}

// Starts from the defaults so that settings without a matching option keep their default value.
// The session token name is one that is not set here: sign_request adds it afterwards when the bag
// has a hook for it.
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
  // Both conditions are needed for a correction: a skew measured for the attempt, and a signature
  // placed in the headers.
  if (placement != SignaturePlacement::HttpRequestHeaders || !attempt_skew) return now;
  return service_clock_skew::apply_skew(now, *attempt_skew);
}

ovx::base::SystemTime signing_time(const api::RuntimeComponents& components, const ConfigBag& bag,
                                   SignaturePlacement placement) {
  auto source = components.time_source();
  // Callers should keep this result and not ask again, since a second clock reading could differ
  // from the time that was signed.
  ovx::base::SystemTime now = source ? source->now() : ovx::base::SystemTime::now();
  const auto* skew = bag.load<AttemptSkew>();
  return signing_time(now, skew ? std::optional(skew->skew) : std::nullopt, placement);
}

// The return value depends on the times alone, not on whether the warning level is enabled.
// Without a lifetime or a credentials expiry there is nothing to compare, and the answer is false.
bool warn_if_expires_after_credentials(ovx::base::SystemTime time, std::optional<ovx::base::Duration> expires_in,
                                       std::optional<ovx::base::SystemTime> credentials_expiry, std::string_view target) {
  if (!expires_in || !credentials_expiry) return false;
  auto end = time.checked_add(*expires_in);
  // Ending at the same instant as the credentials is fine: 900 seconds from 12:00:00 with an
  // expiry of 12:15:00 gives no warning, while starting at 12:00:01 does. An end too large to
  // represent leaves no value and counts as outliving the credentials.
  if (end && *end <= *credentials_expiry) return false;
  namespace log = ovx::base::log;
  if (log::enabled(log::Level::warning, target))
    log::write(log::Level::warning, target, "",
               {{"EXPIRATION_WARNING",
                 "Presigned request will expire before the given `expires_in` duration because the credentials used to "
                 "sign it will expire first."}});
  return true;
}

hr::SignableBody signable_body(const ovx_fernix_runtime_api::http::HttpRequest& request, const SigningOptions& options) {
  // An override comes first, so it also applies when the request has bytes in memory. Bytes taken
  // from the request are only a view and must not outlive its body.
  if (options.payload_override) return *options.payload_override;
  if (const auto* bytes = request.body().bytes()) return hr::Bytes{bytes->span()};
  return hr::UnsignedPayload{};
}

namespace {
// `Instructions` is a const reference (the values are copied) or an rvalue (they are moved).
template <class Instructions>
std::expected<void, ovx_fernix_http::InvalidUri> apply_instructions(Instructions&& instructions,
                                                                    ovx_fernix_runtime_api::http::HttpRequest& request) {
  auto& headers = request.headers_mut();
  // A const lvalue deduces a const type and is copied from; an rvalue deduces a non-const type and
  // is moved from. A non-const lvalue would also be moved from, so the two public overloads pass
  // only the first two forms.
  constexpr bool moved = !std::is_const_v<std::remove_reference_t<Instructions>>;
  for (auto& h : instructions.headers) {
    ovx_fernix_runtime_api::http::HeaderValue value;
    if constexpr (moved) {
      value = {std::move(h.value), h.sensitive};
    } else {
      value = {h.value, h.sensitive};
    }
    // Headers are written before the URI is parsed, which is why they remain set if the parse
    // fails below. A header the request refuses ends the process rather than the call.
    auto set = headers.insert_value(std::string(h.key), std::move(value));
    if (!set) ovx::base::fatal("signing produced an invalid header");
  }
  // Without query parameters the URI is neither parsed nor rebuilt, so a header signature leaves
  // it exactly as it was signed.
  if (instructions.params.empty()) return {};
  auto writer = ovx_fernix_http::UriQueryWriter::from_text(request.uri().as_string());
  if (!writer) return std::unexpected(writer.error());
  for (const auto& [name, value] : instructions.params) writer->insert(name, value);
  request.set_uri(ovx_fernix_runtime_api::http::Uri(std::move(*writer).build_uri()));
  return {};
}
}  // namespace

std::expected<void, ovx_fernix_http::InvalidUri> apply_signature_to_request(const hr::SigningInstructions& instructions,
                                                                           ovx_fernix_runtime_api::http::HttpRequest& request) {
  return apply_instructions(instructions, request);
}

std::expected<void, ovx_fernix_http::InvalidUri> apply_signature_to_request(hr::SigningInstructions&& instructions,
                                                                           ovx_fernix_runtime_api::http::HttpRequest& request) {
  return apply_instructions(std::move(instructions), request);
}

namespace {
std::expected<hr::SigningOutput, BoxError> sign_view(const ovx_fernix_runtime_api::http::HttpRequest& request,
                                                     hr::SignableBody body, const hr::SigningParams& params) {
  // The list of views is lent to the request view and taken back, so that each thread keeps one
  // list's room for every signature it makes (signing never suspends).
  thread_local std::vector<std::pair<std::string_view, std::string_view>> t_headers;
  // Moving the list out leaves the thread's copy empty but usable. If building the view fails, the
  // list is not handed back and the next call simply allocates a new one.
  std::vector<std::pair<std::string_view, std::string_view>> headers = std::move(t_headers);
  headers.clear();
  headers.reserve(request.headers().len());
  request.headers().for_each_raw(
      [&](std::string_view name, const ovx_fernix_runtime_api::http::HeaderValue& v) { headers.emplace_back(name, v.bytes); });
  auto view = hr::SignableRequest::create(request.method().as_str(), request.uri().as_string(), std::move(headers),
                                          std::move(body));
  if (!view) return std::unexpected(ovx_fernix_types::box_error(std::move(view.error())));
  auto signed_ = hr::http_request_sign(*view, params);
  // The list may go back only after signing, which reads the headers through the view. It is
  // cleared at once because its entries point into this request, which may be gone by the next
  // call; clearing keeps the capacity.
  t_headers = std::move(view->headers);
  t_headers.clear();
  if (!signed_) return std::unexpected(ovx_fernix_types::box_error(std::move(signed_.error())));
  return std::move(*signed_);
}

// Consumes the output, so a caller that needs the signature must read it first.
std::expected<void, BoxError> apply(hr::SigningOutput&& output, ovx_fernix_runtime_api::http::HttpRequest& request) {
  auto applied = apply_signature_to_request(std::move(output.instructions), request);
  if (!applied) return std::unexpected(ovx_fernix_types::box_error(std::move(applied.error())));
  return {};
}
}  // namespace

// Does both steps at once, for callers with ready parameters and body. sign_request calls the
// steps separately because it needs the signature in between.
std::expected<void, BoxError> sign_and_apply(ovx_fernix_runtime_api::http::HttpRequest& request, hr::SignableBody body,
                                             const hr::SigningParams& params) {
  auto output = sign_view(request, std::move(body), params);
  if (!output) return std::unexpected(std::move(output.error()));
  return apply(std::move(*output), request);
}

namespace {
std::unexpected<BoxError> fail(Error e) { return std::unexpected(ovx_fernix_types::box_error(std::move(e))); }
}  // namespace

std::expected<void, BoxError> SigV4Signer::sign_request(ovx_fernix_runtime_api::http::HttpRequest& request,
                                                        const api::Identity& identity,
                                                        const SchemeEndpointConfig& endpoint_config,
                                                        const api::RuntimeComponents& components,
                                                        const ConfigBag& bag) const {
  const auto* credentials = identity.data<ovx_credential_types::Credentials>();
  // The identity must hold credentials; for another type, its diagnostic text becomes the detail
  // of the error.
  if (!credentials) return fail(Error(Error::Kind::WrongIdentityType, ovx_fernix_types::diagnostic_text(identity)));
  auto config = effective_signing_config(endpoint_config, bag);
  if (!config) return fail(std::move(config.error()));
  // Refers into config, which may own its copy, so config must stay alive as long as options is
  // used.
  const SigningOptions& options = (*config)->signing_options;
  // Read once: the expiry warning, the request signature and the deferred chunk signer all use
  // this same time.
  ovx::base::SystemTime time = signing_time(components, bag, options.signature_type);

  hr::SigningSettings settings = signing_settings(options);
  if (const auto* token_name = bag.load<SessionTokenNameOverride>()) {
    // The hook sees the settings as derived from the options. It runs before the settings are
    // copied for the chunks, so they get the same token name. A result without a name leaves no
    // override.
    auto name = (*token_name->fn)(settings, bag);
    if (!name) return std::unexpected(std::move(name.error()));
    settings.session_token_name_override = *name;
  }

  const auto* deferred = bag.load<content_encoding::DeferredSignerSender>();
  std::optional<hr::SigningSettings> message_settings;
  // Copied now because the original is moved into the parameters below.
  if (deferred) message_settings = settings;

  // Runs before the region and name checks, so the warning may be logged for a call that then
  // fails.
  warn_if_expires_after_credentials(time, options.expires_in, credentials->expiry(), log_target);
  if (!(*config)->region) return fail(Error(Error::Kind::MissingSigningRegion));
  if (!(*config)->name) return fail(Error(Error::Kind::MissingSigningName));
  auto params = hr::SigningParamsBuilder(hr::SignatureVersion::V4)
                    .identity(identity)
                    .region(*(*config)->region)
                    .name(*(*config)->name)
                    .time(time)
                    .settings(std::move(settings))
                    .build();
  // Region and name were checked above and the rest is set in the chain, so a failure here is a
  // programming error and not a bad request.
  if (!params) ovx::base::fatal("every signing parameter is set");

  hr::SignableBody body = signable_body(request, options);
  if (const auto* over = bag.load<SignedBodyOverride>()) {
    // Replaces whatever signable_body chose, so this override also wins over payload_override in
    // the options. The visit widens the narrower variant to a SignableBody.
    body = std::visit([](const auto& b) { return hr::SignableBody(b); }, over->body);
    OVX_LOG_TRACE(log_target, "payload signing was overridden, now set to {}", ovx_fernix_types::diagnostic_text(*over));
  }
  auto output = sign_view(request, std::move(body), *params);
  if (!output) return std::unexpected(std::move(output.error()));
  // Done between signing and applying: it needs the finished signature, and apply moves the output
  // away.
  if (deferred) {
    // The chunks of this attempt's body chain on this attempt's signature, at its signing time.
    auto sent = content_encoding::deferred_signer_send(
        *deferred, std::make_unique<content_encoding::SigV4MessageSigner>(output->signature, identity, *(*config)->region,
                                                                         *(*config)->name, time, *message_settings));
    if (!sent) ovx::base::fatal("failed to send deferred signer");
  }
  return apply(std::move(*output), request);
}

std::optional<api::SharedIdentityResolver> SigV4AuthScheme::identity_resolver(const api::RuntimeComponents& components) const {
  // The lookup uses this scheme's own id, so the components must have a resolver registered under
  // "sigv4" for it to be found.
  return components.identity_resolver(scheme_id());
}

}  // namespace ovx_runtime::auth::sigv4
