// The HTTP/2 framing against an nghttp2 server session in memory: bytes pass between the two with
// no network, so every frame sequence is deterministic.
#include "platform/http/h2_session.hpp"
#include "platform/http/tests/h2_events.hpp"

#include <nghttp2/nghttp2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace ovx::http::h2 {
namespace {

// A scripted server: answers each request by its path once the request has ended.
class Server {
 public:
  static constexpr size_t big_body_size = 3 << 20;  // three of the client's stream windows

  // The callbacks and options are copied into the session, so both are freed before the
  // constructor ends. The session also keeps `this` as the user pointer that each static callback
  // casts back, so a Server must stay at one address while its session lives.
  Server() {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Header blocks over the client's limits must still go out.
    nghttp2_option_set_max_send_header_block_length(option, 1 << 20);
    nghttp2_session_server_new2(&m_session, cbs, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cbs);
    // A server's side of the connection has to open with a SETTINGS frame. Queued here, it leaves
    // in the first exchange, ahead of any response.
    nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Server() { nghttp2_session_del(m_session); }

  // Moves bytes both ways until neither side has anything to send.
  void exchange(Session& client) {
    // The cap turns two sessions that keep answering each other into a failure instead of a hang.
    // The ASSERTs leave only this function, so the calling test still runs on to its own checks.
    for (int round = 0; round < 100; ++round) {
      std::string out = client.output();
      if (!out.empty()) {
        // on_frame_recv runs inside this call, so the answers to these bytes are already queued
        // when the send loop below starts.
        ASSERT_GE(nghttp2_session_mem_recv(m_session, reinterpret_cast<const uint8_t*>(out.data()), out.size()), 0);
      }
      std::string back;
      const uint8_t* data = nullptr;
      // Each call lends one chunk that is valid only until the next call, so it is copied at once.
      // Zero means nothing is left to send; an error is negative and ends the loop too.
      for (ssize_t n; (n = nghttp2_session_mem_send(m_session, &data)) > 0;) back.append(reinterpret_cast<const char*>(data), n);
      // Both directions must be empty in the same round: what the client received in the last
      // round may have made it queue a SETTINGS ACK or a window update.
      if (out.empty() && back.empty()) return;
      if (!back.empty()) {
        ASSERT_TRUE(client.receive({reinterpret_cast<const uint8_t*>(back.data()), back.size()}));
      }
    }
    FAIL() << "the sessions never went quiet";
  }

  uint32_t announced_header_list_size() const {
    return nghttp2_session_get_remote_settings(m_session, NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE);
  }
  // This only queues the GOAWAY; the client sees it in the next exchange.
  void go_away(int32_t last_stream_id) {
    nghttp2_submit_goaway(m_session, NGHTTP2_FLAG_NONE, last_stream_id, NGHTTP2_NO_ERROR, nullptr, 0);
  }
  bool hold = false;  // when set, requests get no answer
  std::map<int32_t, uint32_t> resets;  // the code of each RST_STREAM received, by stream

 private:
  // The result points into `name` and `value` and owns neither. A temporary string as the value
  // would be gone before the submit call, hence the named strings in the callers. With no flags
  // set, nghttp2 copies both parts on submit and lower-cases the name.
  static nghttp2_nv nv(const char* name, const std::string& value) {
    return {reinterpret_cast<uint8_t*>(const_cast<char*>(name)), reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
            std::strlen(name), value.size(), NGHTTP2_NV_FLAG_NONE};
  }

  // Called once for each field of a block, before on_frame_recv sees the finished frame, so the
  // path is known by the time a request is answered.
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":path") {
      static_cast<Server*>(user)->m_paths[frame->hd.stream_id].assign(reinterpret_cast<const char*>(value), valuelen);
    }
    return 0;
  }

