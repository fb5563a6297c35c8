// One HTTP/2 connection shared by every request to its route: a reader task feeds the session
// what arrives and hands each stream its events; requests open streams, push their bodies and
// write the session's output under one write lock. A dropped request resets only its own stream.
// After a GOAWAY, a read failure or a poisoning the connection takes no new stream.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/h2_session.hpp"
#include "platform/http/stream.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/time.hpp"

namespace ovx::http::detail {

struct ConnectionState;
class H2Connection;

// One request's stream. Destroying it before its end resets the stream.
class H2Stream {
 public:
  H2Stream(std::shared_ptr<H2Connection> connection, int32_t id);
  H2Stream(const H2Stream&) = delete;
  H2Stream& operator=(const H2Stream&) = delete;
  ~H2Stream();

  int32_t id() const { return m_id; }
  // The next event of the stream; an io error when the connection failed under it.
  runtime::Task<std::expected<h2::Event, Error>> next();
  // The next event if one is queued already; nothing when next() would have to wait.
  std::optional<std::expected<h2::Event, Error>> try_next();
  // Hands body bytes to the session and writes what flow control allows.
  runtime::Task<std::expected<void, Error>> push_body(std::string bytes, bool end);
  // The reader took `bytes` of data: the peer may send that much more. A WINDOW_UPDATE that this
  // makes due goes out from a task of its own; a failure to write it fails the connection, which
  // the stream's next event reports.
  void consume(size_t bytes);

 private:
  friend class H2Connection;
  class NextEvent;
  std::expected<h2::Event, Error> take(std::optional<h2::Event> event);
  // Under the connection's lock: the next queued event, if any.
  std::optional<h2::Event> pop_locked();

  std::shared_ptr<H2Connection> m_connection;
  int32_t m_id;
  bool m_ended = false;  // the stream's end (or the connection's failure) was taken
  // Under the connection's lock. The reader queues the stream's events here and wakes the
  // request waiting in next(); `m_closed` once no more will come.
  std::vector<h2::Event> m_queue;
  size_t m_queue_front = 0;
  bool m_closed = false;
  runtime::detail::Waker m_waiting;
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(std::unique_ptr<ByteStream> stream, std::unique_ptr<h2::Session> session,
               std::shared_ptr<ConnectionState> state, std::string key);
  ~H2Connection();

  // Starts the reader on the current executor.
  void start();
  // Opens a stream and writes its HEADERS. Errors: user (a field HTTP/2 forbids), io (the
  // connection takes no new stream).
  runtime::Task<std::expected<std::unique_ptr<H2Stream>, Error>> open(const h2::RequestHead& head);
  // Writes everything the session has to send, in order.
  runtime::Task<std::expected<void, Error>> flush();
  // Stops the reader and drops the connection's streams with an io error.
  void close();

  bool usable() const;
  bool idle_since(runtime::Instant& since) const;  // true with no open stream, `since` then set
  const std::shared_ptr<ConnectionState>& state() const { return m_state; }
  const std::string& key() const { return m_key; }

 private:
  friend class H2Stream;
  runtime::Task<void> read_loop();
  void fail_locked(Error e);
  // Hands a stream its event, waking its request; the last event of the stream closes it.
  void deliver_locked(std::map<int32_t, H2Stream*>::iterator it, h2::Event e);
  // The stream is being destroyed: it leaves the connection, reset when `cancel` (not ended).
  void detach(H2Stream& stream, bool cancel);
  // Writes the session's output from a task of its own, for callers that cannot await it.
  void flush_in_background();
  void after_write(std::string_view label);

  std::unique_ptr<ByteStream> m_stream;
  std::shared_ptr<ConnectionState> m_state;
  std::string m_key;
  runtime::Executor* m_executor = nullptr;
  std::optional<runtime::JoinHandle<void>> m_reader;
  runtime::Mutex m_write_lock;
  std::string m_output;  // under m_write_lock: the frames being written, its room kept

  mutable std::mutex m_mutex;  // guards what follows; never held across an await
  std::unique_ptr<h2::Session> m_session;
  std::map<int32_t, H2Stream*> m_streams;  // the open streams; each leaves when destroyed
  std::optional<Error> m_failed;
  bool m_goaway = false;
  runtime::Instant m_idle_since;
};

}  // namespace ovx::http::detail
