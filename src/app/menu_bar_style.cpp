#include "src/app/menu_bar_style.hpp"

#include <memory>

#include "platform/host/gtk/gtk_host.hpp"

namespace zarn::app {
namespace {

void apply_label_css_cb(GtkWidget* child, gpointer provider) {
  apply_label_css(child, static_cast<GtkCssProvider*>(provider));
}

}  // namespace

void apply_label_css(GtkWidget* widget, GtkCssProvider* provider) {
  if (GTK_IS_LABEL(widget)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_foreach(GTK_CONTAINER(widget), apply_label_css_cb, provider);
}

std::expected<void, ui::Error> style_menu_bar(ovx::host::Window& window) {
  using Kind = ui::Error::Kind;
  std::unique_ptr<GtkCssProvider, decltype(&g_object_unref)> provider(gtk_css_provider_new(), g_object_unref);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider.get(), menu_label_css, -1, &error)) {
    ui::Error failure{.kind = Kind::menu_style_not_loaded, .detail = error && error->message ? error->message : ""};
    g_clear_error(&error);
    return std::unexpected(std::move(failure));
  }
  auto* gtk_window = dynamic_cast<ovx::host::gtk::GtkWebWindow*>(&window);
  if (!gtk_window || !gtk_window->vbox()) return std::unexpected(ui::Error{.kind = Kind::no_menu_box});
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_window->vbox()));
  GtkWidget* menu_bar = nullptr;
  for (GList* child = children; child && !menu_bar; child = child->next) {
    if (GTK_IS_MENU_BAR(child->data)) menu_bar = GTK_WIDGET(child->data);
  }
  g_list_free(children);
  if (!menu_bar) return std::unexpected(ui::Error{.kind = Kind::no_menu_bar});
  apply_label_css(menu_bar, provider.get());
  return {};
}

}  // namespace zarn::app
