// The security-token service client: `Client` built from the shared configuration (or from a
// `Config`), and the three operations' fluent builders; a shared handle (see
// `ovx_sdk_core::client::GeneratedClient`).
#pragma once

#include "sdk/ovx_sdk_core/client/client.hpp"
#include "sdk/ovx_sdk_core/client/config.hpp"
#include "sdk/ovx_sdk_core/client/operation.hpp"

namespace ovx_sdk_quarn {

// The client's fixed data: names, auth options, endpoint rules.
[[nodiscard]] const ovx_sdk_core::client::ServiceDescriptor& service();

namespace config {
using ovx_sdk_core::client::Builder;
using ovx_sdk_core::client::Config;
// `Builder::build` with this client's descriptor.
[[nodiscard]] inline Config build(Builder builder) { return std::move(builder).build(service()); }
}  // namespace config

namespace operation {
namespace get_caller_identity { class GetCallerIdentityFluentBuilder; }
namespace assume_role { class AssumeRoleFluentBuilder; }
namespace assume_role_with_web_identity { class AssumeRoleWithWebIdentityFluentBuilder; }
}  // namespace operation

class Client : public ovx_sdk_core::client::GeneratedClient<Client, &service> {
 public:
  using GeneratedClient::GeneratedClient;

  [[nodiscard]] operation::get_caller_identity::GetCallerIdentityFluentBuilder get_caller_identity() const;
  [[nodiscard]] operation::assume_role::AssumeRoleFluentBuilder assume_role() const;
  [[nodiscard]] operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityFluentBuilder assume_role_with_web_identity() const;
};

}  // namespace ovx_sdk_quarn
