// A web window: a top-level window holding one web view, addressed by its label.
//
// Threads: every operation may be called from any thread. A host carries GTK and WebKit work out
// on its main thread: operations that answer a value wait for it there; `url` and `label` read a
// copy that the main thread keeps current and never wait. A worker must not call a waiting
// operation while the main thread waits on that worker. Once the host's event loop has ended, a
// waiting operation called from another thread answers host_stopped at once.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/menu.hpp"

namespace ovx::host {

enum class Error {
  no_such_window,   // no window has the label
  window_exists,    // a window with the label already exists
  window_closed,    // the window was closed; its handle is stale
  invalid_url,      // a URL that is neither absolute nor a path of the embedded interface
  no_display,       // the toolkit could not open a display
  engine_failure,   // the web engine reported a failure (its text is logged)
  host_stopped,     // the host's event loop has ended: nothing runs on the main thread any more
  menu_item_not_found,  // the window's menu bar has no item with the id
};
std::string_view display_text(Error e);

enum class PageLoad { started, finished };

class Window;

// Asked before every navigation of the window's web view, with the target URL; false refuses it
// and the view stays where it is. Called on the main thread.
using NavigationFilter = std::function<bool(std::string_view url)>;
// Told when a page starts and finishes loading. Called on the main thread.
using PageLoadHook = std::function<void(Window& window, std::string_view url, PageLoad event)>;

struct Rgba {
  unsigned char red = 0, green = 0, blue = 0, alpha = 0xff;
};

// How strongly a window asks for the user. X11 has one urgency hint, so both kinds set it there.
enum class Attention { informational, critical };

// How a window is built. Sizes are logical pixels.
struct WindowOptions {
  std::string label;
  // A path of the embedded interface ("/", "/about?lng=de") or an absolute URL.
  std::string url = "/";
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  // false: hidden until shown; its page is asked for at its first show (or first script).
  bool visible = true;
  bool resizable = true;
  bool always_on_top = false;
  bool centred = false;
  bool dark_theme = false;
  std::optional<Rgba> background;
  NavigationFilter navigation_filter;
  PageLoadHook page_load_hook;
  // The label of an open window whose web process this window's pages share (one process, and
  // its memory, for the windows of one interface); empty: a process of its own. A label that names
  // no open window is no_such_window.
  std::string web_process_of;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  // The URL the web view shows now; no_such_window once the window is closed.
  virtual std::expected<std::string, Error> url() const = 0;
  // Loads a URL (or a path of the embedded interface); the navigation filter is asked first.
  virtual std::expected<void, Error> navigate(std::string_view url) = 0;
  // Runs a script in the page's main frame; its result is not awaited.
  virtual std::expected<void, Error> evaluate_script(std::string_view script) = 0;

  virtual std::expected<std::string, Error> title() const = 0;
  virtual std::expected<void, Error> set_title(std::string_view title) = 0;
  virtual std::expected<void, Error> show() = 0;
  virtual std::expected<void, Error> hide() = 0;
  virtual std::expected<void, Error> minimize() = 0;
  virtual std::expected<void, Error> unminimize() = 0;
  virtual std::expected<void, Error> set_focus() = 0;
  // Asks the desktop to draw the user's attention to the window (its task-bar entry, say) without
  // taking the focus; the request lapses once the window has the focus, and a window that has it
  // asks nothing.
  virtual std::expected<void, Error> request_user_attention(Attention kind) = 0;
  // What the desktop shows now: mapped (not hidden), minimised (iconified by the window manager;
  // without one a minimise request changes nothing), holding the keyboard focus.
  virtual std::expected<bool, Error> is_visible() const = 0;
  virtual std::expected<bool, Error> is_minimized() const = 0;
  virtual std::expected<bool, Error> is_focused() const = 0;
  virtual std::expected<double, Error> zoom() const = 0;
  virtual std::expected<void, Error> set_zoom(double factor) = 0;
  // Closes the window for good, without asking the close-request listener.
  virtual std::expected<void, Error> close() = 0;

  // Puts a menu bar on the window, replacing any earlier one; chosen items go to `handler`.
  virtual std::expected<void, Error> set_menu(std::vector<MenuItem> menus, MenuHandler handler) = 0;
  // Enables or disables the item with this id; menu_item_not_found when the bar has none.
  virtual std::expected<void, Error> set_menu_item_enabled(std::string_view id, bool enabled) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// A user's request to close a window. A listener that calls `prevent_close` keeps it open.
class CloseRequest {
 public:
  void prevent_close() { m_prevented = true; }
  bool prevented() const { return m_prevented; }

 private:
  bool m_prevented = false;
};

}  // namespace ovx::host
