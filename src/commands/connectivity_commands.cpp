#include "src/commands/connectivity_commands.hpp"

#include "src/network/internet_connection.hpp"

namespace zarn::commands {

namespace ic = internet_connection;
namespace runtime = ovx::runtime;

namespace {

using ConfigLock = Locked<config::AggregateConfig>;

class HostMainWindow final : public ic::MonitorWindow {
 public:
  HostMainWindow(std::weak_ptr<ovx::host::App> app, std::shared_ptr<const Services> services)
      : m_app(std::move(app)), m_services(std::move(services)) {}

  runtime::Task<bool> exists() override {
    auto app = m_app.lock();
    co_return app && app->get_window("main") != nullptr;
  }
  runtime::Task<std::optional<std::string>> current_url() override {
    auto app = m_app.lock();
    if (!app) co_return std::nullopt;
    auto read = [app]() -> std::optional<std::string> {
      auto window = app->get_window("main");
      if (!window) return std::nullopt;
      auto url = window->url();
      return url ? std::optional<std::string>(std::move(*url)) : std::nullopt;
    };
    auto url = co_await app->run_on_main(std::move(read));
    co_return url ? std::move(*url) : std::nullopt;
  }
  runtime::Task<void> navigate(std::string target) override {
    auto app = m_app.lock();
    if (!app) co_return;
    // A refused script leaves the state already switched: the next tick or the offline page's
    // own check settles it.
    auto run = [app, script = ic::navigation_script(target)] {
      if (auto window = app->get_window("main")) (void)window->evaluate_script(script);
    };
    (void)co_await app->run_on_main(std::move(run));
  }
  runtime::Task<void> show_connection_state(config::AggregateConfig snapshot) override {
    auto app = m_app.lock();
    if (app && m_services->update_ui_for_connection_state) m_services->update_ui_for_connection_state(app, snapshot);
    co_return;
  }

 private:
  std::weak_ptr<ovx::host::App> m_app;
  std::shared_ptr<const Services> m_services;
};

runtime::Task<void> watch(std::shared_ptr<ConfigLock> config, std::shared_ptr<ic::MonitorWindow> window) {
  const ic::MonitorDeps deps{{&config->mutex, &config->value}, std::move(window)};
  co_await ic::dadudiv_connectivity(deps);
}

}  // namespace

runtime::Task<Outcome> check_network_status(std::shared_ptr<ConfigLock> config) {
  network::NetworkStatus status =
      co_await ic::check_network_status({&config->mutex, &config->value}, ic::connectivity_head_request());
  co_return JsonText{network::write_network_status(status)};
}

void start_connectivity_dadudiv(const ovx::host::AppHandle& app, runtime::Executor& runtime,
                                std::shared_ptr<const Services> services) {
  auto config = app->state<ConfigLock>();
  if (!config) return;
  auto window = std::make_shared<HostMainWindow>(app, std::move(services));
  std::move(runtime.spawn(watch(std::move(config), std::move(window)))).detach();
}

}  // namespace zarn::commands
