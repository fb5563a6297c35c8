#include "platform/host/gtk/gtk_host.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/base/secret.hpp"
#include "platform/host/assets.hpp"
#include "platform/host/gtk/g_ref.hpp"
#include "platform/host/gtk/menu_widgets.hpp"
#include "platform/host/origin.hpp"
#include "platform/host/restart.hpp"

namespace ovx::host::gtk {
namespace {

// The script world of the script-message fallback: page scripts cannot enter it, and it is
// injected into top frames only, so a foreign frame has no way to post there.
constexpr const char* fallback_world = "ovx-ipc";
constexpr const char* fallback_handler = "ovxIpc";
// A page cannot send a bigger call; the bridge carries arguments, not files.
constexpr size_t max_body_bytes = 64u << 20;

// The isolated half of the fallback: carries calls from the page (same window only) to the
// handler and the answers back. Each call names the document it comes from, read in this world,
// where page scripts cannot reach: the view's URL already names the next page while the old
// document still runs, so without it a leaving page could post under its successor's origin. The
// host tells the document nothing: a script run from the host would start a script engine in the
// window process only for that.
constexpr std::string_view fallback_script = R"js((() => {
  const handler = window.webkit.messageHandlers.ovxIpc;
  window.addEventListener('message', async (event) => {
    if (event.source !== window || !event.data || event.data.__ovxIpc !== 'call') return;
    const {id, call} = event.data;
    let answer;
    try {
      answer = JSON.parse(await handler.postMessage(JSON.stringify({document: window.location.href, call})));
    } catch (error) {
      answer = {ok: false, value: String(error)};
    }
    window.postMessage({__ovxIpc: 'answer', id, ok: answer.ok, value: answer.value}, '*');
  });
})();
)js";

// The page's half: used only when the fetch itself fails (a page policy that blocks the IPC
// scheme) and only in a top frame.
constexpr std::string_view fallback_page_script = R"js((() => {
  if (!window.__OVX_INTERNALS__ || window.top !== window) return;
  const pending = new Map();
  let next = 1;
  window.addEventListener('message', (event) => {
    if (event.source !== window || !event.data || event.data.__ovxIpc !== 'answer') return;
    const entry = pending.get(event.data.id);
    if (!entry) return;
    pending.delete(event.data.id);
    event.data.ok ? entry.resolve(event.data.value) : entry.reject(event.data.value);
  });
  window.__OVX_FALLBACK__ = (command, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, {resolve, reject});
    window.postMessage({__ovxIpc: 'call', id, call: JSON.stringify({command, args})}, '*');
  });
})();
)js";

// Takes `bytes`.
void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type, GBytes* bytes,
            std::initializer_list<std::pair<const char*, std::string>> headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(soup_headers, "Content-Type", type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void release_wiped_cb(gpointer data) { std::unique_ptr<ovx::base::SecretString> owned(static_cast<ovx::base::SecretString*>(data)); }

// Answers may carry secrets (tokens, keys): the copy handed to WebKit is wiped when it lets go.
void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type, std::string_view body,
            std::initializer_list<std::pair<const char*, std::string>> headers) {
  auto copy = std::make_unique<ovx::base::SecretString>(body);
  const std::string_view text = copy->reveal();
  finish(request, status, content_type, g_bytes_new_with_free_func(text.data(), text.size(), release_wiped_cb, copy.release()),
         headers);
}

// A command's answer as JSON text, in wiping storage; the value's own texts are wiped as well.
ovx::base::SecretString wiped_dump(Json value) {
  ovx::base::SecretString text;
  value.dump_into(text);
  value.wipe_texts();
  return text;
}

ovx::base::SecretString answer_text(bool ok, Json value) {
  return wiped_dump(Json{{"ok", ok}, {"value", std::move(value)}});
}

void release_bytes_cb(gpointer data) { std::unique_ptr<Bytes> owned(static_cast<Bytes*>(data)); }

// The bytes of an embedded file without a copy: the script bundle alone is most of a megabyte.
GBytes* bytes_taking(Bytes&& body) {
  auto owned = std::make_unique<Bytes>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), release_bytes_cb, owned.get());
  (void)owned.release();  // now the GBytes's
  return bytes;
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string dump(const Json& value) { return value.dump(); }

// The command of an IPC path: "/plugin%3Aevent%7Clisten" gives "plugin:event|listen".
std::string command_of(const char* path) {
  if (!path || *path != '/') return {};
  char* decoded = g_uri_unescape_string(path + 1, nullptr);
  std::string command = decoded ? decoded : "";
  g_free(decoded);
  return command;
}

