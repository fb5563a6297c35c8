#include "platform/http/h2_connection.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/base/log.hpp"
#include "platform/http/connection_state.hpp"
#include "platform/http/yield.hpp"

namespace ovx::http::detail {

namespace {

constexpr std::string_view log_target = "ovx::http";
// How much the reader hands the streams before it lets their requests run.
constexpr size_t read_ahead = 256 * 1024;

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

constexpr uint32_t refused_stream = 0x7;  // the HTTP/2 error code REFUSED_STREAM

Error h2_error(std::string detail, uint32_t code, bool goaway) {
  Error e = make_error(ErrorKind::io, std::move(detail));
  e.http2 = Http2Info{code, goaway};
  return e;
}

}  // namespace

// Awaits room for a body pusher: the end of the writer's turn and a window with room for its
// stream, or the end of its stream or the connection; ready at once when it may go on.
class H2Connection::BodyRoom {
 public:
  BodyRoom(H2Stream& stream, size_t left) : m_stream(stream), m_left(left) {}
  BodyRoom(const BodyRoom&) = delete;
  BodyRoom& operator=(const BodyRoom&) = delete;
  ~BodyRoom() {
    if (!m_node.waker) return;
    {
      std::lock_guard lock(m_stream.m_connection->m_mutex);
      m_stream.m_connection->m_turn_waiters.remove(&m_node);
    }
    m_node.waker.forget();
  }
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    H2Connection& c = *m_stream.m_connection;
    std::lock_guard lock(c.m_mutex);
    if (m_stream.may_push_locked(m_left)) return false;
    m_node.waker = runtime::detail::Waker::current(h);
    c.m_turn_waiters.push_back(&m_node);
    return true;
  }
  void await_resume() { m_node.waker = {}; }

 private:
  H2Stream& m_stream;
  size_t m_left;
  runtime::detail::WaitNode m_node;
};

H2Stream::NextEvent::~NextEvent() {
  if (!m_waker) return;
  {
    std::lock_guard lock(m_stream.m_connection->m_mutex);
    m_stream.m_waiting = {};
    m_stream.m_handoff = nullptr;
    // An event handed over as this wait was dropped stays the stream's next one.
    if (m_event) {
      auto& queue = m_stream.m_queue;
      if (m_stream.m_queue_front > 0) {
        queue[--m_stream.m_queue_front] = std::move(**m_event);
      } else {
        queue.insert(queue.begin(), std::move(**m_event));
      }
    }
  }
  m_waker.forget();
}

bool H2Stream::NextEvent::await_suspend(std::coroutine_handle<> h) {
  bool window_due = false;
  if (!m_stream.next_is_its_own() || !m_stream.pop(m_event, window_due)) {
    std::lock_guard lock(m_stream.m_connection->m_mutex);
    if (!m_stream.take_locked(m_event, window_due)) {
      m_waker = runtime::detail::Waker::current(h);
      m_stream.m_waiting = m_waker;
      m_stream.m_handoff = &m_event;
      return true;
    }
  }
  if (window_due) m_stream.m_connection->flush_in_background();
  return false;
}

std::expected<h2::Event, Error> H2Stream::NextEvent::await_resume() {
  if (m_waker) {
    m_waker = {};
    bool window_due = false;
    // Woken with the event handed over in place (the reader no longer touches it), or by the
    // connection's failure. Only data, which gives bytes back to flow control, needs the lock.
    if (m_event && (*m_event)->type != h2::Event::Type::data) {
      m_stream.settle(m_event, window_due);
    } else {
      std::lock_guard lock(m_stream.m_connection->m_mutex);
      if (m_event) {
        m_stream.settle(m_event, window_due);
      } else {
        (void)m_stream.take_locked(m_event, window_due);
      }
    }
    if (window_due) m_stream.m_connection->flush_in_background();
  }
  return std::move(*m_event);
}

H2Stream::H2Stream(std::shared_ptr<H2Connection> connection, int32_t id) : m_connection(std::move(connection)), m_id(id) {}

H2Stream::~H2Stream() { m_connection->detach(*this, !m_ended); }

