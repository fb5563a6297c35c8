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
      .make_endpoint_resolver =
          [] {
            return ovx_fernix_runtime_api::client::runtime_components::SharedEndpointResolver::make(
                ovx_sdk_core::DowncastParams<config::endpoint::DefaultResolver>(config::endpoint::DefaultResolver()));
          },
  };
  return s;
}

config::Config config::build(Builder builder) { return std::move(builder).build(service()); }

Client::Client(const ovx_types::sdk_config::SdkConfig& sdk_config)
    : Client(ovx_sdk_core::client::from_conf(config::build(config::Builder::from_sdk_config(sdk_config)))) {}

operation::get_role_credentials::GetRoleCredentialsFluentBuilder Client::get_role_credentials() const {
  return operation::get_role_credentials::GetRoleCredentialsFluentBuilder(m_handle);
}

}  // namespace ovx_sdk_pellan
