// Resolving and applying an attempt's endpoint: the parameters serialisation left in the bag, the
// chosen identity added to them, the resolver's answer applied to the request (host prefix, URL,
// headers) and stored in the bag for signing.
#pragma once

#include <expected>
#include <string>

#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_fernix_runtime_api/http/request.hpp"
#include "sdk/ovx_fernix_types/endpoint.hpp"

namespace ovx_fernix_runtime::client::orchestrator::endpoints {

using ovx_fernix_runtime_api::client::identity::Identity;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_runtime_api::http::HttpRequest;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::endpoint::Endpoint;

// A label put directly in front of the endpoint's host ("data." before "host.example").
class EndpointPrefix {
 public:
  explicit EndpointPrefix(std::string prefix) : m_prefix(std::move(prefix)) {}
  [[nodiscard]] std::string_view as_str() const { return m_prefix; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("EndpointPrefix").field("prefix", m_prefix).finish();
  }

 private:
  std::string m_prefix;
};

// Applies `endpoint` to `request` in place (URL, then headers name by name).
[[nodiscard]] std::expected<void, BoxError> apply_endpoint(HttpRequest* request, const Endpoint& endpoint, const ConfigBag& bag);

// Resolves the endpoint with `identity` among the parameters, applies it and stores it in the bag.
[[nodiscard]] ovx::runtime::Task<std::expected<void, BoxError>> orchestrate_endpoint(const Identity& identity, HttpRequest* request,
                                                                                     const RuntimeComponents& components,
                                                                                     ConfigBag& bag);

}  // namespace ovx_fernix_runtime::client::orchestrator::endpoints
