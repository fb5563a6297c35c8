// One HTTP/2 connection shared by every request to its route: a reader task feeds the session
// what arrives and hands each stream its events; requests open streams and push their bodies. One
// task at a time writes the session's output, and its turn goes on until none is left: a task that
// finds another writing leaves its frames to that one instead of waiting for its turn, and the
// writer hands frames not its own to a task of its own. A dropped
// request resets only its own stream. After a GOAWAY, a read failure or a poisoning the
// connection takes no new stream.
#pragma once

#include <atomic>
#include <coroutine>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include "platform/http/h2_session.hpp"
#include "platform/http/stream.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/time.hpp"
#include "platform/runtime/wait_list.hpp"

namespace ovx::http::detail {

struct ConnectionState;
class H2Connection;

// One request's stream. Destroying it before its end resets the stream.
class H2Stream {
  class NextEvent;

 public:
  H2Stream(std::shared_ptr<H2Connection> connection, int32_t id);
  H2Stream(const H2Stream&) = delete;
  H2Stream& operator=(const H2Stream&) = delete;
  ~H2Stream();
  // One is made and freed for every request, like its task frames, and from the same cache.
  static void* operator new(size_t size) { return runtime::detail::allocate_frame(size); }
  static void operator delete(void* p, size_t size) noexcept { runtime::detail::free_frame(p, size); }

  int32_t id() const { return m_id; }
  // Awaits the next event of the stream (an std::expected<h2::Event, Error>); an io error when
  // the connection failed under it.
  [[nodiscard]] NextEvent next();
  // The next event if one is queued already; nothing when next() would have to wait.
  std::optional<std::expected<h2::Event, Error>> try_next();
  // Hands body bytes to the session as flow control and the writer take them, and writes them:
  // done once the last of them is written, so a body is read no faster than the peer's windows
  // let it go. False when the stream takes no more body (the server answered or reset it).
  runtime::Task<std::expected<bool, Error>> push_body(std::string bytes, bool end);

 private:
  friend class H2Connection;
  // Under the connection's lock: whether push_body, with `left` bytes still to give, can go on
  // now (or must stop), rather than wait for room.
  bool may_push_locked(size_t left) const;
  // The next queued event into `out`, or the error its stream's reset answers; false when none
  // is queued. Under the connection's lock unless next_is_its_own(). A data event taken gives
  // its bytes back to flow control (the peer may send that much more); `window_due` is then set
  // when that made a WINDOW_UPDATE due, which the caller has written once the lock is released.
  bool pop(std::optional<std::expected<h2::Event, Error>>& out, bool& window_due);
  // True when the next event can be taken without the connection's lock: the stream has all its
  // events, and the next one leaves flow control alone (it is not data).
  bool next_is_its_own() const {
    return m_all_in && m_queue_front < m_queue.size() && m_queue[m_queue_front].type != h2::Event::Type::data;
  }
  // Under the connection's lock: the same, and the connection's failure once the stream is
  // closed with nothing queued; false while the stream waits for more.
  bool take_locked(std::optional<std::expected<h2::Event, Error>>& out, bool& window_due);
  // Makes `slot`, which holds the request's next event, what the request gets: the error a reset
  // answers, else the event. A data event gives its bytes back to flow control, under the
  // connection's lock.
  void settle(std::optional<std::expected<h2::Event, Error>>& slot, bool& window_due);

  std::shared_ptr<H2Connection> m_connection;
  int32_t m_id;
  bool m_ended = false;   // the stream's end (or the connection's failure) was taken
  bool m_all_in = false;  // closed: the rest of its queue is the request's alone
  // Under the connection's lock. The reader queues the stream's events here and wakes the
  // request waiting in next(); `m_closed` once no more will come. Room for a small response
  // (head, data, end) in place.
  boost::container::small_vector<h2::Event, 3> m_queue;
  size_t m_queue_front = 0;
  bool m_closed = false;
  runtime::detail::Waker m_waiting;
  // The waiting request's own slot: the reader makes the first event that comes there, instead of
  // queueing it, so the request takes it without the lock again, and without a move.
  std::optional<std::expected<h2::Event, Error>>* m_handoff = nullptr;
  // The last event the session made for the stream from the input being read, until the reader
  // hands the stream its events.
  h2::Event* m_tail = nullptr;
};

// The wait of next(): ready once an event is queued or the stream closed. Dropped while it
// waits, it leaves no waker behind.
class H2Stream::NextEvent {
 public:
  explicit NextEvent(H2Stream& stream) : m_stream(stream) {}
  NextEvent(const NextEvent&) = delete;
  NextEvent& operator=(const NextEvent&) = delete;
  ~NextEvent();
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h);
  std::expected<h2::Event, Error> await_resume();

 private:
  H2Stream& m_stream;
  // The event taken, or made here by the reader while this waited.
  std::optional<std::expected<h2::Event, Error>> m_event;
  runtime::detail::Waker m_waker;
};

class H2Connection : public std::enable_shared_from_this<H2Connection>, private h2::EventSink {
 public:
  H2Connection(std::unique_ptr<ByteStream> stream, std::unique_ptr<h2::Session> session,
               std::shared_ptr<ConnectionState> state, std::string key);
  ~H2Connection();