  // nghttp2 calls this when it is ready to fill a DATA frame, with `length` already bounded by the
  // frame size and the flow-control windows. A client that gives no credit back therefore stops
  // the calls, and the rest of the body waits in m_bodies.
  static ssize_t read_body(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source*, void* user) {
    Server& s = *static_cast<Server*>(user);
    std::string& body = s.m_bodies[stream_id];
    size_t n = std::min(length, body.size());
    std::memcpy(buf, body.data(), n);
    body.erase(0, n);
    if (body.empty()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      // At EOF nghttp2 would put END_STREAM on this DATA frame, and nothing could follow it. The
      // extra flag leaves the stream open, and the trailer block submitted here ends it instead.
      if (s.m_paths[stream_id] == "/trailers") {
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        static const std::string sum = "5";
        nghttp2_nv trailer[] = {nv("x-sum", sum)};
        nghttp2_submit_trailer(s.m_session, stream_id, trailer, 1);
      }
    }
    return static_cast<ssize_t>(n);
  }

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Server& s = *static_cast<Server*>(user);
    if (frame->hd.type == NGHTTP2_RST_STREAM) s.resets[frame->hd.stream_id] = frame->rst_stream.error_code;
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM) || s.hold) return 0;
    // END_STREAM and the ACK flag of SETTINGS and PING are the same bit, 0x1, so the client's
    // SETTINGS ACK gets past the check above. Without this test it would be answered as a request
    // on stream 0.
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    int32_t id = frame->hd.stream_id;
    const std::string& path = s.m_paths[id];
    static const std::string s100 = "100", s200 = "200", s000 = "000";
    // With no data provider the response is a head alone, and that HEADERS frame carries
    // END_STREAM. The other early returns below work the same way.
    if (path == "/zero") {
      nghttp2_nv head[] = {nv(":status", s000)};
      nghttp2_submit_response(session, id, head, 1, nullptr);
      return 0;
    }
    // Heads that break HTTP/2's rules, which nghttp2 sends as they are given.
    static const std::string value = "v";
    if (path == "/upper-name") {
      // Without a copy nghttp2 holds the name's pointer until the frame is sent, after this
      // callback has returned. A string literal lives long enough for that.
      nghttp2_nv upper = nv("X-Upper", value);
      upper.flags = NGHTTP2_NV_FLAG_NO_COPY_NAME;  // a copied name would be lower-cased
      nghttp2_nv head[] = {nv(":status", s200), upper};
      nghttp2_submit_response(session, id, head, 2, nullptr);
      return 0;
    }
    if (path == "/late-pseudo") {
      nghttp2_nv head[] = {nv("x-first", value), nv(":status", s200)};
      nghttp2_submit_response(session, id, head, 2, nullptr);
      return 0;
    }
    if (path == "/no-status") {
      nghttp2_nv head[] = {nv("x-only", value)};
      nghttp2_submit_response(session, id, head, 1, nullptr);
      return 0;
    }
    // No return here: the interim head goes out without END_STREAM, and the ordinary 200 response
    // below follows on the same stream.
    if (path == "/interim") {
      nghttp2_nv interim[] = {nv(":status", s100), nv("x-interim", s100)};
      nghttp2_submit_headers(session, NGHTTP2_FLAG_NONE, id, nullptr, interim, 2, nullptr);
    }
    if (path == "/many-fields" || path == "/large-fields") {
      // 1001 small fields, or two of 40 KiB: each over the client's limits of one header block.
      static const std::string small = "v", large(40 * 1024, 'v');
      std::vector<nghttp2_nv> fields = {nv(":status", s200)};
      // By HTTP/2's count of name, value and 32 bytes a field, the 1001 small fields and :status
      // come to 43977 bytes, under the 65536 the client announces, so that case is about the
      // number of fields. The two large ones pass 80 KiB with three fields in all, so that case is
      // about size.
      static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < 1001; ++i) n.push_back("x-field-" + std::to_string(i));
        return n;
      }();
      const bool many = path == "/many-fields";
      for (size_t i = 0; i < (many ? names.size() : 2); ++i) fields.push_back(nv(names[i].c_str(), many ? small : large));
      nghttp2_submit_response(session, id, fields.data(), fields.size(), nullptr);
      return 0;
    }
    // The body must be in place before the response is submitted, as read_body takes it from here
    // while sending. A path with no case of its own gets "hello".
    s.m_bodies[id] = path == "/big" ? std::string(big_body_size, 'b') : "hello";
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    // The content-type value is just a string at hand; transcripts show only the names of a head's
    // fields.
    nghttp2_nv head[] = {nv(":status", s200), nv("content-type", s200)};
    nghttp2_submit_response(session, id, head, 2, &provider);
    return 0;
  }

  nghttp2_session* m_session = nullptr;
  std::map<int32_t, std::string> m_paths;
  std::map<int32_t, std::string> m_bodies;
};

// A client session with the sink that collects its events (declared first: it outlives the session).
struct Client {
  // The session holds a raw pointer to the sink. Owning the sink through a pointer keeps that
  // address the same when a Client is moved.
  std::unique_ptr<CollectedEvents> sink = std::make_unique<CollectedEvents>();
  std::unique_ptr<Session> session;
  Session& operator*() { return *session; }
  Session* operator->() { return session.get(); }
  std::vector<Event>& events() { return sink->events; }
};

Client client() {
  Client c;
  auto s = Session::create_client();
  EXPECT_TRUE(s);
  c.session = std::move(*s);
  c.session->set_sink(c.sink.get());
  return c;
}

