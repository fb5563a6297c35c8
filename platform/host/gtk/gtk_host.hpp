// The GTK 3 + WebKitGTK 4.1 host.
//
// Every window is a GtkWindow holding a vertical box: the application's menu bar goes on top (a
// later caller packs it at position 0), the web view fills the rest. All windows share one web
// context with two custom schemes:
//   - `app://localhost/...` serves the embedded interface through the application's asset lookup,
//     with the content security policy as a response header of every HTML answer;
//   - `ipc://localhost/<command>` is the command bridge: the page-side script POSTs the JSON
//     arguments there, so the engine's Origin header, which a page cannot forge, names the caller.
// A page whose own policy blocks that fetch falls back to a script message, accepted from the top
// frame only and judged by the top document's origin.
// The page-side interface `window.__OVX_INTERNALS__` (invoke, transformCallback, listen, unlisten)
// is injected at document start into every top frame; events are delivered with
// webkit_web_view_evaluate_javascript.
//
// Threads: create the host and call `start`/`run` on the thread that becomes the main thread (the
// one that called gtk_init). GTK and WebKit are touched only there; calls from other threads are
// marshalled through an idle source of the default main context. Once `run` has returned, work
// posted from then on is dropped: window operations and `block_on_main` from other threads answer
// host_stopped at once, and `run_on_main` completes with host_stopped.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/host/app.hpp"
#include "../detail/bridge_core.hpp"
#include "platform/host/gtk/gtk_desktop.hpp"
#include "platform/host/gtk/menu_widgets.hpp"

namespace ovx::host::gtk {

class GtkHost;

// The host's queue of work for the main thread, drained by idle sources of the default main
// context. Once stopped (the event loop has ended) it takes nothing more: posted work is dropped
// unrun, which answers whoever waits for it.
class PostQueue : public std::enable_shared_from_this<PostQueue> {
 public:
  void post(std::move_only_function<void()> work);
  // Runs the oldest queued job, if any. Main thread.
  void run_oldest();
  // Drops the queued work unrun, and all work posted from now on.
  void stop();

 private:
  std::mutex m_mutex;
  std::deque<std::move_only_function<void()>> m_jobs;
  bool m_stopped = false;
};

class GtkWebWindow final : public Window {
 public:
  const std::string& label() const override { return m_label; }
  std::expected<std::string, Error> url() const override;
  std::expected<void, Error> navigate(std::string_view url) override;
  std::expected<void, Error> evaluate_script(std::string_view script) override;
  std::expected<std::string, Error> title() const override;
  std::expected<void, Error> set_title(std::string_view title) override;
  std::expected<void, Error> show() override;
  std::expected<void, Error> hide() override;
  std::expected<void, Error> minimize() override;
  std::expected<void, Error> unminimize() override;
  std::expected<void, Error> set_focus() override;
  std::expected<void, Error> request_user_attention(Attention kind) override;
  std::expected<bool, Error> is_visible() const override;
  std::expected<bool, Error> is_minimized() const override;
  std::expected<bool, Error> is_focused() const override;
  std::expected<double, Error> zoom() const override;
  std::expected<void, Error> set_zoom(double factor) override;
  std::expected<void, Error> close() override;
  std::expected<void, Error> set_menu(std::vector<MenuItem> menus, MenuHandler handler) override;
  std::expected<void, Error> set_menu_item_enabled(std::string_view id, bool enabled) override;

  // The toolkit objects, for the menu bar, the colouring of its labels and tests. Main thread
  // only; null once the window is closed.
  GtkWindow* gtk_window() const { return m_window; }
  GtkBox* vbox() const { return m_vbox; }
  WebKitWebView* web_view() const { return m_view; }

  // Built by the host only.
  GtkWebWindow(std::weak_ptr<GtkHost> host, WindowOptions& options);
  ~GtkWebWindow() override;

