// Incremental HTTP/1.1 response parser (RFC 9112), bytes in and events out; no I/O, no allocation
// per body byte.
//
// Feed whatever the connection delivered; `next` consumes from the front of the view and reports
// one event at a time. Body bytes are handed out as views into the caller's buffer, so a body of
// any size streams through without being held. Informational (1xx) responses are skipped, up to a
// limit. Framing
// follows RFC 9112 section 6.3: no body for HEAD, 204 and 304; chunked when Transfer-Encoding says
// so; else Content-Length; else the body runs to the end of the connection.
//
// Refused as protocol errors: a status outside 100..999, Content-Length values that differ, a
// transfer coding other than chunked, folded or malformed fields, heads over the limits. A parser
// that has reported an error stays in error. One parser per connection; not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/headers.hpp"

namespace ovx::http::h1 {

struct ParserLimits {
  // The head's size is the bound that matters, and real servers' answers stay well under it; the
  // count is a second, larger bound (a real answer of 104 fields is common enough).
  size_t max_fields = 1000;           // header fields in a head, and in a trailer section
  size_t max_head_bytes = 64 * 1024;  // status line and fields, and the trailer section
  size_t max_interim = 16;            // informational (1xx) heads before the final one
};

enum class ParseError {
  bad_status_line,              // not "HTTP/1.x NNN reason"
  bad_status_code,              // three digits outside 100..999, such as 000
  bad_field,                    // a malformed or folded header or trailer field
  too_many_fields,
  head_too_large,
  bad_content_length,           // not a decimal number
  conflicting_content_length,   // two Content-Length values that differ
  unsupported_transfer_coding,  // a transfer coding other than a single "chunked"
  bad_chunk,                    // a malformed chunk size line or chunk end
  unexpected_upgrade,           // 101 Switching Protocols, which this client never asks for
  too_many_interim,             // more informational (1xx) heads than the limit
  incomplete,                   // the connection ended inside the message
};
std::string_view display_text(ParseError e);

struct ResponseHead {
  uint16_t status = 0;
  int version_minor = 1;  // the digit of "HTTP/1.x"
  std::string reason;
  Headers headers;
};

enum class BodyKind { none, length, chunked, until_close };

class ResponseParser {
 public:
  enum class Event {
    need_more,  // every byte of the input was consumed; feed more
    head,       // head() holds the final (non-1xx) head
    data,       // body() views the next body bytes, inside the input just consumed
    complete,   // the response ended; later bytes of the input are left unconsumed
    error,      // error() tells why; the connection cannot be used further
  };

  explicit ResponseParser(ParserLimits limits = {}) : m_limits(limits) {}

  // Prepares for the response to the next request; `head_request` when that request was HEAD.
  void start(bool head_request = false);
  // Consumes bytes from the front of `in` and reports the next event.
  Event next(std::string_view& in);
  // The peer closed the connection: complete for a body that runs to the close or when no
  // response had started, else error incomplete.
  Event finish();

  const ResponseHead& head() const { return m_head; }
  // Moves the reason and the fields out (after `head`, for the response handed on), into the
  // caller's own; head() keeps its status and version.
  void take_head(std::string& reason, Headers& headers) {
    reason = std::move(m_head.reason);
    m_head.reason.clear();
    headers = std::move(m_head.headers);
    m_head.headers.clear();
  }
  std::string_view body() const { return m_body; }
  const Headers& trailers() const { return m_trailers; }
  // Moves the trailer fields out (after `complete`); trailers() is empty afterwards.
  Headers take_trailers() { return std::exchange(m_trailers, Headers{}); }
  ParseError error() const { return m_error; }
  BodyKind body_kind() const { return m_body_kind; }
  std::optional<uint64_t> content_length() const { return m_content_length; }
  // Body bytes the framing has announced and not yet handed out (the rest of a Content-Length
  // body or of a chunk): that many input bytes will all be data. Zero anywhere else.
  uint64_t counted_remaining() const {
    return m_state == State::body_length || m_state == State::chunk_data ? m_remaining : 0;
  }
  // After `complete`: whether the connection may carry another request.
  bool keep_alive() const { return m_keep_alive; }
  // True once the head of a response has started, so an early close is an incomplete response.
  bool in_message() const { return m_state != State::idle && m_state != State::done; }

 private:
  enum class State { idle, head, body_length, body_close, chunk_size, chunk_ext, chunk_data, chunk_end, trailers, done, error };

  Event fail(ParseError e);
  // Appends input to m_block until an empty line ends it; true when it has ended.
  std::optional<bool> collect_block(std::string_view& in);
  // The head has been parsed into m_head: what it says of the body and the connection.
  Event on_head();
  Event on_trailer_block();
  Event complete();
  // Hands out up to m_remaining bytes of the input as body data.
  Event take_counted(std::string_view& in);
  // At the start of a chunk-size line: takes a plain line, its chunk and the chunk's end when
  // all of them are in `in`, the chunk's bytes then in m_body; false (nothing taken) otherwise.
  bool take_whole_chunk(std::string_view& in);

  ParserLimits m_limits;
  State m_state = State::idle;
  bool m_head_request = false;
  ResponseHead m_head;
  Headers m_trailers;
  std::string m_block;      // the head or trailer section so far
  size_t m_line_start = 0;  // where the current line of m_block starts
  std::string_view m_body;
  BodyKind m_body_kind = BodyKind::none;
  std::optional<uint64_t> m_content_length;
  uint64_t m_remaining = 0;
  int m_size_digits = 0;
  size_t m_ext_bytes = 0;
  bool m_saw_cr = false;    // a CR ended the chunk line or chunk data; only LF may follow
  bool m_ext_open = false;  // the ";" of a chunk extension has been seen
  bool m_keep_alive = false;
  ParseError m_error = ParseError::incomplete;
  size_t m_interim = 0;  // informational heads of this response so far
};

// Parses one complete head block (status line, fields, the empty line) into `out`; used by the
// parser and by code that reads a head by itself, such as a CONNECT answer.
[[nodiscard]] std::optional<ParseError> parse_head(std::string_view block, size_t max_fields, ResponseHead& out);

}  // namespace ovx::http::h1
