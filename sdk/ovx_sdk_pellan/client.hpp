// The single-sign-on portal client: `Client` built from the shared configuration (or from a `Config`) and
// its one operation's fluent builder; a shared handle (see `ovx_sdk_core::client::GeneratedClient`).
#pragma once

#include "sdk/ovx_sdk_core/client/client.hpp"
#include "sdk/ovx_sdk_core/client/operation.hpp"

namespace ovx_sdk_pellan {

namespace config {
using Builder = ovx_sdk_core::client::Builder;
using Config = ovx_sdk_core::client::Config;
// `Builder::build` with this client's descriptor.
[[nodiscard]] Config build(Builder builder);
}  // namespace config

// The client's fixed data: names, auth options, endpoint rules.
[[nodiscard]] const ovx_sdk_core::client::ServiceDescriptor& service();

namespace operation::get_role_credentials {
class GetRoleCredentialsFluentBuilder;
}

class Client : public ovx_sdk_core::client::GeneratedClient<&service> {
 public:
  using GeneratedClient::GeneratedClient;
  [[nodiscard]] static Client from_conf(config::Config conf) { return Client(std::move(conf)); }
  [[nodiscard]] operation::get_role_credentials::GetRoleCredentialsFluentBuilder get_role_credentials() const;
};

}  // namespace ovx_sdk_pellan
