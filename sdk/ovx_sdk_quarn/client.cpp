#include "sdk/ovx_sdk_quarn/client.hpp"

#include "sdk/ovx_sdk_core/endpoint_resolver.hpp"
#include "sdk/ovx_sdk_quarn/config/endpoint.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role_with_web_identity.hpp"
#include "sdk/ovx_sdk_quarn/operation/get_caller_identity.hpp"

namespace ovx_sdk_quarn {

const ovx_sdk_core::client::ServiceDescriptor& service() {
  static const ovx_sdk_core::client::ServiceDescriptor s{
      .service_name = "Quarn",
      .service_id = "quarn",
      .api_version = "1.121.0",
      .signing_name = "quarn",
      .config_layer_name = "ovx_sdk_quarn::config::Config",
      .override_layer_name = "ovx_sdk_quarn::config::ConfigOverrideRuntimePlugin",
      .service_layer_name = "OVXQuarnTokenServiceV20110615",
      .metrics_scope = "ovx-sdk-quarn",
      .endpoint_service_id = "Quarn",
      .auth_defaults = {"sigv4", "sigv4a"},
      .auth_overrides = {{"AssumeRoleWithSAML", {"noAuth"}}, {"AssumeRoleWithWebIdentity", {"noAuth"}}},
      .make_endpoint_resolver = &ovx_sdk_core::make_downcast_resolver<config::endpoint::DefaultResolver>,
      .sigv4a = true,
  };
  return s;
}

operation::get_caller_identity::GetCallerIdentityFluentBuilder Client::get_caller_identity() const {
  return operation::get_caller_identity::GetCallerIdentityFluentBuilder(m_handle);
}
operation::assume_role::AssumeRoleFluentBuilder Client::assume_role() const { return operation::assume_role::AssumeRoleFluentBuilder(m_handle); }
operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityFluentBuilder Client::assume_role_with_web_identity() const {
  return operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityFluentBuilder(m_handle);
}

}  // namespace ovx_sdk_quarn
