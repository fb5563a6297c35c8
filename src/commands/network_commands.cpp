#include "src/commands/network_commands.hpp"

#include "platform/base/log.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/network/diagnostics.hpp"
#include "src/network/settings.hpp"
#include "src/network/startup.hpp"
#include "src/utils/exit_utilities.hpp"

namespace zarn::commands {

using network::NetworkSettings;
using network::NetworkSettingsError;

namespace {

JsonText error_list_text(const std::vector<NetworkSettingsError>& errors) {
  return JsonText{network::write_network_settings_errors(errors)};
}

}  // namespace

std::expected<network::NetworkSettingsState, Error> build_network_settings_state(const Services& services) {
  auto path = network::network_settings_path();
  if (!path) return std::unexpected(Error{.kind = Error::Kind::settings_directory_unknown});
  auto applied = network::network_state_snapshot();

  network::NetworkSettingsState state;
  if (auto saved = network::load_network_settings(*path)) {
    state.saved = std::move(*saved);
    state.load_error = applied.load_error;
  } else {
    state.load_error = display_text(saved.error());
  }
  // Field by field, the environment position by position: exactly the record's equality.
  state.restart_required = state.saved != applied.active;
  state.active = std::move(applied.active);
  state.inherited = std::move(applied.inherited);
  state.applied = std::move(applied.applied);
  state.importable = std::move(applied.importable);
  state.webview_proxy_supported = services.webview_proxy_supported;
  state.settings_path = path->string();
  return state;
}

std::vector<NetworkSettingsError> file_error_list(std::string text) {
  return {NetworkSettingsError{"file", std::nullopt, std::move(text)}};
}

std::optional<std::string> helper_used_by_read_proxy_environment(std::initializer_list<std::string_view> names) {
  return network::first_set_proxy_variable(names);
}

Outcome get_network_settings(const ovx::host::Window& webview, const Services& services) {
  if (auto local = ensure_webview_is_local(webview); !local) return fail(display_text(local.error()));
  auto state = build_network_settings_state(services);
  if (!state) return fail(state.error());
  return JsonText{network::write_network_settings_state(*state)};
}

Outcome save_network_settings(const ovx::host::Window& webview, const NetworkSettings& settings,
                              const Services& services) {
  if (auto local = ensure_webview_is_local(webview); !local) {
    return std::unexpected(Failure{error_list_text(file_error_list(display_text(local.error())))});
  }
  auto valid = network::validate_network_settings(settings);
  if (!valid) return std::unexpected(Failure{error_list_text(valid.error())});
  auto path = network::network_settings_path();
  if (!path) {
    return std::unexpected(
        Failure{error_list_text(file_error_list(display_text(Error{.kind = Error::Kind::settings_directory_unknown})))});
  }
  if (auto saved = network::save_network_settings_file(*path, *valid); !saved) {
    return std::unexpected(Failure{error_list_text(file_error_list(display_text(saved.error())))});
  }
  OVX_LOG_INFO(target, "Saved network settings: proxy {}, {} environment variable(s), web view proxy {}",
               valid->proxy_url.empty() ? "not set" : "set", valid->environment.size(), valid->apply_proxy_to_webview);
  auto state = build_network_settings_state(services);
  if (!state) return std::unexpected(Failure{error_list_text(file_error_list(display_text(state.error())))});
  return JsonText{network::write_network_settings_state(*state)};
}

Outcome open_network_settings(ovx::host::App& app, const Services& services) {
  if (!services.open_network_settings_window) {
    return fail(std::string(ovx::host::display_text(ovx::host::Error::no_such_window)));
  }
  if (auto shown = services.open_network_settings_window(app); !shown) {
    return fail(std::string(ovx::host::display_text(shown.error())));
  }
  return nullptr;
}

Outcome restart_to_apply_network_settings(const ovx::host::AppHandle& app, const ovx::host::Window& webview) {
  if (auto local = ensure_webview_is_local(webview); !local) return fail(display_text(local.error()));
  utils::restart_app(app);
  return nullptr;
}

std::vector<network::Url> profile_dadudiv_urls(const config::ZARNConfig& settings) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, profile] : settings.profiles) entries.emplace_back(key, profile.url);
  if (settings.most_recent_profile) {
    std::ranges::stable_partition(entries, [&](const auto& e) { return e.first == *settings.most_recent_profile; });
  }
  std::vector<network::Url> urls;
  for (const auto& [key, url] : entries) {
    if (auto parsed = network::parse_absolute_url(url)) urls.push_back(std::move(*parsed));
  }
  return urls;
}

ovx::runtime::Task<Outcome> run_network_diagnostics(ovx::host::WindowPtr webview, network::RunNetworkDiagnosticsInput input,
                                                    std::shared_ptr<Locked<config::AggregateConfig>> config,
                                                    std::string app_version) {
  const bool local = webview && ensure_webview_is_local(*webview).has_value();
  std::vector<network::Url> monitors;
  if (input.include_defaults) {
    if (local) {
      std::shared_lock lock(config->mutex);
      monitors = profile_dadudiv_urls(config->value.disk);
    } else if (webview) {
      if (auto page = webview->url()) {
        if (auto url = network::parse_absolute_url(*page)) monitors.push_back(std::move(*url));
      }
    }
  }
  network::DiagnosticsWorld world;
  world.app_version = std::move(app_version);
  network::NetworkDiagnosticsReport report =
      co_await network::run_network_diagnostics(std::move(input), local, std::move(monitors), std::move(world));
  for (const std::string& line : network::report_log_lines(report)) OVX_LOG_WARN(target, "{}", line);
  co_return JsonText{network::write_network_diagnostics_report(report)};
}

}  // namespace zarn::commands
