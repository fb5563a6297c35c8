// The HTTP/2 framing driven over a plain blocking socket against Node's http2 server on loopback.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "platform/http/h2_session.hpp"
#include "platform/http/tests/h2_events.hpp"
#include "testing/loopback_listener.hpp"
#include "testing/peer_process.hpp"

namespace ovx::http::h2 {
namespace {

using ovx::testing::connect_to_loopback;

// `ended` and `complete` are kept apart so that a stream that was reset still lets pump finish,
// and the test then fails on `complete`. The status stays 0 if no head arrived.
struct Response {
  uint16_t status = 0;
  std::string body;
  bool ended = false;
  bool complete = false;
};

// Writes what the session has, reads what the peer sends, until every stream has ended.
void pump(Session& session, std::vector<Event>& events, int fd, std::map<int32_t, Response>& responses) {
  // True for an empty map, so callers must enter each stream id in `responses` before calling
  // pump, or it returns without moving a byte.
  auto all_ended = [&] {
    for (auto& [id, r] : responses) {
      if (!r.ended) return false;
    }
    return true;
  };
  char buf[65536];
  while (!all_ended()) {
    // Output goes first on each pass: the peer may be waiting for a request or for window credit,
    // and the poll below would then wait for nothing.
    std::string out = session.output();
    for (size_t done = 0; done < out.size();) {
      ssize_t n = write(fd, out.data() + done, out.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
    pollfd p{fd, POLLIN, 0};
    // The socket is blocking, so ten seconds of silence fail here instead of hanging in read.
    ASSERT_GT(poll(&p, 1, 10000), 0) << "peer stalled";
    ssize_t n = read(fd, buf, sizeof buf);
    ASSERT_GT(n, 0) << "peer closed";
    ASSERT_TRUE(session.receive({reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n)}));
    for (const Event& e : events) {
      Response& r = responses[e.stream_id];
      if (e.type == Event::Type::head) r.status = e.status;
      if (e.type == Event::Type::data) {
        r.body += e.data;
        // Without this credit a peer with more to send than the window allows would stall.
        session.consume(e.stream_id, e.data.size());
      }
      if (e.type == Event::Type::stream_end) {
        r.ended = true;
        r.complete = e.complete;
      }
    }
    // The sink keeps its events until they are cleared; left in place they would be appended and
    // consumed again on the next pass.
    events.clear();
  }
}

class H2cNode : public ::testing::Test {
 protected:
  void SetUp() override {
    auto peer = ovx::testing::start_h2c_server();
    ASSERT_TRUE(peer) << peer.error();
    m_peer.emplace(std::move(*peer));
    m_fd = connect_to_loopback(m_peer->port("h2c"));
    ASSERT_GE(m_fd, 0);
    auto s = Session::create_client();
    ASSERT_TRUE(s);
    m_session = std::move(*s);
    m_session->set_sink(&m_events);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp has failed, so the socket may never have been
    // opened.
    if (m_fd >= 0) close(m_fd);
  }

  std::optional<ovx::testing::PeerProcess> m_peer;
  int m_fd = -1;
  CollectedEvents m_events;  // declared first: it outlives the session
  std::unique_ptr<Session> m_session;
};

// The server echoes each path as the body, so a response delivered to the wrong stream shows as a
// mismatch. All 100 streams are open before pump writes the first byte.
TEST_F(H2cNode, HundredConcurrentStreamsOnOneConnection) {
  std::map<int32_t, Response> responses;
  std::map<int32_t, std::string> paths;
  Headers headers{{"Accept", "text/plain"}};
  for (int i = 0; i < 100; ++i) {
    std::string path = "/echo-path/" + std::to_string(i);
    auto id = m_session->submit({"GET", "http", "127.0.0.1", path, &headers, false, {}});
    ASSERT_TRUE(id) << id.error().display();
    paths[*id] = path;
    responses[*id];
  }
  EXPECT_EQ(m_session->open_streams(), 100u);
  pump(*m_session, m_events.events, m_fd, responses);
  // pump adds an entry for any stream id it meets, so the size also shows that no event came for
  // an id that was not requested.
  ASSERT_EQ(responses.size(), 100u);
  for (auto& [id, r] : responses) {
    SCOPED_TRACE(paths[id]);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, paths[id]);
    EXPECT_TRUE(r.complete);
  }
}

// The 40 pieces make 200000 bytes, more than HTTP/2's default window of 65535, and are all pushed
// before any byte is written. The session has to hold the rest back until the peer grants credit.
// The letter changes with each piece, so lost or swapped pieces alter the echo.
TEST_F(H2cNode, StreamsARequestBodyPushedInPieces) {
  std::map<int32_t, Response> responses;
  auto id = m_session->submit({"POST", "http", "127.0.0.1", "/echo", nullptr, true, {}});
  ASSERT_TRUE(id);
  std::string sent;
  for (int i = 0; i < 40; ++i) {
    std::string piece(5000, static_cast<char>('a' + i % 26));
    sent += piece;
    m_session->push_body(*id, {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()}, i == 39);
  }
  responses[*id];
  pump(*m_session, m_events.events, m_fd, responses);
  EXPECT_EQ(responses[*id].status, 200);
  EXPECT_EQ(responses[*id].body, sent);
}

}  // namespace
}  // namespace ovx::http::h2