void H2Stream::settle(std::optional<std::expected<h2::Event, Error>>& slot, bool& window_due) {
  const h2::Event& e = **slot;
  if (e.type == h2::Event::Type::data) window_due = m_connection->m_session->consume(m_id, e.data.size());
  if (e.type == h2::Event::Type::stream_end) {
    m_ended = true;
    if (e.refused) {
      // The client's own reset: what the server sent is at fault, not a verdict of the server's.
      Error error = h2_error(fmt::format("HTTP/2 stream reset by the client: {}", e.refused), e.error_code, false);
      error.kind = ErrorKind::protocol;
      slot.emplace(std::unexpected(std::move(error)));
    } else if (e.error_code != 0) {
      bool goaway = m_connection->m_goaway.load();
      Error error = h2_error(goaway ? "the server went away (GOAWAY) before answering" : "stream reset by the server",
                             e.error_code, goaway);
      // Only a stream the server refused before processing it (or left behind by GOAWAY) is as
      // safe to send again as a failed connection; a reset for any other reason is the server's
      // verdict on this request.
      if (!goaway && e.error_code != refused_stream) error.kind = ErrorKind::protocol;
      slot.emplace(std::unexpected(std::move(error)));
    }
  }
}

bool H2Stream::pop(std::optional<std::expected<h2::Event, Error>>& out, bool& window_due) {
  if (m_queue_front == m_queue.size()) return false;
  out.emplace(std::move(m_queue[m_queue_front++]));
  settle(out, window_due);
  if (m_queue_front == m_queue.size()) {
    m_queue.clear();  // its room stays for the next events
    m_queue_front = 0;
  }
  return true;
}

bool H2Stream::take_locked(std::optional<std::expected<h2::Event, Error>>& out, bool& window_due) {
  if (!pop(out, window_due)) {
    if (!m_closed) return false;
    m_ended = true;
    out.emplace(std::unexpected(m_connection->m_failed.value_or(make_error(ErrorKind::io, "HTTP/2 connection closed"))));
    return true;
  }
  // Nothing more will come for a closed stream: the reader no longer touches its queue.
  m_all_in = m_closed;
  return true;
}

H2Stream::NextEvent H2Stream::next() { return NextEvent(*this); }

std::optional<std::expected<h2::Event, Error>> H2Stream::try_next() {
  // An empty queue may also be a closed one: next() tells which.
  std::optional<std::expected<h2::Event, Error>> event;
  bool window_due = false;
  if (next_is_its_own()) {
    (void)pop(event, window_due);
    return event;
  }
  {
    std::lock_guard lock(m_connection->m_mutex);
    if (m_queue_front == m_queue.size()) return event;
    (void)take_locked(event, window_due);
  }
  if (window_due) m_connection->flush_in_background();
  return event;
}

bool H2Stream::may_push_locked(size_t left) const {
  const H2Connection& c = *m_connection;
  if (c.m_failed) return true;
  std::optional<size_t> room = c.m_session->body_room(m_id);
  return !room || (!c.m_writing && (*room > 0 || left == 0));
}

runtime::Task<std::expected<bool, Error>> H2Stream::push_body(std::string bytes, bool end) {
  H2Connection& c = *m_connection;
  // A body may carry secrets (a verifier, a token): the session keeps its own copy until framed,
  // and this one is wiped however the push ends.
  struct WipeOnExit {
    std::string& bytes;
    ~WipeOnExit() { base::secure_wipe(bytes.data(), bytes.size()); }
  } wipe_on_exit{bytes};
  // The session is given what flow control lets go at once, and only while no other task
  // writes, as behind a lock: what it holds unframed stays within a window, the frames within
  // what one write takes, and the body is read no faster than the connection takes it.
  std::span<const uint8_t> left = bytes_of(bytes);
  for (;;) {
    co_await H2Connection::BodyRoom(*this, left.size());
    bool write = false;
    {
      std::lock_guard lock(c.m_mutex);
      if (c.m_failed) co_return std::unexpected(*c.m_failed);
      std::optional<size_t> room = c.m_session->body_room(m_id);
      if (!room) co_return false;
      if (c.m_writing || (*room == 0 && !left.empty())) continue;  // taken by another pusher meanwhile
      std::span<const uint8_t> piece = left.first(std::min(left.size(), *room));
      left = left.subspan(piece.size());
      c.m_session->push_body(m_id, piece, end && left.empty());
      auto rest = c.write_locked();
      if (!rest) co_return std::unexpected(std::move(rest.error()));
      write = *rest;
    }
    if (write) {
      if (auto w = co_await c.write_output(); !w) co_return std::unexpected(std::move(w.error()));
    }
    if (left.empty()) co_return true;
  }
}

H2Connection::H2Connection(std::unique_ptr<ByteStream> stream, std::unique_ptr<h2::Session> session,
                           std::shared_ptr<ConnectionState> state, std::string key)
    : m_stream(std::move(stream)), m_state(std::move(state)), m_key(std::move(key)), m_session(std::move(session)) {
  m_idle_since = std::chrono::steady_clock::now();
  m_stream->share();  // the connection's reader and its requests use it at once
  m_session->set_sink(this);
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
  return m_takes_streams.load(std::memory_order_acquire) && !m_state->poisoned.load();
}