// An idle source holds the queue it drains, so a host that goes meanwhile leaves it valid.
using QueueRef = std::shared_ptr<PostQueue>;

gboolean run_posted_cb(gpointer data) {
  (*static_cast<QueueRef*>(data))->run_oldest();
  return G_SOURCE_REMOVE;
}

void release_queue_cb(gpointer data) { std::unique_ptr<QueueRef> owned(static_cast<QueueRef*>(data)); }

// --- The dark variant of the toolkit theme, for one window. The process-wide
// gtk-application-prefer-dark-theme setting would turn every window dark; instead the window's
// decoration is asked for the dark variant (the window manager reads _GTK_THEME_VARIANT) and the
// theme's dark style sheet is given to each widget inside it, also to widgets added later.

constexpr const char* dark_window_key = "ovx-dark-theme";

GtkStyleProvider* dark_theme_style() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  GtkCssProvider* dark = gtk_css_provider_get_named(name ? name : "Adwaita", "dark");  // owned by GTK
  g_free(name);
  return GTK_STYLE_PROVIDER(dark);
}

void style_dark_cb(GtkWidget* widget, gpointer provider) {
  // GTK installs the theme at the settings priority: just above it, below the application's own
  // style sheets.
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), static_cast<GtkStyleProvider*>(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), style_dark_cb, provider);
}

// Every widget that gets a parent passes here; those that land in a dark window take its style.
gboolean parent_set_hook_cb(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GtkWidget* widget = GTK_WIDGET(g_value_get_object(&params[0]));
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (top != widget && g_object_get_data(G_OBJECT(top), dark_window_key)) style_dark_cb(widget, dark_theme_style());
  return TRUE;  // stay installed
}

void mark_decoration_dark_cb(GtkWidget* window, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(gdk_window)) gdk_x11_window_set_theme_variant(gdk_window, const_cast<char*>("dark"));
#endif
}

void make_dark(GtkWindow* window);

// A dialog or pop-up belongs to the window it serves: a window transient for a dark one, or the
// pop-up of a menu attached to a widget inside one (a menu of the menu bar, a submenu, a list of
// the web view's <select>), is dark as well.
bool serves_dark_window(GtkWidget* window) {
  if (GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(window));
      parent && g_object_get_data(G_OBJECT(parent), dark_window_key)) {
    return true;
  }
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  GtkWidget* attach = child && GTK_IS_MENU(child) ? gtk_menu_get_attach_widget(GTK_MENU(child)) : nullptr;
  GtkWidget* top = attach ? gtk_widget_get_toplevel(attach) : nullptr;
  return top && top != window && g_object_get_data(G_OBJECT(top), dark_window_key);
}

// Toplevels are judged when they get their window: by then a dialog knows its parent and a
// pop-up its menu's attachment, and nothing is drawn yet.
gboolean realize_hook_cb(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GtkWidget* widget = GTK_WIDGET(g_value_get_object(&params[0]));
  if (GTK_IS_WINDOW(widget) && !g_object_get_data(G_OBJECT(widget), dark_window_key) && serves_dark_window(widget)) {
    make_dark(GTK_WINDOW(widget));
  }
  return TRUE;  // stay installed
}

void make_dark(GtkWindow* window) {
  static const gulong hooks[] = {
      g_signal_add_emission_hook(g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0, parent_set_hook_cb, nullptr, nullptr),
      g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, realize_hook_cb, nullptr, nullptr),
  };
  (void)hooks;
  g_object_set_data(G_OBJECT(window), dark_window_key, GINT_TO_POINTER(1));
  style_dark_cb(GTK_WIDGET(window), dark_theme_style());
  // After GTK's own handlers, which set the variant from the process-wide setting when the
  // window is shown and whenever its style changes.
  g_signal_connect_after(window, "map", G_CALLBACK(mark_decoration_dark_cb), nullptr);
  g_signal_connect_after(window, "style-updated", G_CALLBACK(mark_decoration_dark_cb), nullptr);
}

// --- A window and its decoration inside the work area of its monitor. On a small screen (1366 x
// 768 with a panel) the minimum size plus the title bar is more than the screen: there the minimum
// gives way to the screen, and the window is made to fit, since a window whose bottom lies off
// the screen cannot be seen or resized. The decoration's size is known once the window manager has
// framed the window, so the check runs on each configuration of the window.

