// The application handle: what the application codes against, whichever host runs it.
//
// A host (the GTK host, or the headless host of the tests) owns the windows, the command bridge,
// the managed state and the main thread. The application describes itself once in an `AppConfig`
// and is handed an `App&` in its set-up hook and an `AppHandle` wherever it keeps one.
//
// Threads: every member may be called from any thread unless it says otherwise. Work that must run
// on the main thread (GTK, WebKit) is posted there by the host.
#pragma once

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/host/bridge.hpp"
#include "platform/host/desktop.hpp"
#include "platform/host/window.hpp"
#include "platform/runtime/main_thread.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::host {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string internal_name;
};

// A file of the embedded interface, unpacked.
struct Asset {
  Bytes bytes;
  // Empty: the host picks the type from the path's extension.
  std::string content_type;
};
// Answers one exact path ("/index.html") or nothing. Called on the main thread.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

class App;
// Called once, on the main thread, when the host starts; an error text ends the start.
using SetupHook = std::function<std::expected<void, std::string>(App& app)>;
// Told of every close request of every window. Called on the main thread.
using CloseRequestListener = std::function<void(Window& window, CloseRequest& request)>;

struct AppConfig {
  // Reverse-domain identifier; names the per-user directories.
  std::string identifier;
  // Names the resource directory of an installed or image build.
  std::string product_name;
  PackageInfo package;
  AssetLookup assets;
  // Sent as the Content-Security-Policy header of every HTML answer of the local scheme.
  std::string content_security_policy;
  CommandHandler command_handler;
  // Null: `LocalPagesOnly`.
  std::shared_ptr<Authority> authority;
  CloseRequestListener close_request_listener;
  // Told once when the event loop has ended for good, after the windows closed and before the
  // managed states are dropped: whether the program is executed anew next. Main thread.
  std::function<void(App& app, bool restarting)> exit_listener;
  SetupHook setup;
  // The proxy every web view's own requests go through (the pages' loads and fetches), as a URL
  // such as "http://proxy.example:3128"; none: direct connections. The local scheme's pages are
  // served in process and never reach it.
  std::optional<std::string> web_proxy_url;
};

// The per-user and resource directories, named after the identifier and product, from the process
// environment at the time of the call. A per-user directory that resolves neither from its
// variable nor from a home is an error, whose text says so; the caller answers or logs it.
class PathResolver {
 public:
  PathResolver(std::string identifier, std::string product_name);
  // $XDG_DATA_HOME (or ~/.local/share) / identifier.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // $XDG_CONFIG_HOME (or ~/.config) / identifier.
  std::expected<std::filesystem::path, std::string> app_config_dir() const;
  // $XDG_CACHE_HOME (or ~/.cache) / identifier.
  std::expected<std::filesystem::path, std::string> app_cache_dir() const;
  // app_data_dir() / "logs".
  std::expected<std::filesystem::path, std::string> app_log_dir() const;
  // Inside an application image $APPDIR/usr/lib/<product>; for an executable installed in
  // /usr/bin, /usr/lib/<product>; otherwise the executable's own directory.
  std::expected<std::filesystem::path, std::string> resource_dir() const;
  const std::string& identifier() const { return m_identifier; }

 private:
  std::string m_identifier, m_product;
};

// The host is also the runtime's main thread: tasks reach it with `run_on_main`.
class App : public runtime::MainThread {
 public:
  ~App() override = default;

  // --- Managed state, one value per type, registered before the host runs and shared after.
  // Registering a type twice is a bug and stops the process.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }
  // The state registered for T, or null.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

  // --- Windows.
  // Builds a window; a label in use is window_exists. Waits for the main thread.
  virtual std::expected<WindowPtr, Error> create_window(WindowOptions options) = 0;
  // Null when no open window has the label.
  virtual WindowPtr get_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // --- Events to pages: delivered, in order of emission, to every listener the pages registered.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view window_label, std::string_view event, const Json& payload) = 0;

  // --- Lifetime.
  // Ends the event loop, closes the windows and ends the run with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop like `exit`, then executes the program anew with its arguments.
  virtual void restart() = 0;

