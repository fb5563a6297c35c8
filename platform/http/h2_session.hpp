// HTTP/2 client framing (RFC 9113) over nghttp2, bytes in and bytes and events out. No I/O: the
// driver writes output() to the connection, feeds what it reads to receive() and handles the
// events. One session per connection; not thread-safe.
//
// Streams are numbered by the session. A request body is pushed by the caller as it comes
// (push_body) and sent as flow control allows. Responses arrive as events in wire order: the
// final head (interim 1xx heads are skipped), data, trailers, then the end of the stream, either
// clean or with the peer's or the session's error code. A status outside 100..999 resets the
// stream as a protocol error.
//
// Backpressure: received body bytes count against the stream's and the connection's flow-control
// windows until the driver reports them taken with `consume`, so a reader that stops reading
// stops the peer after one window (1 MiB a stream, 16 MiB the connection) instead of the events
// growing without end. Limits: each header block (head or trailers) may hold `max_fields` fields
// and `max_head_bytes` in all (name + value + 32 each, as RFC 9113 section 6.5.2 counts; the
// limit is also announced in SETTINGS_MAX_HEADER_LIST_SIZE); a block above either resets its
// stream with ENHANCE_YOUR_CALM. A head that breaks HTTP/2's rules resets its stream with
// PROTOCOL_ERROR; the end of a stream the client reset says what it refused.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "platform/base/secret.hpp"
#include "platform/http/error.hpp"
#include "platform/http/h1_parser.hpp"
#include "platform/http/headers.hpp"

struct nghttp2_session;

namespace ovx::http::h2 {

struct RequestHead {
  std::string_view method;
  std::string_view scheme;     // "https", or "http" for cleartext HTTP/2
  std::string_view authority;  // host[:port]
  std::string_view path;       // path and query
  const Headers* headers = nullptr;  // names are sent lower-cased; connection-specific ones are refused
  bool has_body = false;
  // Sent as "content-length" when set: servers may refuse a body of unannounced length (411).
  std::optional<uint64_t> content_length;
};

struct Event {
  enum class Type {
    head,        // `status` and `headers` of the final response head
    data,        // `data` holds the next body bytes
    trailers,    // `headers` holds the trailer fields
    stream_end,  // the stream closed: `error_code` 0 after a complete response, else why it was reset
    goaway,      // the peer is going away: streams above `stream_id` were not processed
  };
  Type type = Type::head;
  int32_t stream_id = 0;
  uint16_t status = 0;
  Headers headers;
  std::string data;
  uint32_t error_code = 0;
  bool complete = false;  // stream_end: the response ended with END_STREAM
  // stream_end: what the client refused when it reset the stream itself (`error_code` is then
  // its code); null for an end or a reset that came from the server.
  const char* refused = nullptr;
};

// Where a driver takes the session's events as they are made: the session fills each in place,
// before receive() returns.
class EventSink {
 public:
  // The event of the stream to fill: a new one of this type, or for data the stream's last event
  // when it is data the driver has not handed out yet, for the bytes to join. Null when nobody
  // takes the stream's events any more.
  virtual Event* add(int32_t stream_id, Event::Type type) = 0;
  // The peer is going away: streams above `last_stream_id` were not processed.
  virtual void goaway(int32_t last_stream_id, uint32_t error_code) = 0;