bool H2Connection::idle_since(runtime::Instant& since) const {
  std::lock_guard lock(m_mutex);
  if (!m_streams.empty()) return false;
  since = m_idle_since;
  return true;
}

void H2Connection::fail_locked(Error e) {
  m_failed = std::move(e);
  m_takes_streams.store(false, std::memory_order_release);
  // Each stream's next() answers m_failed once its queue is drained.
  for (auto& [id, stream] : m_streams) {
    stream->m_closed = true;
    stream->m_handoff = nullptr;
    if (stream->m_waiting) std::exchange(stream->m_waiting, {}).wake();
  }
  m_streams.clear();
  wake_pushers_locked();  // a body waiting for a window hears of the failure
}

h2::Event* H2Connection::add(int32_t stream_id, h2::Event::Type type) {
  // A response's events mostly come one after another: its stream is then the last one touched.
  H2Stream* touched = m_touched.empty() ? nullptr : m_touched.back();
  if (!touched || touched->m_id != stream_id) {
    auto it = m_streams.find(stream_id);
    if (it == m_streams.end()) return nullptr;  // a stream its request dropped
    touched = it->second;
  }
  H2Stream& stream = *touched;
  if (stream.m_tail && type == h2::Event::Type::data && stream.m_tail->type == type) return stream.m_tail;
  if (!stream.m_tail) m_touched.push_back(&stream);
  if (stream.m_handoff) {
    stream.m_tail = &stream.m_handoff->emplace().value();
    stream.m_handoff = nullptr;
  } else {
    stream.m_tail = &stream.m_queue.emplace_back();
  }
  stream.m_tail->type = type;
  stream.m_tail->stream_id = stream_id;
  return stream.m_tail;
}

void H2Connection::goaway(int32_t last_stream_id, uint32_t) {
  m_goaway = true;
  m_takes_streams.store(false, std::memory_order_release);
  OVX_LOG_DEBUG(log_target, "HTTP/2 GOAWAY on {}: streams above {} were not processed", m_key, last_stream_id);
}

void H2Connection::hand_out_locked() {
  for (H2Stream* stream : m_touched) {
    if (std::exchange(stream->m_tail, nullptr)->type == h2::Event::Type::stream_end) {
      stream->m_closed = true;
      m_streams.erase(stream->m_id);
      if (m_streams.empty()) m_idle_since = std::chrono::steady_clock::now();
    }
    if (stream->m_waiting) std::exchange(stream->m_waiting, {}).wake();
  }
  m_touched.clear();
}

std::expected<H2Connection::Opened, Error> H2Connection::open(const h2::RequestHead& head) {
  std::lock_guard lock(m_mutex);
  if (m_failed) return std::unexpected(*m_failed);
  auto submitted = m_session->submit(head);
  if (!m_session->can_submit()) m_takes_streams.store(false, std::memory_order_release);  // stream ids ran out
  if (!submitted) return std::unexpected(std::move(submitted.error()));
  Opened out{std::make_unique<H2Stream>(shared_from_this(), *submitted)};
  m_streams.emplace(*submitted, out.stream.get());
  auto rest = write_locked();
  if (!rest) return std::unexpected(std::move(rest.error()));  // the stream leaves with the connection
  out.write = *rest;
  return out;
}

bool H2Connection::take_output_locked() {
  if (m_writing) {
    m_more_output = true;
    return false;
  }
  base::wipe_clear(m_output);
  m_session->output_into(m_output);
  // Sending a reset the session made closes its stream, and that end is an event made here: it
  // goes to its request now, not when more input comes.
  if (!m_touched.empty()) hand_out_locked();
  if (m_output.empty()) {
    end_turn_locked();
    return false;
  }
  m_writing = true;
  return true;
}

void H2Connection::end_turn_locked() {
  base::wipe_clear(m_output);  // what was sent is not left in memory
  m_writing = false;
  m_more_output = false;
  wake_pushers_locked();
}

void H2Connection::wake_pushers_locked() {
  while (runtime::detail::WaitNode* n = m_turn_waiters.pop_front()) n->waker.wake();
}

std::expected<bool, Error> H2Connection::write_locked() {
  if (!take_output_locked()) return false;
  std::span<const uint8_t> rest = bytes_of(m_output);
  auto all = m_stream->try_write(rest);
  if (!all) {
    if (!m_failed) fail_locked(all.error());
    end_turn_locked();
    return std::unexpected(std::move(all.error()));
  }
  if (*all) {
    end_turn_locked();  // nobody could add frames meanwhile
    return false;
  }
  if (rest.size() != m_output.size()) base::wipe_erase_front(m_output, m_output.size() - rest.size());
  return true;
}

