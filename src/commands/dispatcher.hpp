// The command dispatcher: the handler the application installs on the host's bridge.
//
// It knows the application's 35 command names. For a name it serves it takes the command's
// arguments out of the call (JSON values by key, managed state by type, the application handle,
// the calling web view), runs the body inline on the delivering thread or as a task on the
// asynchronous runtime, and answers the call once. A name it does not know, or whose body is not
// built yet, is declined, and the bridge answers "Command <name> not found".
//
// Argument errors are answered with the bridge's own texts, and the body then does not run:
//   "command <name> expected a value for key <key> but the IPC call used a bytes payload"
//   "command <name> missing required key <key>"
//   "invalid args `<key>` for command `<name>`: <reader's text>"
//
// Threads: `dispatch_command` runs on the host's main thread. Task commands read their arguments
// and answer from the runtime. The managed states must all be registered before the first call;
// a missing one is a broken invariant and stops the process.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/host/app.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/executor.hpp"
#include "src/commands/args.hpp"
#include "src/commands/error.hpp"
#include "src/config/aggregate_config.hpp"
#include "src/signin/console_login_flow.hpp"

namespace zarn::commands {

inline constexpr std::string_view target = "zarn::commands";

// A managed state behind its reader-writer lock: `AggregateConfig`, `UserPreferences`.
template <class T>
struct Locked {
  explicit Locked(T initial) : value(std::move(initial)) {}
  mutable std::shared_mutex mutex;
  T value;
};

// Compact JSON text of a record, as its writer produced it.
struct JsonText {
  std::string text;
};

// What a body answers. Success: null, a boolean, a text or a record. Failure: a text, or one of
// the structured errors (a JSON object or list), which reaches the page with every object's keys
// in ascending order.
using Value = std::variant<std::nullptr_t, bool, std::string, JsonText>;
struct Failure {
  std::variant<std::string, JsonText> error;
};
using Outcome = std::expected<Value, Failure>;

inline std::unexpected<Failure> fail(std::string text) { return std::unexpected(Failure{std::move(text)}); }
// A typed error (this layer's or another module's), answered as its display text.
template <class E>
  requires requires(const E& e) { display_text(e); }
std::unexpected<Failure> fail(const E& error) {
  return fail(std::string(display_text(error)));
}
template <class E>
  requires requires(const E& e) { e.display_text(); }
std::unexpected<Failure> fail(const E& error) {
  return fail(std::string(error.display_text()));
}

// What the bodies need of other parts of the application, injected so that tests see it. The
// hooks may be called from runtime threads (the settings commands run there), so an implementation
// that touches GTK posts its work to the main thread.
struct Services {
  // The locale choice of the settings: switches the backend's translations to the preferred tag
  // when it is supported and returns it, else to the system locale and returns "default".
  // Default: localization::normalize_preferred_locale.
  std::function<std::string(const std::optional<std::string>& preferred, const std::string& system)>
      normalize_preferred_locale;
  // Rebuilds the tray menu and titles in the new locale. Default: nothing to rebuild.
  std::function<void(const ovx::host::AppHandle& app, const config::AggregateConfig& snapshot)>
      refresh_ui_after_locale_change;
  // Tells the monitor load check that a page asked for the state. Default: nothing.
  std::function<void()> report_dadudiv_loaded;
  // Whether the window layer hands the network settings' proxy to its web views (the answer's
  // webviewProxySupported). Default: false, as a host without that layer has no web view.
  bool webview_proxy_supported = false;
  // The portal launch's move of the single-instance listener to the opened profile's channel
  // (with the run-time start URL); true when another instance serves the profile, which has the
  // application exit, and the launch goes no further. Called without the configuration's lock.
  // Default: none, so nothing listens.
  std::function<bool(const ovx::host::AppHandle& app, const std::optional<std::string>& start_url,
                     const std::string& profile)>
      switch_listener_channel;
  // Shows the declared window "network-settings" the way the menu does (the window module's
  // `open_network_settings_window`). Default: none, so there is no window to show.
  std::function<std::expected<void, ovx::host::Error>(ovx::host::App& app)> open_network_settings_window;
  // Arms the monitor load check after the portal launch navigated. Default: nothing.
  std::function<void()> start_dadudiv_load_check;
  // The portal launch's reachability GET: true when any answer came. Default: connectivity_get.
  std::function<ovx::runtime::Task<bool>(std::string url)> reachability_get;
  // The portal launch's bound on each step of a local profile's credential check (the chain's
  // credentials, then the caller-identity call): the SDK sets none of its own.
  std::chrono::nanoseconds credential_check_limit = std::chrono::seconds(60);
  // What the HTTP clients of validate_studio and download are made from. Default: the platform
  // client's defaults (default_http_client_options).
  std::function<ovx::http::ClientOptions()> http_client_options;
  // Where the desktop's lookups read from (the download directory, the application image).
  ovx::base::Environment* environment = &ovx::base::process_environment();
  // The program that opens a folder in the file manager.
  std::string opener_program = "xdg-open";
  // Ends the application (clear_data_and_exit). Default: utils::exit_app.
  std::function<void(const ovx::host::AppHandle& app, int code)> exit_app;
  // Shows a new connection state in the window title, tray and menus. Default: nothing to show.
  std::function<void(const ovx::host::AppHandle& app, const config::AggregateConfig& snapshot)>
      update_ui_for_connection_state;
  // Starts the signed update check on a thread of its own for the profile that just signed in
  // (profile, API base URL, region); the error is the operating system's reason the thread could
  // not start. Default: none, so no check runs.
  std::function<std::expected<void, std::error_code>(const ovx::host::AppHandle& app, const std::string& profile,
                                                     const std::string& api_url_base, const std::string& region)>
      start_update_check;
  // The console sign-in's opener, token endpoint and SDK environment (its home directory is
  // `environment`'s). Default: the product's.
  ConsoleLoginServices console_login;
};

// The services with their defaults filled in.
Services default_services();

// One call as a body sees it: the arguments in table order, taken one after the other; the first
// that fails is the answer.
class Context {
 public:
  Context(ovx::host::AppHandle app, ovx::host::Invocation call, std::shared_ptr<const Services> services);
  // The arguments may carry secrets (the credentials a sign-in stores, a secret key): their texts
  // are wiped when the call is done with them.
  ~Context();
  Context(Context&&) noexcept = default;
  Context& operator=(Context&&) noexcept = default;

