#include "platform/http/h2_session.hpp"

#include <fmt/format.h>
#include <nghttp2/nghttp2.h>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/base/ascii.hpp"
#include "platform/base/fatal.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::http::h2 {

namespace {

// Large windows keep a fast peer from stalling on WINDOW_UPDATE round trips; the driver drains
// events as they come, so nothing waits behind them for long.
constexpr int32_t stream_window = 1 << 20;
constexpr int32_t connection_window = 16 << 20;

bool is_connection_specific(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "keep-alive" || lower_name == "proxy-connection" ||
         lower_name == "transfer-encoding" || lower_name == "upgrade";
}

void lower_into(std::string& out, std::string_view name) {
  out.assign(name);
  for (char& c : out) c = base::to_ascii_lower(c);
}

// nghttp2 makes and frees a few small blocks for every stream (its state, the copy of the
// request's fields, the frame that sends them). They come from the runtime's cache of task
// frames, which hands a block of a recently freed size back without the allocator's slower paths
// (and passes every block to the allocator under the address sanitizer). nghttp2 does not say
// the size when it frees a block, so each block starts with it.
namespace blocks {

constexpr size_t prefix = alignof(std::max_align_t);

size_t& size_of(void* block) { return *reinterpret_cast<size_t*>(static_cast<char*>(block) - prefix); }

void* allocate(size_t size, void*) {
  if (size > SIZE_MAX - prefix) return nullptr;
  void* start = nullptr;
  try {
    start = runtime::detail::allocate_frame(size + prefix);
  } catch (const std::bad_alloc&) {
    return nullptr;  // nghttp2 answers NGHTTP2_ERR_NOMEM
  }
  void* block = static_cast<char*>(start) + prefix;
  size_of(block) = size;
  return block;
}

// nghttp2 frames request bodies in blocks of its own (and keeps header fields there), so each is
// wiped before it goes back: a body may carry secrets.
void release(void* block, void*) {
  if (!block) return;
  base::secure_wipe(block, size_of(block));
  runtime::detail::free_frame(static_cast<char*>(block) - prefix, size_of(block) + prefix);
}

void* allocate_zeroed(size_t count, size_t size, void*) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = allocate(count * size, nullptr);
  if (block) std::memset(block, 0, count * size);
  return block;
}

void* reallocate(void* block, size_t size, void*) {
  if (!block) return allocate(size, nullptr);
  if (size == 0) {
    release(block, nullptr);
    return nullptr;
  }
  void* moved = allocate(size, nullptr);
  if (!moved) return nullptr;  // the old block stays, as with realloc
  std::memcpy(moved, block, std::min(size, size_of(block)));
  release(block, nullptr);
  return moved;
}

constexpr nghttp2_mem allocator{nullptr, allocate, release, allocate_zeroed, reallocate};

}  // namespace blocks

nghttp2_nv make_nv(std::string_view name, std::string_view value, uint8_t flags = NGHTTP2_NV_FLAG_NONE) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(), flags};
}

// A pseudo-header's name is a literal, which outlives every frame: nghttp2 need not copy it (nor
// lower-case the copy, as it does with every name it copies).
nghttp2_nv pseudo_nv(std::string_view name, std::string_view value) {
  return make_nv(name, value, NGHTTP2_NV_FLAG_NO_COPY_NAME);
}

}  // namespace

struct Session::Callbacks {
  static constexpr const char* message_rules = "the response breaks HTTP/2's message rules";
  static Session& self(void* user_data) { return *static_cast<Session*>(user_data); }

  // The event to fill, as EventSink::add says.
  static Event* add(Session& s, int32_t stream_id, Event::Type type) { return s.m_sink->add(stream_id, type); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Body* body = self(user_data).body_of(frame->hd.stream_id);
    if (!body) return 0;
    body->headers = Headers{};
    body->block_fields = 0;
    body->block_bytes = 0;
    return 0;
  }

  // Resets the stream with `code` on the wire (nghttp2's own reset for a failed callback would
  // say INTERNAL_ERROR), and the stream's end reports it as the client's. The rest of the block
  // is only decoded.
  static int reset(Session& s, int32_t stream_id, Body& body, uint32_t code, const char* why) {
    body.reset_code = code;
    body.reset_reason = why;
    nghttp2_submit_rst_stream(s.m_session, NGHTTP2_FLAG_NONE, stream_id, code);
    return 0;
  }

  // nghttp2 refused a frame of a stream (a response head that breaks HTTP/2's rules: a field
  // name in upper case, a pseudo-header after a field, no :status) and resets the stream with
  // PROTOCOL_ERROR: the reset is the client's.
  static int on_invalid_frame(nghttp2_session*, const nghttp2_frame* frame, int lib_error_code, void* user_data) {
    Body* body = frame->hd.stream_id == 0 ? nullptr : self(user_data).body_of(frame->hd.stream_id);
    if (!body || body->reset_code != 0) return 0;
    body->reset_code = NGHTTP2_PROTOCOL_ERROR;
    body->reset_reason = lib_error_code == NGHTTP2_ERR_HTTP_HEADER ? "the response head breaks HTTP/2's field rules"
                                                                   : message_rules;
    return 0;
  }

