#include "src/signin/callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "platform/base/ascii.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/asio_await.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/time.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"
#include "src/localization/localization.hpp"

namespace zarn::oauth::callback_server {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr size_t max_head = 64 * 1024;


// --- Request heads.

constexpr auto token_chars = ovx::base::ascii_alnum_and("!#$%&'*+-.^_`|~");
bool is_tchar(char c) { return token_chars[static_cast<unsigned char>(c)]; }

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) { return ovx::base::eq_ignore_ascii_case(a, b); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated field value holds the token.
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (equals_ignoring_case(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// --- The query.

struct CallbackParameters {
  std::optional<ovx::base::WipingString> code;
  std::optional<std::string> state, error, error_description;
};

CallbackParameters read_parameters(std::string_view query) {
  CallbackParameters p;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name = ovx::base::form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : ovx::base::form_decode(pair.substr(eq + 1));
    // The last of repeated names counts.
    if (name == "code") {
      p.code.emplace(value);
      ovx::base::secure_wipe(value.data(), value.size());
    } else if (name == "state") p.state = std::move(value);
    else if (name == "error") p.error = std::move(value);
    else if (name == "error_description") p.error_description = std::move(value);
  }
  return p;
}

// The target's path, as the server's URI parser sees it: origin form up to "?" or "#", absolute
// form after its authority; "*" and other forms have none that could match.
std::string_view target_path(std::string_view target) {
  if (target.starts_with("/")) return target.substr(0, target.find_first_of("?#"));
  size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = target.substr(scheme_end + 3);
  size_t path = rest.find_first_of("/?#");
  if (path == std::string_view::npos || rest[path] != '/') return {};
  rest.remove_prefix(path);
  return rest.substr(0, rest.find_first_of("?#"));
}

// The query of "http://localhost" followed by the target, or nothing when that is no URL: an
// absolute-form target whose authority is empty or holds characters no host may.
std::optional<std::string_view> callback_query(std::string_view target) {
  if (!target.starts_with("/")) {
    std::string_view rest = target.substr(target.find("://") + 3);
    std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.empty() || authority.find_first_of(" <>\\^|[]@") != std::string_view::npos) return std::nullopt;
  }
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string_view();
  std::string_view query = target.substr(q + 1);
  return query.substr(0, query.find('#'));
}

std::string translated(std::string_view key) {
  return localization::lookup_translation(localization::current_locale(), key);
}

CallbackResponse page(std::string text) { return {200, std::string("text/html; charset=utf-8"), std::move(text)}; }

void store(OutcomeSlot& slot, std::atomic<bool>& ready, CallbackOutcome outcome) {
  {
    auto lock = lock_callback_outcome(slot);
    slot.outcome = std::move(outcome);
  }
  ready.store(true, std::memory_order_release);
}

// --- The server side of the sockets.

std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 431: return "Request Header Fields Too Large";
    default: return "Unknown";
  }
}

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buffer;
}

std::string serialize(const CallbackResponse& response, bool close) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
  if (response.content_type) out += fmt::format("content-type: {}\r\n", *response.content_type);
  out += fmt::format("content-length: {}\r\n", response.body.size());
  if (close) out += "connection: close\r\n";
  out += fmt::format("date: {}\r\n\r\n", http_date());
  out += response.body;
  return out;
}

ovx::runtime::Task<bool> write_all(tcp::socket& socket, const std::string& bytes) {
  auto [ec, n] = co_await ovx::runtime::asio_await<error_code, size_t>(
      [&](auto handler) { asio::async_write(socket, asio::buffer(bytes), std::move(handler)); },
      [&] { socket.cancel(); });
  (void)n;
  co_return !ec;
}

ovx::runtime::Task<void> serve_callback_connection(tcp::socket socket, std::shared_ptr<OutcomeSlot> slot,
                                                   std::shared_ptr<std::atomic<bool>> outcome_ready) {
  // Both hold the redirect's request line, and with it the code: wiping storage.
  ovx::base::WipingString buffer;
  ovx::base::SecretBytes chunk(8192);
  uint64_t skip = 0;  // body bytes of the last request still to pass over
  while (true) {
    if (skip > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(skip, buffer.size()));
      ovx::base::wipe_erase_front(buffer, n);
      skip -= n;
    }
    if (skip == 0 && !buffer.empty()) {
      ParsedHead parsed = parse_request_head(buffer);
      // Every value is named before the awaits: g++ 12 miscompiles aggregate temporaries made
      // inside a co_await expression.
      if (auto* bad = std::get_if<BadRequest>(&parsed)) {
        CallbackResponse refusal;
        refusal.status = bad->status;
        const std::string bytes = serialize(refusal, true);
        (void)co_await write_all(socket, bytes);
        co_return;
      }
      if (auto* head = std::get_if<RequestHead>(&parsed)) {
        CallbackResponse response = handle_callback_request(head->target, *slot, *outcome_ready);
        const bool close = !head->keep_alive || head->chunked;
        const std::string bytes = serialize(response, close);
        const bool written = co_await write_all(socket, bytes);
        if (!written || close) co_return;
        ovx::base::wipe_erase_front(buffer, head->head_length);
        skip = head->content_length;
        continue;
      }
    }
    auto [ec, n] = co_await ovx::runtime::asio_await<error_code, size_t>(
        [&](auto handler) { socket.async_read_some(asio::buffer(chunk.data(), chunk.size()), std::move(handler)); },
        [&] { socket.cancel(); });
    if (ec || n == 0) co_return;
    buffer.append(reinterpret_cast<const char*>(chunk.data()), n);
  }
}

