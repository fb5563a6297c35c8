// The light label colour of the main window's menu bar, on the GTK host's widgets. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <string>

#include "platform/host/window.hpp"
#include "src/ui/error.hpp"

namespace zarn::app {

inline constexpr const char* menu_label_css = "label { color: #fbfbfb; }";

// Adds `provider` at the application priority to every GtkLabel in the widget tree, depth first.
void apply_label_css(GtkWidget* widget, GtkCssProvider* provider);

// Colours the labels of the first GtkMenuBar among the children of the window's vertical box.
// Errors: the style sheet's load error, a window that is not the GTK host's, or no menu bar.
[[nodiscard]] std::expected<void, ui::Error> style_menu_bar(ovx::host::Window& window);

}  // namespace zarn::app
