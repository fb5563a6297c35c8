#include "src/app/window_start.hpp"

#include "src/app/window_layer.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "src/app/app_main.hpp"
#include "src/app/dadudiv_load_check.hpp"
#include "src/app/menu_bar_style.hpp"
#include "src/app/page_plugins.hpp"
#include "src/app/startup_checks.hpp"
#include "src/commands/connectivity_commands.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/commands/local_credentials.hpp"
#include "src/commands/portal_launch.hpp"
#include "src/signin/attempts.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/network/startup.hpp"
#include "src/ui/ui.hpp"
#include "src/updater/pending_update.hpp"
#include "src/updater/update_check.hpp"
#include "src/utils/app_runtime.hpp"
#include "src/utils/exit_utilities.hpp"
#include "webui/assets/embedded_assets.hpp"
#include "webui/context/app_context.hpp"
#include "webui/context/app_permissions.hpp"
#include "webui/context/content_security_policy.hpp"

namespace zarn::app {

const WindowLayer linked_window_layer{run_window, webview_version_text};

}  // namespace zarn::app

// The entry the executable looks up in the window module (keldrane-deriz-oreviro-window.so).
extern "C" [[gnu::visibility("default")]] const zarn::app::WindowLayer zarn_window_layer{zarn::app::run_window,
                                                                                        zarn::app::webview_version_text};

namespace zarn::app {

std::string webview_version_text() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

int run_window(WindowStart start) {
  const ui::Services ui_services = ui::default_services();
  commands::Services services = commands::default_services();
  services.update_ui_for_connection_state = [ui_services](const ovx::host::AppHandle& app,
                                                          const config::AggregateConfig& snapshot) {
    ui::update_ui_for_connection_state(app, snapshot, ui_services);
  };
  services.refresh_ui_after_locale_change = [ui_services](const ovx::host::AppHandle& app,
                                                          const config::AggregateConfig& snapshot) {
    ui::refresh_ui_after_locale_change(app, snapshot, ui_services);
  };
  services.report_dadudiv_loaded = dadudiv_load_check::report_dadudiv_loaded;
  services.start_dadudiv_load_check = [] { dadudiv_load_check::start_dadudiv_load_check(utils::app_runtime()); };
  services.switch_listener_channel = [](const ovx::host::AppHandle& app, const std::optional<std::string>& start_url,
                                        const std::string& profile) {
    auto handler = app->state<IPCProtocolHandlerState>();
    if (!handler) ovx::base::fatal("the single-instance handler was never registered");
    std::lock_guard lock(handler->mutex);
    return protocol::switch_listener_channel(app, *handler->handler, start_url, profile);
  };
  services.open_network_settings_window = ui::open_network_settings_window;
  // The GTK host hands the settings' proxy to its web views (below).
  services.webview_proxy_supported = true;
  // Each sign-in asks for a newer version when the settings' update switch is on (and the build
  // has the key to verify one with).
  updater::warn_if_no_update_key(webui::updater_public_key());
  services.start_update_check = updater::start_update_check;
  auto monitor_services = std::make_shared<const commands::Services>(services);
  auto dispatcher = std::make_shared<commands::Dispatcher>(utils::app_runtime(), std::move(services));

  // The plugins wrap the dispatcher once the host exists; until then nothing can call.
  auto handler = std::make_shared<ovx::host::CommandHandler>();
  ovx::host::AppConfig config;
  config.identifier = start.identifier;
  config.product_name = std::string(webui::product_name);
  config.package = start.package;
  config.assets = webui::asset_lookup(webui::embedded_asset_table());
  config.content_security_policy =
      webui::policy_header(webui::local_page_policy(), webui::embedded_asset_table().script_hashes);
  config.command_handler = [handler](ovx::host::Invocation& call, ovx::host::Responder& responder) {
    return (*handler)(call, responder);
  };
  config.authority = webui::app_authority();
  // Taken once per start: a changed setting applies after a restart.
  config.web_proxy_url = network::main_window_proxy(network::network_state_snapshot().active);
  auto app_slot = std::make_shared<std::weak_ptr<ovx::host::App>>();
  // A close request minimises the main window (the tray brings it back) and hides the others.
  config.close_request_listener = ui::handle_window_event;
  config.exit_listener = [](ovx::host::App& app, bool restarting) {
    if (auto pending = app.state<updater::PendingUpdate>()) updater::install_pending_update_on_exit(*pending, restarting);
  };
  // The main window first: creating it asks for its page, which starts the web process. Then the
  // tray, whose clicks reach the same listener as the menu bar's. The hidden windows share the
  // main window's web process and ask for their pages when they are first shown, so the start
  // page costs one web process and one document.
  config.setup = [app_slot, ui_services, locale = start.effective_locale,
                  scheme_registered = std::move(start.scheme_registered)](ovx::host::App& app)
      -> std::expected<void, std::string> {
    ovx::host::MenuHandler listener = ui::menu_event_listener(*app_slot, ui_services);
    if (auto made = ui::setup_main_window(app, locale, listener, style_menu_bar); !made) {
      return std::unexpected("Error creating application main window: " + ui::display_text(made.error()));
    }
    // The start-up's order resumes here, while the web process starts the page.
    if (scheme_registered) scheme_registered();
    if (auto made = ui::create_tray(app, listener); !made) {
      return std::unexpected("Error setting up system tray: " + ui::display_text(made.error()));
    }
    for (ovx::host::WindowOptions options : webui::secondary_windows()) {
      options.web_process_of = "main";
      const std::string label = options.label;
      if (auto made = app.create_window(std::move(options)); !made) {
        return std::unexpected("Error creating window " + label + ": " + std::string(ovx::host::display_text(made.error())));
      }
    }
    return {};
  };

  auto host = ovx::host::gtk::GtkHost::create(std::move(config));
  if (!host) utils::report_framework_start_failure(ovx::host::display_text(host.error()));
  std::shared_ptr<ovx::host::gtk::GtkHost> app = *host;
  *app_slot = app;
  *handler = page_plugins(app, std::move(start.arguments), dispatcher->handler());
  dispatcher->attach(app);

  app->manage(std::make_shared<commands::ConfigState>(std::move(start.config)));
  app->manage(std::make_shared<commands::PreferencesState>(std::move(start.preferences)));
  app->manage(std::make_shared<IPCProtocolHandlerState>(std::move(start.handler)));
  app->manage(std::make_shared<commands::KCMCredentials>());
  app->manage(std::make_shared<commands::ActiveConsoleLogins>());
  app->manage(std::make_shared<updater::PendingUpdate>());

  // The checks that need the running host follow the set-up hook on the main thread.
  app->post([app, version = start.version, after = start.after_setup, monitor_services] {
    utils::check_webview_version(app, version);
    commands::start_connectivity_dadudiv(app, utils::app_runtime(), monitor_services);
    if (after) after(app);
  });
  auto ran = app->run();
  if (!ran) utils::report_framework_start_failure(ran.error());
  return *ran;
}

}  // namespace zarn::app
