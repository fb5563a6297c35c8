#include "sdk/ovx_sdk_pellan/client.hpp"

#include "sdk/ovx_sdk_core/endpoint_resolver.hpp"
#include "sdk/ovx_sdk_pellan/config/endpoint.hpp"
#include "sdk/ovx_sdk_pellan/operation/get_role_credentials.hpp"

namespace ovx_sdk_pellan {

const ovx_sdk_core::client::ServiceDescriptor& service() {
  static const ovx_sdk_core::client::ServiceDescriptor s{
      .service_name = "Pellan",
      .service_id = "pellan",
      .api_version = "1.116.0",
      .signing_name = "ovxpellanportal",
      .config_layer_name = "ovx_sdk_pellan::config::Config",
      .override_layer_name = "ovx_sdk_pellan::config::ConfigOverrideRuntimePlugin",
      .service_layer_name = "PellanPortalService",
      .metrics_scope = "ovx-sdk-pellan",
      .endpoint_service_id = "Pellan",
      .auth_defaults = {"sigv4"},
      .auth_overrides = {{"GetRoleCredentials", {"noAuth"}}, {"ListAccountRoles", {"noAuth"}}, {"ListAccounts", {"noAuth"}}, {"Logout", {"noAuth"}}},
      .make_endpoint_resolver = &ovx_sdk_core::make_downcast_resolver<config::endpoint::DefaultResolver>,
      .endpoint_params_form = ovx_sdk_core::ParamsForm::regional,
  };
  return s;
}

operation::get_role_credentials::GetRoleCredentialsFluentBuilder Client::get_role_credentials() const {
  return operation::get_role_credentials::GetRoleCredentialsFluentBuilder(m_handle);
}

}  // namespace ovx_sdk_pellan
