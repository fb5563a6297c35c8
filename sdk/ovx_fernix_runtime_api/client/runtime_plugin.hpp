// Runtime plugins: the unit in which configuration reaches an operation, one frozen layer and a set
// of runtime components each. A client keeps client-level and operation-level plugins, each list
// sorted by order class (defaults first); applying a list pushes the layers in plugin order and
// merges the components in the same order, so later plugins win. Plugins are shared between
// operations and must be safe for concurrent use.
//
// A client list whose plugins all have fixed components merges them once, when the list is made;
// each operation then asks only for the layers (a plugin may hand out a new one, as the metrics
// plugin does when the global telemetry provider changes) and copies the merged components.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

namespace ovx_fernix_runtime_api::client::runtime_plugin {

using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::FrozenLayer;
using ovx_fernix_types::WriteResult;
using runtime_components::RuntimeComponentsBuilder;
using runtime_components::BuildError;
using runtime_components::RuntimeComponents;

enum class Order { defaults = 0, overrides = 1, nested_components = 2 };
WriteResult write_diagnostic(DiagnosticWriter& w, Order order);

// A builder lent by the plugin (it outlives the application step) or handed over.
class PluginComponents {
 public:
  static PluginComponents borrowed(const RuntimeComponentsBuilder& b) { return PluginComponents(&b); }
  static PluginComponents owned(RuntimeComponentsBuilder b) { return PluginComponents(std::move(b)); }
  [[nodiscard]] const RuntimeComponentsBuilder& get() const {
    if (const auto* b = std::get_if<0>(&m_value)) return **b;
    return std::get<1>(m_value);
  }
  [[nodiscard]] bool is_borrowed() const { return m_value.index() == 0; }

 private:
  explicit PluginComponents(const RuntimeComponentsBuilder* b) : m_value(b) {}
  explicit PluginComponents(RuntimeComponentsBuilder b) : m_value(std::move(b)) {}
  std::variant<const RuntimeComponentsBuilder*, RuntimeComponentsBuilder> m_value;
};

// Slots after the diagnostic text: order, config, runtime_components.
class RuntimePlugin {
 public:
  static constexpr std::string_view shared_name = "SharedRuntimePlugin";
  virtual ~RuntimePlugin() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual Order order() const { return Order::overrides; }
  [[nodiscard]] virtual std::optional<FrozenLayer> config() const { return std::nullopt; }
  // May look at the builder accumulated so far; never changes it.
  [[nodiscard]] virtual PluginComponents runtime_components(const RuntimeComponentsBuilder&) const {
    return PluginComponents::borrowed(RuntimeComponentsBuilder::empty());
  }
  // True when `runtime_components` ignores the builder it is shown and gives the same components
  // on every call, so that a client list may merge them once.
  [[nodiscard]] virtual bool fixed_components() const { return false; }
};

using SharedRuntimePlugin = shared::SharedComponent<RuntimePlugin>;

class RuntimePlugins {
 public:
  // Inserts after every plugin of a smaller or equal class.
  RuntimePlugins& with_client_plugin(SharedRuntimePlugin plugin);
  RuntimePlugins& with_operation_plugin(SharedRuntimePlugin plugin);
  template <class T>
    requires std::derived_from<T, RuntimePlugin>
  RuntimePlugins& with_client_plugin(T plugin) {
    return with_client_plugin(SharedRuntimePlugin::make(std::move(plugin)));
  }
  template <class T>
    requires std::derived_from<T, RuntimePlugin>
  RuntimePlugins& with_operation_plugin(T plugin) {
    return with_operation_plugin(SharedRuntimePlugin::make(std::move(plugin)));
  }
  [[nodiscard]] const std::vector<SharedRuntimePlugin>& client_plugins() const;
  [[nodiscard]] const std::vector<SharedRuntimePlugin>& operation_plugins() const { return m_operation; }

  // Pushes each plugin's layer onto `bag`, then merges its components into a builder named after
  // the step. Never fails today; callers pass an error on unchanged.
  [[nodiscard]] std::expected<RuntimeComponentsBuilder, BoxError> apply_client_configuration(ConfigBag& bag) const;
  [[nodiscard]] std::expected<RuntimeComponentsBuilder, BoxError> apply_operation_configuration(ConfigBag& bag) const;

  // The components of a client and operation whose plugins all have fixed ones: both merged lists
  // and the built whole, made by the first call for these operation plugins and kept with the
  // client's list (for a bounded number of operation lists). Null when a plugin's components are
  // not fixed, or when the store is full.
  struct FixedComponents {
    std::vector<SharedRuntimePlugin> operation_plugins;  // the key; kept alive with the entry
    RuntimeComponentsBuilder client;
    RuntimeComponentsBuilder operation;
    std::expected<RuntimeComponents, BuildError> built;
  };
  [[nodiscard]] std::shared_ptr<const FixedComponents> fixed_components() const;
  // What the two apply steps do to the bag, without merging components: each plugin's layer is
  // pushed in order.
  void push_client_layers(ConfigBag& bag) const;
  void push_operation_layers(ConfigBag& bag) const;

  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("RuntimePlugins").field("client_plugins", client_plugins()).field("operation_plugins", m_operation).finish();
  }

 private:
  // Shared by the copies of a list (every operation of a client copies the client's list) and
  // replaced, never changed, when a plugin is added.
  struct ClientList {
    std::vector<SharedRuntimePlugin> plugins;
    std::optional<RuntimeComponentsBuilder> merged;  // when every plugin's components are fixed
    // Filled by `fixed_components`, at most `max_fixed` entries.
    mutable std::mutex mutex;
    mutable std::vector<std::shared_ptr<const FixedComponents>> fixed;
  };
  static constexpr size_t max_fixed = 32;
  std::shared_ptr<const ClientList> m_client;
  std::vector<SharedRuntimePlugin> m_operation;
};

// A plugin of fixed parts.
class StaticRuntimePlugin final : public RuntimePlugin {
 public:
  StaticRuntimePlugin() = default;
  StaticRuntimePlugin with_config(FrozenLayer layer) && {
    m_config = std::move(layer);
    return std::move(*this);
  }
  StaticRuntimePlugin with_runtime_components(RuntimeComponentsBuilder b) && {
    m_components = std::move(b);
    return std::move(*this);
  }
  StaticRuntimePlugin with_order(Order o) && {
    m_order = o;
    return std::move(*this);
  }
  Order order() const override { return m_order.value_or(Order::overrides); }
  std::optional<FrozenLayer> config() const override { return m_config; }
  PluginComponents runtime_components(const RuntimeComponentsBuilder&) const override {
    return PluginComponents::borrowed(m_components ? *m_components : RuntimeComponentsBuilder::empty());
  }
  bool fixed_components() const override { return true; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("StaticRuntimePlugin")
        .field("config", m_config)
        .field("runtime_components", m_components)
        .field("order", m_order)
        .finish();
  }

 private:
  std::optional<FrozenLayer> m_config;
  std::optional<RuntimeComponentsBuilder> m_components;
  std::optional<Order> m_order;
};

}  // namespace ovx_fernix_runtime_api::client::runtime_plugin