// Failures that leave the connection queued, so the next accept fails at once again.
bool out_of_resources(const error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system || ec == errc::no_buffer_space ||
         ec == errc::not_enough_memory;
}

ovx::runtime::Task<std::optional<tcp::socket>> accept_one(tcp::acceptor& acceptor) {
  std::chrono::milliseconds pause{0};
  while (true) {
    auto [ec, socket] = co_await ovx::runtime::asio_await<error_code, tcp::socket>(
        [&](auto handler) { acceptor.async_accept(std::move(handler)); }, [&] { acceptor.cancel(); });
    if (!ec) co_return std::move(socket);
    // A failed accept (a connection reset while queued) is dropped; an acceptor that can no
    // longer accept at all ends the loop.
    if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) co_return std::nullopt;
    // Without descriptors the loop would spin on the queued connection: wait, 5 ms doubling up
    // to a second, as servers do, until descriptors are free again. The shutdown still ends it.
    if (out_of_resources(ec)) {
      if (pause.count() == 0) OVX_LOG_WARN(target, "Accepting a callback connection failed: {}; waiting before the next try", ec.message());
      pause = pause.count() == 0 ? std::chrono::milliseconds(5) : std::min(pause * 2, std::chrono::milliseconds(1000));
      co_await ovx::runtime::sleep(pause);
    }
  }
}

}  // namespace

// Every connection task of one server, aborted (which closes its socket) when the last owner
// goes: the handle at the end of the attempt, or the accept loop after the stop.
struct CallbackConnections {
  std::mutex mutex;
  std::vector<ovx::runtime::JoinHandle<void>> tasks;
  void add(ovx::runtime::JoinHandle<void> task) {
    std::lock_guard lock(mutex);
    std::erase_if(tasks, [](const auto& t) { return t.is_finished(); });
    tasks.push_back(std::move(task));
  }
  ~CallbackConnections() {
    for (const auto& t : tasks) t.abort();
  }
};

namespace {

ovx::runtime::Task<void> run_callback_server(int fd, ovx::runtime::Receiver<bool> shutdown,
                                             std::shared_ptr<OutcomeSlot> slot,
                                             std::shared_ptr<std::atomic<bool>> outcome_ready,
                                             std::shared_ptr<CallbackConnections> connections) {
  ovx::runtime::Executor* executor = ovx::runtime::Executor::current();
  tcp::acceptor acceptor(executor->io_context());
  error_code ec;
  acceptor.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    OVX_LOG_ERROR(target, "Failed to register the OAuth callback listener with the asynchronous runtime: {}",
                  ec.message());
    co_return;
  }
  while (true) {
    auto next = co_await ovx::runtime::select_biased(shutdown.recv(), accept_one(acceptor));
    if (next.index() == 0) break;
    auto& socket = std::get<1>(next);
    if (!socket) break;
    socket->set_option(tcp::no_delay(true), ec);
    connections->add(executor->spawn(serve_callback_connection(std::move(*socket), slot, outcome_ready)));
  }
  acceptor.close(ec);
}

}  // namespace

std::unique_lock<std::mutex> lock_callback_outcome(OutcomeSlot& slot) { return std::unique_lock(slot.mutex); }

