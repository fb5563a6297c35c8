/*
 * Builds the main window and decides how it reacts to navigation, page loads and close requests.
 * Setup turns the "linux" layout into host items first, then creates the window, installs the menu
 * with its listener and runs the styler last, so a layout that cannot be built fails before a
 * window exists. The window options carry the navigation filter and the page-load hook, through
 * which the host calls back into this code. A close request only minimizes or hides a window,
 * which is why it can be shown again later.
 */
#include <variant>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/host/origin.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/localization/localization.hpp"
#include "src/logging/logging.hpp"
#include "src/ui/detail/menu_items.hpp"
#include "src/ui/menu_layout.hpp"
#include "src/ui/ui.hpp"
#include "src/ui/zoom.hpp"

namespace zarn::ui {
namespace {

// A key is looked up in the locale current at the time of the call, so a menu that is already
// built keeps its texts when the locale changes.
std::string label_text(const menu_layout::MenuLabel& label) {
  if (const auto* literal = std::get_if<menu_layout::Literal>(&label)) return std::string(literal->text);
  return localization::lookup_translation(localization::current_locale(), std::get<menu_layout::Key>(label).key);
}

}  // namespace

std::expected<std::vector<ovx::host::MenuItem>, Error> build_app_menu() {
  std::vector<ovx::host::MenuItem> menus;
  for (const menu_layout::MenuSubmenu& submenu : menu_layout::build_menu_layout("linux")) {
    // A submenu has an empty id; only the items below it report clicks.
    ovx::host::MenuItem native = detail::menu_item({}, label_text(submenu.label));
    for (const menu_layout::MenuEntry& entry : submenu.entries) {
      if (std::holds_alternative<menu_layout::Separator>(entry)) {
        native.children.push_back(detail::separator_item());
      } else if (const auto* item = std::get_if<menu_layout::Item>(&entry)) {
        // An empty toolkit form means the accelerator cannot be read, and that fails the whole
        // menu. An item without an accelerator skips the check.
        if (!item->accelerator.empty() && ovx::host::toolkit_accelerator(item->accelerator).empty()) {
          return std::unexpected(Error{.kind = Error::Kind::invalid_accelerator, .detail = std::string(item->accelerator)});
        }
        native.children.push_back(detail::menu_item(item->id, label_text(item->label), item->accelerator));
      }
      // The "linux" layout has no predefined items; this host has no standard ones to render.
    }
    menus.push_back(std::move(native));
  }
  return menus;
}

ovx::host::WindowOptions main_window_options(std::string_view locale) {
  ovx::host::WindowOptions options;
  options.label = std::string(main_label);
  // The start page learns its language from the query: "pt-BR" gives "/?lng=pt-BR".
  options.url = "/?lng=" + std::string(locale);
  options.title = std::string(initial_title);
  options.width = 1280;
  options.height = 1024;
  options.min_width = 1024;
  options.min_height = 768;
  options.centred = true;
  options.visible = true;
  options.resizable = true;
  options.dark_theme = true;
  options.background = ovx::host::Rgba{0x20, 0x21, 0x24, 0xff};
  options.navigation_filter = allow_navigation;
  options.page_load_hook = on_main_page_load;
  return options;
}

std::expected<void, Error> setup_main_window(ovx::host::App& app, std::string_view locale,
                                                   ovx::host::MenuHandler listener, const MenuBarStyler& style) {
  auto menu = build_app_menu();
  if (!menu) return std::unexpected(std::move(menu.error()));
  auto window = app.create_window(main_window_options(locale));
  if (!window) return std::unexpected(host_failure(window.error()));
  // The menu bar's clicks and accelerators go to the listener; the tray's reach the same one.
  if (auto installed = (*window)->set_menu(std::move(*menu), std::move(listener)); !installed) {
    return std::unexpected(host_failure(installed.error()));
  }
  // An empty styler is skipped and a failing one is only logged; the window and its menu are
  // already in place, so setup still succeeds.
  if (style) {
    if (auto styled = style(**window); !styled) {
      OVX_LOG_ERROR(target, "Unable to configure Linux menu text color: {}", display_text(styled.error()));
    }
  }
  return {};
}

bool allow_navigation(std::string_view url) {
  auto parsed = network::parse_absolute_url(url);
  if (parsed && parsed->host) {
    const std::string& scheme = parsed->scheme;
    const std::string& host = *parsed->host;
    const bool local = host == ovx::host::local_host;
    const bool asset = host == ovx::host::asset_https_host;
    if (scheme == "http" && (local || asset)) return true;
    // The asset scheme goes with the local host only, while http and https also take the asset
    // host.
    if (scheme == ovx::host::asset_scheme && local) return true;
    if (scheme == "https" && (local || asset)) return true;
    if (commands::validate_trusted_url(*parsed)) return true;
  }
  // A text that does not parse and a URL without a host also end here.
  OVX_LOG_ERROR(target, "Attempted to navigate to invalid domain: {}", url);
  return false;
}

void on_main_page_load(ovx::host::Window& window, std::string_view, ovx::host::PageLoad event) {
  // The host reports other load stages too; the zoom is put back once, when the page has finished.
  if (event != ovx::host::PageLoad::finished) return;
  (void)logging::log_error(zoom::restore_zoom(window), "Error restoring zoom");
}

void handle_window_event(ovx::host::Window& window, ovx::host::CloseRequest& request) {
  // The application ends through the quit confirmation or a restart only.
  request.prevent_close();
  const bool main = window.label() == main_label;
  if (auto done = main ? window.minimize() : window.hide(); !done) {
    // The close is already prevented, so a window that refuses this step would simply stay open;
    // the process stops with the host's text instead.
    ovx::base::fatal("could not " + std::string(main ? "minimize" : "hide") + " the window " + window.label() + ": " +
                     std::string(ovx::host::display_text(done.error())));
  }
}

void show_main_window(ovx::host::App& app) {
  ovx::host::WindowPtr window = app.get_window(main_label);
  // Without a main window there is nothing to show. Otherwise the three steps below all run, and a
  // step that fails is logged without holding up the next.
  if (!window) return;
  (void)logging::log_error(window->unminimize(), "Error while unminimizing the main window");
  (void)logging::log_error(window->show(), "Error while showing the main window");
  (void)logging::log_error(window->set_focus(), "Error while focusing the main window");
}

}  // namespace zarn::ui