constexpr const char* min_size_key = "ovx-min-size";

struct MinSize {
  int width = 0, height = 0;
};

void set_min_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = width;
  geometry.min_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

gboolean keep_in_work_area_cb(GtkWidget* widget, GdkEventConfigure*, gpointer) {
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface) : nullptr;
  if (!monitor) return FALSE;
  GdkRectangle area{}, frame{};
  gdk_monitor_get_workarea(monitor, &area);
  gdk_window_get_frame_extents(surface, &frame);
  if (frame.width <= area.width && frame.height <= area.height) return FALSE;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const int room_width = std::max(1, area.width - (frame.width - gdk_window_get_width(surface)));
  const int room_height = std::max(1, area.height - (frame.height - gdk_window_get_height(surface)));
  const auto* wanted = static_cast<const MinSize*>(g_object_get_data(G_OBJECT(widget), min_size_key));
  if (wanted) set_min_size(GTK_WINDOW(widget), std::min(wanted->width, room_width), std::min(wanted->height, room_height));
  gtk_window_resize(GTK_WINDOW(widget), std::min(width, room_width), std::min(height, room_height));
  if (frame.y + std::min(frame.height, area.height) > area.y + area.height || frame.y < area.y ||
      frame.x + std::min(frame.width, area.width) > area.x + area.width || frame.x < area.x) {
    gtk_window_move(GTK_WINDOW(widget), std::clamp(frame.x, area.x, area.x + area.width - std::min(frame.width, area.width)),
                    std::clamp(frame.y, area.y, area.y + area.height - std::min(frame.height, area.height)));
  }
  return FALSE;
}

}  // namespace

// --- GtkWebWindow

GtkWebWindow::GtkWebWindow(std::weak_ptr<GtkHost> host, WindowOptions& options)
    : m_host(std::move(host)),
      m_label(options.label),
      m_filter(std::move(options.navigation_filter)),
      m_page_load(std::move(options.page_load_hook)),
      m_title(options.title) {}

// The widgets are destroyed by close() or the host's shutdown, on the main thread; the last
// handle may go on any thread.
GtkWebWindow::~GtkWebWindow() = default;

template <class F>
auto GtkWebWindow::on_main(F&& work) const -> std::expected<std::invoke_result_t<F&>, Error> {
  using R = std::invoke_result_t<F&>;
  auto host = m_host.lock();
  if (!host) return std::unexpected(Error::window_closed);
  return flatten(host->block_on_main([&]() -> std::expected<R, Error> {
    if (!m_view) return std::unexpected(Error::window_closed);
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return work();
    }
  }));
}

void GtkWebWindow::build(WebKitWebContext* context, WebKitWebView* related, WindowOptions& options,
                         const std::optional<std::string>& url) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string page(detail::page_script);
  WebKitUserScript* script = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string fallback_page(fallback_page_script);
  script = webkit_user_script_new(fallback_page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string fallback(fallback_script);
  script = webkit_user_script_new_for_world(fallback.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, fallback_world, nullptr,
                                            nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, fallback_handler, fallback_world);
  g_signal_connect(content, "script-message-with-reply-received::ovxIpc", G_CALLBACK(script_message_cb), this);

  // A related view shares its web process (and so that process's memory) with the other view; it
  // keeps a content manager of its own, so its page's messages come to this window.
  m_view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", content, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  g_signal_connect(m_view, "notify::uri", G_CALLBACK(uri_changed_cb), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(load_changed_cb), this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  // The first request starts a web process, which takes longer than the window below: it starts
  // meanwhile.
  if (url) webkit_web_view_load_uri(m_view, url->c_str());

  m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(m_window, options.title.c_str());
  gtk_window_set_default_size(m_window, static_cast<int>(options.width), static_cast<int>(options.height));
  if (options.min_width || options.min_height) {
    auto* wanted = new MinSize{static_cast<int>(options.min_width.value_or(0)), static_cast<int>(options.min_height.value_or(0))};
    g_object_set_data_full(G_OBJECT(m_window), min_size_key, wanted, [](gpointer p) { delete static_cast<MinSize*>(p); });
    set_min_size(m_window, wanted->width, wanted->height);
  }
  g_signal_connect(m_window, "configure-event", G_CALLBACK(keep_in_work_area_cb), nullptr);
  gtk_window_set_resizable(m_window, options.resizable);
  gtk_window_set_keep_above(m_window, options.always_on_top);
  if (options.centred) gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
  if (options.background) {
    const Rgba& c = *options.background;
    const GdkRGBA colour{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(m_view, &colour);
  }

  m_vbox = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(m_vbox, GTK_WIDGET(m_view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_vbox));
  if (options.dark_theme) make_dark(m_window);

  g_signal_connect(m_window, "delete-event", G_CALLBACK(delete_event_cb), this);
  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(focus_in_cb), nullptr);
  g_signal_connect(m_window, "destroy", G_CALLBACK(destroy_cb), this);

  gtk_widget_show_all(GTK_WIDGET(m_vbox));
  if (options.visible) gtk_widget_show(GTK_WIDGET(m_window));
}