  // Other resets nghttp2 makes of its own, without a callback first (a body that breaks its
  // content-length), are seen as they go out, before the stream closes: they are the client's
  // too. The stream a request dropped has left the map, and NO_ERROR ends a body an answer cut short.
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_RST_STREAM || frame->rst_stream.error_code == NGHTTP2_NO_ERROR) return 0;
    Session& s = self(user_data);
    auto it = s.m_bodies.find(frame->hd.stream_id);
    if (it == s.m_bodies.end() || it->second.reset_code != 0) return 0;
    it->second.reset_code = frame->rst_stream.error_code;
    it->second.reset_reason = message_rules;
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user_data) {
    Session& s = self(user_data);
    const int32_t id = frame->hd.stream_id;
    Body* found = s.body_of(id);
    if (!found) return 0;
    Body& body = *found;
    if (body.reset_code != 0) return 0;  // being reset: the rest of the block is only decoded
    const h1::ParserLimits& limits = s.m_limits;
    body.block_bytes += namelen + valuelen + 32;
    if (++body.block_fields > limits.max_fields || body.block_bytes > limits.max_head_bytes) {
      return reset(s, id, body, NGHTTP2_ENHANCE_YOUR_CALM, "the response head is over the client's limits");
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":status") {
      bool digits = v.size() == 3 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
      int status = digits ? (v[0] - '0') * 100 + (v[1] - '0') * 10 + (v[2] - '0') : 0;
      if (status < 100) return reset(s, id, body, NGHTTP2_PROTOCOL_ERROR, "the response status is outside 100..999");
      body.status = static_cast<uint16_t>(status);
      return 0;
    }
    if (!n.empty() && n.front() == ':') return 0;
    // nghttp2 has refused a value with white space around it (RFC 9113 section 8.2.1).
    body.headers.add_parsed(n, v);
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Session& s = self(user_data);
    // A body waiting for flow control may go on: its window opened, or the initial one changed.
    if (s.m_sending != 0 && (frame->hd.type == NGHTTP2_WINDOW_UPDATE ||
                             (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK)))) {
      s.m_body_room_news = true;
    }
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      s.m_goaway = true;
      s.m_sink->goaway(frame->goaway.last_stream_id, frame->goaway.error_code);
      return 0;
    }
    Body* found = s.body_of(frame->hd.stream_id);
    if (!found) return 0;
    Body& body = *found;
    if (body.reset_code != 0) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS) {
      if (!body.final_head && body.status < 200) {
        body.headers = Headers{};  // interim answer
      } else {
        Event::Type type = body.final_head ? Event::Type::trailers : Event::Type::head;
        body.final_head = true;
        if (Event* e = add(s, frame->hd.stream_id, type)) {
          e->headers = std::move(body.headers);
          e->status = type == Event::Type::head ? body.status : 0;
        }
        body.headers = Headers{};
      }
    }
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      body.ended = true;
      // A complete answer before the whole request body (a 413, or one that needs no more of
      // it): the rest is not sent, and since a server need not reset the stream after such an
      // answer (RFC 9113 section 8.1), the client ends it with NO_ERROR.
      if (body.final_head && body.sending) {
        body.sending = false;
        --s.m_sending;
        s.m_body_room_news = true;
        nghttp2_submit_rst_stream(s.m_session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
      }
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                           void* user_data) {
    Session& s = self(user_data);
    Body* body = s.body_of(stream_id);
    Event* e = !body || body->reset_code != 0 ? nullptr : add(s, stream_id, Event::Type::data);
    if (!e) {
      // Nobody will read these bytes: give the connection's window back at once.
      nghttp2_session_consume_connection(s.m_session, len);
      return 0;
    }
    if (e->data.empty()) {
      // Later chunks of this input, and of the input announced to follow, join this event: room
      // for the stream's share of it all spares the string its growing copies.
      e->data.reserve((static_cast<size_t>(s.m_input_end - data) + s.m_following) / s.m_bodies.size());
    }
    e->data.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user_data) {
    Session& s = self(user_data);
    auto it = s.m_bodies.find(stream_id);
    if (it == s.m_bodies.end()) return 0;
    if (Event* e = add(s, stream_id, Event::Type::stream_end)) {
      e->error_code = it->second.reset_code != 0 ? it->second.reset_code : error_code;
      e->refused = it->second.reset_reason;
      e->complete = it->second.ended && it->second.final_head && e->error_code == NGHTTP2_NO_ERROR;
    }
    s.forget(it);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length, uint32_t* data_flags,
                           nghttp2_data_source*, void* user_data) {
    Session& s = self(user_data);
    auto it = s.m_bodies.find(stream_id);
    if (it == s.m_bodies.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Body& body = it->second;
    // Framed bytes are passed over, not erased: erasing each frame from the front would move the
    // rest of the buffer every time. The buffer is wiped once all of it is framed.
    size_t n = std::min(length, body.pending.size() - body.framed);
    std::memcpy(buf, body.pending.data() + body.framed, n);
    body.framed += n;
    if (body.framed == body.pending.size()) {
      base::wipe_clear(body.pending);
      body.framed = 0;
    }
    if (body.pending.empty() && body.end) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      if (std::exchange(body.sending, false)) --s.m_sending;
    } else if (n == 0) {
      body.deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(n);
  }
};

