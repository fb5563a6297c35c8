// One running instance per profile: the instance that shows a profile listens on a Unix-domain
// socket named by the SHA-1 hex digest of the profile name in the user's cache directory; a second
// start for that profile connects, hands over one `IPCCommand` (compact JSON and "\n") and exits.
// `IPCProtocolHandler` also keeps the registered URL scheme and turns scheme URLs into launch
// commands.
//
// The socket file is 0600 and every accepted peer must be this user (SO_PEERCRED); one message is
// at most 64 KiB and a peer that sends no complete line within 5 s is dropped, so a silent or
// foreign peer cannot hold the listener.
//
// Threads: the handler is shared state behind a mutex, every operation under the caller's guard.
// The listener thread owns its context and never touches the handler; window work it asks for
// runs on the host's main thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/base/environment.hpp"
#include "platform/host/app.hpp"
#include "src/app/error.hpp"
#include "src/utils/io_error.hpp"

namespace zarn::protocol {

inline constexpr std::string_view target = "zarn::protocol";
inline constexpr std::string_view stop_word = "zzvubgtg";

struct Logout {
  bool operator==(const Logout&) const = default;
};
struct BringToForeground {
  std::optional<std::string> url;  // an absolute URL, normalised
  bool minimize_after_login = false;
  bool operator==(const BringToForeground&) const = default;
};
using IPCCommand = std::variant<Logout, BringToForeground>;

std::string_view variant_name(const IPCCommand& command);
// `"Logout"` or `{"BringToForeground":{"url":...,"minimize_after_login":...}}`.
std::string to_json(const IPCCommand& command);
// Also the object form of Logout ({"Logout":null}) and the two-element array form of
// BringToForeground. Error: unreadable_command, with the JSON reader's text.
std::expected<IPCCommand, app::Error> read_ipc_command(std::string_view text);

struct Launch {
  std::string profile;
  std::string url;
  bool operator==(const Launch&) const = default;
};
using UrlCommand = Launch;

// The limits of one connection to the listener.
struct ListenerLimits {
  std::chrono::milliseconds line_deadline{5000};
  size_t max_message_bytes = 64 * 1024;
};

// What the listener thread does with a command it accepted; the default is handle_ipc_command.
using IpcCommandHandler = std::function<void(const IPCCommand& command)>;

class IPCProtocolHandler {
 public:
  explicit IPCProtocolHandler(std::filesystem::path socket_dir, ListenerLimits limits = {});
  // Removes the socket file of the served channel; a running listener thread is not stopped.
  ~IPCProtocolHandler();
  IPCProtocolHandler(const IPCProtocolHandler&) = delete;
  IPCProtocolHandler& operator=(const IPCProtocolHandler&) = delete;

  // Stores the scheme and registers it with the desktop (see scheme_handler.hpp).
  std::expected<void, utils::IoError> register_scheme(std::string scheme, const ovx::base::Environment& env);
  // Stores the scheme only: the caller registers it with register_scheme_with_desktop.
  void set_scheme(std::string scheme) { m_scheme = std::move(scheme); }
  const std::optional<std::string>& scheme() const { return m_scheme; }
  const std::optional<std::string>& channel() const { return m_channel; }

  std::string ipc_socket_path(std::string_view channel) const;
  std::expected<void, std::error_code> send_command(std::string_view channel, const IPCCommand& command) const;

  // Listens for `channel` on a thread of its own, handing each command to `handler`. Errors:
  // already_listening, another_instance, listen_failed.
  std::expected<void, app::Error> start_listener(std::string channel, IpcCommandHandler handler);
  // The application's listener: commands go to handle_ipc_command for `app` and `profile`.
  std::expected<void, app::Error> start_listener(std::string channel, ovx::host::AppHandle app, std::string profile);
  void stop_listener(std::string_view name);
  void cleanup_socket();

 private:
  std::filesystem::path m_socket_dir;
  ListenerLimits m_limits;
  std::optional<std::string> m_scheme;
  std::optional<std::string> m_channel;
  std::optional<std::future<void>> m_listener_stopped;
};

std::unique_ptr<IPCProtocolHandler> new_ipc_protocol_handler(std::filesystem::path socket_dir);

// The desktop half of register_scheme. It uses no handler, so it may run on any thread.
std::expected<void, utils::IoError> register_scheme_with_desktop(std::string_view scheme,
                                                                 const ovx::base::Environment& env);

// The launch command of a scheme URL ("<scheme>://launch?profile=...&url=..."), or refused_url
// with the input text. Fatal before register_scheme.
std::expected<UrlCommand, app::Error> parse_uri_string(const IPCProtocolHandler& handler, std::string_view text);

// True when a running instance took the command; errors count as "no instance".
bool send_logout_command(const IPCProtocolHandler& handler, std::string_view channel);
bool check_existing_instance(const IPCProtocolHandler& handler, std::string_view profile,
                             const std::optional<std::string>& redirect, bool minimize_after_login);

// Moves this process's listener to `profile`'s channel, as opening a profile does: stops the
// current listener; when another instance serves the profile, hands it `start_url`, has the main
// thread end the application with 0 and answers true, so the caller stops there; otherwise
// listens on the profile's channel and answers false. A listener that cannot start is logged and
// reported, and the caller goes on. Call it under the handler's mutex; the exit's wait for
// telemetry runs on the main thread, so neither the caller's thread nor the mutex is held by it.
bool switch_listener_channel(const ovx::host::AppHandle& app, IPCProtocolHandler& handler,
                             const std::optional<std::string>& start_url, const std::string& profile);

// The running instance's answer to a command: bring the main window forward (navigating and
// minimising as asked), or sign `profile` out and exit. Runs on the listener thread.
void handle_ipc_command(const ovx::host::AppHandle& app, const std::string& profile, const IPCCommand& command,
                        const ovx::base::Environment& env = ovx::base::process_environment());

// The URL as the log shows it: every query value replaced by "xxxx", "?" always present.
std::string redacted_url(std::string_view url);

}  // namespace zarn::protocol