  // --- Permissions: the authority that judges every bridge call; run-time grants go to it.
  virtual Authority& authority() = 0;

  // --- Dialogs, clipboard, notifications, opening with default programs, tray icons. Main thread.
  virtual Desktop& desktop() = 0;

  // --- Facts.
  virtual const PathResolver& paths() const = 0;
  virtual const PackageInfo& package_info() const = 0;
  // The web engine's version ("2.50.6").
  virtual std::expected<std::string, Error> engine_version() const = 0;

  // --- The main thread.
  // Queues `work` to run on the main thread, in posting order; never runs it inline. A host whose
  // event loop has ended drops `work` unrun (destroys it at once, on the calling thread).
  void post(std::move_only_function<void()> work) override = 0;
  virtual bool on_main_thread() const = 0;
  // For tasks: runs `work` on the main thread and completes with its result, or with
  // host_stopped when the event loop has ended and dropped it. Dropping the await before the main
  // thread picks `work` up skips it; once started, it runs to its end.
  template <class F>
  runtime::Task<std::expected<std::invoke_result_t<F>, Error>> run_on_main(F work) {
    auto result = co_await runtime::try_run_on_main(*this, std::move(work));
    if (!result) co_return std::unexpected(Error::host_stopped);
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      co_return std::expected<void, Error>();
    } else {
      co_return std::move(*result);
    }
  }
  // For plain threads (the single-instance listener, a host's own window operations): runs
  // `work` on the main thread and returns its result, inline when called there, otherwise
  // blocking the caller until the main loop has run it; host_stopped at once when the loop has
  // ended. Never from a runtime worker: it would hold the worker, and deadlock should the main
  // thread wait for that worker.
  template <class F>
  auto block_on_main(F&& work) -> std::expected<std::invoke_result_t<F&>, Error> {
    using R = std::invoke_result_t<F&>;
    if (on_main_thread()) {
      if constexpr (std::is_void_v<R>) {
        work();
        return {};
      } else {
        return work();
      }
    }
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    // The job reports back whether it ran or was dropped: a host whose loop has ended destroys it
    // unrun, and the caller must not wait for it then.
    struct Waiting {
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
      std::optional<Value> value;
    };
    struct Job {
      std::shared_ptr<Waiting> waiting;
      F* work;
      Job(std::shared_ptr<Waiting> w, F* f) : waiting(std::move(w)), work(f) {}
      Job(Job&& other) noexcept : waiting(std::move(other.waiting)), work(other.work) {}
      ~Job() {
        if (!waiting) return;
        std::lock_guard lock(waiting->mutex);
        waiting->finished = true;
        waiting->done.notify_all();
      }
      void operator()() {
        if constexpr (std::is_void_v<R>) {
          (*work)();
          finish(std::monostate{});
        } else {
          finish((*work)());
        }
      }
      void finish(Value value) {
        std::lock_guard lock(waiting->mutex);
        waiting->value.emplace(std::move(value));
        waiting->finished = true;
        waiting->done.notify_all();
      }
    };
    auto waiting = std::make_shared<Waiting>();
    post(Job(waiting, &work));
    std::unique_lock lock(waiting->mutex);
    waiting->done.wait(lock, [&] { return waiting->finished; });
    if (!waiting->value) return std::unexpected(Error::host_stopped);
    if constexpr (std::is_void_v<R>) {
      return {};
    } else {
      return std::move(*waiting->value);
    }
  }

 protected:
  App() = default;
  // Drops every managed state; a host calls it while it shuts down, so that destructors run
  // before the process ends or executes anew.
  void drop_states();

 private:
  void manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> state_erased(std::type_index type) const;

  mutable std::mutex m_states_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

// The result of block_on_main for work that answers std::expected<T, Error> itself, with the
// two levels of errors made one.
template <class T>
std::expected<T, Error> flatten(std::expected<std::expected<T, Error>, Error> result) {
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

// Held by commands and tasks that outlive the call that gave it to them.
using AppHandle = std::shared_ptr<App>;

}  // namespace ovx::host
