// Presents a generated client's typed endpoint resolver to the orchestrator: the erased parameters
// must hold the client's `Params`, else the resolution fails with
// "params of expected type was not present". Resolvers answer at once (no awaiting).
#pragma once

#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_sdk_core/endpoint_params.hpp"

namespace ovx_sdk_core {

class ParamsTypeError final : public ovx_fernix_types::StdError {
 public:
  void display(std::string& out) const override { out += "params of expected type was not present"; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("\"params of expected type was not present\""); }
};

// `Resolver` has `resolve(const Params&) -> std::expected<Endpoint, ResolveEndpointError>` and a diagnostic form.
template <class Resolver>
class DowncastParams final : public ovx_fernix_runtime_api::client::runtime_components::EndpointResolver {
 public:
  explicit DowncastParams(Resolver inner) : m_inner(std::move(inner)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.tuple("DowncastParams").value(m_inner).finish(); }
  ovx_fernix_runtime_api::client::runtime_components::EndpointFuture resolve(
      const ovx_fernix_types::endpoint::EndpointResolverParams& params) const override {
    using Out = std::expected<ovx_fernix_types::endpoint::Endpoint, ovx_fernix_types::BoxError>;
    const Params* p = params.get<Params>();
    if (p == nullptr) return ovx_fernix_runtime_api::client::runtime_components::EndpointFuture::ready(
        Out(std::unexpected(ovx_fernix_types::box_error(ParamsTypeError()))));
    auto result = m_inner.resolve(*p);
    if (!result) return ovx_fernix_runtime_api::client::runtime_components::EndpointFuture::ready(
        Out(std::unexpected(ovx_fernix_types::box_error(std::move(result.error())))));
    return ovx_fernix_runtime_api::client::runtime_components::EndpointFuture::ready(Out(std::move(*result)));
  }
  [[nodiscard]] const Resolver& inner() const { return m_inner; }

 private:
  Resolver m_inner;
};

// A new `Resolver` behind `DowncastParams`: the descriptor's `make_endpoint_resolver`.
template <class Resolver>
ovx_fernix_runtime_api::client::runtime_components::SharedEndpointResolver make_downcast_resolver() {
  return ovx_fernix_runtime_api::client::runtime_components::SharedEndpointResolver::make(DowncastParams<Resolver>(Resolver()));
}

}  // namespace ovx_sdk_core
