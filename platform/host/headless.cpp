/*
 * Keeps windows as plain in-memory records, so a test or tool can drive an application and read
 * back what it did. The host owns its windows through a label map, while each window holds the
 * host weakly, which avoids an ownership cycle. Commands, answers, events and close requests
 * become closures in the host's queue and take effect when someone pumps it; without pumping, a
 * PendingAnswer for a delivered command stays empty. Each window's mutex guards its own state, and
 * the host has one mutex for windows and exit state and another for the post counter. Filters,
 * page-load hooks and menu handlers are called with the window's lock released, so they may call
 * back into it.
 */
#include "platform/host/headless.hpp"

#include <algorithm>

#include "platform/base/log.hpp"
#include "platform/host/origin.hpp"

namespace ovx::host {

bool PendingAnswer::ready() const {
  std::lock_guard lock(m_mutex);
  return m_answer.has_value();
}

// Returns a copy, or an empty optional until set() has run, so a caller can poll from one thread
// while another answers.
std::optional<Answer> PendingAnswer::get() const {
  std::lock_guard lock(m_mutex);
  return m_answer;
}

void PendingAnswer::set(Answer answer) {
  std::lock_guard lock(m_mutex);
  m_answer = std::move(answer);
}

// --- HeadlessWindow

HeadlessWindow::HeadlessWindow(std::weak_ptr<HeadlessHost> host, WindowOptions options, std::string url)
    : m_host(std::move(host)),
      m_label(std::move(options.label)),
      m_filter(std::move(options.navigation_filter)),
      m_page_load(std::move(options.page_load_hook)),
      m_url(std::move(url)),
      m_title(std::move(options.title)),
      m_visible(options.visible) {}

// Takes no lock itself: the caller must already hold m_mutex, so that the window cannot close
// between this check and the work that follows it.
std::expected<void, Error> HeadlessWindow::check_open() const {
  if (m_closed) return std::unexpected(Error::window_closed);
  return {};
}

std::expected<std::string, Error> HeadlessWindow::url() const {
  std::lock_guard lock(m_mutex);
  if (auto open = check_open(); !open) return std::unexpected(open.error());
  return m_url;
}

// The target is resolved first, so a bad URL gives invalid_url even on a closed window.
std::expected<void, Error> HeadlessWindow::navigate(std::string_view target) {
  const std::optional<std::string> url = detail::resolve_window_url(target);
  if (!url) return std::unexpected(Error::invalid_url);
  auto host = m_host.lock();
  if (!host) return std::unexpected(Error::window_closed);
  // Filters and hooks run on the main thread, as in a real host.
  return flatten(host->block_on_main([&]() -> std::expected<void, Error> {
    {
      std::lock_guard lock(m_mutex);
      if (auto open = check_open(); !open) return open;
    }
    // A refusal by the filter counts as success: the URL, listeners and hooks are left alone. A
    // caller that needs to know whether the page moved must compare url().
    if (m_filter && !m_filter(*url)) return {};
    {
      // The new URL is stored before the hooks run, so a hook that calls url() sees the page being
      // loaded. The lock ends with this block because url() takes it again.
      std::lock_guard lock(m_mutex);
      m_url = *url;
    }
    // The old document and its listeners are gone.
    host->m_bridge.listeners().clear(m_label);
    if (m_page_load) {
      m_page_load(*this, *url, PageLoad::started);
      m_page_load(*this, *url, PageLoad::finished);
    }
    return {};
  }));
}

// Shared path for the simple setters. The change runs under m_mutex and is skipped when the window
// is closed, so it must touch fields directly and not call methods that lock.
template <class F>
std::expected<void, Error> HeadlessWindow::update(F&& change) {
  std::lock_guard lock(m_mutex);
  if (auto open = check_open(); !open) return open;
  change();
  return {};
}

std::expected<void, Error> HeadlessWindow::evaluate_script(std::string_view script) {
  return update([&] { m_scripts.emplace_back(script); });
}

std::expected<std::string, Error> HeadlessWindow::title() const {
  std::lock_guard lock(m_mutex);
  if (auto open = check_open(); !open) return std::unexpected(open.error());
  return m_title;
}

std::expected<void, Error> HeadlessWindow::set_title(std::string_view title) {
  return update([&] { m_title = title; });
}

std::expected<void, Error> HeadlessWindow::show() {
  return update([&] { m_visible = true; });
}

// A hidden window cannot keep focus, but its minimized flag stays as it was.
std::expected<void, Error> HeadlessWindow::hide() {
  return update([&] {
    m_visible = false;
    m_focused = false;
  });
}

// Only focus is dropped here. m_visible is untouched, so a shown window that is minimized still
// reports is_visible() as true, and unminimize() does not give focus back.
std::expected<void, Error> HeadlessWindow::minimize() {
  return update([&] {
    m_minimized = true;
    m_focused = false;
  });
}

std::expected<void, Error> HeadlessWindow::unminimize() {
  return update([&] { m_minimized = false; });
}

std::expected<void, Error> HeadlessWindow::set_focus() {
  // A toolkit presents a window it focuses; so does this record.
  return update([&] {
    m_visible = true;
    m_minimized = false;
    m_focused = true;
  });
}

std::expected<void, Error> HeadlessWindow::request_user_attention(Attention kind) {
  return update([&] { m_attention.push_back(kind); });
}

std::expected<bool, Error> HeadlessWindow::is_visible() const {
  std::lock_guard lock(m_mutex);
  if (auto open = check_open(); !open) return std::unexpected(open.error());
  return m_visible;
}
std::expected<bool, Error> HeadlessWindow::is_minimized() const {
  std::lock_guard lock(m_mutex);
  if (auto open = check_open(); !open) return std::unexpected(open.error());
  return m_minimized;
}
std::expected<bool, Error> HeadlessWindow::is_focused() const {
  std::lock_guard lock(m_mutex);
  if (auto open = check_open(); !open) return std::unexpected(open.error());
  return m_focused;
}

std::expected<double, Error> HeadlessWindow::zoom() const {
  std::lock_guard lock(m_mutex);
  if (auto open = check_open(); !open) return std::unexpected(open.error());
  return m_zoom;
}

std::expected<void, Error> HeadlessWindow::set_zoom(double factor) {
  return update([&] { m_zoom = factor; });
}


// Menu and handler are swapped under one lock, so choose_menu_item() cannot pair a new item with
// the old handler.
std::expected<void, Error> HeadlessWindow::set_menu(std::vector<MenuItem> menus, MenuHandler handler) {
  return update([&] {
    m_menu = std::move(menus);
    m_menu_handler = std::move(handler);
  });
}

std::expected<void, Error> HeadlessWindow::set_menu_item_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(m_mutex);
  if (auto open = check_open(); !open) return open;
  // The item is used only while the lock is held, since set_menu() may replace the whole vector.
  MenuItem* item = find_menu_item(m_menu, id);
  if (!item) return std::unexpected(Error::menu_item_not_found);
  item->enabled = enabled;
  return {};
}

