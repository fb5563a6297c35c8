// The console sign-in client: `Client` built from the shared configuration (or from a `Config`) and
// its one operation's fluent builder; a shared handle (see `ovx_sdk_core::client::GeneratedClient`).
#pragma once

#include "sdk/ovx_sdk_core/client/client.hpp"
#include "sdk/ovx_sdk_core/client/operation.hpp"

namespace ovx_sdk_lodare {

namespace config {
using Builder = ovx_sdk_core::client::Builder;
using Config = ovx_sdk_core::client::Config;
// `Builder::build` with this client's descriptor.
[[nodiscard]] Config build(Builder builder);
}  // namespace config

// The client's fixed data: names, auth options, endpoint rules.
[[nodiscard]] const ovx_sdk_core::client::ServiceDescriptor& service();

namespace operation::create_o_auth2_token {
class CreateOAuth2TokenFluentBuilder;
}

class Client : public ovx_sdk_core::client::GeneratedClient<&service> {
 public:
  using GeneratedClient::GeneratedClient;
  [[nodiscard]] static Client from_conf(config::Config conf) { return Client(std::move(conf)); }
  [[nodiscard]] operation::create_o_auth2_token::CreateOAuth2TokenFluentBuilder create_o_auth2_token() const;
};

}  // namespace ovx_sdk_lodare
