#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"

#include "platform/base/log.hpp"

namespace ovx_fernix_runtime_api::client::runtime_plugin {

namespace log = ovx::base::log;

WriteResult write_diagnostic(DiagnosticWriter& w, Order order) {
  static constexpr std::string_view names[] = {"Defaults", "Overrides", "NestedComponents"};
  return w.write(names[static_cast<int>(order)]);
}

namespace {

void insert_ordered(std::vector<SharedRuntimePlugin>& list, SharedRuntimePlugin plugin) {
  Order order = plugin->order();
  auto it = list.begin();
  while (it != list.end() && (*it)->order() <= order) ++it;
  list.insert(it, std::move(plugin));
}

RuntimeComponentsBuilder apply(const std::vector<SharedRuntimePlugin>& plugins, ConfigBag& bag, std::string_view event,
                               std::string_view name) {
  constexpr std::string_view target = "ovx_fernix_runtime_api::client::runtime_plugin";
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, std::string(event));
  RuntimeComponentsBuilder builder(name);
  for (const auto& plugin : plugins) {
    if (auto layer = plugin->config()) bag.push_shared_layer(std::move(*layer));
    PluginComponents components = plugin->runtime_components(builder);
    builder.merge_from(components.get());
  }
  return builder;
}

}  // namespace

RuntimePlugins& RuntimePlugins::with_client_plugin(SharedRuntimePlugin plugin) {
  insert_ordered(m_client, std::move(plugin));
  return *this;
}

RuntimePlugins& RuntimePlugins::with_operation_plugin(SharedRuntimePlugin plugin) {
  insert_ordered(m_operation, std::move(plugin));
  return *this;
}

std::expected<RuntimeComponentsBuilder, BoxError> RuntimePlugins::apply_client_configuration(ConfigBag& bag) const {
  return apply(m_client, bag, "applying client runtime plugins", "apply_client_configuration");
}

std::expected<RuntimeComponentsBuilder, BoxError> RuntimePlugins::apply_operation_configuration(ConfigBag& bag) const {
  return apply(m_operation, bag, "applying operation runtime plugins", "apply_operation_configuration");
}

}  // namespace ovx_fernix_runtime_api::client::runtime_plugin