 protected:
  ~EventSink() = default;
};

class Session {
 public:
  // A client session; its preface and SETTINGS are in output() at once.
  static std::expected<std::unique_ptr<Session>, Error> create_client(h1::ParserLimits limits = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a stream for the request. Errors: user for a field HTTP/2 forbids, io when the session
  // can take no new stream (closed, or the peer's GOAWAY).
  [[nodiscard]] std::expected<int32_t, Error> submit(const RequestHead& request);
  // Queues request body bytes; `end` after the last. Only for a stream submitted with has_body.
  // A driver that gives no more than body_room() at a time keeps what waits within a window.
  void push_body(int32_t stream_id, std::span<const uint8_t> bytes, bool end);
  // How many more body bytes the stream should be given now: what flow control lets go at once
  // (the smaller of its window and the connection's) less what waits unframed. None when the
  // stream takes no more body (it ended, its body did, or the server's answer came whole first,
  // which resets the stream with NO_ERROR).
  std::optional<size_t> body_room(int32_t stream_id) const;
  // True once since a body's room may have grown (a window opened, its stream ended) while a
  // body was being sent.
  bool take_body_room_news();
  // Cancels a stream (RST_STREAM with CANCEL); its events stop.
  void cancel(int32_t stream_id);
  // The reader has taken `bytes` of a data event of the stream: the peer may send that much more.
  // Also for a stream that has ended since. True when that made a WINDOW_UPDATE due (output()
  // then has it).
  bool consume(int32_t stream_id, size_t bytes);

  // Bytes read from the connection. Errors: protocol when the peer broke HTTP/2 (the session then
  // sends GOAWAY, still to be written from output()). `following`: how many more bytes the
  // caller will hand over before it takes the events, so that a data event can be sized for
  // them at once.
  [[nodiscard]] std::expected<void, Error> receive(std::span<const uint8_t> bytes, size_t following = 0);
  // Everything the session has to send now; empty when nothing is pending.
  std::string output();
  // The same appended to `out`, so that a caller who keeps the buffer allocates once. Its frames
  // carry the request bodies, so the buffer wipes what it releases.
  void output_into(base::WipingString& out);
  // True when output() may give something: frames are queued, or a body is being sent and flow
  // control lets it go. False when output() would give nothing.
  bool wants_write() const;
  // Where the events go, in wire order: set before the first receive(); `sink` outlives the
  // session.
  void set_sink(EventSink* sink) { m_sink = sink; }

  // False once both sides are done with the session (GOAWAY exchanged, or a fatal error).
  bool alive() const;
  // True while the session may open another stream.
  bool can_submit() const;
  size_t open_streams() const { return m_bodies.size(); }

 private:
  struct Callbacks;
  struct Body {
    base::WipingString pending;  // request body bytes, from `framed` on not framed yet; a body may carry secrets
    size_t framed = 0;
    bool end = false;
    bool sending = false;  // a request body whose last DATA frame is not made yet, nor cut short by a whole answer
    bool deferred = false;
    bool final_head = false;
    uint16_t status = 0;
    uint32_t reset_code = 0;  // the code of the session's own reset of the stream, if it made one
    const char* reset_reason = nullptr;  // and what it refused
    bool ended = false;       // END_STREAM received
    Headers headers;
    size_t block_fields = 0;  // of the header block being received
    size_t block_bytes = 0;
  };

  explicit Session(h1::ParserLimits limits);
  // The stream is done (closed or cancelled): its body is dropped.
  void forget(boost::container::flat_map<int32_t, Body>::iterator it);
  // The body of a stream, or null, for the callbacks of receive(). Those of a frame (its start,
  // each field, its end) ask for the same stream in turn, so the last one found is kept while
  // the input is read, until a stream leaves the map.
  Body* body_of(int32_t stream_id);
  h1::ParserLimits m_limits;
  nghttp2_session* m_session = nullptr;
  boost::container::flat_map<int32_t, Body> m_bodies;  // few at a time, in the order opened
  size_t m_sending = 0;                                // of them, those with Body::sending
  Body* m_found = nullptr;  // body_of's last find, until the map adds or drops a body
  int32_t m_found_id = 0;
  std::vector<std::string> m_lowered;  // submit()'s lowered names, kept for the next request
  EventSink* m_sink = nullptr;
  const uint8_t* m_input_end = nullptr;  // of the bytes receive() is working through
  size_t m_following = 0;                // bytes announced after them
  bool m_goaway = false;
  bool m_body_room_news = false;
};

}  // namespace ovx::http::h2