std::vector<MenuItem> HeadlessWindow::menu() const {
  std::lock_guard lock(m_mutex);
  return m_menu;
}

// Plays the part of a user's click. Returns false, without calling anything, if the window is
// closed, the id is unknown, the item is disabled or no handler is set.
bool HeadlessWindow::choose_menu_item(std::string_view id) {
  MenuHandler handler;
  {
    std::lock_guard lock(m_mutex);
    MenuItem* item = find_menu_item(m_menu, id);
    if (m_closed || !item || !item->enabled || !m_menu_handler) return false;
    // Copied so that the handler stays alive while it runs, even if it installs another one
    // through set_menu().
    handler = m_menu_handler;
  }
  handler(id);  // outside the lock: the handler may change the menu
  return true;
}

// Only the first call succeeds; later ones return window_closed. The window's lock is released
// before the host is told, so the window and host locks are not held together here.
std::expected<void, Error> HeadlessWindow::close() {
  {
    std::lock_guard lock(m_mutex);
    if (auto open = check_open(); !open) return open;
    m_closed = true;
    m_visible = false;
  }
  if (auto host = m_host.lock()) host->forget_window(m_label);
  return {};
}

// The origin comes from the URL at the time of the call, so a navigation before the queue is
// pumped does not change it.
std::shared_ptr<PendingAnswer> HeadlessWindow::invoke(std::string command, Json args) {
  std::string origin;
  {
    std::lock_guard lock(m_mutex);
    origin = origin_of(m_url);
  }
  return invoke_as(std::move(origin), std::move(command), std::move(args));
}