// The events of one stream, in order, as text: "head 200|data hello|trailers x-sum=5|end 0 complete".
std::map<int32_t, std::string> transcripts(Client& client) {
  // Reading a transcript changes the session: data is consumed and the events are cleared. A
  // second call shows only what arrived after the first.
  std::map<int32_t, std::string> out;
  for (const Event& e : client.events()) {
    std::string& t = out[e.stream_id];
    if (!t.empty()) t += '|';
    switch (e.type) {
      case Event::Type::head:
        t += "head " + std::to_string(e.status);
        for (const Header& h : e.headers) t += " " + h.name;
        break;
      case Event::Type::data:
        t += "data " + e.data;
        // Gives the bytes back to the flow-control window, so that the peer may send more in a
        // later exchange.
        client->consume(e.stream_id, e.data.size());
        break;
      case Event::Type::trailers:
        t += "trailers";
        for (const Header& h : e.headers) t += " " + h.name + "=" + h.value;
        break;
      case Event::Type::stream_end:
        t += "end " + std::to_string(e.error_code) + (e.complete ? " complete" : "") + (e.refused ? " refused" : "");
        break;
      case Event::Type::goaway: t += "goaway " + std::to_string(e.error_code); break;
    }
  }
  client.events().clear();
  return out;
}

// A failed submit is reported here and yields 0, which is never the id of a request stream, so
// lookups by it match no response.
int32_t submit(Session& s, std::string_view path, const Headers* headers = nullptr) {
  auto id = s.submit({"GET", "https", "example.test", path, headers, false, {}});
  EXPECT_TRUE(id) << id.error().display();
  return id.value_or(0);
}

// All three requests are queued before any bytes move, so their frames share the connection and
// the order is checked within each stream, not between them.
TEST(H2Session, DeliversHeadDataAndTrailersInOrder) {
  Server server;
  auto c = client();
  int32_t plain = submit(*c, "/plain");
  int32_t interim = submit(*c, "/interim");
  int32_t trailers = submit(*c, "/trailers");
  server.exchange(*c);
  auto t = transcripts(c);
  EXPECT_EQ(t[plain], "head 200 content-type|data hello|end 0 complete");
  EXPECT_EQ(t[interim], "head 200 content-type|data hello|end 0 complete");  // the 100 head is skipped
  EXPECT_EQ(t[trailers], "head 200 content-type|data hello|trailers x-sum=5|end 0 complete");
  EXPECT_EQ(c->open_streams(), 0u);
}

// The bad head must not surface as a head event: its transcript is the end alone, "end 1 refused",
// and the server sees the same code in the RST_STREAM. The request beside it completes.
TEST(H2Session, StatusOutsideTheRangeResetsOnlyThatStream) {
  Server server;
  auto c = client();
  int32_t zero = submit(*c, "/zero");
  int32_t fine = submit(*c, "/plain");
  server.exchange(*c);
  auto t = transcripts(c);
  EXPECT_EQ(t[zero], "end " + std::to_string(NGHTTP2_PROTOCOL_ERROR) + " refused");
  EXPECT_EQ(server.resets[zero], NGHTTP2_PROTOCOL_ERROR);
  EXPECT_EQ(t[fine], "head 200 content-type|data hello|end 0 complete");
  EXPECT_TRUE(c->can_submit());
}

