// The scheme that sends requests unauthenticated, which every generated client registers: its
// signer leaves the request as it is, and its identity resolver is the components' one for
// "noAuth" (the plugin registers the resolver that answers an identity without credentials).
#pragma once

#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"

namespace ovx_fernix_runtime::client::auth::no_auth {

using ovx_fernix_runtime_api::client::auth::AuthSchemeId;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class NoAuthSigner final : public ovx_fernix_runtime_api::client::auth::Signer {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoAuthSigner"); }
  std::expected<void, BoxError> sign_request(ovx_fernix_runtime_api::http::HttpRequest&, const ovx_fernix_runtime_api::client::identity::Identity&,
                                             const ovx_fernix_runtime_api::client::auth::SchemeEndpointConfig&, const RuntimeComponents&,
                                             const ConfigBag&) const override {
    return {};
  }
};

class NoAuthScheme final : public ovx_fernix_runtime_api::client::auth::AuthScheme {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("NoAuthScheme").field("signer", m_signer).finish();
  }
  AuthSchemeId scheme_id() const override { return ovx_fernix_runtime_api::client::auth::no_auth_scheme_id; }
  std::optional<ovx_fernix_runtime_api::client::identity::SharedIdentityResolver> identity_resolver(const RuntimeComponents& c) const override {
    return c.identity_resolver(ovx_fernix_runtime_api::client::auth::no_auth_scheme_id);
  }
  const ovx_fernix_runtime_api::client::auth::Signer& signer() const override { return m_signer; }

 private:
  NoAuthSigner m_signer;
};

// Components "NoAuthRuntimePlugin": the no-auth identity resolver (own cache partition) and scheme.
class NoAuthRuntimePlugin final : public ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  NoAuthRuntimePlugin();
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoAuthRuntimePlugin"); }
  ovx_fernix_runtime_api::client::runtime_plugin::PluginComponents runtime_components(
      const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder&) const override {
    return ovx_fernix_runtime_api::client::runtime_plugin::PluginComponents::borrowed(m_components);
  }
  bool fixed_components() const override { return true; }

 private:
  ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder m_components;
};

}  // namespace ovx_fernix_runtime::client::auth::no_auth