void GtkWebWindow::forget_widgets() {
  if (m_view) {
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_view), this);
  }
  if (m_window) g_signal_handlers_disconnect_by_data(m_window, this);
  m_window = nullptr;
  m_vbox = nullptr;
  m_view = nullptr;
  m_menu_bar = nullptr;
  m_menu = {};
  std::lock_guard lock(m_mutex);
  m_closed = true;
}

std::expected<std::string, Error> GtkWebWindow::url() const {
  std::lock_guard lock(m_mutex);
  if (m_closed) return std::unexpected(Error::window_closed);
  return m_url;
}

std::expected<void, Error> GtkWebWindow::navigate(std::string_view target) {
  std::optional<std::string> url = detail::resolve_window_url(target);
  if (!url) return std::unexpected(Error::invalid_url);
  // The filter is asked by decide-policy, as for every other navigation.
  return on_main([&] {
    m_deferred_url.reset();
    webkit_web_view_load_uri(m_view, url->c_str());
  });
}

std::expected<void, Error> GtkWebWindow::evaluate_script(std::string_view script) {
  auto run = [this, script = std::string(script)] {
    load_deferred_page();
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  };
  return on_main(run);
}

std::expected<std::string, Error> GtkWebWindow::title() const {
  std::lock_guard lock(m_mutex);
  if (m_closed) return std::unexpected(Error::window_closed);
  return m_title;
}

std::expected<void, Error> GtkWebWindow::set_title(std::string_view title) {
  std::string text(title);
  return on_main([&] {
    gtk_window_set_title(m_window, text.c_str());
    std::lock_guard lock(m_mutex);
    m_title = text;
  });
}

void GtkWebWindow::load_deferred_page() {
  if (!m_deferred_url || !m_view) return;
  const std::string url = std::move(*m_deferred_url);
  m_deferred_url.reset();
  webkit_web_view_load_uri(m_view, url.c_str());
}

std::expected<void, Error> GtkWebWindow::show() {
  return on_main([&] {
    load_deferred_page();
    gtk_widget_show(GTK_WIDGET(m_window));
  });
}
std::expected<void, Error> GtkWebWindow::hide() {
  return on_main([&] { gtk_widget_hide(GTK_WIDGET(m_window)); });
}
std::expected<void, Error> GtkWebWindow::minimize() {
  return on_main([&] { gtk_window_iconify(m_window); });
}
std::expected<void, Error> GtkWebWindow::unminimize() {
  return on_main([&] { gtk_window_deiconify(m_window); });
}
std::expected<void, Error> GtkWebWindow::set_focus() {
  return on_main([&] {
    load_deferred_page();
    gtk_window_present(m_window);
  });
}

std::expected<void, Error> GtkWebWindow::request_user_attention(Attention) {
  return on_main([&] {
    // A minimised window may still count as active until its focus-out event arrives.
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window));
    const bool iconified = window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (iconified || !gtk_window_is_active(m_window)) gtk_window_set_urgency_hint(m_window, TRUE);
  });
}

std::expected<bool, Error> GtkWebWindow::is_visible() const {
  return on_main([&] { return gtk_widget_get_visible(GTK_WIDGET(m_window)) != FALSE; });
}
std::expected<bool, Error> GtkWebWindow::is_minimized() const {
  return on_main([&] {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window));
    return window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}
std::expected<bool, Error> GtkWebWindow::is_focused() const {
  return on_main([&] { return gtk_window_is_active(m_window) != FALSE; });
}

std::expected<double, Error> GtkWebWindow::zoom() const {
  return on_main([&] { return webkit_web_view_get_zoom_level(m_view); });
}

std::expected<void, Error> GtkWebWindow::set_zoom(double factor) {
  return on_main([&] { webkit_web_view_set_zoom_level(m_view, factor); });
}