// The body is 3 MiB and at most 1 MiB may sit unread, so at least three turns are needed; the cap
// of 20 stops a transfer that no longer moves. The events are read directly because transcripts()
// would consume the data before it is measured.
TEST(H2Session, AReaderThatStopsStopsThePeerAfterOneWindow) {
  Server server;
  auto c = client();
  submit(*c, "/big");
  size_t received = 0;
  bool ended = false;
  for (int turn = 0; turn < 20 && !ended; ++turn) {
    server.exchange(*c);
    // Everything that arrived since the last turn sits unread: no more than one window of it.
    size_t unread = 0;
    for (const Event& e : c.events()) {
      if (e.type == Event::Type::data) unread += e.data.size();
      if (e.type == Event::Type::stream_end) ended = true;
    }
    EXPECT_LE(unread, size_t{1} << 20);
    for (const Event& e : c.events()) {
      if (e.type != Event::Type::data) continue;
      received += e.data.size();
      // Credit is returned only after the unread total has been checked. The window updates it
      // causes travel in the next turn's exchange, which lets the server go on.
      c->consume(e.stream_id, e.data.size());
    }
    c.events().clear();
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(received, Server::big_body_size);
  EXPECT_EQ(c->open_streams(), 0u);
}

// Both oversized blocks end as "end 11 refused" with no head event. The server's whole map of
// resets is compared, so a reset of the plain stream would fail the test as well.
TEST(H2Session, AHeaderBlockOverTheLimitsResetsItsStream) {
  Server server;
  auto c = client();
  int32_t many = submit(*c, "/many-fields");
  int32_t large = submit(*c, "/large-fields");
  int32_t fine = submit(*c, "/plain");
  server.exchange(*c);
  auto t = transcripts(c);
  const std::string calm = "end " + std::to_string(NGHTTP2_ENHANCE_YOUR_CALM) + " refused";
  EXPECT_EQ(t[many], calm);
  EXPECT_EQ(t[large], calm);
  EXPECT_EQ(t[fine], "head 200 content-type|data hello|end 0 complete");
  // The code on the wire is the one the end reports.
  const std::map<int32_t, uint32_t> calm_on_the_wire = {{many, NGHTTP2_ENHANCE_YOUR_CALM},
                                                         {large, NGHTTP2_ENHANCE_YOUR_CALM}};
  EXPECT_EQ(server.resets, calm_on_the_wire);
  EXPECT_TRUE(c->can_submit());
  EXPECT_EQ(server.announced_header_list_size(), 64u * 1024);
}

TEST(H2Session, AHeadThatBreaksTheRulesIsResetByTheClient) {
  Server server;
  auto c = client();
  std::map<int32_t, std::string> paths;
  // The stream ids are assigned by the session, so the path is kept by id to name the failing case
  // in the trace.
  for (const char* path : {"/upper-name", "/late-pseudo", "/no-status"}) paths[submit(*c, path)] = path;
  int32_t fine = submit(*c, "/plain");
  server.exchange(*c);
  auto t = transcripts(c);
  for (const auto& [id, path] : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(t[id], "end " + std::to_string(NGHTTP2_PROTOCOL_ERROR) + " refused");
    EXPECT_EQ(server.resets[id], NGHTTP2_PROTOCOL_ERROR);
  }
  EXPECT_EQ(t[fine], "head 200 content-type|data hello|end 0 complete");
  EXPECT_TRUE(c->can_submit());
}

// The server takes in both requests but answers neither. Its GOAWAY then names the first stream as
// the last one it handled: the first stays open, while the second has a higher id and ends at
// once.
TEST(H2Session, GoawayRefusesStreamsThePeerDidNotTake) {
  Server server;
  server.hold = true;
  auto c = client();
  int32_t first = submit(*c, "/plain");
  int32_t second = submit(*c, "/plain");
  server.exchange(*c);
  server.go_away(first);
  server.exchange(*c);
  auto t = transcripts(c);
  EXPECT_EQ(t[first], "goaway 0");  // reported under the last stream the peer kept
  // The code is REFUSED_STREAM, 7, yet the event's `refused` flag is unset. In these tests that
  // flag appears on streams the client itself reset.
  EXPECT_EQ(t[second], "end " + std::to_string(NGHTTP2_REFUSED_STREAM));
  EXPECT_FALSE(c->can_submit());
  // The arguments are valid, so the error kind is io, for the state of the connection, and not
  // user as for a bad field.
  auto refused = c->submit({"GET", "https", "example.test", "/", nullptr, false, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::io);
}

// The names are in mixed case, so the check has to ignore case. One session serves the whole loop
// and still accepts the last request, so a refused submit does not spoil it.
TEST(H2Session, RefusesConnectionSpecificFields) {
  auto c = client();
  for (const char* name : {"Connection", "Transfer-Encoding", "Upgrade", "Keep-Alive"}) {
    SCOPED_TRACE(name);
    Headers headers{{name, "x"}};
    auto id = c->submit({"GET", "https", "example.test", "/", &headers, false, {}});
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind, ErrorKind::user);
  }
  // "trailers" is the one TE value HTTP/2 permits. For Host the test shows only that the request
  // is accepted.
  Headers te{{"TE", "trailers"}, {"Host", "ignored.test"}};
  EXPECT_TRUE(c->submit({"GET", "https", "example.test", "/", &te, false, {}}));
}

TEST(H2Session, ReportsAPeerThatBreaksTheProtocol) {
  auto c = client();
  std::string garbage = "HTTP/1.1 400 Bad Request\r\n\r\n";  // an HTTP/1 server's answer to the preface
  // Read as a frame header, "HTT" is a length of 4740180 and "P" is type 0x50, not the SETTINGS
  // frame a server must open with.
  auto r = c->receive({reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::protocol);
}

}  // namespace
}  // namespace ovx::http::h2
