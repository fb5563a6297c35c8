/*
 * Builds the tray icon with its menu and brings the main window back on a left double click.
 * create_tray first registers the shared sign-out item, then builds the menu, which records its
 * handle there, then decodes the icon and hands everything to the desktop. Failures while building
 * the tray are returned to the caller, whereas a failure to bring up the window goes to fatal.
 */
#include "platform/base/fatal.hpp"
#include "src/localization/localization.hpp"
#include "src/ui/detail/menu_items.hpp"
#include "src/ui/tray_icons.hpp"
#include "src/ui/ui.hpp"

namespace zarn::ui {
namespace {

ovx::host::MenuItem tray_item(std::string_view id, std::string_view key, bool enabled) {
  // The locale is read anew for each item, as a change may land between two of them.
  return detail::menu_item(id, localization::lookup_translation(localization::current_locale(), key), {}, enabled);
}

// The verb in what completes the message: "show" gives "could not show the main window: " followed
// by the host's text.
void show_or_fail(std::expected<void, ovx::host::Error> done, std::string_view what) {
  if (!done) {
    ovx::base::fatal("could not " + std::string(what) + " the main window: " +
                     std::string(ovx::host::display_text(done.error())));
  }
}

}  // namespace

// Without a managed TraySignOutItem the menu is still built, but no handle to the sign-out entry
// is recorded. A later call overwrites the handle under its mutex.
std::expected<std::vector<ovx::host::MenuItem>, Error> build_tray_menu(ovx::host::App& app) {
  ovx::host::MenuItem quit = tray_item("quit", "quit.button", true);
  ovx::host::MenuItem hide = tray_item("hide", "show-hide", true);
  ovx::host::MenuItem switch_profile = tray_item("switch_profile", "switch-profile", true);
  ovx::host::MenuItem sign_out = tray_item("sign_out", "sign-out-of-console", false);
  if (auto item = app.state<TraySignOutItem>()) {
    std::lock_guard lock(item->mutex);
    // The id must be copied before sign_out is moved into the result below. main_label is also the
    // id create_tray gives the tray, so the pair locates the entry.
    item->item = TrayItemHandle{std::string(main_label), sign_out.id};
  }
  return std::vector<ovx::host::MenuItem>{std::move(hide), std::move(switch_profile), std::move(sign_out),
                                          detail::separator_item(), std::move(quit)};
}

std::expected<void, Error> create_tray(ovx::host::App& app, ovx::host::MenuHandler listener) {
  // This has to come before build_tray_menu, which looks the state up and skips recording when it
  // is absent. A later failure here does not remove it.
  app.manage(std::make_shared<TraySignOutItem>());
  auto menu = build_tray_menu(app);
  if (!menu) return std::unexpected(std::move(menu.error()));
  // The starting icon and the tooltip below both show the disconnected state.
  auto icon = decode_ico(tray_icon_file(TrayIcon::not_connected));
  if (!icon) return std::unexpected(std::move(icon.error()));
  ovx::host::TrayOptions options;
  options.id = std::string(main_label);
  options.icon = std::move(*icon);
  options.tooltip = localization::lookup_translation(localization::current_locale(), "disconnected.value");
  options.menu = std::move(*menu);
  options.menu_handler = std::move(listener);
  // The desktop that keeps the tray belongs to the application, so the tray never outlives it.
  options.event_handler = [&app](const ovx::host::TrayEvent& event) { handle_tray_icon_event(app, event); };
  auto tray = app.desktop().create_tray(std::move(options));
  if (!tray) return std::unexpected(Error{.kind = Error::Kind::tray_failed, .detail = std::move(tray.error())});
  return {};
}

void handle_tray_icon_event(ovx::host::App& app, const ovx::host::TrayEvent& event) {
  if (event.kind != ovx::host::TrayEvent::Kind::double_click || event.button != ovx::host::TrayEvent::Button::left) {
    return;
  }
  ovx::host::WindowPtr window = app.get_window(main_label);
  if (!window) return;
  // Focus comes last, once the window has been shown and is no longer minimized.
  show_or_fail(window->show(), "show");
  show_or_fail(window->unminimize(), "unminimize");
  show_or_fail(window->set_focus(), "focus");
}

}  // namespace zarn::ui