std::expected<void, Error> GtkWebWindow::close() {
  // destroy_cb does the bookkeeping.
  return on_main([&] { gtk_widget_destroy(GTK_WIDGET(m_window)); });
}

std::expected<void, Error> GtkWebWindow::set_menu(std::vector<MenuItem> menus, MenuHandler handler) {
  return on_main([&] {
    if (m_menu_bar) gtk_widget_destroy(m_menu_bar);
    m_menu.items.clear();
    if (!m_menu.accelerators) {
      m_menu.accelerators = gtk_accel_group_new();
      gtk_window_add_accel_group(m_window, m_menu.accelerators);
      g_object_unref(m_menu.accelerators);  // the window holds it
    }
    m_menu.handler = std::make_shared<MenuHandler>(std::move(handler));
    m_menu_bar = gtk_menu_bar_new();
    for (const MenuItem& menu : menus) gtk_menu_shell_append(GTK_MENU_SHELL(m_menu_bar), build_menu_item(menu, m_menu));
    gtk_box_pack_start(m_vbox, m_menu_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(m_vbox, m_menu_bar, 0);
    gtk_widget_show_all(m_menu_bar);
  });
}

std::expected<void, Error> GtkWebWindow::set_menu_item_enabled(std::string_view id, bool enabled) {
  return flatten(on_main([&]() -> std::expected<void, Error> {
    auto found = m_menu.items.find(id);
    if (found == m_menu.items.end()) return std::unexpected(Error::menu_item_not_found);
    gtk_widget_set_sensitive(found->second, enabled);
    return {};
  }));
}

// The urgency hint is the client's to clear (ICCCM 4.1.2.4): the user has come to the window.
gboolean GtkWebWindow::focus_in_cb(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

gboolean GtkWebWindow::delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  auto host = self->m_host.lock();
  if (!host || !host->m_config.close_request_listener) return FALSE;
  CloseRequest request;
  host->m_config.close_request_listener(*self, request);
  return request.prevented() ? TRUE : FALSE;
}

void GtkWebWindow::destroy_cb(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  self->forget_widgets();
  if (auto host = self->m_host.lock()) host->forget_window(self->m_label);  // may drop `self`
}

void GtkWebWindow::uri_changed_cb(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const char* uri = webkit_web_view_get_uri(self->m_view);
  std::lock_guard lock(self->m_mutex);
  self->m_url = uri ? uri : "";
}

void GtkWebWindow::load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    // A new document starts without the old one's listeners.
    if (auto host = self->m_host.lock()) host->m_bridge.listeners().clear(self->m_label);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    self->m_committed_origin = origin_of(uri ? uri : "");
  }
  if (!self->m_page_load || (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)) return;
  self->m_page_load(*self, uri ? uri : "", event == WEBKIT_LOAD_STARTED ? PageLoad::started : PageLoad::finished);
}

gboolean GtkWebWindow::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->m_filter) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (self->m_filter(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkWebWindow::script_message_cb(WebKitUserContentManager*, JSCValue* message,
                                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  auto host = self->m_host.lock();
  if (!host || !self->m_view) return FALSE;

  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  Json envelope = Json::parse(text ? text : "").value_or(Json());
  if (text != nullptr) ovx::base::secure_wipe(text, std::strlen(text));
  g_free(text);
  const std::optional<std::string_view> document = envelope["document"].as_string();
  const bool current = document && origin_of(std::string(*document)) == self->m_committed_origin;
  // The message comes from a top document (the only place its world exists); only the committed
  // one may call, with its origin.
  Invocation invocation{"", Json::object(), self->m_label, current ? self->m_committed_origin : "null"};
  const std::optional<std::string_view> call_text = envelope["call"].as_string();
  Json call = call_text ? Json::parse(*call_text).value_or(Json()) : Json();
  if (const std::optional<std::string_view> command = call["command"].as_string()) {
    invocation.command = std::string(*command);
    if (const Json* args = call.find("args")) invocation.payload = *args;
  }
  // The message's text and its parsed forms carried the arguments, secrets perhaps.
  call.wipe_texts();
  envelope.wipe_texts();
  if (!current) {
    const std::string refused = dump(Json{{"ok", false}, {"value", "the calling document has gone"}});
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), refused.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  auto kept_reply = GRef<WebKitScriptMessageReply>::retain(reply);
  auto context = GRef<JSCContext>::retain(jsc_value_get_context(message));
  std::weak_ptr<GtkHost> weak = host;
  host->deliver(std::move(invocation), [weak, kept_reply, context](bool ok, Json value) mutable {
    auto host = weak.lock();
    if (!host) return;  // shutting down: the page is going too; the references go with the sink
    host->post([reply = std::move(kept_reply), context = std::move(context),
                text = answer_text(ok, std::move(value))] {
      auto answer = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), text.reveal().data()));
      webkit_script_message_reply_return_value(reply.get(), answer.get());
    });
  });
  return TRUE;
}

