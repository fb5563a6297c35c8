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

constexpr std::string_view plugin_target = "ovx_fernix_runtime_api::client::runtime_plugin";

void RuntimePlugins::push_client_layers(ConfigBag& bag) const {
  if (log::enabled(log::Level::trace, plugin_target)) log::write(log::Level::trace, plugin_target, "applying client runtime plugins");
  const auto& plugins = client_plugins();
  bag.reserve_layers(plugins.size() + 4);
  for (const auto& plugin : plugins)
    if (auto layer = plugin->config()) bag.push_shared_layer(std::move(*layer));
}

void RuntimePlugins::push_operation_layers(ConfigBag& bag) const {
  if (log::enabled(log::Level::trace, plugin_target)) log::write(log::Level::trace, plugin_target, "applying operation runtime plugins");
  for (const auto& plugin : m_operation)
    if (auto layer = plugin->config()) bag.push_shared_layer(std::move(*layer));
}

std::shared_ptr<const RuntimePlugins::FixedComponents> RuntimePlugins::fixed_components() const {
  if (!m_client || !m_client->merged) return nullptr;
  auto same = [&](const FixedComponents& f) {
    return std::ranges::equal(f.operation_plugins, m_operation,
                              [](const SharedRuntimePlugin& a, const SharedRuntimePlugin& b) { return a.shared() == b.shared(); });
  };
  {
    std::lock_guard lock(m_client->mutex);
    for (const auto& f : m_client->fixed)
      if (same(*f)) return f;
    if (m_client->fixed.size() >= max_fixed) return nullptr;
  }
  if (!std::ranges::all_of(m_operation, [](const SharedRuntimePlugin& p) { return p->fixed_components(); })) return nullptr;
  RuntimeComponentsBuilder client(client_step);
  client.merge_from(*m_client->merged);
  RuntimeComponentsBuilder operation = merge_all(m_operation, "apply_operation_configuration", nullptr);
  RuntimeComponentsBuilder whole = client;
  whole.merge_from(operation);
  auto made = std::make_shared<const FixedComponents>(FixedComponents{m_operation, std::move(client), std::move(operation), std::move(whole).build()});
  std::lock_guard lock(m_client->mutex);
  for (const auto& f : m_client->fixed)
    if (same(*f)) return f;
  if (m_client->fixed.size() < max_fixed) m_client->fixed.push_back(made);
  return made;
}

std::expected<RuntimeComponentsBuilder, BoxError> RuntimePlugins::apply_client_configuration(ConfigBag& bag) const {
  const RuntimeComponentsBuilder* merged = m_client && m_client->merged ? &*m_client->merged : nullptr;
  return apply(client_plugins(), merged, bag, "applying client runtime plugins", client_step);
}

std::expected<RuntimeComponentsBuilder, BoxError> RuntimePlugins::apply_operation_configuration(ConfigBag& bag) const {
  return apply(m_operation, nullptr, bag, "applying operation runtime plugins", "apply_operation_configuration");
}

}  // namespace ovx_fernix_runtime_api::client::runtime_plugin
