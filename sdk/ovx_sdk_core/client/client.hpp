// The client object every generated client is: a shared handle over one immutable configuration
// and plugin list, built from the shared configuration or from a `Config` with the descriptor
// `Service` gives. Copies share the handle; any number of tasks read it at once.
//
// A service's header names only its own parts: its descriptor, its `config` namespace (`Builder`,
// `Config`, and `build` with its descriptor), and its `Client`, which derives from
// `GeneratedClient<Client, &service>` and adds its operations' fluent builders.
#pragma once

#include <memory>

#include "sdk/ovx_sdk_core/client/config.hpp"

namespace ovx_sdk_core::client {

template <class Client, const ServiceDescriptor& (*Service)()>
class GeneratedClient {
 public:
  // Client::new: the shared configuration's settings, then `from_conf`.
  explicit GeneratedClient(const ovx_types::sdk_config::SdkConfig& sdk_config)
      : m_handle(client::from_conf(Builder::from_sdk_config(sdk_config).build(Service()))) {}
  // Stops the program on a configuration it cannot use.
  explicit GeneratedClient(Config conf) : m_handle(client::from_conf(std::move(conf))) {}
  // The same, as the service's client.
  [[nodiscard]] static Client from_conf(Config conf) { return Client(std::move(conf)); }

  [[nodiscard]] const std::shared_ptr<const Handle>& handle() const { return m_handle; }

 protected:
  std::shared_ptr<const Handle> m_handle;
};

}  // namespace ovx_sdk_core::client