// --- GtkHost

GtkHost::GtkHost(AppConfig config)
    : m_config(std::move(config)),
      m_paths(m_config.identifier, m_config.product_name),
      m_bridge(m_config.command_handler, m_config.authority),
      m_main_thread(std::this_thread::get_id()) {}

std::expected<std::shared_ptr<GtkHost>, Error> GtkHost::create(AppConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error::no_display);
  std::shared_ptr<GtkHost> host(new GtkHost(std::move(config)));
  host->m_context = webkit_web_context_new();
  if (const auto& proxy = host->m_config.web_proxy_url) {
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(host->m_context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  host->register_schemes();
  host->m_loop = g_main_loop_new(nullptr, FALSE);
  std::weak_ptr<GtkHost> weak = host;
  const std::string& product = host->m_config.product_name;
  host->m_desktop = std::make_unique<GtkDesktop>(
      [weak](std::string_view label) -> GtkWindow* {
        auto held = weak.lock();
        auto window = held ? held->gtk_window(label) : nullptr;
        return window ? window->gtk_window() : nullptr;
      },
      product.empty() ? host->m_config.package.name : product);
  return host;
}

GtkHost::~GtkHost() {
  m_posted->stop();
  drop_states();
  // The last handle may go on a worker; GTK objects must not, so they are left to the process's
  // end then.
  if (!on_main_thread()) {
    (void)m_desktop.release();
    return;
  }
  m_desktop.reset();
  close_all_windows();
  if (m_loop) g_main_loop_unref(m_loop);
  if (m_context) g_object_unref(m_context);
}

void GtkHost::register_schemes() {
  const std::string assets(asset_scheme), ipc(ipc_scheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, assets.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc.c_str());
  // The bridge is always a cross-origin fetch (app: to ipc:); the answers carry CORS headers.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc.c_str());
  // The schemes hold a raw pointer: the context dies with the host, before the host's memory.
  webkit_web_context_register_uri_scheme(m_context, assets.c_str(), asset_request_cb, this, nullptr);
  webkit_web_context_register_uri_scheme(m_context, ipc.c_str(), ipc_request_cb, this, nullptr);
}

void GtkHost::asset_request_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkHost*>(self)->serve_asset(request);
}
void GtkHost::ipc_request_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkHost*>(self)->serve_ipc(request);
}

void GtkHost::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || origin_of(uri) != local_origin()) return finish_not_found(request);
  auto answer = host::serve_asset(m_config.assets, m_config.content_security_policy,
                                  webkit_uri_scheme_request_get_path(request));
  if (!answer) return finish_not_found(request);
  GBytes* body = bytes_taking(std::move(answer->body));
  if (answer->policy.empty()) return finish(request, 200, answer->content_type, body, {});
  finish(request, 200, answer->content_type, body, {{"Content-Security-Policy", answer->policy}});
}

