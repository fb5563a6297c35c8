// The loopback server that takes the console sign-in's redirect: bound to 127.0.0.1 on a port the
// system picks, one accept loop and one task per connection on the asynchronous runtime, HTTP/1.1
// with persistent connections. A request for "/oauth/callback" carrying `error`, or `code` and
// `state`, stores its outcome in the shared slot, which the sign-in flow polls; the browser gets a
// translated, escaped result page. Every attempt runs a server of its own; nothing survives it.
//
// Threads: the slot's lock is held only while an outcome is replaced or copied; `outcome_ready`
// turns true after the slot's lock is released, so a reader that sees it true finds an outcome.
// Log target zarn::oauth::callback_server.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/secret.hpp"
#include "platform/runtime/channel.hpp"
#include "src/signin/error.hpp"

namespace zarn::oauth::callback_server {

inline constexpr std::string_view target = "zarn::oauth::callback_server";

struct CallbackSuccess {
  ovx::base::WipingString code;  // the authorization code: wiped wherever a copy of it is freed
  std::string state;
  bool operator==(const CallbackSuccess&) const = default;
};
struct CallbackError {
  std::string error;
  std::optional<std::string> error_description;
  std::optional<std::string> state;
  bool operator==(const CallbackError&) const = default;
};
using CallbackOutcome = std::variant<CallbackSuccess, CallbackError>;

// The outcome slot: empty until the first qualifying request; each later one replaces it.
struct OutcomeSlot {
  std::mutex mutex;
  std::optional<CallbackOutcome> outcome;
};

// Exclusive access to the slot. A std::mutex cannot be left poisoned here: a holder that fails
// takes the process with it, so there is nothing to recover.
std::unique_lock<std::mutex> lock_callback_outcome(OutcomeSlot& slot);

// Set once to true to ask the attempt that owns it to stop waiting.
using ConsoleLoginCancelHandle = std::shared_ptr<std::atomic<bool>>;

// The connection tasks of one server.
struct CallbackConnections;

// The handle of one running server; dropping it stops the server like stop_callback_server and
// ends the attempt: any connection still open (a persistent one, a request never completed) is
// closed once both the handle and the accept loop are gone.
struct CallbackServer {
  uint16_t port = 0;
  std::optional<ovx::runtime::Sender<bool>> shutdown;
  std::shared_ptr<OutcomeSlot> outcome;
  std::shared_ptr<std::atomic<bool>> outcome_ready;
  ConsoleLoginCancelHandle cancel;
  std::shared_ptr<CallbackConnections> connections;
};

// Binds and listens on 127.0.0.1:0 and spawns the accept loop on the current executor (call it
// from a runtime task). Connections that arrive before the loop runs wait in the socket's queue.
// Errors: bind_failed, local_address_failed, nonblocking_failed.
[[nodiscard]] std::expected<CallbackServer, Error> start_callback_server();

// Sends the shutdown signal once; a second call does nothing. The listening socket closes when
// the loop sees it; connections already open are still served until they end or the handle is
// dropped.
void stop_callback_server(CallbackServer& server);

// The answer to one request.
struct CallbackResponse {
  uint16_t status = 200;
  std::optional<std::string> content_type;
  std::string body;
};
// Only the target is read: not the method, not the body.
CallbackResponse handle_callback_request(std::string_view request_target, OutcomeSlot& slot,
                                         std::atomic<bool>& outcome_ready);

std::string render_callback_page(std::string_view title, std::string_view heading, std::string_view message,
                                 std::string_view close_hint, bool is_success);

// "&" first, then "<", ">", the double quote and "'".
std::string escape_html(std::string_view text);

// --- The request side of HTTP/1.1, without sockets.

struct RequestHead {
  std::string method;
  ovx::base::WipingString target;  // holds the redirect's code
  int minor_version = 1;
  size_t head_length = 0;     // bytes of the request line and fields, blank line included
  uint64_t content_length = 0;
  bool chunked = false;       // a body whose end only its chunks tell: the connection closes after
  bool keep_alive = true;     // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only with "keep-alive"
};
struct NeedMore {};
struct BadRequest {
  uint16_t status;  // 400, or 431 for a head over the limit
};
using ParsedHead = std::variant<RequestHead, NeedMore, BadRequest>;
// Reads one request head from the front of `bytes` (64 KiB at most).
ParsedHead parse_request_head(std::string_view bytes);

}  // namespace zarn::oauth::callback_server
