// The console sign-in client: `Client` built from the shared configuration (or from a `Config`) and
// its one operation's fluent builder; a shared handle (see `ovx_sdk_core::client::GeneratedClient`).
#pragma once

#include "sdk/ovx_sdk_core/client/client.hpp"
#include "sdk/ovx_sdk_core/client/operation.hpp"

namespace ovx_sdk_lodare {

// The client's fixed data: names, auth options, endpoint rules.
[[nodiscard]] const ovx_sdk_core::client::ServiceDescriptor& service();

namespace config {
using ovx_sdk_core::client::Builder;
using ovx_sdk_core::client::Config;
// `Builder::build` with this client's descriptor.
[[nodiscard]] inline Config build(Builder builder) { return std::move(builder).build(service()); }
}  // namespace config

namespace operation::create_o_auth2_token {
class CreateOAuth2TokenFluentBuilder;
}

class Client : public ovx_sdk_core::client::GeneratedClient<Client, &service> {
 public:
  using GeneratedClient::GeneratedClient;
  [[nodiscard]] operation::create_o_auth2_token::CreateOAuth2TokenFluentBuilder create_o_auth2_token() const;
};

}  // namespace ovx_sdk_lodare