// Lets the caller choose the origin instead of deriving it from the page.
std::shared_ptr<PendingAnswer> HeadlessWindow::invoke_as(std::string origin, std::string command,
                                                         std::variant<Json, Bytes> payload) {
  auto answer = std::make_shared<PendingAnswer>();
  auto host = m_host.lock();
  if (!host || closed()) {
    // Answered at once, without the queue, so a caller waiting on ready() does not run into its
    // timeout.
    answer->set({false, Json("the window was closed")});
    return answer;
  }
  host->deliver(Invocation{std::move(command), std::move(payload), m_label, std::move(origin)}, answer);
  return answer;
}

std::vector<ReceivedEvent> HeadlessWindow::received_events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<std::string> HeadlessWindow::evaluated_scripts() const {
  std::lock_guard lock(m_mutex);
  return m_scripts;
}

void HeadlessWindow::request_close() {
  auto host = m_host.lock();
  if (!host) return;
  // The closure waits in the host's own queue, so it holds the host weakly.
  host->post([this, self = host->window(m_label), weak = std::weak_ptr<HeadlessHost>(host)] {
    auto host = weak.lock();
    if (!self || !host) return;
    CloseRequest request;
    if (host->m_config.close_request_listener) host->m_config.close_request_listener(*this, request);
    // The result is dropped because the listener may have closed the window already, which makes
    // this call return window_closed.
    if (!request.prevented()) (void)close();
  });
}

// Unlike is_visible(), this and the plain getters below still answer after closing.
bool HeadlessWindow::visible() const {
  std::lock_guard lock(m_mutex);
  return m_visible;
}
bool HeadlessWindow::minimized() const {
  std::lock_guard lock(m_mutex);
  return m_minimized;
}
bool HeadlessWindow::focused() const {
  std::lock_guard lock(m_mutex);
  return m_focused;
}
bool HeadlessWindow::closed() const {
  std::lock_guard lock(m_mutex);
  return m_closed;
}
std::vector<Attention> HeadlessWindow::attention_requests() const {
  std::lock_guard lock(m_mutex);
  return m_attention;
}

void HeadlessWindow::deliver_event(std::string_view event, const Json& payload,
                                   const std::vector<detail::Listeners::Entry>& listeners) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return;
  // One record per listener: listeners with ids 4 and 7 give two records with the same payload,
  // and an event nobody listens to leaves none.
  for (const auto& listener : listeners) m_events.push_back({std::string(event), payload, listener.event_id});
}

// --- HeadlessHost

HeadlessHost::HeadlessHost(AppConfig config, std::string engine_version)
    : m_config(std::move(config)),
      m_engine_version(std::move(engine_version)),
      m_paths(m_config.identifier, m_config.product_name),
      m_bridge(m_config.command_handler, m_config.authority),
      m_main_thread(std::this_thread::get_id()) {}

HeadlessHost::~HeadlessHost() { drop_states(); }

// The host must be owned by a shared_ptr, because weak_from_this() would otherwise be empty and
// windows would find no host.
std::shared_ptr<HeadlessHost> HeadlessHost::create(AppConfig config, std::string engine_version) {
  return std::shared_ptr<HeadlessHost>(new HeadlessHost(std::move(config), std::move(engine_version)));
}

// Runs setup once the host is fully built and owned, so setup can already create windows. Without
// a setup function this succeeds.
std::expected<void, std::string> HeadlessHost::start() {
  if (!m_config.setup) return {};
  return m_config.setup(*this);
}

size_t HeadlessHost::pump() { return m_queue.pump(); }

// Pumps until done() holds or time runs out. Work is pumped and done() checked before the deadline
// is, so even a zero timeout gets one full round.
bool HeadlessHost::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lock(m_posted_mutex);
      // Read before pumping so that no post is missed. If seen is 7 and a post during the pump
      // makes it 8, the wait below returns at once.
      seen = m_posts;
    }
    pump();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Wake for new work at once; otherwise look again soon, since `done` may be made true by
    // another thread without posting anything.
    std::unique_lock lock(m_posted_mutex);
    m_posted.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)), [&] { return m_posts != seen; });
  }
}

