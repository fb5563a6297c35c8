// The one error of the windows, menus, tray and zoom. `display_text` is the only place that
// words it.
#pragma once

#include <string>

#include "platform/host/window.hpp"

namespace zarn::ui {

struct Error {
  enum class Kind {
    // Zoom found neither a focused window nor window "main".
    no_window,
    // The host refused a window or menu operation; `host_error`.
    host,
    // The desktop could not make the tray; `detail` is its text.
    tray_failed,
    // A menu item's accelerator the toolkit cannot read; `detail` is the accelerator.
    invalid_accelerator,
    // The icon file does not start with an icon header.
    not_an_icon,
    // The icon's directory runs past the end of the file.
    truncated_icon_directory,
    // An entry's image runs past the end of the file.
    truncated_icon_image,
    // The entry of `size` pixels is not a 32-bit uncompressed bitmap.
    unsupported_bitmap,
    // The entry's pixels run past its image.
    truncated_icon_bitmap,
    // The file has no bitmap entry of `size` pixels.
    no_icon_bitmap,
    // The menu bar's style sheet did not load; `detail` is the toolkit's text, when it gave one.
    menu_style_not_loaded,
    // A window that is not the GTK host's, or has no vertical box to hold a menu bar.
    no_menu_box,
    // The window's vertical box holds no menu bar.
    no_menu_bar,
  };
  Kind kind{};
  ovx::host::Error host_error{};
  std::string detail{};
  int size = 0;
};

std::string display_text(const Error& error);

inline Error host_failure(ovx::host::Error error) { return Error{Error::Kind::host, error}; }

}  // namespace zarn::ui