std::expected<std::unique_ptr<Session>, Error> Session::create_client(h1::ParserLimits limits) {
  std::unique_ptr<Session> s(new Session(limits));
  nghttp2_session_callbacks* cbs = nullptr;
  if (nghttp2_session_callbacks_new(&cbs) != 0) base::fatal("nghttp2: out of memory");
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, Callbacks::on_stream_close);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(cbs, Callbacks::on_invalid_frame);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, Callbacks::on_frame_send);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) base::fatal("nghttp2: out of memory");
  // Windows reopen only as the reader takes the bytes (consume), not as they arrive.
  nghttp2_option_set_no_auto_window_update(option, 1);
  nghttp2_mem mem = blocks::allocator;  // nghttp2 keeps a copy
  int rv = nghttp2_session_client_new3(&s->m_session, cbs, s.get(), option, &mem);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) base::fatal("nghttp2: cannot create a session");

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, stream_window},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(std::min<size_t>(limits.max_head_bytes, UINT32_MAX))},
  };
  nghttp2_submit_settings(s->m_session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(s->m_session, NGHTTP2_FLAG_NONE, 0, connection_window);
  return s;
}

Session::Session(h1::ParserLimits limits) : m_limits(limits) {}

Session::~Session() { nghttp2_session_del(m_session); }

std::expected<int32_t, Error> Session::submit(const RequestHead& request) {
  if (!can_submit()) return std::unexpected(make_error(ErrorKind::io, "HTTP/2 connection takes no new streams"));
  // nghttp2 copies the fields it is given (but the pseudo-headers' names), so they only need to
  // live through the call. A name already in lower case is handed over as it is; the others are
  // lowered into strings kept for the next request (one for each field, made before any view of
  // them is taken).
  boost::container::small_vector<nghttp2_nv, 16> nva = {
      pseudo_nv(":method", request.method), pseudo_nv(":scheme", request.scheme),
      pseudo_nv(":authority", request.authority), pseudo_nv(":path", request.path)};
  if (request.headers) {
    if (m_lowered.size() < request.headers->size()) m_lowered.resize(request.headers->size());
    size_t i = 0;
    for (const Header& h : *request.headers) {
      std::string_view name = h.name;
      if (std::any_of(name.begin(), name.end(), [](char c) { return base::to_ascii_lower(c) != c; })) {
        lower_into(m_lowered[i], name);
        name = m_lowered[i];
      }
      ++i;
      if (!is_token(name) || !is_field_value(h.value)) {
        return std::unexpected(make_error(ErrorKind::user, fmt::format("header \"{}\" cannot be sent", h.name)));
      }
      if (is_connection_specific(name) || (name == "te" && !iequals(h.value, "trailers"))) {
        return std::unexpected(
            make_error(ErrorKind::user, fmt::format("header \"{}\" is not allowed in HTTP/2", h.name)));
      }
      if (name == "host") continue;  // :authority carries it
      nva.push_back(make_nv(name, h.value));
    }
  }
  char digits[20];
  if (request.content_length) {
    const char* end = std::to_chars(std::begin(digits), std::end(digits), *request.content_length).ptr;
    nva.push_back(make_nv("content-length", std::string_view(digits, size_t(end - digits))));
  }
  nghttp2_data_provider provider{};
  provider.read_callback = Callbacks::read_body;
  int32_t id = nghttp2_submit_request(m_session, nullptr, nva.data(), nva.size(),
                                      request.has_body ? &provider : nullptr, nullptr);
  if (id < 0) {
    return std::unexpected(make_error(ErrorKind::io, fmt::format("HTTP/2 stream refused: {}", nghttp2_strerror(id))));
  }
  m_found = nullptr;  // the map may move its bodies to make room
  m_bodies.try_emplace(m_bodies.end(), id)->second.sending = request.has_body;  // ids only grow
  if (request.has_body) ++m_sending;
  return id;
}