void GtkHost::serve_ipc(WebKitURISchemeRequest* request) {
  auto window = window_of(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return finish_not_found(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // The answer is readable by the page only when it names the page's origin back.
  const std::string allow_origin = origin_header ? origin_header : "null";
  const std::string method = webkit_uri_scheme_request_get_http_method(request)
                                 ? webkit_uri_scheme_request_get_http_method(request)
                                 : "GET";
  if (method == "OPTIONS") {
    return finish(request, 204, "text/plain", "",
                  {{"Access-Control-Allow-Origin", allow_origin},
                   {"Access-Control-Allow-Methods", "POST"},
                   {"Access-Control-Allow-Headers", "Content-Type"}});
  }
  if (method != "POST") {
    return finish(request, 405, "application/json", dump("the command bridge takes POST only"),
                  {{"Access-Control-Allow-Origin", allow_origin}});
  }

  // The arguments may carry secrets: read into wiping storage.
  ovx::base::SecretString body;
  bool too_big = false;
  if (auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request))) {
    std::array<char, 16384> buffer;
    gssize n;
    while ((n = g_input_stream_read(stream.get(), buffer.data(), buffer.size(), nullptr, nullptr)) > 0) {
      if (body.size() + static_cast<size_t>(n) > max_body_bytes) {
        too_big = true;
        break;
      }
      body.append(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    ovx::base::secure_wipe(buffer.data(), buffer.size());
  }
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  Invocation call{command_of(webkit_uri_scheme_request_get_path(request)), Json::object(), window->label(),
                  origin_of(allow_origin)};
  // Only the window's top document, or a frame of its own origin, may call: a foreign page that
  // frames a local one must not gain the local page's rights through it.
  if (call.origin != window->m_committed_origin) {
    OVX_LOG_DEBUG("ovx::host", "refused {} from a frame of {} inside {} in window {}", call.command, call.origin,
                  window->m_committed_origin, call.window_label);
    return finish(request, 400, "application/json", dump(not_allowed_text(call.command)),
                  {{"Access-Control-Allow-Origin", allow_origin}});
  }
  if (too_big) {
    return finish(request, 400, "application/json", dump("the command's arguments are too big"),
                  {{"Access-Control-Allow-Origin", allow_origin}});
  }
  if (type && std::string_view(type).starts_with("application/octet-stream")) {
    call.payload = Bytes(body.reveal().begin(), body.reveal().end());
  } else if (!body.empty()) {
    auto args = Json::parse(body.reveal());
    if (!args) {
      return finish(request, 400, "application/json",
                    dump(fmt::format("command {} sent arguments that are not JSON", call.command)),
                    {{"Access-Control-Allow-Origin", allow_origin}});
    }
    call.payload = std::move(*args);
  }

  auto kept = GRef<WebKitURISchemeRequest>::retain(request);
  std::weak_ptr<GtkHost> weak = weak_from_this();
  deliver(std::move(call), [weak, kept, allow_origin](bool ok, Json value) mutable {
    auto host = weak.lock();
    if (!host) return;  // shutting down: the page is going too; the reference goes with the sink
    host->post([request = std::move(kept), allow_origin, ok, body = wiped_dump(std::move(value))] {
      finish(request.get(), ok ? 200 : 400, "application/json", body.reveal(),
             {{"Access-Control-Allow-Origin", allow_origin}});
    });
  });
}

void GtkHost::deliver(Invocation call, Responder::Sink sink) {
  Responder responder(call.command, std::move(sink));
  m_bridge.deliver(call, responder);
}

std::shared_ptr<GtkWebWindow> GtkHost::window_of(WebKitWebView* view) const {
  std::lock_guard lock(m_mutex);
  for (const auto& [label, window] : m_windows) {
    if (window->m_view == view) return window;
  }
  return nullptr;
}

std::expected<void, std::string> GtkHost::start() {
  if (!m_config.setup) return {};
  return m_config.setup(*this);
}

std::expected<int, std::string> GtkHost::run() {
  if (auto started = start(); !started) return std::unexpected(started.error());
  bool exited_in_setup;
  {
    std::lock_guard lock(m_mutex);
    exited_in_setup = m_exit_code.has_value();
  }
  if (!exited_in_setup) g_main_loop_run(m_loop);
  // Nothing will drain the queue any more: whoever waits for work in it is answered now, and
  // whoever posts from now on at once.
  m_posted->stop();
  if (exited_in_setup) {
    std::lock_guard lock(m_mutex);
    return *m_exit_code;
  }
  close_all_windows();
  bool restart;
  int code;
  {
    std::lock_guard lock(m_mutex);
    restart = m_restart;
    code = m_exit_code.value_or(0);
  }
  if (m_config.exit_listener) m_config.exit_listener(*this, restart);
  drop_states();
  if (!restart) return code;
  auto command = restart_command_line();
  if (!command) base::fatal("cannot restart: " + command.error());
  base::fatal("cannot restart: " + execute(*command));
}

std::expected<WindowPtr, Error> GtkHost::create_window(WindowOptions options) {
  std::optional<std::string> url = detail::resolve_window_url(options.url);
  if (!url) return std::unexpected(Error::invalid_url);
  return flatten(block_on_main([&]() -> std::expected<WindowPtr, Error> {
    auto window = std::make_shared<GtkWebWindow>(weak_from_this(), options);
    {
      std::lock_guard lock(m_mutex);
      if (!m_windows.emplace(options.label, window).second) return std::unexpected(Error::window_exists);
    }
    WebKitWebView* related = nullptr;
    if (!options.web_process_of.empty()) {
      auto other = gtk_window(options.web_process_of);
      if (!other || !other->m_view) return std::unexpected(Error::no_such_window);
      related = other->m_view;
    }
    // A hidden window asks for its page when it is first shown (or told to run a script): a page
    // nobody looks at costs the memory of its document.
    const bool deferred = !options.visible;
    window->build(m_context, related, options, deferred ? std::nullopt : url);
    if (deferred) window->m_deferred_url = *url;
    return window;
  }));
}

WindowPtr GtkHost::get_window(std::string_view label) const { return gtk_window(label); }

std::shared_ptr<GtkWebWindow> GtkHost::gtk_window(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(label);
  return found == m_windows.end() ? nullptr : found->second;
}

std::vector<std::string> GtkHost::window_labels() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, window] : m_windows) labels.push_back(label);
  return labels;
}

