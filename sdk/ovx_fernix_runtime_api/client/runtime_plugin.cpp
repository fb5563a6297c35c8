#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"

#include <algorithm>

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

constexpr std::string_view client_step = "apply_client_configuration";

RuntimeComponentsBuilder merge_all(const std::vector<SharedRuntimePlugin>& plugins, std::string_view name, ConfigBag* bag) {
  RuntimeComponentsBuilder builder(name);
  for (const auto& plugin : plugins) {
    if (bag != nullptr)
      if (auto layer = plugin->config()) bag->push_shared_layer(std::move(*layer));
    PluginComponents components = plugin->runtime_components(builder);
    builder.merge_from(components.get());
  }
  return builder;
}

RuntimeComponentsBuilder apply(const std::vector<SharedRuntimePlugin>& plugins, const RuntimeComponentsBuilder* merged, ConfigBag& bag,
                               std::string_view event, std::string_view name) {
  constexpr std::string_view target = "ovx_fernix_runtime_api::client::runtime_plugin";
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, std::string(event));
  if (merged == nullptr) return merge_all(plugins, name, &bag);
  bag.reserve_layers(plugins.size() + 4);
  for (const auto& plugin : plugins)
    if (auto layer = plugin->config()) bag.push_shared_layer(std::move(*layer));
  // A fresh builder taking the merged one keeps every component's origin, and its lists get room
  // for the operation's components.
  RuntimeComponentsBuilder builder(name);
  builder.merge_from(*merged);
  return builder;
}

}  // namespace

const std::vector<SharedRuntimePlugin>& RuntimePlugins::client_plugins() const {
  static const std::vector<SharedRuntimePlugin> none;
  return m_client ? m_client->plugins : none;
}

RuntimePlugins& RuntimePlugins::with_client_plugin(SharedRuntimePlugin plugin) {
  auto list = std::make_shared<ClientList>();
  list->plugins = client_plugins();
  insert_ordered(list->plugins, std::move(plugin));
  if (std::ranges::all_of(list->plugins, [](const SharedRuntimePlugin& p) { return p->fixed_components(); }))
    list->merged = merge_all(list->plugins, client_step, nullptr);
  m_client = std::move(list);
  return *this;
}

RuntimePlugins& RuntimePlugins::with_operation_plugin(SharedRuntimePlugin plugin) {
  insert_ordered(m_operation, std::move(plugin));
  return *this;
}

std::expected<RuntimeComponentsBuilder, BoxError> RuntimePlugins::apply_client_configuration(ConfigBag& bag) const {
  const RuntimeComponentsBuilder* merged = m_client && m_client->merged ? &*m_client->merged : nullptr;
  return apply(client_plugins(), merged, bag, "applying client runtime plugins", client_step);
}

std::expected<RuntimeComponentsBuilder, BoxError> RuntimePlugins::apply_operation_configuration(ConfigBag& bag) const {
  return apply(m_operation, nullptr, bag, "applying operation runtime plugins", "apply_operation_configuration");
}

}  // namespace ovx_fernix_runtime_api::client::runtime_plugin