void Session::push_body(int32_t stream_id, std::span<const uint8_t> bytes, bool end) {
  auto it = m_bodies.find(stream_id);
  if (it == m_bodies.end()) return;  // reset meanwhile; the bytes have nowhere to go
  Body& body = it->second;
  if (body.framed >= body.pending.size() / 2 && body.framed > 0) {
    // More framed than waiting: dropping the framed front now moves less than it frees.
    base::wipe_erase_front(body.pending, body.framed);
    body.framed = 0;
  }
  body.pending.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  body.end = body.end || end;
  if (body.deferred) {
    body.deferred = false;
    nghttp2_session_resume_data(m_session, stream_id);
  }
}

std::optional<size_t> Session::body_room(int32_t stream_id) const {
  auto it = m_bodies.find(stream_id);
  if (it == m_bodies.end() || it->second.end || !it->second.sending) return std::nullopt;
  const int32_t stream = nghttp2_session_get_stream_remote_window_size(m_session, stream_id);
  const int32_t connection = nghttp2_session_get_remote_window_size(m_session);
  const size_t window = static_cast<size_t>(std::max(0, std::min(stream, connection)));
  const size_t waiting = it->second.pending.size() - it->second.framed;
  return window > waiting ? window - waiting : 0;
}

bool Session::take_body_room_news() { return std::exchange(m_body_room_news, false); }

void Session::cancel(int32_t stream_id) {
  if (auto it = m_bodies.find(stream_id); it != m_bodies.end()) {
    forget(it);
    nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
  }
}

bool Session::consume(int32_t stream_id, size_t bytes) {
  if (bytes == 0) return false;
  // For a stream that has closed meanwhile this gives back the connection's window only. Most
  // data only moves the window: a WINDOW_UPDATE is queued once half of it is taken.
  size_t queued = nghttp2_session_get_outbound_queue_size(m_session);
  nghttp2_session_consume(m_session, stream_id, bytes);
  return nghttp2_session_get_outbound_queue_size(m_session) > queued;
}

std::expected<void, Error> Session::receive(std::span<const uint8_t> bytes, size_t following) {
  if (!m_sink) base::fatal("HTTP/2 session: bytes received before an event sink was set");
  m_input_end = bytes.data() + bytes.size();
  m_following = following;
  ssize_t rv = nghttp2_session_mem_recv(m_session, bytes.data(), bytes.size());
  if (rv < 0) {
    Error e = make_error(ErrorKind::protocol, fmt::format("HTTP/2: {}", nghttp2_strerror(static_cast<int>(rv))));
    e.http2 = Http2Info{NGHTTP2_PROTOCOL_ERROR, true};
    return std::unexpected(std::move(e));
  }
  // nghttp2 answers a connection error in the input by queueing its own GOAWAY, after which it
  // allows no new stream; a GOAWAY from the peer does the same but is an event, not our verdict.
  if (nghttp2_session_check_request_allowed(m_session) == 0 && !m_goaway) {
    Error e = make_error(ErrorKind::protocol, "HTTP/2: the peer broke the protocol");
    e.http2 = Http2Info{NGHTTP2_PROTOCOL_ERROR, true};
    return std::unexpected(std::move(e));
  }
  return {};
}

std::string Session::output() {
  base::WipingString out;
  output_into(out);
  return std::string(out.data(), out.size());
}

void Session::output_into(base::WipingString& out) {
  for (;;) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(m_session, &data);
    if (n < 0) base::fatal("nghttp2: mem_send failed");
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
}

void Session::forget(boost::container::flat_map<int32_t, Body>::iterator it) {
  if (it->second.sending) {
    --m_sending;
    m_body_room_news = true;  // its pusher stops waiting: the stream takes no more
  }
  m_found = nullptr;  // the map moves the bodies after it
  m_bodies.erase(it);
}

Session::Body* Session::body_of(int32_t stream_id) {
  if (m_found && stream_id == m_found_id) return m_found;
  auto it = m_bodies.find(stream_id);
  if (it == m_bodies.end()) return nullptr;
  m_found_id = stream_id;
  m_found = &it->second;
  return m_found;
}

bool Session::wants_write() const {
  // Every frame but DATA waits in nghttp2's queues, and DATA comes only from a body being sent:
  // nghttp2's own answer, which looks through its streams' schedule, is needed only then.
  if (nghttp2_session_get_outbound_queue_size(m_session) != 0) return true;
  return m_sending != 0 && nghttp2_session_want_write(m_session) != 0;
}

bool Session::alive() const {
  return nghttp2_session_want_read(m_session) != 0 || nghttp2_session_want_write(m_session) != 0;
}

bool Session::can_submit() const {
  return !m_goaway && nghttp2_session_check_request_allowed(m_session) != 0;
}

}  // namespace ovx::http::h2
