/*
 * Builds the menu bar for a platform name as plain values. The entry point picks the submenus and
 * their order, and the file, edit and view builders take the name again to choose between the
 * macOS variant and the shared one. Texts and ids are views of string literals, so a layout can be
 * copied and kept freely. The ids form a contract with the menu event dispatcher: each is either
 * one it compares by name or the label of a window.
 */
#include "src/ui/menu_layout.hpp"

#include "platform/base/fatal.hpp"

namespace zarn::menu_layout {
namespace {

// The match is exact. The three platform-dependent builders treat any other name as Linux or
// Windows; only build_menu_layout refuses unknown ones.
bool is_macos(std::string_view platform) { return platform == "macos"; }

// The views are stored as given, so the arguments must outlive the layout; the callers here pass
// string literals.
Item item(std::string_view key, std::string_view id, std::string_view accelerator = {}) {
  return Item{Key{key}, id, accelerator};
}

MenuSubmenu help_submenu() {
  return {Key{"help"},
          {item("change-log", "changelog"), item("legal-notice", "attributions"), item("about", "about")}};
}

// On macOS this submenu takes in what the other platforms keep under Help, along with the
// settings, profile and quit items of File.
MenuSubmenu application_submenu() {
  using enum PredefinedItemKind;
  return {Literal{"Keldrane Zadud monitor"},
          {item("about", "about"), item("legal-notice", "attributions"), item("change-log", "changelog"), Separator{},
           item("settings", "settings", "CmdOrCtrl+Comma"), item("network-settings", "network-settings"),
           item("switch-profile", "switch_profile"), item("sign-out-of-console", "sign_out"), Separator{},
           Predefined{Services}, Separator{}, Predefined{Hide}, Predefined{HideOthers}, Predefined{ShowAll},
           Separator{}, item("quit.menu", "quit", "CmdOrCtrl+Q")}};
}

MenuSubmenu window_submenu() {
  using enum PredefinedItemKind;
  return {Literal{"Window"}, {Predefined{Minimize}, Separator{}, Predefined{CloseWindow}}};
}

}  // namespace

MenuSubmenu file_submenu(std::string_view platform) {
  if (is_macos(platform)) {
    // Settings, profile and quit items are left out here because the macOS application submenu has
    // them.
    return {Key{"file"}, {item("submit-job-bundle", "submit-job-bundle"), Separator{},
                          Predefined{PredefinedItemKind::CloseWindow}}};
  }
  return {Key{"file"},
          {item("submit-job-bundle", "submit-job-bundle"), item("settings", "settings", "CmdOrCtrl+Comma"),
           item("network-settings", "network-settings"), item("switch-profile", "switch_profile"),
           item("sign-out-of-console", "sign_out"), item("quit.menu", "quit", "CmdOrCtrl+Q")}};
}

MenuSubmenu edit_submenu(std::string_view platform) {
  std::vector<MenuEntry> links{item("copy-link-to-page", "copy_link_to_page"), item("goto-page", "goto_page")};
  if (!is_macos(platform)) return {Key{"edit"}, std::move(links)};
  using enum PredefinedItemKind;
  std::vector<MenuEntry> entries{Predefined{Undo}, Predefined{Redo}, Separator{},        Predefined{Cut},
                                 Predefined{Copy}, Predefined{Paste}, Predefined{SelectAll}, Separator{}};
  // The two links close the submenu on macOS as well, after eight predefined items and separators,
  // which makes ten entries.
  entries.insert(entries.end(), links.begin(), links.end());
  // A literal label here stays "Edit" in every locale, while the other platforms get a translated
  // key.
  return {Literal{"Edit"}, std::move(entries)};
}

MenuSubmenu view_submenu(std::string_view platform) {
  std::vector<MenuEntry> zoom{item("zoom-in", "zoom_in", "CmdOrCtrl+Equal"),
                              item("zoom-out", "zoom_out", "CmdOrCtrl+Minus"),
                              item("actual-size", "zoom_reset", "CmdOrCtrl+0")};
  if (!is_macos(platform)) return {Key{"view"}, std::move(zoom)};
  zoom.push_back(Separator{});
  zoom.push_back(Predefined{PredefinedItemKind::Fullscreen});
  return {Literal{"View"}, std::move(zoom)};
}

MenuLayout build_menu_layout(std::string_view platform) {
  if (platform == "linux" || platform == "windows") {
    return {file_submenu(platform), edit_submenu(platform), view_submenu(platform), help_submenu()};
  }
  if (is_macos(platform)) {
    return {application_submenu(), file_submenu(platform), edit_submenu(platform), view_submenu(platform),
            window_submenu()};
  }
  // Names are compared exactly, so the empty string and "Linux" stop the process too.
  ovx::base::fatal("not yet implemented");
}

}  // namespace zarn::menu_layout
