// The "sigv4a" auth scheme and its signer: the elliptic-curve signature that holds in every region
// of a region set. It shares the SigV4 signing configuration; the region set comes first from the
// client's `SigningRegionSet`, then from the endpoint, then from the client's region.
#pragma once

#include "sdk/ovx_runtime/auth/sigv4.hpp"

namespace ovx_runtime::auth::sigv4a {

using sigv4::ConfigBag;
using sigv4::EffectiveConfig;
using sigv4::SchemeEndpointConfig;
using sigv4::SigV4SignerError;
namespace api = sigv4::api;

// Signing name as for SigV4; region set: the bag's `SigningRegionSet` > the endpoint's
// "signingRegionSet" (which must be a list even when the bag wins) > the bag's `Region` > the
// operation's.
[[nodiscard]] std::expected<EffectiveConfig, SigV4SignerError> effective_signing_config(const SchemeEndpointConfig& endpoint,
                                                                                       const ConfigBag& bag);

class SigV4aSigner final : public api::Signer {
 public:
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("SigV4aSigner");
  }
  std::expected<void, ovx_fernix_types::BoxError> sign_request(ovx_fernix_runtime_api::http::HttpRequest& request,
                                                               const api::Identity& identity,
                                                               const SchemeEndpointConfig& endpoint_config,
                                                               const api::RuntimeComponents& components,
                                                               const ConfigBag& bag) const override;
};

inline const api::AuthSchemeId scheme_id{"sigv4a"};

class SigV4aAuthScheme final : public api::AuthScheme {
 public:
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.record("SigV4aAuthScheme").field("signer", m_signer).finish();
  }
  api::AuthSchemeId scheme_id() const override { return sigv4a::scheme_id; }
  std::optional<api::SharedIdentityResolver> identity_resolver(const api::RuntimeComponents& components) const override;
  const api::Signer& signer() const override { return m_signer; }

 private:
  SigV4aSigner m_signer;
};

}  // namespace ovx_runtime::auth::sigv4a
