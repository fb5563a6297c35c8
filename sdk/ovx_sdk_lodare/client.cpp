/*
 * Holds the one descriptor that the client class is built on and that the operation's runtime
 * plugin receives, and starts an operation by handing the client's handle to a fluent builder. The
 * descriptor also ties in the endpoint rules, through the resolver factory for `DefaultResolver`.
 */
#include "sdk/ovx_sdk_lodare/client.hpp"

#include "sdk/ovx_sdk_core/endpoint_resolver.hpp"
#include "sdk/ovx_sdk_lodare/config/endpoint.hpp"
#include "sdk/ovx_sdk_lodare/operation/create_o_auth2_token.hpp"

namespace ovx_sdk_lodare {

const ovx_sdk_core::client::ServiceDescriptor& service() {
  // Built on the first call, once even when several threads arrive together, and alive until the
  // program ends, so callers may keep the reference.
  static const ovx_sdk_core::client::ServiceDescriptor s{
      .service_name = "Lodare",
      .service_id = "lodare",
      .api_version = "1.29.0",
      .signing_name = "lodare",
      .config_layer_name = "ovx_sdk_lodare::config::Config",
      .override_layer_name = "ovx_sdk_lodare::config::ConfigOverrideRuntimePlugin",
      .service_layer_name = "Lodare",
      .metrics_scope = "ovx-sdk-lodare",
      .endpoint_service_id = "Lodare",
      .auth_defaults = {"sigv4"},
      .auth_overrides = {{"CreateOAuth2Token", {"noAuth"}},
                         {"CreateOAuth2TokenWithIAM", {"sigv4"}},
                         {"IntrospectOAuth2TokenWithIAM", {"sigv4"}},
                         {"RevokeOAuth2TokenWithIAM", {"sigv4"}}},
      .make_endpoint_resolver = &ovx_sdk_core::make_downcast_resolver<config::endpoint::DefaultResolver>,
      .endpoint_params_form = ovx_sdk_core::ParamsForm::console,
      .idempotency_tokens = true,
  };
  return s;
}

// The builder shares ownership of the handle, so it stays usable after this client is gone.
operation::create_o_auth2_token::CreateOAuth2TokenFluentBuilder Client::create_o_auth2_token() const {
  return operation::create_o_auth2_token::CreateOAuth2TokenFluentBuilder(m_handle);
}

}  // namespace ovx_sdk_lodare