 private:
  friend class GtkHost;
  // Runs `work` on the main thread while the window is open.
  template <class F>
  auto on_main(F&& work) const -> std::expected<std::invoke_result_t<F&>, Error>;
  // Builds the view and the window; `url`, when given, is asked for as soon as the view exists.
  // `related`: the view whose web process this one's page shares; null: a process of its own.
  void build(WebKitWebContext* context, WebKitWebView* related, WindowOptions& options,
             const std::optional<std::string>& url);
  // Starts the page a hidden window was created with, if it still waits.
  void load_deferred_page();
  void forget_widgets();
  static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer);
  static void destroy_cb(GtkWidget*, gpointer self);
  static void uri_changed_cb(GObject*, GParamSpec*, gpointer self);
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean script_message_cb(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  std::weak_ptr<GtkHost> m_host;
  const std::string m_label;
  NavigationFilter m_filter;
  PageLoadHook m_page_load;
  // Main thread only.
  GtkWindow* m_window = nullptr;
  GtkBox* m_vbox = nullptr;
  WebKitWebView* m_view = nullptr;
  GtkWidget* m_menu_bar = nullptr;
  MenuWidgets m_menu;
  // The committed document's origin: the only one that may call.
  std::string m_committed_origin = "null";
  // The page of a hidden window that waits for the visible windows' first load.
  std::optional<std::string> m_deferred_url;
  // Kept current by the main thread for readers on any thread.
  mutable std::mutex m_mutex;
  std::string m_url, m_title;
  bool m_closed = false;
};

class GtkHost final : public App, public std::enable_shared_from_this<GtkHost> {
 public:
  // Opens the display (no_display when there is none) and prepares the web context.
  static std::expected<std::shared_ptr<GtkHost>, Error> create(AppConfig config);
  ~GtkHost() override;

  // Runs the set-up hook. Main thread.
  std::expected<void, std::string> start();
  // `start`, then the event loop until exit or restart; answers the exit code. A restart does not
  // return: windows and managed state are dropped and the program is executed anew.
  std::expected<int, std::string> run();

  std::expected<WindowPtr, Error> create_window(WindowOptions options) override;
  WindowPtr get_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  std::shared_ptr<GtkWebWindow> gtk_window(std::string_view label) const;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;
  void exit(int code) override;
  void restart() override;
  Authority& authority() override { return m_bridge.authority(); }
  Desktop& desktop() override { return *m_desktop; }
  GtkDesktop& gtk_desktop() { return *m_desktop; }
  const PathResolver& paths() const override { return m_paths; }
  const PackageInfo& package_info() const override { return m_config.package; }
  std::expected<std::string, Error> engine_version() const override;
  void post(std::move_only_function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

 private:
  friend class GtkWebWindow;
  explicit GtkHost(AppConfig config);
  void register_schemes();
  static void asset_request_cb(WebKitURISchemeRequest* request, gpointer self);
  static void ipc_request_cb(WebKitURISchemeRequest* request, gpointer self);
  void serve_asset(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request);
  std::shared_ptr<GtkWebWindow> window_of(WebKitWebView* view) const;
  void deliver(Invocation call, Responder::Sink sink);
  void deliver_event(const std::string& label, std::string_view event, const Json& payload);
  void forget_window(const std::string& label);
  void close_all_windows();
  void quit_loop();

  AppConfig m_config;
  PathResolver m_paths;
  detail::BridgeCore m_bridge;
  const std::thread::id m_main_thread;
  WebKitWebContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  const std::shared_ptr<PostQueue> m_posted = std::make_shared<PostQueue>();
  std::unique_ptr<GtkDesktop> m_desktop;
  // Hidden windows' pages wait until a visible window has loaded its own, then load one after
  // another: each page starts a web process, and a start that launched them all at once spent
  // seconds before the visible window painted. Main thread only.

  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> m_windows;
  std::optional<int> m_exit_code;
  bool m_restart = false;
};

}  // namespace ovx::host::gtk
