/*
 * Turns an Error into one line of text by its kind, which decides whether a fixed sentence, the
 * host's wording, `detail` or `size` is used.
 */
#include "src/ui/error.hpp"

namespace zarn::ui {

std::string display_text(const Error& error) {
  using enum Error::Kind;
  switch (error.kind) {
    case no_window: return "No window is open";
    case host: return std::string(ovx::host::display_text(error.host_error));
    case tray_failed: return error.detail;
    case invalid_accelerator: return "invalid accelerator " + error.detail;
    case not_an_icon: return "not an icon file";
    case truncated_icon_directory: return "truncated icon directory";
    case truncated_icon_image: return "truncated icon image";
    // The size names the entry: 32 gives "unsupported bitmap in the 32 pixel entry".
    case unsupported_bitmap: return "unsupported bitmap in the " + std::to_string(error.size) + " pixel entry";
    case truncated_icon_bitmap: return "truncated icon bitmap";
    case no_icon_bitmap: return "no " + std::to_string(error.size) + " pixel bitmap in the icon file";
    case menu_style_not_loaded: return error.detail.empty() ? "the style sheet did not load" : error.detail;
    case no_menu_box: return "the window has no GTK vertical box";
    case no_menu_bar: return "Unable to find the Linux application menu";
  }
  // Every enumerator returns above, so only a value outside the enumeration gets here.
  return error.detail;
}

}  // namespace zarn::ui