  std::string_view command() const { return m_call.command; }
  const ovx::host::AppHandle& app() const { return m_app; }
  const Services& services() const { return *m_services; }
  // For task bodies that keep the services past the call.
  const std::shared_ptr<const Services>& shared_services() const { return m_services; }
  // The web view that made the call; null when it has closed since.
  ovx::host::WindowPtr webview() const;

  // The registered state of type S; stops the process when there is none.
  template <class S>
  std::shared_ptr<S> state() const {
    auto found = m_app->state<S>();
    if (!found) missing_state(typeid(S).name());
    return found;
  }

  // A JSON value under `key`, read by `reader`.
  template <class T>
  std::expected<T, Error> arg(std::string_view key, ArgResult<T> (*reader)(const Json&)) const {
    auto value = raw_arg(key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto read = reader(**value);
    if (!read) return std::unexpected(argument_error(Error::Kind::invalid_argument, key, std::move(read.error())));
    return std::move(*read);
  }
  // `useAsDefaultKeldraneProfile`: an absent key is no choice, like null.
  std::expected<std::optional<bool>, Error> optional_flag_arg(std::string_view key) const;

 private:
  std::expected<const Json*, Error> raw_arg(std::string_view key) const;
  Error argument_error(Error::Kind kind, std::string_view key, Error::Cause cause = {}) const;
  [[noreturn]] static void missing_state(const char* type);

  ovx::host::AppHandle m_app;
  ovx::host::Invocation m_call;
  std::shared_ptr<const Services> m_services;
};

enum class Runs {
  inline_call,  // on the delivering thread, answered before dispatch returns
  task,         // a task on the runtime; blocking bodies go to its blocking pool
};

using SyncBody = Outcome (*)(Context& context);
using AsyncBody = ovx::runtime::Task<Outcome> (*)(Context context);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  SyncBody body = nullptr;         // inline commands, and task commands that block
  AsyncBody async_body = nullptr;  // task commands that await
  bool served() const { return body || async_body; }
};

// The 35 commands, in no particular order. A command without a body is not served yet.
const std::vector<CommandSpec>& command_table();
// The command of that exact name (length first, then the at most six names of that length).
const CommandSpec* find_command(std::string_view name);

// Answers a call with a body's outcome: the JSON value or the error, records parsed from their
// text (a text that is not JSON answers the parser's message as a failure).
void answer(ovx::host::Responder& responder, Outcome outcome);

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // `runtime` runs the task commands and must outlive every call.
  explicit Dispatcher(ovx::runtime::Executor& runtime, Services services = default_services());

  // The application the calls come from; kept weakly, since the host holds the handler.
  void attach(const ovx::host::AppHandle& app);

  // True when the name is served; the call is then answered at once or by its task.
  bool dispatch_command(ovx::host::Invocation& call, ovx::host::Responder& responder);

  // The handler to put in the host's configuration; it keeps the dispatcher alive.
  ovx::host::CommandHandler handler();

 private:
  ovx::runtime::Executor& m_runtime;
  std::shared_ptr<const Services> m_services;
  std::mutex m_mutex;
  std::weak_ptr<ovx::host::App> m_app;
};

}  // namespace zarn::commands
