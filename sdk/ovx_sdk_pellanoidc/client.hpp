// The single-sign-on OIDC client: `Client` built from the shared configuration (or from a `Config`) and
// its one operation's fluent builder; a shared handle (see `ovx_sdk_core::client::GeneratedClient`).
#pragma once

#include "sdk/ovx_sdk_core/client/client.hpp"
#include "sdk/ovx_sdk_core/client/operation.hpp"

namespace ovx_sdk_pellanoidc {

// The client's fixed data: names, auth options, endpoint rules.
[[nodiscard]] const ovx_sdk_core::client::ServiceDescriptor& service();

namespace config {
using ovx_sdk_core::client::Builder;
using ovx_sdk_core::client::Config;
// `Builder::build` with this client's descriptor.
[[nodiscard]] inline Config build(Builder builder) { return std::move(builder).build(service()); }
}  // namespace config

namespace operation::create_token {
class CreateTokenFluentBuilder;
}

class Client : public ovx_sdk_core::client::GeneratedClient<Client, &service> {
 public:
  using GeneratedClient::GeneratedClient;
  [[nodiscard]] operation::create_token::CreateTokenFluentBuilder create_token() const;
};

}  // namespace ovx_sdk_pellanoidc