// An empty result means only that time ran out; a refused command still yields an Answer, with its
// flag false.
std::optional<Answer> HeadlessHost::call(HeadlessWindow& window, std::string command, Json args,
                                         std::chrono::milliseconds timeout) {
  auto answer = window.invoke(std::move(command), std::move(args));
  if (!pump_until([&] { return answer->ready(); }, timeout)) return std::nullopt;
  return answer->get();
}

void HeadlessHost::post(std::move_only_function<void()> work) {
  // Queue first, count second. In the other order pump_until() could read the new count, pump a
  // queue still lacking the work, and then sleep although work had arrived.
  m_queue.post(std::move(work));
  {
    std::lock_guard lock(m_posted_mutex);
    ++m_posts;
  }
  m_posted.notify_all();
}

void HeadlessHost::deliver(Invocation call, std::shared_ptr<PendingAnswer> answer) {
  // The page's fetch reaches the bridge on the main thread, and its answer comes back through
  // the main loop, whichever thread answered.
  std::weak_ptr<HeadlessHost> weak = weak_from_this();
  post([this, call = std::move(call), answer, weak]() mutable {
    // The responder may outlive the host, so it holds it weakly. An answer arriving after the host
    // is gone is dropped and the PendingAnswer stays empty.
    Responder responder(call.command, [answer, weak](bool ok, Json value) {
      if (auto host = weak.lock()) {
        host->post([answer, ok, value = std::move(value)]() mutable { answer->set({ok, std::move(value)}); });
      }
    });
    m_bridge.deliver(call, responder);
  });
}

std::shared_ptr<HeadlessWindow> HeadlessHost::window(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(label);
  return found == m_windows.end() ? nullptr : found->second;
}

std::optional<int> HeadlessHost::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

bool HeadlessHost::restart_requested() const {
  std::lock_guard lock(m_mutex);
  return m_restart;
}

std::expected<WindowPtr, Error> HeadlessHost::create_window(WindowOptions options) {
  std::optional<std::string> url = detail::resolve_window_url(options.url);
  if (!url) return std::unexpected(Error::invalid_url);
  // One lock covers both the check and the insertion, so two threads cannot register the same
  // label.
  std::lock_guard lock(m_mutex);
  if (m_windows.contains(options.label)) return std::unexpected(Error::window_exists);
  // Copied first, because options is moved into the window before the label is needed as the map
  // key.
  std::string label = options.label;
  auto window = std::make_shared<HeadlessWindow>(weak_from_this(), std::move(options), std::move(*url));
  m_windows.emplace(std::move(label), window);
  return window;
}

WindowPtr HeadlessHost::get_window(std::string_view label) const { return window(label); }

std::vector<std::string> HeadlessHost::window_labels() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, window] : m_windows) labels.push_back(label);
  return labels;
}

// Arguments are copied since the closure outlives the call. Windows and listeners are looked up
// when it runs, so a window opened after emit() but before the pump can still receive the event.
void HeadlessHost::emit(std::string_view event, const Json& payload) {
  post([this, event = std::string(event), payload] {
    for (const std::string& label : window_labels()) {
      // The labels are a snapshot, so a window may be gone by its turn and the lookup can give
      // null.
      if (auto target = window(label)) target->deliver_event(event, payload, m_bridge.listeners().of(label, event));
    }
  });
}

// An unknown label is ignored silently, as emit_to() has no result to report it with.
void HeadlessHost::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
  post([this, label = std::string(window_label), event = std::string(event), payload] {
    if (auto target = window(label)) target->deliver_event(event, payload, m_bridge.listeners().of(label, event));
  });
}

// Only records the code, and the first one wins: exit(3) followed by exit(0) leaves 3.
void HeadlessHost::exit(int code) {
  std::lock_guard lock(m_mutex);
  if (!m_exit_code) m_exit_code = code;
}

void HeadlessHost::restart() {
  std::lock_guard lock(m_mutex);
  m_restart = true;
  // Set here rather than through exit(), which would take the same lock again. After exit(2), a
  // restart keeps code 2.
  if (!m_exit_code) m_exit_code = 0;
}

// Clearing the listeners keeps a later window with the same label from inheriting them. Erasing
// drops the host's reference only; anyone still holding the window can read its records.
void HeadlessHost::forget_window(const std::string& label) {
  m_bridge.listeners().clear(label);
  std::lock_guard lock(m_mutex);
  m_windows.erase(label);
}

}  // namespace ovx::host