ParsedHead parse_request_head(std::string_view bytes) {
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (bytes.size() > max_head) return BadRequest{431};
    return NeedMore{};
  }
  if (end + 4 > max_head) return BadRequest{431};
  RequestHead head;
  head.head_length = end + 4;
  std::string_view text = bytes.substr(0, end);
  size_t line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  text = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 2);

  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return BadRequest{400};
  std::string_view method = line.substr(0, sp1), request_target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = line.substr(sp2 + 1);
  if (method.empty() || request_target.empty()) return BadRequest{400};
  for (char c : method) {
    if (!is_tchar(c)) return BadRequest{400};
  }
  for (unsigned char c : request_target) {
    if (c <= 0x20 || c == 0x7f) return BadRequest{400};
  }
  if (version == "HTTP/1.1") {
    head.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    head.minor_version = 0;
    head.keep_alive = false;
  } else {
    return BadRequest{400};
  }
  head.method = method;
  head.target = request_target;

  std::optional<uint64_t> length;
  while (!text.empty()) {
    size_t eol = text.find("\r\n");
    std::string_view field = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 2);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return BadRequest{400};
    std::string_view name = field.substr(0, colon), value = trim(field.substr(colon + 1));
    for (char c : name) {
      if (!is_tchar(c)) return BadRequest{400};
    }
    if (equals_ignoring_case(name, "content-length")) {
      uint64_t n = 0;
      if (value.empty() || value.size() > 18) return BadRequest{400};
      for (char c : value) {
        if (c < '0' || c > '9') return BadRequest{400};
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      // Two different lengths could frame the body two ways.
      if (length && *length != n) return BadRequest{400};
      length = n;
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      head.chunked = true;
    } else if (equals_ignoring_case(name, "connection")) {
      if (has_token(value, "close")) head.keep_alive = false;
      if (has_token(value, "keep-alive") && head.minor_version == 0) head.keep_alive = true;
    }
  }
  if (head.chunked && length) return BadRequest{400};
  head.content_length = length.value_or(0);
  return head;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string render_callback_page(std::string_view title, std::string_view heading, std::string_view message,
                                 std::string_view close_hint, bool is_success) {
  const std::string_view mark = is_success ? "\u2713" : "\u2715";
  const std::string_view colour = is_success ? "#4CAF50" : "#D13212";
  return fmt::format(
      R"(
<!DOCTYPE html>
<html>
    <head>
        <meta charset="utf-8">
        <title>{}</title>
        <style>
            body {{
                font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
                display: flex;
                justify-content: center;
                align-items: center;
                height: 100vh;
                margin: 0;
                background-color: #f5f5f5;
            }}
            .container {{
                text-align: center;
                background: white;
                padding: 40px;
                border-radius: 8px;
                box-shadow: 0 2px 10px rgba(0,0,0,0.1);
                max-width: 600px;
            }}
            h1 {{
                color: #232f3e;
                margin-bottom: 20px;
            }}
            p {{
                color: #666;
                font-size: 16px;
            }}
            .status-symbol {{
                font-size: 64px;
                color: {};
                margin-bottom: 20px;
            }}
        </style>
    </head>
    <body>
        <div class="container">
            <div class="status-symbol">{}</div>
            <h1>{}</h1>
            <p>{}</p>
            <p>{}</p>
        </div>
    </body>
</html>
)",
      escape_html(title), colour, mark, escape_html(heading), escape_html(message), escape_html(close_hint));
}

CallbackResponse handle_callback_request(std::string_view request_target, OutcomeSlot& slot,
                                         std::atomic<bool>& outcome_ready) {
  if (target_path(request_target) != "/oauth/callback") return {404, std::nullopt, "Not Found"};
  auto query = callback_query(request_target);
  if (!query) return {400, std::nullopt, "Invalid callback URL"};
  CallbackParameters p = read_parameters(*query);
  if (p.error) {
    OVX_LOG_ERROR(target, "OAuth callback returned error: {} ({})", *p.error, ovx_fernix_types::diagnostic_text(p.error_description));
    std::string message = p.error_description ? *p.error_description : translated("oauth.error-message");
    store(slot, outcome_ready, CallbackError{std::move(*p.error), std::move(p.error_description), std::move(p.state)});
    return page(render_callback_page(translated("oauth.error-title"), translated("oauth.error-heading"), message,
                                     translated("oauth.error-close"), false));
  }
  if (!p.code || !p.state) return {400, std::nullopt, "Missing required parameters (code or state)"};
  store(slot, outcome_ready, CallbackSuccess{std::move(*p.code), std::move(*p.state)});
  return page(render_callback_page(translated("oauth.success-title"), translated("oauth.success-heading"),
                                   translated("oauth.success-message"), translated("oauth.success-close"), true));
}

std::expected<CallbackServer, Error> start_callback_server() {
  ovx::runtime::Executor* executor = ovx::runtime::Executor::current();
  if (!executor) ovx::base::fatal("the callback server was started outside the asynchronous runtime");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error{Error::Kind::bind_failed, {}, errno});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(Error{Error::Kind::bind_failed, {}, err});
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(Error{Error::Kind::local_address_failed, {}, err});
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(Error{Error::Kind::nonblocking_failed, {}, err});
  }
  CallbackServer server;
  server.port = ntohs(address.sin_port);
  auto [sender, receiver] = ovx::runtime::channel<bool>(1);
  server.shutdown.emplace(std::move(sender));
  server.outcome = std::make_shared<OutcomeSlot>();
  server.outcome_ready = std::make_shared<std::atomic<bool>>(false);
  server.connections = std::make_shared<CallbackConnections>();
  executor->spawn(run_callback_server(fd, std::move(receiver), server.outcome, server.outcome_ready, server.connections)).detach();
  server.cancel = std::make_shared<std::atomic<bool>>(false);
  return server;
}

void stop_callback_server(CallbackServer& server) {
  if (!server.shutdown) return;
  (void)server.shutdown->try_send(true);
  server.shutdown.reset();
}

}  // namespace zarn::oauth::callback_server
