// The default name resolver: the system's lookup (getaddrinfo), run on the runtime's pool for
// blocking work so that a slow lookup never holds a worker.
#pragma once

#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

namespace ovx_fernix_runtime::client::dns {

class RuntimeDnsResolver final : public ovx_fernix_runtime_api::client::runtime_components::DnsResolver {
 public:
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("RuntimeDnsResolver");
  }
  // The addresses in the order the system gives them. Nothing runs until the task is awaited;
  // dropping it before the lookup starts skips the lookup, once started it runs to its end.
  [[nodiscard]] ovx::runtime::Task<std::expected<std::vector<std::string>, ovx_fernix_runtime_api::client::runtime_components::ResolveDnsError>>
  resolve(std::string name) const override;
};

}  // namespace ovx_fernix_runtime::client::dns