H2Connection::WriteOutput::WriteOutput(H2Connection& connection)
    : m_connection(connection), m_write(connection.m_stream->write_all(bytes_of(connection.m_output))) {}

H2Connection::WriteOutput::~WriteOutput() {
  if (m_over) return;
  // Dropped in the middle of the write (its task was cancelled): a frame may be cut off on the
  // wire, so the connection carries nothing more.
  { auto cancelled = std::move(m_write); }
  std::lock_guard lock(m_connection.m_mutex);
  if (!m_connection.m_failed) m_connection.fail_locked(make_error(ErrorKind::io, "HTTP/2 connection: a write was abandoned"));
  m_connection.end_turn_locked();
}

bool H2Connection::WriteOutput::await_suspend(std::coroutine_handle<> h) {
  return std::move(m_write).operator co_await().await_suspend(h);
}

std::expected<void, Error> H2Connection::WriteOutput::await_resume() {
  std::expected<void, Error> w = std::move(m_write).operator co_await().await_resume();
  m_over = true;
  H2Connection& c = m_connection;
  {
    std::lock_guard lock(c.m_mutex);
    if (!w) {
      if (!c.m_failed) c.fail_locked(w.error());
      c.end_turn_locked();
      return w;
    }
    // Frames made meanwhile were left to this writer; without any, the session has nothing to send.
    c.m_writing = false;
    if (!std::exchange(c.m_more_output, false) || !c.take_output_locked()) {
      c.end_turn_locked();
      return w;
    }
  }
  // They are not this task's: a task of its own writes them, in the turn this one leaves it.
  c.spawn_writer();
  return w;
}

H2Connection::WriteOutput H2Connection::write_output() { return WriteOutput(*this); }

void H2Connection::detach(H2Stream& stream, bool cancel) {
  if (!cancel) return;  // an ended stream has left the connection already
  {
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(stream.m_id);
    if (it != m_streams.end() && it->second == &stream) m_streams.erase(it);
    if (m_failed) return;
    m_session->cancel(stream.m_id);
    if (m_streams.empty()) m_idle_since = std::chrono::steady_clock::now();
  }
  // RST_STREAM goes out from a task of its own: the stream is being destroyed, maybe outside any.
  flush_in_background();
}

void H2Connection::flush_in_background() {
  if (!m_executor) return;
  {
    std::lock_guard lock(m_mutex);
    // A failure has failed the connection, which its streams hear of.
    if (auto rest = write_locked(); !rest || !*rest) return;
  }
  spawn_writer();
}

void H2Connection::spawn_writer() {
  auto write = [](std::shared_ptr<H2Connection> c) -> runtime::Task<void> { (void)co_await c->write_output(); };
  std::move(m_executor->spawn(write(shared_from_this()))).detach();
}

bool H2Connection::finished_locked() {
  if (m_failed) return true;
  if (m_session->alive()) return false;
  fail_locked(h2_error("HTTP/2 session ended", 0, m_goaway));
  return true;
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
    bool writer = false;
    {
      std::lock_guard lock(m_mutex);
      if (!input || input->empty()) {
        fail_locked(input ? make_error(ErrorKind::io, "HTTP/2 connection closed by the server") : std::move(input.error()));
        break;
      }
      std::expected<void, Error> received;
      // Nothing more arrives while the pieces are taken (no read is made), so what waits is
      // counted once.
      size_t waiting = m_stream->held();
      for (std::span<const uint8_t> piece = *input; !piece.empty() && received;) {
        waiting -= piece.size();
        received = m_session->receive(piece, waiting);
        since_yield += piece.size();
        piece = m_stream->release(piece.size());
      }
      hand_out_locked();
      if (!received) fail_locked(std::move(received.error()));
      // A window opened (or a stream with a body ended): its pusher looks again, unless a writer
      // is at work, whose turn's end wakes it.
      if (m_session->take_body_room_news() && !m_writing) wake_pushers_locked();
      // SETTINGS and PING acknowledgements, GOAWAY, request body a WINDOW_UPDATE let go
      if (m_session->wants_write()) {
        auto rest = write_locked();
        writer = rest && *rest;
      }
      if (!writer && finished_locked()) break;
    }
    if (writer) {
      (void)co_await write_output();
      std::lock_guard lock(m_mutex);
      if (finished_locked()) break;
    }
  }
}

}  // namespace ovx::http::detail
