#include "sdk/ovx_sdk_pellanoidc/client.hpp"

#include "sdk/ovx_sdk_core/endpoint_resolver.hpp"
#include "sdk/ovx_sdk_pellanoidc/config/endpoint.hpp"
#include "sdk/ovx_sdk_pellanoidc/operation/create_token.hpp"

namespace ovx_sdk_pellanoidc {

const ovx_sdk_core::client::ServiceDescriptor& service() {
  static const ovx_sdk_core::client::ServiceDescriptor s{
      .service_name = "Pellan OIDC",
      .service_id = "pellanoidc",
      .api_version = "1.118.0",
      .signing_name = "pellan-oauth",
      .config_layer_name = "ovx_sdk_pellanoidc::config::Config",
      .override_layer_name = "ovx_sdk_pellanoidc::config::ConfigOverrideRuntimePlugin",
      .service_layer_name = "OVXPellanOIDCService",
      .metrics_scope = "ovx-sdk-pellanoidc",
      .endpoint_service_id = "Pellan OIDC",
      .auth_defaults = {"sigv4"},
      .auth_overrides = {{"CreateToken", {"noAuth"}}, {"RegisterClient", {"noAuth"}}, {"StartDeviceAuthorization", {"noAuth"}}},
      .make_endpoint_resolver = &ovx_sdk_core::make_downcast_resolver<config::endpoint::DefaultResolver>,
      .endpoint_params_form = ovx_sdk_core::ParamsForm::regional,
      .override_cache_one_partition = false,
  };
  return s;
}

operation::create_token::CreateTokenFluentBuilder Client::create_token() const {
  return operation::create_token::CreateTokenFluentBuilder(m_handle);
}

}  // namespace ovx_sdk_pellanoidc
