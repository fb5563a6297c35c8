// A service operation put together by hand, for the clients that have no generated service client
// (the metadata-service and container credential clients): typed input, output and error around
// the orchestrator's erased ones. The builder takes the operation's serialiser, deserialiser and
// plugins; the default plugins come first, set up as for a hand-built operation (one attempt on
// the latest behaviour version).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/client/defaults.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime_api/client/metadata.hpp"
#include "sdk/ovx_fernix_runtime_api/client/ser_de.hpp"
#include "sdk/ovx_fernix_types/build_error.hpp"

namespace ovx_fernix_runtime::client::orchestrator::operation {

template <class E>
using OperationError = ovx_fernix_runtime_api::client::orchestrator::ServiceCallError<E>;

template <class I, class O, class E>
class OperationBuilder;

template <class I, class O, class E>
class Operation {
 public:
  using Result = std::expected<O, OperationError<E>>;
  static OperationBuilder<I, O, E> builder() { return {}; }

  const std::string& service_name() const { return m_service; }
  const std::string& operation_name() const { return m_operation; }

  // Operation { service_name, operation_name, runtime_plugins, _phantom: PhantomData<(<names>)> },
  // `type_names` naming the input, output and error types as the caller spells them.
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w, std::string_view type_names) const {
    return w.record("Operation")
        .field("service_name", m_service)
        .field("operation_name", m_operation)
        .field("runtime_plugins", m_plugins)
        .field_with("_phantom", [&](ovx_fernix_types::DiagnosticWriter& v) { return v.write("PhantomData<(" + std::string(type_names) + ")>"); })
        .finish();
  }

  // Runs the operation through the orchestrator inside the span "invoke". The operation must
  // outlive the awaited task. An output or service error of another type than O or E is a bug.
  [[nodiscard]] ovx::runtime::Task<Result> invoke(I input) const {
    namespace log = ovx::base::log;
    log::Span span(log::Level::debug, "ovx_fernix_runtime::client::orchestrator::operation", "invoke", [this] {
      return std::vector<log::Field>{{"rpc.service", m_service}, {"rpc.method", m_operation}};
    });
    ovx_fernix_types::TypeErasedBox erased_input = ovx_fernix_types::erase_value(std::move(input));
    auto out = co_await orchestrator::invoke(m_service, m_operation, std::move(erased_input), m_plugins);
    if (!out) {
      co_return std::unexpected(std::move(out.error()).template map_service_error<E>([](ovx_fernix_types::TypeErasedError erased) {
        auto typed = std::move(erased).template downcast<E>();
        if (!typed) ovx::base::fatal("correct type");
        return std::move(*typed);
      }));
    }
    auto typed = ovx_fernix_types::downcast_erased<O>(std::move(*out));
    if (!typed) ovx::base::fatal("correct type");
    co_return std::move(*typed);
  }

 private:
  friend class OperationBuilder<I, O, E>;
  Operation(std::string service, std::string operation, ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins plugins)
      : m_service(std::move(service)), m_operation(std::move(operation)), m_plugins(std::move(plugins)) {}

  std::string m_service;
  std::string m_operation;
  ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins m_plugins;
};

template <class I, class O, class E>
class OperationBuilder {
 public:
  using SharedRuntimePlugin = ovx_fernix_runtime_api::client::runtime_plugin::SharedRuntimePlugin;

  // The service and operation names travel together: a later call replaces both.
  OperationBuilder& metadata(std::string service, std::string operation) {
    m_names = {std::move(service), std::move(operation)};
    return *this;
  }
  OperationBuilder& behavior_version(ovx_fernix_types::BehaviorVersion version) {
    m_behavior_version = version;
    return *this;
  }
  OperationBuilder& serializer(ovx_fernix_runtime_api::client::ser_de::SharedRequestSerializer s) {
    m_serializer = std::move(s);
    return *this;
  }
  OperationBuilder& deserializer(ovx_fernix_runtime_api::client::ser_de::SharedResponseDeserializer d) {
    m_deserializer = std::move(d);
    return *this;
  }
  // A client-level plugin, applied after the defaults in the order given.
  OperationBuilder& runtime_plugin(SharedRuntimePlugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
  }

  [[nodiscard]] std::expected<Operation<I, O, E>, ovx_fernix_types::BuildError> build() && {
    using ovx_fernix_types::BuildError;
    if (!m_names) return std::unexpected(BuildError::missing_field("metadata", "the service and operation names are required"));
    if (!m_serializer) return std::unexpected(BuildError::missing_field("serializer", "a request serializer is required"));
    if (!m_deserializer) return std::unexpected(BuildError::missing_field("deserializer", "a response deserializer is required"));
    auto& [service, operation] = *m_names;
    ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins plugins;
    defaults::DefaultPluginParams params;
    params.retry_partition_name = service;
    params.behavior_version = m_behavior_version;
    for (auto& plugin : defaults::default_plugins(params)) plugins.with_client_plugin(std::move(plugin));
    for (auto& plugin : m_plugins) plugins.with_client_plugin(std::move(plugin));
    ovx_fernix_types::Layer layer("operation");
    layer.put(ovx_fernix_runtime_api::client::orchestrator::Metadata(operation, service));
    layer.put(std::move(*m_serializer));
    layer.put(std::move(*m_deserializer));
    plugins.with_operation_plugin(ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin().with_config(std::move(layer).freeze()));
    return Operation<I, O, E>(std::move(service), std::move(operation), std::move(plugins));
  }

 private:
  std::optional<std::pair<std::string, std::string>> m_names;
  std::optional<ovx_fernix_types::BehaviorVersion> m_behavior_version;
  std::optional<ovx_fernix_runtime_api::client::ser_de::SharedRequestSerializer> m_serializer;
  std::optional<ovx_fernix_runtime_api::client::ser_de::SharedResponseDeserializer> m_deserializer;
  std::vector<SharedRuntimePlugin> m_plugins;
};

}  // namespace ovx_fernix_runtime::client::orchestrator::operation
