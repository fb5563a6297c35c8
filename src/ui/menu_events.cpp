/*
 * Turns menu ids into actions. The listener made here locks its weak application handle on each
 * click and passes the id to one dispatcher, which compares exact ids and at the end tries the id
 * as a window label. Exit, restart, session removal and job-bundle submission go through the
 * Services hooks, so a caller can replace them. Failures to zoom, minimize or save are logged and
 * dropped, while a missing settings state or a Help window that cannot be shown stops the process.
 */
#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/blocking.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/logging/logging.hpp"
#include "src/profiles/console_login.hpp"
#include "src/ui/job_bundle.hpp"
#include "src/ui/ui.hpp"
#include "src/ui/zoom.hpp"
#include "src/utils/app_runtime.hpp"
#include "src/utils/exit_utilities.hpp"

namespace zarn::ui {
namespace {

// The exit helpers wait for telemetry (at most five seconds): on the blocking pool, so the main
// loop goes on meanwhile.
template <class F>
void off_main(F work) {
  // The task is detached, so nobody waits for it or sees a result. The work travels as a coroutine
  // parameter and so lives in the task's frame after this function has returned.
  std::move(utils::app_runtime().spawn([](F work) -> ovx::runtime::Task<void> {
    co_await ovx::runtime::spawn_blocking(std::move(work));
  }(std::move(work)))).detach();
}

void zoom(ovx::host::App& app, zoom::ZoomAction action, std::string_view context) {
  (void)logging::log_error(zoom::apply_zoom(app, action), context);
}

}  // namespace

Services default_services() {
  Services services;
  services.exit_app = [](const ovx::host::AppHandle& app, int code) {
    // The handle is captured by copy, because the hook's reference may be gone when the pool gets
    // to the work.
    off_main([app, code] { utils::exit_app(app, code); });
  };
  services.restart_app = [](const ovx::host::AppHandle& app) {
    off_main([app] { utils::restart_app(app); });
  };
  services.clear_console_login_session = [](const ovx::base::Environment& env, std::string_view profile) {
    return profiles::clear_console_login_session(env, profile);
  };
  services.submit_job_bundle = start_job_bundle_submission;
  return services;
}

ovx::host::MenuHandler menu_event_listener(std::weak_ptr<ovx::host::App> app, Services services) {
  // The handler is stored with the application's own menus, so a shared handle could keep the
  // application alive through itself. With the weak one, a click after its end does nothing.
  return [app = std::move(app), services = std::move(services)](std::string_view id) {
    if (auto held = app.lock()) handle_menu_event(held, id, services);
  };
}

// Ids are matched by exact spelling, and underscores and hyphens both occur: "zoom_in" zooms,
// while "zoom-in" falls through to the window lookup and does nothing if no window has that label.
void handle_menu_event(const ovx::host::AppHandle& app, std::string_view id, const Services& services) {
  using zoom::ZoomAction;
  if (id == "quit") {
    confirm_quit(app, services);
  } else if (id == "sign_out") {
    confirm_sign_out(app, services);
  } else if (id == "hide") {
    toggle_main_window_minimized(*app);
  } else if (id == "zoom_in") {
    zoom(*app, ZoomAction::ZoomIn, "Error zooming in");
  } else if (id == "zoom_out") {
    zoom(*app, ZoomAction::ZoomOut, "Error zooming out");
  } else if (id == "zoom_reset") {
    zoom(*app, ZoomAction::ZoomReset, "Error resetting zoom");
  } else if (id == "settings") {
    app->emit("qesk-settings-page", nullptr);
  } else if (id == "copy_link_to_page" || id == "goto_page") {
    // The id doubles as the event name, so renaming one of these ids in the menu layout also
    // renames the event the pages listen for.
    app->emit(id, nullptr);
  } else if (id == "switch_profile") {
    switch_profile_from_menu(app, services);
  } else if (id == "network-settings") {
    (void)logging::log_error(open_network_settings_window(*app), "Error opening Network Settings");
  } else if (id == "submit-job-bundle") {
    if (services.submit_job_bundle) {
      services.submit_job_bundle(app);
    } else {
      OVX_LOG_ERROR(target, "Job-bundle submission is not available in this build");
    }
  } else if (ovx::host::WindowPtr window = app->get_window(id)) {
    // The Help items' ids are the labels of their windows.
    if (auto shown = window->show(); !shown) {
      ovx::base::fatal("could not show the window " + window->label() + ": " +
                       std::string(ovx::host::display_text(shown.error())));
    }
  }
}

void toggle_main_window_minimized(ovx::host::App& app) {
  ovx::host::WindowPtr window = app.get_window(main_label);
  if (!window) return;
  // The host is asked at each click, so a window minimized by other means is toggled correctly. If
  // the question fails, the window is left as it is.
  auto minimized =
      logging::log_error(window->is_minimized(), "Error while checking whether the main window is minimized");
  if (!minimized) return;
  if (*minimized) {
    (void)logging::log_error(window->unminimize(), "Error while unminimizing the main window");
    (void)logging::log_error(window->set_focus(), "Error while focusing the main window");
  } else {
    (void)logging::log_error(window->minimize(), "Error while minimizing the main window");
  }
}

void switch_profile_from_menu(const ovx::host::AppHandle& app, const Services& services) {
  auto state = app->state<commands::ConfigState>();
  if (!state) ovx::base::fatal("the settings state is not registered");
  {
    // The lock covers both the change of the shared settings and the write of the file, and the
    // block ends it before the restart hook is called. A failed write is logged and the restart
    // still follows.
    std::unique_lock lock(state->mutex);
    (void)logging::log_error(config::update(state->value.runtime.config_file_path, state->value.disk,
                                            [](config::ZARNConfig& current) { current.auto_login_to_recent_profile = false; }),
                             "Error while writing config file during switch_profile operation");
  }
  services.restart_app(app);
}

// The first refused step ends the function and is returned, so "network-settings-shown" is emitted
// only after the window has been restored, shown and focused.
std::expected<void, ovx::host::Error> open_network_settings_window(ovx::host::App& app) {
  ovx::host::WindowPtr window = app.get_window("network-settings");
  if (!window) return std::unexpected(ovx::host::Error::no_such_window);
  // A window can be hidden and minimized at once, so showing it alone would not be enough.
  if (auto done = window->unminimize(); !done) return done;
  if (auto done = window->show(); !done) return done;
  if (auto done = window->set_focus(); !done) return done;
  app.emit_to("network-settings", "network-settings-shown", nullptr);
  return {};
}

}  // namespace zarn::ui
