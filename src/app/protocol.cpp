/*
 * Lets the process that shows a profile take commands from later starts over a Unix-domain socket,
 * and turns scheme URLs into launch commands. A sender writes one JSON line and gets no reply. A
 * detached thread accepts connections one at a time, checks the peer's user, reads and parses the
 * line and passes the command to its handler, which in the application raises the main window or
 * logs out. The handler object and that thread share no data: they meet through the socket and a
 * future that reports the thread's end. A scheme must be set before URLs are parsed.
 */
#include "src/app/protocol.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "crypto/interface/digest.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/json_reader.hpp"
#include "platform/base/json_writer.hpp"
#include "platform/base/log.hpp"
#include "src/app/scheme_handler.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/commands/settings_commands.hpp"
#include "src/logging/logging.hpp"
#include "src/network/url.hpp"
#include "src/profiles/console_login.hpp"
#include "src/profiles/credentials_file.hpp"
#include "src/telemetry/telemetry.hpp"
#include "src/utils/exit_utilities.hpp"

namespace zarn::protocol {
namespace {

namespace fs = std::filesystem;
namespace json = ovx::base::json;

constexpr std::string_view commands_target = "zarn::commands";

// Reads errno, so call it straight after the failed call, before a close or unlink can overwrite
// the value.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes the copies, so no
// descriptor is closed twice.
struct Socket {
  int fd = -1;
  Socket() = default;
  explicit Socket(int f) : fd(f) {}
  Socket(Socket&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  // Swaps instead of closing: the old descriptor goes to the source and is closed when that is
  // destroyed. `listening = Socket()` therefore closes the listening socket at the end of that
  // statement.
  Socket& operator=(Socket&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// On Linux `sun_path` has 108 bytes including the terminating NUL, so a path may have 107. The
// file name takes 40 of them, which leaves 67 for the directory with its slash. A longer path is
// an error and is not cut, since a cut name could belong to another channel.
std::expected<sockaddr_un, std::error_code> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof(address.sun_path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::expected<Socket, std::error_code> connect_to(const std::string& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return std::unexpected(last_error());
  // A missing file or a socket nobody listens on ends here with an error; start_listener and
  // check_existing_instance both read that as "no instance".
  while (::connect(s.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return s;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // send() may take only part of the text, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a peer that has hung up into an EPIPE error; without it SIGPIPE would end the process.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Binds a listening socket that only this user can reach. Connections cannot be made before
// listen(), so the file's mode is right before anyone can use it.
std::expected<Socket, std::error_code> bind_listener(const std::string& path) {
  // The descriptor alone does not own the file: once bind() has succeeded, the path stays in the
  // file system until someone unlinks it.
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return std::unexpected(last_error());
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return std::unexpected(last_error());
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(s.fd, 16) != 0) {
    // Saved before the unlink, which may change errno.
    std::error_code error = last_error();
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return s;
}

// ---- Reading IPCCommand.

json::Result<BringToForeground> read_bring_to_foreground(json::Reader& r) {
  // `index` in the callback is the position in the name list: 0 is `url`, 1 is
  // `minimize_after_login`. Reordering the names means changing the callback and the `present[1]`
  // check too.
  BringToForeground command;
  auto seen = r.read_struct("BringToForeground", {"url", "minimize_after_login"},
                            [&](json::Reader& member, size_t index) -> json::Result<void> {
                              if (index == 1) {
                                auto flag = member.read_bool();
                                if (!flag) return std::unexpected(flag.error());
                                command.minimize_after_login = *flag;
                                return {};
                              }
                              auto url = member.read_optional_string();
                              if (!url) return std::unexpected(url.error());
                              if (*url) {
                                // Stores the parsed URL's own text rather than the input, so later
                                // steps work on the normalised form.
                                auto parsed = network::parse_absolute_url(**url);
                                if (!parsed) return std::unexpected(member.error("relative URL without a base"));
                                command.url = parsed->text();
                              }
                              return {};
                            });
  if (!seen) return std::unexpected(seen.error());
  // An array must carry both elements, while an object may leave out `url` and only has to name
  // `minimize_after_login`. So `[null]` fails here with length 1, and an object without `url`
  // yields a command with no URL.
  if (seen->from_array && seen->array_length < 2) {
    return std::unexpected(r.invalid_length(seen->array_length, "BringToForeground", 2));
  }
  if (!seen->present[1]) return std::unexpected(r.missing_field("minimize_after_login"));
  return command;
}

// Chooses the form by the first character that is not white space, without moving the reader;
// `text` must therefore be the same text `r` was built on. A quote means a bare variant name, a
// brace means an object keyed by the variant, and anything else is refused.
json::Result<IPCCommand> read_command(json::Reader& r, std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '"') {
    auto name = r.read_string();
    if (!name) return std::unexpected(name.error());
    if (*name == "Logout") return Logout{};
    if (*name == "BringToForeground") return std::unexpected(r.error("invalid type: unit variant, expected struct variant"));
    return std::unexpected(r.error("unknown variant `" + *name + "`, expected `Logout` or `BringToForeground`"));
  }
  if (first == std::string_view::npos || text[first] != '{') {
    auto wrong = r.read_string();  // reports the value found, as for any wrong type
    if (!wrong) return std::unexpected(wrong.error());
    return std::unexpected(r.error("invalid type: expected enum IPCCommand"));
  }
  // Stays empty until the first key has been read. That catches both wrong counts: a second key
  // finds it filled and is refused, even when it repeats the first, and `{}` leaves it empty and
  // fails after the map.
  std::optional<IPCCommand> command;
  auto read = r.read_map("enum IPCCommand", [&](json::Reader& value, std::string key) -> json::Result<void> {
    if (command) return std::unexpected(value.error("invalid type: map, expected enum IPCCommand"));
    if (key == "Logout") {
      auto unit = value.read_optional_string();
      if (!unit) return std::unexpected(unit.error());
      if (*unit) return std::unexpected(value.error("invalid type: newtype variant, expected unit variant"));
      command = Logout{};
      return {};
    }
    if (key == "BringToForeground") {
      auto inner = read_bring_to_foreground(value);
      if (!inner) return std::unexpected(inner.error());
      command = std::move(*inner);
      return {};
    }
    return std::unexpected(value.error("unknown variant `" + key + "`, expected `Logout` or `BringToForeground`"));
  });
  if (!read) return std::unexpected(read.error());
  if (!command) return std::unexpected(r.error("invalid length 0, expected enum IPCCommand"));
  return std::move(*command);
}

// ---- The listener.

// One line of at most `max` bytes, read within the deadline; what arrived so far otherwise.
struct Received {
  std::string text;
  // May be set while `text` is not empty: a passed deadline or a failed recv keeps what had
  // arrived. Neither is set when the peer closes without sending.
  std::optional<std::string> error;
};

// The deadline covers the whole line and is fixed once at the start, so a peer that sends a byte
// now and then gains no time. A peer that closes early ends the loop without an error, and its
// text then has no line feed.
Received read_line(int fd, const ListenerLimits& limits) {
  Received received;
  const auto deadline = std::chrono::steady_clock::now() + limits.line_deadline;
  char buffer[8192];
  while (received.text.find('\n') == std::string::npos) {
    // The cast rounds down, so with less than one millisecond left the count is 0 and the read
    // ends here. poll() is thus never given 0, which would return at once, or a negative timeout,
    // which would wait without limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      received.error = "no complete message within " + std::to_string(limits.line_deadline.count()) + " ms";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // Back to the top, where the deadline check sets the error.
    if (ready == 0) continue;
    if (ready < 0) {
      received.error = last_error().message();
      break;
    }
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      received.error = last_error().message();
      break;
    }
    if (n == 0) break;
    received.text.append(buffer, static_cast<size_t>(n));
    // Checked after each append of at most 8192 bytes, so with the default limit of 65536 the text
    // never grows beyond 73728. Bytes that follow the line feed in the same read count too.
    if (received.text.size() > limits.max_message_bytes) {
      // Nothing of an oversized message is used, not even a valid line inside it.
      received.error = "message longer than " + std::to_string(limits.max_message_bytes) + " bytes";
      received.text.clear();
      return received;
    }
  }
  // Keeps the line feed and drops what follows it: `a\nb` becomes `a\n`. One connection therefore
  // carries one command.
  if (size_t end = received.text.find('\n'); end != std::string::npos) received.text.resize(end + 1);
  if (received.error) return received;
  if (!ovx::base::is_valid_utf8(received.text)) {
    received.error = "stream did not contain valid UTF-8";
    received.text.clear();
  }
  return received;
}

// The kernel supplies the credentials, so the peer cannot choose them. A failed query counts as
// another user.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// Serves one connection at a time and runs the handler on this thread, so a slow handler delays
// the next sender, which waits in the listen queue. A bad message costs only its own connection,
// closed at the end of each turn; the loop ends only on the stop word.
void listener_main(Socket listening, std::string channel, ListenerLimits limits, IpcCommandHandler handler,
                   std::promise<void> stopped) {
  OVX_LOG_INFO(target, "Spawned thread for listener: {}", channel);
  while (true) {
    Socket connection(::accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or the like: wait a moment instead of spinning.
      OVX_LOG_ERROR(target, "Error accepting incoming connection: {}", last_error().message());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!peer_is_this_user(connection.fd)) {
      OVX_LOG_WARN(target, "Refused a connection from another user");
      continue;
    }
    Received line = read_line(connection.fd, limits);
    if (line.error) OVX_LOG_ERROR(target, "Error reading incoming connection: {}", *line.error);
    std::string text = std::move(line.text);
    if (!text.empty()) {
      // Drop the last character whatever it is: the line feed of a well-formed message.
      size_t last = text.size() - 1;
      while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
      // For `"Logout"` and its line feed, 9 bytes, `last` is 8 and the JSON remains. The loop
      // steps back over UTF-8 continuation bytes, so a final two-byte character goes as a whole
      // and the text stays valid.
      text.resize(last);
    }
    // Compared before parsing. The stop word has neither a quote nor a brace in front, so it could
    // not be read as a command.
    if (text == stop_word) break;
    // Empty text gets here as well, for instance when another process's start_listener probes the
    // socket and closes it at once. It is logged as unreadable and the loop goes on.
    auto command = read_ipc_command(text);
    if (!command) {
      logging::log_error_text("Error Deserializing IPCCommand", display_text(command.error()));
      continue;
    }
    OVX_LOG_DEBUG(target, "Received {} command over IPC", variant_name(*command));
    handler(*command);
  }
  // Close first, report second: when stop_listener returns, nobody answers on the path any more.
  // In the other order a check made right after the stop could still connect to this process.
  listening = Socket();
  stopped.set_value();
}

// Gives a file name of fixed length, 40 hex digits, without a slash, whatever characters the
// profile name holds.
std::string sha1_hex(std::string_view text) {
  auto value = ovx::lc::digest(ovx::lc::sha1, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return ovx::base::hex_encode(value.bytes());
}

// Quoting makes the URL a single string literal, so a quote in it cannot end the argument.
// `replace` leaves no history entry for the page being left. A failure is only logged and the
// caller goes on.
void navigate(ovx::host::Window& window, const std::string& url, std::string_view context) {
  auto done = window.evaluate_script("window.location.replace(" + json::quote(url) + ");");
  if (!done) {
    logging::log_error_text(context, ovx::host::display_text(done.error()));
  }
}

void minimize(ovx::host::Window& window) {
  if (!window.minimize()) ovx::base::fatal("the window framework refused to minimise the main window");
}

}  // namespace

// Whatever is not a Logout counts as BringToForeground, here and in to_json and
// handle_ipc_command; a third variant needs a case in each.
std::string_view variant_name(const IPCCommand& command) {
  return std::holds_alternative<Logout>(command) ? "Logout" : "BringToForeground";
}

// Must stay readable by read_ipc_command, since sender and listener may be different processes. No
// line feed is added here: send_command appends it as the end mark.
std::string to_json(const IPCCommand& command) {
  if (std::holds_alternative<Logout>(command)) return "\"Logout\"";
  const auto& bring = std::get<BringToForeground>(command);
  json::Writer w;
  w.begin_object().key("BringToForeground").begin_object();
  w.key("url").optional_string(bring.url);
  w.key("minimize_after_login").boolean(bring.minimize_after_login);
  w.end_object().end_object();
  return w.take();
}

std::expected<IPCCommand, app::Error> read_ipc_command(std::string_view text) {
  auto unreadable = [](const json::Error& e) {
    return std::unexpected(app::Error{.kind = app::Error::Kind::unreadable_command, .detail = e.text()});
  };
  json::Reader r(text);
  auto command = read_command(r, text);
  // The command counts only if finish() succeeds as well, so a valid value with more text behind
  // it is refused.
  if (!command) return unreadable(command.error());
  if (auto end = r.finish(); !end) return unreadable(end.error());
  return std::move(*command);
}

IPCProtocolHandler::IPCProtocolHandler(fs::path socket_dir, ListenerLimits limits)
    : m_socket_dir(std::move(socket_dir)), m_limits(limits) {}

IPCProtocolHandler::~IPCProtocolHandler() { cleanup_socket(); }

std::unique_ptr<IPCProtocolHandler> new_ipc_protocol_handler(fs::path socket_dir) {
  return std::make_unique<IPCProtocolHandler>(std::move(socket_dir));
}

std::expected<void, utils::IoError> IPCProtocolHandler::register_scheme(std::string scheme,
                                                                        const ovx::base::Environment& env) {
  // Stored before the registration, so parse_uri_string works even when the desktop refuses the
  // scheme.
  m_scheme = scheme;
  return register_scheme_with_desktop(scheme, env);
}

std::expected<void, utils::IoError> register_scheme_with_desktop(std::string_view scheme,
                                                                 const ovx::base::Environment& env) {
  OVX_LOG_INFO(target, "Registering URL scheme: {}", scheme);
  return register_scheme_handler(scheme, env);
}

// Sender, listener and clean-up all derive the path here, so two processes meet only if they use
// the same directory and the same channel name.
std::string IPCProtocolHandler::ipc_socket_path(std::string_view channel) const {
  std::string dir = ovx::base::to_utf8_lossy(m_socket_dir.string());
  if (!dir.ends_with('/')) dir += '/';
  return dir + sha1_hex(channel);
}

// Success means that the socket took the bytes, not that the command was understood or carried
// out.
std::expected<void, std::error_code> IPCProtocolHandler::send_command(std::string_view channel,
                                                                      const IPCCommand& command) const {
  std::string path = ipc_socket_path(channel);
  OVX_LOG_INFO(target, "Connecting to socket path: {} to send {} command", path, variant_name(command));
  auto connection = connect_to(path);
  OVX_LOG_TRACE(target, "Socket connection received result {}", connection ? "Ok" : connection.error().message());
  if (!connection) return std::unexpected(connection.error());
  if (auto sent = write_all(connection->fd, to_json(command)); !sent) return sent;
  return write_all(connection->fd, "\n");
}

// bind() decides who serves the channel, since it fails while the file exists. Only then does a
// connection attempt tell a live instance from a leftover file, which is removed for one more try.
// The file must not be unlinked before that probe, or a running instance would lose its socket.
std::expected<void, app::Error> IPCProtocolHandler::start_listener(std::string channel, IpcCommandHandler handler) {
  using Kind = app::Error::Kind;
  if (m_channel) return std::unexpected(app::Error{.kind = Kind::already_listening, .channel = channel, .other = *m_channel});
  std::string path = ipc_socket_path(channel);
  OVX_LOG_INFO(target, "Listener starting for channel: {}", path);
  auto bound = bind_listener(path);
  if (!bound) {
    // The probe sends nothing; its socket closes at the end of the condition.
    if (connect_to(path)) return std::unexpected(app::Error{.kind = Kind::another_instance, .channel = channel});
    std::error_code ec;
    // With no file in the way, the bind failed for another reason, such as a missing directory. A
    // second try would not help, so the first error is reported.
    if (!fs::exists(path, ec))
      return std::unexpected(app::Error{.kind = Kind::listen_failed, .channel = channel, .os_error = bound.error()});
    // Nobody answers behind the file: a socket left by an instance that ended without cleaning up.
    ::unlink(path.c_str());
    bound = bind_listener(path);
    if (!bound) return std::unexpected(app::Error{.kind = Kind::listen_failed, .channel = channel, .os_error = bound.error()});
  }
  // Set only after a successful bind, so a failed start leaves the handler free for another, and
  // cleanup_socket never removes a socket this object did not bind. The copy has to come before
  // `channel` is moved into the thread.
  m_channel = channel;
  std::promise<void> stopped;
  m_listener_stopped = stopped.get_future();
  try {
    // The thread is detached and may outlive this object, so it receives everything by value and
    // no pointer back.
    std::thread(listener_main, std::move(*bound), std::move(channel), m_limits, std::move(handler), std::move(stopped))
        .detach();
  } catch (const std::system_error&) {
    ovx::base::fatal("could not start the single-instance listener thread");
  }
  return {};
}

std::expected<void, app::Error> IPCProtocolHandler::start_listener(std::string channel, ovx::host::AppHandle app,
                                                                    std::string profile) {
  // Captures by value because the listener thread runs this long after the call has returned.
  IpcCommandHandler handler = [app = std::move(app), profile = std::move(profile)](const IPCCommand& command) {
    handle_ipc_command(app, profile, command);
  };
  return start_listener(std::move(channel), std::move(handler));
}

bool switch_listener_channel(const ovx::host::AppHandle& app, IPCProtocolHandler& handler,
                             const std::optional<std::string>& start_url, const std::string& profile) {
  // Has to come before the check: if `profile` is the channel served now, this process would
  // answer itself, take that for another instance and exit.
  if (handler.channel()) handler.stop_listener(*handler.channel());
  // More than a query: an instance that answers has already been sent `start_url` and brings its
  // window forward.
  if (check_existing_instance(handler, profile, start_url, false)) {
    // The exit waits for telemetry first: on the main thread, not on the caller's, which may be a
    // runtime worker holding the handler's mutex.
    app->post([app] { utils::exit_app(app, 0); });
    return true;
  }
  if (auto started = handler.start_listener(profile, app, profile); !started) {
    const std::string text = app::display_text(started.error());
    OVX_LOG_ERROR(target, "{}", text);
    telemetry::lock_telemetry()->record_error_event(text, std::nullopt);
  }
  return false;
}

// Wakes the thread out of accept4 by connecting as a client and sending the stop word, then waits
// for its promise. Never call it on the listener thread, which would wait for itself. The socket
// file stays behind, and a later start_listener on that channel replaces it as a leftover.
void IPCProtocolHandler::stop_listener(std::string_view name) {
  // Both members are emptied first, so the handler can start again however the steps below turn
  // out.
  std::optional<std::string> channel = std::exchange(m_channel, std::nullopt);
  std::optional<std::future<void>> stopped = std::exchange(m_listener_stopped, std::nullopt);
  if (!channel) {
    OVX_LOG_WARN(target, "IPC Listener not running so could not be stopped");
    return;
  }
  if (auto connection = connect_to(ipc_socket_path(*channel)); !connection) {
    OVX_LOG_WARN(target, "Listener did not exist so could not stop it: {}", name);
  } else if (auto sent = write_all(connection->fd, stop_word); !sent) {
    OVX_LOG_ERROR(target, "Error sending message to self: {}", sent.error().message());
  } else {
    (void)write_all(connection->fd, "\n");
  }
  if (stopped && stopped->valid()) stopped->wait();
}

void IPCProtocolHandler::cleanup_socket() {
  // After stop_listener there is no channel, so this does nothing. A file that is already gone is
  // no error for `remove`.
  if (!m_channel) return;
  std::error_code ec;
  fs::remove(ipc_socket_path(*m_channel), ec);
  if (ec) logging::log_error_text("Error cleaning up socket: ", ec.message());
}

std::expected<UrlCommand, app::Error> parse_uri_string(const IPCProtocolHandler& handler, std::string_view text) {
  if (!handler.scheme()) ovx::base::fatal("parse_uri_string must be called after register");
  const app::Error refused{.kind = app::Error::Kind::refused_url, .subject = std::string(text)};
  auto url = network::parse_absolute_url(text);
  if (!url || url->scheme != *handler.scheme()) {
    OVX_LOG_WARN(target, "Unknown scheme");
    return std::unexpected(refused);
  }
  // Only the exact host is accepted, and a URL without a host compares unequal to it. User name,
  // password and port have no meaning in a launch link, so their presence refuses it.
  if (url->host != "launch" || !url->username.empty() || !url->password.empty() || url->port) {
    return std::unexpected(refused);
  }
  std::map<std::string, std::string> query;
  // A repeated key keeps its last value. `profile=a&profile=b&url=c` therefore has two entries and
  // passes this count with profile `b`, while an additional key `x` makes three and is refused.
  for (auto& [key, value] : ovx::base::form_pairs(url->query.value_or(""))) query[key] = std::move(value);
  if (query.size() != 2 || !query.contains("profile") || !query.contains("url")) return std::unexpected(refused);
  auto target_url = network::parse_absolute_url(query["url"]);
  if (!target_url) return std::unexpected(refused);
  // The start URL is opened in the main window later: a link from outside may only name a page the
  // window may show at all (no script or data URL, no foreign site).
  if (!commands::validate_trusted_url(*target_url)) {
    OVX_LOG_WARN(target, "Refused the start URL of a link: it is not a trusted URL");
    return std::unexpected(refused);
  }
  return Launch{query["profile"], target_url->text()};
}

bool send_logout_command(const IPCProtocolHandler& handler, std::string_view channel) {
  return handler.send_command(channel, Logout{}).has_value();
}

// The question is asked by sending the command itself, so a running instance acts on it before the
// caller learns the answer.
bool check_existing_instance(const IPCProtocolHandler& handler, std::string_view profile,
                             const std::optional<std::string>& redirect, bool minimize_after_login) {
  OVX_LOG_INFO(target, "Checking KCM instance for profile: {} with redirect: {}", profile,
               redirect ? "true" : "false");
  return handler.send_command(profile, BringToForeground{redirect, minimize_after_login}).has_value();
}

std::string redacted_url(std::string_view text) {
  auto url = network::parse_absolute_url(text);
  if (!url) return std::string(text);
  // Built from scheme, host and path alone, so user name, password, port and fragment do not
  // appear. Keys stay readable: the query `a=1&b=2` becomes `a=xxxx&b=xxxx`.
  std::string redacted = url->scheme + "://" + url->host.value_or("") + url->path + "?";
  bool first = true;
  for (const auto& [key, value] : ovx::base::form_pairs(url->query.value_or(""))) {
    if (!first) redacted += "&";
    first = false;
    redacted += key + "=xxxx";
  }
  return redacted;
}

void handle_ipc_command(const ovx::host::AppHandle& app, const std::string& profile, const IPCCommand& command,
                        const ovx::base::Environment& env) {
  if (std::holds_alternative<Logout>(command)) {
    OVX_LOG_INFO(commands_target, "Logging out of profile {} and exiting", profile);
    if (auto cache_dir = app->paths().app_cache_dir(); !cache_dir) {
      OVX_LOG_ERROR(commands_target, "Could not remove the credentials of profile {}: {}", profile, cache_dir.error());
    } else if (auto path = profiles::credentials_file_path(*cache_dir, profile)) {
      std::error_code ec;
      // The result is dropped: a file that cannot be removed stops neither the clearing of the
      // console session nor the exit.
      fs::remove(*path, ec);
    }
    profiles::clear_console_login_session_logged(env, profile);
    utils::exit_app(app, 0);
    return;
  }
  const auto& bring = std::get<BringToForeground>(command);
  ovx::host::WindowPtr window = app->get_window("main");
  if (window) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
  }
  if (!window) {
    OVX_LOG_ERROR(commands_target, "Main window not found in IPC BringToForeground handler");
    return;
  }
  auto config = app->state<commands::ConfigState>();
  if (!config) ovx::base::fatal("the application state is not registered");
  // Held to the end of the function, because `runtime` and the start URL passed to navigate refer
  // into the guarded state.
  std::unique_lock lock(config->mutex);
  config::RuntimeConfig& runtime = config->value.runtime;
  if (!bring.url) {
    // While a login is pending, minimising now would hide the page the user has to act on, so the
    // wish is stored in the runtime state and the start URL is loaded again. In any other state
    // the window is minimised at once, if asked.
    if (std::holds_alternative<config::Disconnected>(runtime.connection_state) && runtime.start_url) {
      runtime.should_minimize_after_login = bring.minimize_after_login;
      navigate(*window, *runtime.start_url, "Error navigating to login start URL: ");
    } else if (bring.minimize_after_login) {
      minimize(*window);
    }
    return;
  }
  // The reader only made sure that the URL parses. Whether the main window may show it is decided
  // here, and a parse failure is treated like an untrusted URL.
  auto parsed = network::parse_absolute_url(*bring.url);
  auto trusted = parsed ? commands::validate_trusted_url(*parsed)
                        : std::expected<std::string, commands::GuardError>(std::unexpected(commands::GuardError::untrusted_url));
  if (!trusted) {
    logging::log_warning_text("Invalid redirect URL: ", display_text(trusted.error()));
  } else {
    OVX_LOG_INFO(commands_target, "Received signal to redirect to: {}", redacted_url(*bring.url));
    navigate(*window, *bring.url, "Error navigating to login redirect: ");
  }
  // Applies after a refused URL too: the refusal cancels only the navigation.
  if (bring.minimize_after_login) minimize(*window);
}

}  // namespace zarn::protocol