void GtkHost::deliver_event(const std::string& label, std::string_view event, const Json& payload) {
  const std::vector<detail::Listeners::Entry> listeners = m_bridge.listeners().of(label, event);
  auto window = gtk_window(label);
  if (listeners.empty() || !window || !window->m_view) return;
  const std::string script = detail::event_script(event, payload, listeners);
  webkit_web_view_evaluate_javascript(window->m_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Posted work outlives a host that goes meanwhile, so it holds the host weakly.
void GtkHost::emit(std::string_view event, const Json& payload) {
  post([weak = weak_from_this(), event = std::string(event), payload] {
    auto host = weak.lock();
    if (!host) return;
    for (const std::string& label : host->window_labels()) host->deliver_event(label, event, payload);
  });
}

void GtkHost::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
  post([weak = weak_from_this(), label = std::string(window_label), event = std::string(event), payload] {
    if (auto host = weak.lock()) host->deliver_event(label, event, payload);
  });
}

void GtkHost::exit(int code) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_exit_code) m_exit_code = code;
  }
  quit_loop();
}

void GtkHost::restart() {
  {
    std::lock_guard lock(m_mutex);
    m_restart = true;
    if (!m_exit_code) m_exit_code = 0;
  }
  quit_loop();
}

void GtkHost::quit_loop() {
  post([weak = weak_from_this()] {
    if (auto host = weak.lock()) g_main_loop_quit(host->m_loop);
  });
}

std::expected<std::string, Error> GtkHost::engine_version() const {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

void GtkHost::post(std::move_only_function<void()> work) { m_posted->post(std::move(work)); }

// --- PostQueue

void PostQueue::post(std::move_only_function<void()> work) {
  std::unique_lock lock(m_mutex);
  if (m_stopped) {
    lock.unlock();
    return;  // `work` is destroyed unrun here, which tells a waiter that nothing will come
  }
  m_jobs.push_back(std::move(work));
  lock.unlock();
  // One idle source a job, each running the oldest job: a job that runs a nested loop (a modal
  // dialog) lets later jobs run inside it. An idle source rather than g_main_context_invoke:
  // invoke runs the work on the calling thread when no thread owns the context at that moment
  // (before the loop runs, or between iterations), which would put GTK calls on a worker.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted_cb, std::make_unique<QueueRef>(shared_from_this()).release(),
                        release_queue_cb);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void PostQueue::run_oldest() {
  std::move_only_function<void()> job;
  {
    std::lock_guard lock(m_mutex);
    if (m_jobs.empty()) return;  // dropped by stop
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
  }
  job();
}

void PostQueue::stop() {
  std::deque<std::move_only_function<void()>> dropped;
  std::lock_guard lock(m_mutex);
  m_stopped = true;
  dropped.swap(m_jobs);
}  // the jobs go after the lock, unrun

void GtkHost::forget_window(const std::string& label) {
  m_bridge.listeners().clear(label);
  std::shared_ptr<GtkWebWindow> dropped;  // released after the lock
  std::lock_guard lock(m_mutex);
  if (auto found = m_windows.find(label); found != m_windows.end()) {
    dropped = std::move(found->second);
    m_windows.erase(found);
  }
}

void GtkHost::close_all_windows() {
  for (const std::string& label : window_labels()) {
    if (auto window = gtk_window(label); window && window->m_window) gtk_widget_destroy(GTK_WIDGET(window->m_window));
  }
}

}  // namespace ovx::host::gtk
