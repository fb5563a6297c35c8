/*
 * Brings the window title, the tray and the menu items into line with the connection state in a
 * configuration. The two update functions at the end copy their arguments into a piece of work and
 * run it on the main thread. A locale change first replaces the tray menu and then takes the same
 * path as a change of connection. Whether Sign Out is offered is decided in one place,
 * can_sign_out, for the window menu and the tray alike.
 */
#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "src/localization/localization.hpp"
#include "src/logging/logging.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "src/ui/tray_icons.hpp"
#include "src/ui/ui.hpp"

namespace zarn::ui {
namespace {

// For steps whose failure ends the program. The second argument completes the message, as in
// "could not set the window title: ...".
void must(std::expected<void, ovx::host::Error> done, std::string_view what) {
  if (!done) ovx::base::fatal("could not set the " + std::string(what) + ": " + std::string(ovx::host::display_text(done.error())));
}

// The tray icon is decoded anew each time it is shown.
ovx::host::Image icon_image(TrayIcon icon) {
  auto image = decode_ico(tray_icon_file(icon));
  // The dereference below relies on fatal not returning.
  if (!image) ovx::base::fatal("the embedded tray icon cannot be decoded: " + display_text(image.error()));
  return std::move(*image);
}

// What the window and tray show for one state. The last field enables or disables the two menu
// items that concern the current page.
struct Presentation {
  std::string title, tooltip;
  TrayIcon icon;
  bool page_links;
};

// Maps a connection state to its texts and icon. An empty result tells the caller to leave title,
// tooltip, icon and page items as they are.
std::optional<Presentation> presentation_of(const config::RuntimeConfig& runtime) {
  using localization::translate;
  if (const auto* connected = std::get_if<config::Connected>(&runtime.connection_state)) {
    // long_name first: a profile name holding "%{long_name}" stays as it is.
    std::string tooltip = translate("connected.connected-to", {{"studio_name", connected->profile_name}});
    std::string title =
        translate("connected.win-title", {{"long_name", long_name}, {"studio_name", connected->profile_name}});
    // Page links are offered only while connected, and then only if the profile is not local.
    return Presentation{std::move(title), std::move(tooltip), TrayIcon::connected, !runtime.profile_is_local};
  }
  // Disconnected and offline share an icon and differ only in their texts.
  if (std::holds_alternative<config::Disconnected>(runtime.connection_state)) {
    return Presentation{translate("disconnected.win-title", {{"long_name", long_name}}),
                        translate("disconnected.value", {}), TrayIcon::not_connected, false};
  }
  if (std::holds_alternative<config::Offline>(runtime.connection_state)) {
    return Presentation{translate("offline.win-title", {{"long_name", long_name}}), translate("offline.value", {}),
                        TrayIcon::not_connected, false};
  }
  return std::nullopt;  // Online: only the sign-out items follow it
}

void set_tray_sign_out_enabled(ovx::host::App& app, bool enabled) {
  auto item = app.state<TraySignOutItem>();
  if (!item) return;
  // Held until the item has been set, so the tray and item ids cannot be exchanged between reading
  // and using them by code that takes the same mutex.
  std::lock_guard lock(item->mutex);
  if (!item->item) return;
  std::shared_ptr<ovx::host::Tray> tray = app.desktop().tray(item->item->tray_id);
  // A tray that no longer exists is turned into an error value, so both failures end in the one
  // log call below.
  std::expected<void, ovx::host::Error> done =
      tray ? tray->set_menu_item_enabled(item->item->item_id, enabled) : std::unexpected(ovx::host::Error::no_such_window);
  (void)logging::log_error(done, "Failed to set the tray's Sign Out item");
}

// Does nothing at all without the main window, the tray included. With a window but no tray, the
// window and its menu are still updated.
void apply_connection_state(ovx::host::App& app, const config::AggregateConfig& config, const Services& services) {
  ovx::host::WindowPtr window = app.get_window(main_label);
  if (!window) return;
  std::shared_ptr<ovx::host::Tray> tray = app.desktop().tray(main_label);
  // Worked out once and applied to both menus, so they cannot disagree. This comes before the
  // early return below because the sign-out items follow every state, including the one with no
  // presentation.
  const bool sign_out = can_sign_out(config, *services.environment);
  set_menu_item_enabled(app, "sign_out", sign_out);
  set_tray_sign_out_enabled(app, sign_out);
  std::optional<Presentation> shown = presentation_of(config.runtime);
  if (!shown) return;
  must(window->set_title(shown->title + " "), "window title");
  if (tray) {
    must(tray->set_tooltip(shown->tooltip), "tray tooltip");
    must(tray->set_icon(icon_image(shown->icon)), "tray icon");
  }
  set_menu_item_enabled(app, "copy_link_to_page", shown->page_links);
  set_menu_item_enabled(app, "goto_page", shown->page_links);
}

void record_error(const std::string& message) {
  telemetry::lock_telemetry()->record_error_event(message, std::nullopt);
}

void refresh_on_main(const ovx::host::AppHandle& app, const config::AggregateConfig& config, const Services& services) {
  OVX_LOG_INFO(target, "Refreshing UI elements after locale change");
  std::shared_ptr<ovx::host::Tray> tray = app->desktop().tray(main_label);
  if (!tray) return;
  auto menu = build_tray_menu(*app);
  if (!menu) {
    const std::string text = display_text(menu.error());
    OVX_LOG_ERROR(target, "Failed to build tray menu after locale change: {}", text);
    record_error(text);
    return;
  }
  // The new menu has to be in place before apply_connection_state runs, so that the enabled states
  // land on its items and not on those being replaced. If building or setting fails, the error is
  // logged and recorded and the state is not reapplied.
  if (auto set = tray->set_menu(std::move(*menu)); !set) {
    const std::string text(ovx::host::display_text(set.error()));
    OVX_LOG_ERROR(target, "Failed to update tray menu after locale change: {}", text);
    record_error(text);
    return;
  }
  apply_connection_state(*app, config, services);
}

// Desktop work belongs to the main thread; a caller elsewhere hands it over in call order.
template <class F>
void on_main(const ovx::host::AppHandle& app, F work) {
  // On the main thread the work is finished when this returns; from another thread it may still be
  // waiting. The work must therefore own what it uses and not refer to the caller's variables.
  if (app->on_main_thread()) {
    work();
  } else {
    app->post(std::move(work));
  }
}

}  // namespace

// True only if the profile is connected, has a login session and is a managed one. The state in
// memory is tested first, so the profile is not read for other states. A failed read is logged and
// counts as no, which leaves Sign Out disabled; an absent session is an ordinary no and is not
// logged.
bool can_sign_out(const config::AggregateConfig& config, const ovx::base::Environment& env) {
  if (!std::holds_alternative<config::Connected>(config.runtime.connection_state)) return false;
  const std::string& profile = config.runtime.profile_name;
  auto session = profiles::read_profile_login_session(env, profile);
  if (!session) {
    OVX_LOG_ERROR(target, "Unable to tell whether profile {} has a Console sign-in session: {}", profile,
                  profiles::display_text(session.error()));
    return false;
  }
  if (!*session) return false;
  auto managed = profiles::is_dadudiv_managed_profile(env, profile);
  if (!managed) {
    OVX_LOG_ERROR(target, "Unable to tell whether profile {} has a Console sign-in session: {}", profile,
                  profiles::display_text(managed.error()));
    return false;
  }
  return *managed;
}

void set_menu_item_enabled(ovx::host::App& app, std::string_view id, bool enabled) {
  ovx::host::WindowPtr window = app.get_window(main_label);
  if (!window) return;
  auto done = window->set_menu_item_enabled(id, enabled);
  // An item that the window's menu does not contain is accepted silently; other errors are logged
  // and do not stop the caller.
  if (!done && done.error() != ovx::host::Error::menu_item_not_found) {
    OVX_LOG_ERROR(target, "Failed to set menu item {} {}", id, ovx::host::display_text(done.error()));
  }
}

void update_ui_for_connection_state(const ovx::host::AppHandle& app, const config::AggregateConfig& config,
                                    const Services& services) {
  // The captures are copies, so posted work applies the configuration as it was at the time of the
  // call, even if it has changed since.
  on_main(app, [app, config, services] { apply_connection_state(*app, config, services); });
}

void refresh_ui_after_locale_change(const ovx::host::AppHandle& app, const config::AggregateConfig& config,
                                    const Services& services) {
  // Captured by value for the same reason: the caller's references may be gone when the main
  // thread gets to this.
  on_main(app, [app, config, services] { refresh_on_main(app, config, services); });
}

}  // namespace zarn::ui
