#include "platform/http/h2_connection.hpp"

#include <chrono>

#include "platform/base/log.hpp"
#include "platform/http/connection_state.hpp"

namespace ovx::http::detail {

namespace {

constexpr std::string_view log_target = "ovx::http";
// Events of one stream are bounded by its flow-control window, not by this queue.
constexpr size_t stream_queue = size_t{1} << 20;

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

Error h2_error(std::string detail, uint32_t code, bool goaway) {
  Error e = make_error(ErrorKind::io, std::move(detail));
  e.http2 = Http2Info{code, goaway};
  return e;
}

}  // namespace

H2Stream::~H2Stream() {
  if (!m_ended) m_connection->reset(m_id);
}

std::expected<h2::Event, Error> H2Stream::take(std::optional<h2::Event> event) {
  if (!event) {
    m_ended = true;
    std::lock_guard lock(m_connection->m_mutex);
    return std::unexpected(m_connection->m_failed.value_or(make_error(ErrorKind::io, "HTTP/2 connection closed")));
  }
  if (event->type == h2::Event::Type::stream_end) {
    m_ended = true;
    if (event->error_code != 0) {
      std::lock_guard lock(m_connection->m_mutex);
      bool goaway = m_connection->m_goaway;
      return std::unexpected(h2_error(goaway ? "the server went away (GOAWAY) before answering" : "stream reset by the server",
                                      event->error_code, goaway));
    }
  }
  return std::move(*event);
}

runtime::Task<std::expected<h2::Event, Error>> H2Stream::next() { co_return take(co_await m_events.recv()); }

std::optional<std::expected<h2::Event, Error>> H2Stream::try_next() {
  // An empty queue may also be a closed one: next() tells which.
  auto event = m_events.try_recv();
  if (!event) return std::nullopt;
  return take(std::move(event));
}

runtime::Task<std::expected<void, Error>> H2Stream::push_body(std::string bytes, bool end) {
  {
    std::lock_guard lock(m_connection->m_mutex);
    m_connection->m_session->push_body(m_id, bytes_of(bytes), end);
  }
  co_return co_await m_connection->flush();
}

void H2Stream::consume(size_t bytes) {
  bool answer = false;
  {
    std::lock_guard lock(m_connection->m_mutex);
    m_connection->m_session->consume(m_id, bytes);
    answer = m_connection->m_session->wants_write();
  }
  // Most data frames only move the window: a WINDOW_UPDATE is due once half of it is taken.
  if (answer) m_connection->flush_in_background();
}

H2Connection::H2Connection(std::unique_ptr<ByteStream> stream, std::unique_ptr<h2::Session> session,
                           std::shared_ptr<ConnectionState> state, std::string key)
    : m_stream(std::move(stream)), m_state(std::move(state)), m_key(std::move(key)), m_session(std::move(session)) {
  m_idle_since = std::chrono::steady_clock::now();
}

H2Connection::~H2Connection() = default;

void H2Connection::start() {
  m_executor = runtime::Executor::current();
  m_reader.emplace(m_executor->spawn(read_loop()));
}

void H2Connection::close() {
  if (m_reader) m_reader->abort();
  std::lock_guard lock(m_mutex);
  if (!m_failed) fail_locked(make_error(ErrorKind::io, "HTTP/2 connection closed"));
}

bool H2Connection::usable() const {
  std::lock_guard lock(m_mutex);
  return !m_failed && !m_goaway && !m_state->poisoned.load() && m_session->can_submit();
}

bool H2Connection::idle_since(runtime::Instant& since) const {
  std::lock_guard lock(m_mutex);
  if (!m_streams.empty()) return false;
  since = m_idle_since;
  return true;
}

void H2Connection::fail_locked(Error e) {
  m_failed = std::move(e);
  m_streams.clear();  // each stream's next() then answers m_failed
}

runtime::Task<std::expected<std::unique_ptr<H2Stream>, Error>> H2Connection::open(const h2::RequestHead& head) {
  int32_t id = 0;
  std::optional<runtime::Receiver<h2::Event>> events;
  {
    std::lock_guard lock(m_mutex);
    if (m_failed) co_return std::unexpected(*m_failed);
    auto submitted = m_session->submit(head);
    if (!submitted) co_return std::unexpected(std::move(submitted.error()));
    id = *submitted;
    auto [sender, receiver] = runtime::channel<h2::Event>(stream_queue);
    m_streams.emplace(id, std::move(sender));
    events.emplace(std::move(receiver));
  }
  auto stream = std::make_unique<H2Stream>(shared_from_this(), id, std::move(*events));
  if (auto f = co_await flush(); !f) co_return std::unexpected(std::move(f.error()));
  co_return std::move(stream);
}

runtime::Task<std::expected<void, Error>> H2Connection::flush() {
  auto guard = co_await m_write_lock.lock();
  for (;;) {
    std::string out;
    {
      std::lock_guard lock(m_mutex);
      out = m_session->output();
    }
    if (out.empty()) co_return std::expected<void, Error>{};
    if (auto w = co_await m_stream->write_all(bytes_of(out)); !w) {
      std::lock_guard lock(m_mutex);
      if (!m_failed) fail_locked(w.error());
      co_return std::unexpected(std::move(w.error()));
    }
  }
}

void H2Connection::reset(int32_t id) {
  {
    std::lock_guard lock(m_mutex);
    if (m_streams.erase(id) == 0 && m_failed) return;
    m_session->cancel(id);
    if (m_streams.empty()) m_idle_since = std::chrono::steady_clock::now();
  }
  // RST_STREAM goes out from a task of its own: the stream is being destroyed, maybe outside any.
  flush_in_background();
}

void H2Connection::flush_in_background() {
  if (!m_executor) return;
  auto write = [](std::shared_ptr<H2Connection> c) -> runtime::Task<void> { (void)co_await c->flush(); };
  std::move(m_executor->spawn(write(shared_from_this()))).detach();
}

runtime::Task<void> H2Connection::read_loop() {
  // The reader keeps the connection alive while it runs; close() aborts it.
  std::shared_ptr<H2Connection> self = shared_from_this();
  for (;;) {
    // The session reads the bytes where the stream holds them (for TLS, where the records were
    // opened), every piece that waits, before the streams hear of the events.
    auto input = co_await m_stream->read_held();
    bool answer = false;
    {
      std::lock_guard lock(m_mutex);
      if (!input || input->empty()) {
        fail_locked(input ? make_error(ErrorKind::io, "HTTP/2 connection closed by the server") : std::move(input.error()));
        break;
      }
      std::expected<void, Error> received;
      for (std::span<const uint8_t> piece = *input; !piece.empty() && received;) {
        received = m_session->receive(piece, m_stream->held() - piece.size());
        piece = m_stream->release(piece.size());
      }
      auto& events = m_session->events();
      for (; !events.empty(); events.pop_front()) {
        h2::Event& e = events.front();
        if (e.type == h2::Event::Type::goaway) {
          m_goaway = true;
          OVX_LOG_DEBUG(log_target, "HTTP/2 GOAWAY on {}: streams above {} were not processed", m_key, e.stream_id);
          continue;
        }
        auto it = m_streams.find(e.stream_id);
        if (it == m_streams.end()) continue;  // a stream its request dropped
        bool end = e.type == h2::Event::Type::stream_end;
        (void)it->second.try_send(std::move(e));
        if (end) {
          m_streams.erase(it);
          if (m_streams.empty()) m_idle_since = std::chrono::steady_clock::now();
        }
      }
      if (!received) fail_locked(std::move(received.error()));
      answer = m_session->wants_write();
    }
    if (answer) (void)co_await flush();  // SETTINGS and PING acknowledgements, WINDOW_UPDATE, GOAWAY
    std::lock_guard lock(m_mutex);
    if (m_failed || !m_session->alive()) {
      if (!m_failed) fail_locked(h2_error("HTTP/2 session ended", 0, m_goaway));
      break;
    }
  }
}

}  // namespace ovx::http::detail
