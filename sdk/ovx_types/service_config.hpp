// What a client asks the shared configuration for its own service's settings, and the component
// that wires the shared configuration's protocol choice through to a client.
//
// Both are interfaces behind shared handles: immutable once built and used from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/ovx_fernix_runtime_api/shared.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_types {

namespace service_config {

// One service setting: the client's service id, the profile key and the environment variable
// (for the endpoint URL: the service id, `endpoint_url` and `OVX_ENDPOINT_URL`).
struct ServiceConfigKey {
  std::string service_id;
  std::string profile;
  std::string env;
};

// Slots: the diagnostic text, then `load_config`.
class LoadServiceConfig {
 public:
  static constexpr std::string_view shared_name = "SharedServiceConfig";
  virtual ~LoadServiceConfig() = default;
  virtual ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const = 0;
  // The setting's text, or none when it is not given; never fails (the client validates).
  [[nodiscard]] virtual std::optional<std::string> load_config(const ServiceConfigKey& key) const = 0;
};
using SharedServiceConfig = ovx_fernix_runtime_api::shared::SharedComponent<LoadServiceConfig>;

}  // namespace service_config

namespace protocol {

// A wire protocol that a client uses in place of its own, named by its protocol id. The shared
// configuration only carries it to the clients.
class ClientProtocol {
 public:
  static constexpr std::string_view shared_name = "SharedClientProtocol";
  virtual ~ClientProtocol() = default;
  virtual ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual std::string_view protocol_id() const = 0;
};
using SharedClientProtocol = ovx_fernix_runtime_api::shared::SharedComponent<ClientProtocol>;

}  // namespace protocol

}  // namespace ovx_types
