// The console sign-in client: `Client` built from the shared configuration (or from a
// `Config`) and its one operation's fluent builder. A `Client` is a shared handle: copies share one
// immutable configuration and plugin list, read by any number of tasks at once.
#pragma once

#include "sdk/ovx_sdk_core/client/config.hpp"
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

class Client {
 public:
  explicit Client(const ovx_types::sdk_config::SdkConfig& sdk_config);
  // Stops the program on a configuration it cannot use.
  [[nodiscard]] static Client from_conf(config::Config conf) { return Client(ovx_sdk_core::client::from_conf(std::move(conf))); }

  [[nodiscard]] operation::create_o_auth2_token::CreateOAuth2TokenFluentBuilder create_o_auth2_token() const;

  [[nodiscard]] const std::shared_ptr<const ovx_sdk_core::client::Handle>& handle() const { return m_handle; }

 private:
  explicit Client(std::shared_ptr<const ovx_sdk_core::client::Handle> h) : m_handle(std::move(h)) {}
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
};

}  // namespace ovx_sdk_lodare
