/*
 * Works out which configuration a region-set signature uses and signs one HTTP request with it.
 * The signer first merges the operation's configuration with overrides from the endpoint and the
 * client, then checks identity, region set and name in that order, and only then builds the
 * signing parameters. A failed check returns a boxed error before the request is touched. Nothing
 * is kept between calls.
 */
#include "sdk/ovx_runtime/auth/sigv4a.hpp"

#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_runtime::auth::sigv4a {

namespace hr = ovx_sigv4::http_request;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::Document;
using Error = SigV4SignerError;
using sigv4::SigV4OperationSigningConfig;

namespace {
constexpr std::string_view log_target = "ovx_runtime::auth::sigv4a";

std::unexpected<BoxError> fail(Error e) { return std::unexpected(ovx_fernix_types::box_error(std::move(e))); }
}  // namespace

std::expected<EffectiveConfig, SigV4SignerError> effective_signing_config(const SchemeEndpointConfig& endpoint,
                                                                         const ConfigBag& bag) {
  const auto* operation = bag.load<SigV4OperationSigningConfig>();
  if (!operation) return std::unexpected(Error(Error::Kind::MissingOperationSigningConfig));

  auto name_or_error = sigv4::signing_name(endpoint, bag);
  if (!name_or_error) return std::unexpected(name_or_error.error());
  const std::string* name = *name_or_error;

  // Declared outside the block because `region_set` may point into it until the copy is filled in
  // below.
  std::optional<std::string> endpoint_set;
  if (const Document* v = endpoint.get("signingRegionSet")) {
    const auto* list = std::get_if<Document::Array>(&v->value());
    if (!list) return std::unexpected(Error(Error::Kind::BadTypeInEndpointAuthSchemeConfig, "signingRegionSet"));
    endpoint_set = sigv4::join_region_set(*list);
  }
  // The first source present wins: with no `SigningRegionSet` in the bag, an endpoint list beats a
  // `Region` of us-east-1. The pointer stays null when no source has one, which keeps the
  // operation's own region set.
  const std::string* region_set = nullptr;
  if (const auto* s = bag.load<ovx_types::SigningRegionSet>()) region_set = &s->text;
  else if (endpoint_set) region_set = &*endpoint_set;
  else if (const auto* r = bag.load<ovx_types::Region>()) region_set = &r->name;

  // Three outcomes: an error, an empty optional that leaves the operation's options in force, or a
  // value that replaces them.
  auto options = sigv4::endpoint_signing_options(endpoint, operation->signing_options);
  if (!options) return std::unexpected(options.error());
  // With nothing to override, the operation's own object is used; otherwise the changes go into a
  // copy, so the configuration in the bag is never altered.
  if (!name && !region_set && !*options) return EffectiveConfig::borrowed(*operation);
  SigV4OperationSigningConfig copy = *operation;
  if (name) copy.name = *name;
  if (region_set) copy.region_set = *region_set;
  if (*options) copy.signing_options = std::move(**options);
  return EffectiveConfig::owned(std::move(copy));
}

std::expected<void, BoxError> SigV4aSigner::sign_request(ovx_fernix_runtime_api::http::HttpRequest& request,
                                                         const api::Identity& identity,
                                                         const SchemeEndpointConfig& endpoint_config,
                                                         const api::RuntimeComponents& components,
                                                         const ConfigBag& bag) const {
  auto config = effective_signing_config(endpoint_config, bag);
  if (!config) return fail(std::move(config.error()));
  // Refers into `config`, which therefore has to stay alive until signing is done.
  const sigv4::SigningOptions& options = (*config)->signing_options;
  ovx::base::SystemTime time = sigv4::signing_time(components, bag, options.signature_type);
  if (!identity.data<ovx_credential_types::Credentials>())
    return fail(Error(Error::Kind::WrongIdentityType, ovx_fernix_types::diagnostic_text(identity)));

  // Uses the same `time` that goes into the signature. It runs before the two checks below, so a
  // request that then fails can still have been through it.
  sigv4::warn_if_expires_after_credentials(time, options.expires_in, identity.expiration(), log_target);
  if (!(*config)->region_set) return fail(Error(Error::Kind::MissingSigningRegionSet));
  if (!(*config)->name) return fail(Error(Error::Kind::MissingSigningName));
  auto params = hr::SigningParamsBuilder(hr::SignatureVersion::V4a)
                    .identity(identity)
                    .region_set(*(*config)->region_set)
                    .name(*(*config)->name)
                    .time(time)
                    .settings(sigv4::signing_settings(options))
                    .build();
  // The checks above have already turned a missing region set or name into an ordinary error, so a
  // failed build here is a broken invariant and not bad input.
  if (!params) ovx::base::fatal("every signing parameter is set");
  return sigv4::sign_and_apply(request, sigv4::signable_body(request, options), *params);
}

// The scheme holds no resolver itself; it looks one up by its scheme id and passes an empty result
// on unchanged.
std::optional<api::SharedIdentityResolver> SigV4aAuthScheme::identity_resolver(const api::RuntimeComponents& components) const {
  return components.identity_resolver(scheme_id());
}

}  // namespace ovx_runtime::auth::sigv4a
