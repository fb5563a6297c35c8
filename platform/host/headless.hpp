// The headless host: the whole host interface without a display, for tests.
//
// Windows are records of what a web window would show (URL, title, visibility, zoom, scripts run).
// A test plays the page: it invokes commands through the same bridge a real page reaches (same
// permission check, same answers), registers event listeners and reads the events they received.
// The main thread is the thread that created the host; work posted to it runs when the test pumps
// the queue, so answers and events arrive in the order a real page would see them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/app.hpp"
#include "detail/bridge_core.hpp"
#include "platform/host/recording_desktop.hpp"

namespace ovx::host {

struct Answer {
  bool ok = false;
  Json value;
};

// Filled once the bridge has answered and the main thread has been pumped.
class PendingAnswer {
 public:
  bool ready() const;
  std::optional<Answer> get() const;
  void set(Answer answer);

 private:
  mutable std::mutex m_mutex;
  std::optional<Answer> m_answer;
};

// One event as one listener of the page received it.
struct ReceivedEvent {
  std::string event;
  Json payload;
  uint64_t event_id = 0;  // the id the host answered to the listen call
};

class HeadlessHost;

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(std::weak_ptr<HeadlessHost> host, WindowOptions options, std::string url);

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

  // --- The menu bar as the user sees it.
  std::vector<MenuItem> menu() const;
  // What choosing the item does: the handler is told its id. False when there is no such item or
  // it is disabled (a disabled item cannot be chosen).
  bool choose_menu_item(std::string_view id);

  // --- The page's side.
  // Invokes a command as the page now shown would; the origin is the page URL's.
  std::shared_ptr<PendingAnswer> invoke(std::string command, Json args);
  // The same from a document of another origin (a frame of a foreign site, say).
  std::shared_ptr<PendingAnswer> invoke_as(std::string origin, std::string command, std::variant<Json, Bytes> payload);
  // Events the page's listeners received, in order, one entry per listener.
  std::vector<ReceivedEvent> received_events() const;
  // Scripts the backend ran in the page, in order.
  std::vector<std::string> evaluated_scripts() const;
  // What the user clicking the close button does.
  void request_close();

  // --- What the window shows.
  bool visible() const;
  bool minimized() const;
  bool focused() const;
  bool closed() const;
  // Every request for the user's attention, in order.
  std::vector<Attention> attention_requests() const;

 private:
  friend class HeadlessHost;
  std::expected<void, Error> check_open() const;
  // Applies `change` under the lock while the window is open.
  template <class F>
  std::expected<void, Error> update(F&& change);
  void deliver_event(std::string_view event, const Json& payload,
                     const std::vector<detail::Listeners::Entry>& listeners);

  std::weak_ptr<HeadlessHost> m_host;
  const std::string m_label;
  NavigationFilter m_filter;
  PageLoadHook m_page_load;
  mutable std::mutex m_mutex;
  std::string m_url, m_title;
  bool m_visible, m_minimized = false, m_focused = false, m_closed = false;
  double m_zoom = 1.0;
  std::vector<ReceivedEvent> m_events;
  std::vector<std::string> m_scripts;
  std::vector<Attention> m_attention;
  std::vector<MenuItem> m_menu;
  MenuHandler m_menu_handler;
};

class HeadlessHost final : public App, public std::enable_shared_from_this<HeadlessHost> {
 public:
  // `engine_version` is what engine_version() answers.
  static std::shared_ptr<HeadlessHost> create(AppConfig config, std::string engine_version = "2.50.6");
  ~HeadlessHost() override;

  // Runs the set-up hook. Main thread.
  std::expected<void, std::string> start();
  // Runs queued main-thread work until the queue is empty; answers how many items ran. Main thread.
  size_t pump();
  // Pumps until `done` holds or the timeout passes, waiting while the queue is empty (work posted
  // by other threads wakes it at once). Answers whether `done` held. Main thread.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Invokes and pumps until answered; nothing when no answer came within the timeout.
  std::optional<Answer> call(HeadlessWindow& window, std::string command, Json args,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::shared_ptr<HeadlessWindow> window(std::string_view label) const;
  // The code of an exit or restart request; a restart is reported, never executed.
  std::optional<int> exit_code() const;
  bool restart_requested() const;

  std::expected<WindowPtr, Error> create_window(WindowOptions options) override;
  WindowPtr get_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;
  void exit(int code) override;
  void restart() override;
  Authority& authority() override { return m_bridge.authority(); }
  Desktop& desktop() override { return m_desktop; }
  // The same desktop, with the recordings and the user's side.
  RecordingDesktop& recording_desktop() { return m_desktop; }
  const PathResolver& paths() const override { return m_paths; }
  const PackageInfo& package_info() const override { return m_config.package; }
  std::expected<std::string, Error> engine_version() const override { return m_engine_version; }
  void post(std::move_only_function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

 private:
  friend class HeadlessWindow;
  HeadlessHost(AppConfig config, std::string engine_version);
  void deliver(Invocation call, std::shared_ptr<PendingAnswer> answer);
  void forget_window(const std::string& label);

  AppConfig m_config;
  const std::string m_engine_version;
  PathResolver m_paths;
  detail::BridgeCore m_bridge;
  const std::thread::id m_main_thread;
  RecordingDesktop m_desktop;

  runtime::PumpedMainThread m_queue;
  // Signalled on every post, so that pump_until wakes for work from other threads.
  std::mutex m_posted_mutex;
  std::condition_variable m_posted;
  uint64_t m_posts = 0;

  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> m_windows;
  std::optional<int> m_exit_code;
  bool m_restart = false;
};

}  // namespace ovx::host