  // Starts the reader on the current executor.
  void start();
  // A stream whose HEADERS the session holds. With `write`, the caller has the writer's turn and
  // must await write_output() before it waits on the stream: the transport did not take all of
  // the frames at once. Without, they went, or the task writing already takes them along, and a
  // failure of its write reaches the stream.
  struct Opened {
    std::unique_ptr<H2Stream> stream;
    bool write = false;
  };
  // Opens a stream: a plain call, so that a request awaits a write only when the transport cannot
  // take it at once. Errors: user (a field HTTP/2 forbids), io (the connection takes no new
  // stream, or its write failed).
  [[nodiscard]] std::expected<Opened, Error> open(const h2::RequestHead& head);
  class WriteOutput;
  // Writes the session's output; for the task whose turn it is. What the session made meanwhile
  // goes on from a task of its own, in the same turn.
  [[nodiscard]] WriteOutput write_output();
  // Stops the reader and drops the connection's streams with an io error.
  void close();

  bool usable() const;
  bool idle_since(runtime::Instant& since) const;  // true with no open stream, `since` then set
  const std::shared_ptr<ConnectionState>& state() const { return m_state; }
  const std::string& key() const { return m_key; }

 private:
  friend class H2Stream;
  class BodyRoom;
  using Streams = boost::container::flat_map<int32_t, H2Stream*>;
  runtime::Task<void> read_loop();
  void fail_locked(Error e);
  // The session makes each event in its stream's slot or queue (the reader holds the lock).
  h2::Event* add(int32_t stream_id, h2::Event::Type type) override;
  void goaway(int32_t last_stream_id, uint32_t error_code) override;
  // Under the lock, once the input read is taken: wakes the requests of the streams that got
  // events; a stream's last event closes it.
  void hand_out_locked();
  // The stream is being destroyed: it leaves the connection, reset when `cancel` (not ended).
  void detach(H2Stream& stream, bool cancel);
  // Under the lock: takes the writer's turn with the session's output in m_output. False when
  // another task is writing (it takes this output too) or nothing is due. Mostly through
  // write_locked().
  bool take_output_locked();
  // Under the lock: the writer is done; the tasks waiting for its turn to end go on.
  void end_turn_locked();
  // Under the lock: the body pushers look again whether they may go on.
  void wake_pushers_locked();
  // Under the lock: takes the writer's turn as take_output_locked() does and hands the transport
  // what it takes of the output at once, so that a write it takes whole costs no operation (nor
  // lock) of its own. True when the caller keeps the turn and must await write_output() for the
  // rest (m_output then holds it); false when nothing is left to write. A failed write fails the
  // connection.
  std::expected<bool, Error> write_locked();
  // Writes the session's output from a task of its own, for callers that cannot await it.
  void flush_in_background();
  // For the writer: a task of its own writes m_output, and takes the turn over.
  void spawn_writer();
  // Under the lock: true once the connection is done (failed, or the session ended, which then
  // fails it).
  bool finished_locked();

  std::unique_ptr<ByteStream> m_stream;
  std::shared_ptr<ConnectionState> m_state;
  std::string m_key;
  runtime::Executor* m_executor = nullptr;
  std::optional<runtime::JoinHandle<void>> m_reader;
  // The frames being written, its room kept; the writer's alone. Wiped once written: DATA frames
  // carry request bodies.
  base::WipingString m_output;

  // Guards what follows; never held across an await (but across the transport's try_write, which
  // does not wait).
  mutable std::mutex m_mutex;
  std::unique_ptr<h2::Session> m_session;
  bool m_writing = false;      // a task is writing m_output
  bool m_more_output = false;  // frames were made while it wrote, left to it
  // Body pushers waiting for the writer's turn to end or for their stream's window to open.
  runtime::detail::WaitList m_turn_waiters;
  Streams m_streams;                         // the open streams; each leaves when destroyed
  boost::container::small_vector<H2Stream*, 4> m_touched;  // streams given events, not yet handed out
  std::optional<Error> m_failed;
  std::atomic<bool> m_goaway{false};  // set under m_mutex; read without it by a stream's last events
  // Cleared under m_mutex once the connection takes no new stream (it failed, the peer went away
  // or the session allows no more); read without it by the pool's checks.
  std::atomic<bool> m_takes_streams{true};
  runtime::Instant m_idle_since;
};

// The wait of write_output(): the stream's write of the output, then the end of the writer's
// turn, or its handing over when the session made frames meanwhile. A plain awaitable around the
// stream's write, so that a write costs no coroutine of the connection's own. Dropped in the
// middle of the write, it fails the connection.
class H2Connection::WriteOutput {
 public:
  explicit WriteOutput(H2Connection& connection);
  WriteOutput(const WriteOutput&) = delete;
  WriteOutput& operator=(const WriteOutput&) = delete;
  ~WriteOutput();
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h);
  std::expected<void, Error> await_resume();

 private:
  H2Connection& m_connection;
  runtime::Task<std::expected<void, Error>> m_write;
  bool m_over = false;  // the write completed: nothing was cut off
};

}  // namespace ovx::http::detail
