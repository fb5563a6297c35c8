#include "platform/http/h2_connection.hpp"

#include <chrono>

#include "platform/base/log.hpp"
#include "platform/http/connection_state.hpp"

namespace ovx::http::detail {

namespace {

constexpr std::string_view log_target = "ovx::http";
// How much the reader hands the streams before it lets their requests run.
constexpr size_t read_ahead = 256 * 1024;

// Suspends the task and resumes it from the executor's queue, behind what is already waiting
// there: a task that never waits (its reads all find bytes) gives the tasks it woke their turn.
struct Yield {
  runtime::Executor* executor;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    executor->post([waker = runtime::detail::Waker::current(h)] { waker.wake(); });
  }
  void await_resume() const noexcept {}
};

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

Error h2_error(std::string detail, uint32_t code, bool goaway) {
  Error e = make_error(ErrorKind::io, std::move(detail));
  e.http2 = Http2Info{code, goaway};
  return e;
}

}  // namespace

// The wait of next(): ready once an event is queued or the stream closed. Dropped while it
// waits, it leaves no waker behind.
class H2Stream::NextEvent {
 public:
  explicit NextEvent(H2Stream& stream) : m_stream(stream) {}
  NextEvent(const NextEvent&) = delete;
  NextEvent& operator=(const NextEvent&) = delete;
  ~NextEvent() {
    if (!m_waker) return;
    {
      std::lock_guard lock(m_stream.m_connection->m_mutex);
      m_stream.m_waiting = {};
    }
    m_waker.forget();
  }
  bool await_ready() noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    std::lock_guard lock(m_stream.m_connection->m_mutex);
    if ((m_event = m_stream.pop_locked()) || m_stream.m_closed) return false;
    m_waker = runtime::detail::Waker::current(h);
    m_stream.m_waiting = m_waker;
    return true;
  }
  std::optional<h2::Event> await_resume() {
    if (m_waker) {
      m_waker = {};
      std::lock_guard lock(m_stream.m_connection->m_mutex);
      m_event = m_stream.pop_locked();
    }
    return std::move(m_event);
  }

 private:
  H2Stream& m_stream;
  std::optional<h2::Event> m_event;
  runtime::detail::Waker m_waker;
};

H2Stream::H2Stream(std::shared_ptr<H2Connection> connection, int32_t id) : m_connection(std::move(connection)), m_id(id) {
  m_queue.reserve(4);  // a small response: head, data, end
}

H2Stream::~H2Stream() { m_connection->detach(*this, !m_ended); }

std::optional<h2::Event> H2Stream::pop_locked() {
  if (m_queue_front == m_queue.size()) return std::nullopt;
  std::optional<h2::Event> e(std::move(m_queue[m_queue_front++]));
  if (m_queue_front == m_queue.size()) {
    m_queue.clear();  // its room stays for the next events
    m_queue_front = 0;
  }
  return e;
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

runtime::Task<std::expected<h2::Event, Error>> H2Stream::next() { co_return take(co_await NextEvent(*this)); }

std::optional<std::expected<h2::Event, Error>> H2Stream::try_next() {
  // An empty queue may also be a closed one: next() tells which.
  std::optional<h2::Event> event;
  {
    std::lock_guard lock(m_connection->m_mutex);
    event = pop_locked();
  }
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
  // Each stream's next() answers m_failed once its queue is drained.
  for (auto& [id, stream] : m_streams) {
    stream->m_closed = true;
    if (stream->m_waiting) std::exchange(stream->m_waiting, {}).wake();
  }
  m_streams.clear();
}

void H2Connection::deliver_locked(std::map<int32_t, H2Stream*>::iterator it, h2::Event e) {
  H2Stream& stream = *it->second;
  bool end = e.type == h2::Event::Type::stream_end;
  stream.m_queue.push_back(std::move(e));
  if (end) {
    stream.m_closed = true;
    m_streams.erase(it);
    if (m_streams.empty()) m_idle_since = std::chrono::steady_clock::now();
  }
  if (stream.m_waiting) std::exchange(stream.m_waiting, {}).wake();
}

runtime::Task<std::expected<std::unique_ptr<H2Stream>, Error>> H2Connection::open(const h2::RequestHead& head) {
  std::unique_ptr<H2Stream> stream;
  {
    std::lock_guard lock(m_mutex);
    if (m_failed) co_return std::unexpected(*m_failed);
    auto submitted = m_session->submit(head);
    if (!submitted) co_return std::unexpected(std::move(submitted.error()));
    stream = std::make_unique<H2Stream>(shared_from_this(), *submitted);
    m_streams.emplace(*submitted, stream.get());
  }
  if (auto f = co_await flush(); !f) co_return std::unexpected(std::move(f.error()));
  co_return std::move(stream);
}

runtime::Task<std::expected<void, Error>> H2Connection::flush() {
  auto guard = co_await m_write_lock.lock();
  for (;;) {
    std::string& out = m_output;
    out.clear();
    {
      std::lock_guard lock(m_mutex);
      m_session->output_into(out);
    }
    if (out.empty()) co_return std::expected<void, Error>{};
    if (auto w = co_await m_stream->write_all(bytes_of(out)); !w) {
      std::lock_guard lock(m_mutex);
      if (!m_failed) fail_locked(w.error());
      co_return std::unexpected(std::move(w.error()));
    }
  }
}

void H2Connection::detach(H2Stream& stream, bool cancel) {
  {
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(stream.m_id);
    if (it != m_streams.end() && it->second == &stream) m_streams.erase(it);
    if (!cancel || m_failed) return;
    m_session->cancel(stream.m_id);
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
  // While the peer keeps the socket full every read finds bytes and the reader never waits: the
  // requests would only run once it did, with up to a flow-control window of each stream queued
  // in events meanwhile (and, with a large body, enough memory freed at once afterwards that the
  // allocator gives pages back and faults them in again for the next body). So after a while
  // the reader lets them take what it handed them.
  size_t since_yield = 0;
  for (;;) {
    if (since_yield >= read_ahead) {
      since_yield = 0;
      co_await Yield{m_executor};
    }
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
        since_yield += piece.size();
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
        deliver_locked(it, std::move(e));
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
