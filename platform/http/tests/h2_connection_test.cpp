// The HTTP/2 connection driver over a peer the test feeds, or one that takes no bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/http/connection_state.hpp"
#include "platform/http/h2_connection.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

namespace ovx::http::detail {
namespace {

// Reads wait for what the test feeds. Writes are taken and kept in written(), or with
// `writes_stall` wait until they are dropped. try_write takes up to `takes_at_once` bytes of a
// write (none by default), and when it `holds` asks for the write_all that finishes it even once
// it took every byte, as a layer that holds what it took does.
class FedStream : public ByteStream {
 public:
  explicit FedStream(bool writes_stall = false, size_t takes_at_once = 0, bool holds = false)
      : m_writes_stall(writes_stall), m_takes_at_once(takes_at_once), m_holds(holds) {}
  const std::string& written() const { return m_written; }
  void feed(std::string_view bytes) {
    m_input += bytes;
    if (m_reader) std::exchange(m_reader, {}).wake();
  }
  runtime::Task<std::expected<size_t, Error>> read_some(std::span<uint8_t> buffer) override {
    while (m_input.empty()) co_await Input{*this};
    size_t n = m_input.copy(reinterpret_cast<char*>(buffer.data()), buffer.size());
    m_input.erase(0, n);
    co_return n;
  }
  runtime::Task<std::expected<void, Error>> write_all(std::span<const uint8_t> bytes) override {
    if (m_writes_stall) co_await runtime::sleep(runtime::Nanos(std::chrono::hours(1)));
    m_written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return std::expected<void, Error>{};
  }
  std::expected<bool, Error> try_write(std::span<const uint8_t>& bytes) override {
    size_t n = std::min(bytes.size(), m_takes_at_once);
    m_written.append(reinterpret_cast<const char*>(bytes.data()), n);
    bytes = bytes.subspan(n);
    return bytes.empty() && !m_holds;
  }
  bool stale() const override { return false; }
  const ConnectionInfo& info() const override { return m_info; }

 private:
  struct Input {
    FedStream& stream;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { stream.m_reader = runtime::detail::Waker::current(h); }
    void await_resume() const noexcept {}
  };
  bool m_writes_stall;
  size_t m_takes_at_once;
  bool m_holds;
  std::string m_written;
  std::string m_input;
  runtime::detail::Waker m_reader;
  ConnectionInfo m_info;
};

// Opens a stream and writes its HEADERS, as a request does.
runtime::Task<std::expected<std::unique_ptr<H2Stream>, Error>> open_stream(H2Connection& c, const h2::RequestHead& head) {
  auto opened = c.open(head);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  if (opened->write) {
    if (auto w = co_await c.write_output(); !w) co_return std::unexpected(std::move(w.error()));
  }
  co_return std::move(opened->stream);
}

// A connection over a FedStream (`peer`) with one GET's stream open on it.
struct WithAStream {
  FedStream& peer;
  std::shared_ptr<H2Connection> connection;
  std::unique_ptr<H2Stream> stream;
};

WithAStream connection_with_a_stream(runtime::ManualExecutor& executor) {
  auto owned = std::make_unique<FedStream>();
  FedStream& peer = *owned;
  auto session = h2::Session::create_client();
  auto c = std::make_shared<H2Connection>(std::move(owned), std::move(*session), std::make_shared<ConnectionState>(),
                                          "example.test:443");
  std::unique_ptr<H2Stream> stream;
  auto open = [&]() -> runtime::Task<void> {
    c->start();
    h2::RequestHead head{"GET", "https", "example.test", "/", nullptr, false, {}};
    if (auto opened = co_await open_stream(*c, head)) stream = std::move(*opened);
  };
  executor.block_on(open());
  return {peer, std::move(c), std::move(stream)};
}

TEST(H2Connection, AnEventHandedToAWaitThatIsDroppedStaysTheStreamsNext) {
  runtime::ManualExecutor executor;
  auto [peer, c, stream] = connection_with_a_stream(executor);
  ASSERT_TRUE(stream);
  bool resumed = false;
  auto wait = [&]() -> runtime::Task<void> {
    (void)co_await stream->next();
    resumed = true;
  };
  auto waiting = executor.spawn(wait());
  executor.run_until_idle();
  // The server's SETTINGS and a complete answer to stream 1 (":status: 200" is entry 8 of the
  // static table), read before the waiting task, cancelled meanwhile, runs again.
  using namespace std::string_view_literals;
  peer.feed("\0\0\0\x04\0\0\0\0\0"
            "\0\0\x01\x01\x05\0\0\0\x01\x88"sv);
  waiting.abort();
  executor.run_until_idle();
  EXPECT_FALSE(resumed);
  auto next = [&]() -> runtime::Task<std::expected<h2::Event, Error>> { co_return co_await stream->next(); };
  auto head = executor.block_on(next());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->type, h2::Event::Type::head);
  EXPECT_EQ(head->status, 200);
  auto end = executor.block_on(next());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, h2::Event::Type::stream_end);
  EXPECT_TRUE(end->complete);
  stream.reset();
  c->close();
  executor.run_until_idle();
}

TEST(H2Connection, AWriteTheTransportTakesInPartGoesOutWholeAndOnce) {
  // Two requests: the preface, SETTINGS and the first HEADERS, then the second HEADERS alone. On
  // the wire they must be what a transport that took each write whole got.
  struct Case {
    size_t takes_at_once;
    bool holds;
  };
  std::string whole;
  for (Case at_once : {Case{SIZE_MAX, false}, Case{0, false}, Case{7, false}, Case{SIZE_MAX, true}}) {
    SCOPED_TRACE(testing::Message() << "takes " << at_once.takes_at_once << (at_once.holds ? ", holds" : ""));
    runtime::ManualExecutor executor;
    auto owned = std::make_unique<FedStream>(false, at_once.takes_at_once, at_once.holds);
    FedStream& peer = *owned;
    auto session = h2::Session::create_client();
    auto c = std::make_shared<H2Connection>(std::move(owned), std::move(*session), std::make_shared<ConnectionState>(),
                                            "example.test:443");
    // Kept open while the bytes are compared: a stream dropped sends its reset.
    std::unique_ptr<H2Stream> first;
    std::unique_ptr<H2Stream> second;
    auto open_two = [&]() -> runtime::Task<void> {
      c->start();
      h2::RequestHead head{"GET", "https", "example.test", "/first", nullptr, false, {}};
      if (auto opened = co_await open_stream(*c, head)) first = std::move(*opened);
      head.path = "/second";
      if (auto opened = co_await open_stream(*c, head)) second = std::move(*opened);
    };
    executor.block_on(open_two());
    EXPECT_TRUE(first && second);
    if (whole.empty()) {
      whole = peer.written();
      EXPECT_TRUE(whole.starts_with("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
    } else {
      EXPECT_EQ(peer.written(), whole);
    }
    first.reset();
    second.reset();
    c->close();
    executor.run_until_idle();
  }
}

// A frame of stream 1 (type, flags) with its payload.
std::string frame_of(char type, char flags, std::string_view payload) {
  std::string f;
  f += static_cast<char>(payload.size() >> 16);
  f += static_cast<char>(payload.size() >> 8);
  f += static_cast<char>(payload.size());
  f += type;
  f += flags;
  f += std::string_view("\0\0\0\x01", 4);
  return f + std::string(payload);
}

TEST(H2Connection, AnAnswerTheClientRefusesEndsItsRequestAtOnce) {
  // The client resets the stream; the request hears of it from that write, with no more input
  // from the server (which holds the connection open), and with the code that went on the wire.
  using namespace std::string_view_literals;
  std::string many_fields = "\x88";  // ":status: 200", then 1,200 literal fields "x: y"
  for (int i = 0; i < 1200; ++i) many_fields += "\0\x01x\x01y"sv;
  struct Row {
    const char* name;
    std::string block;
    uint32_t code;
    std::string body = {};  // sent after the head in one DATA frame with END_STREAM
  };
  const Row rows[] = {
      {"upper-case field name", std::string("\x88\0\x01X\x01y"sv), 0x1},  // PROTOCOL_ERROR
      {"pseudo-header after a field", std::string("\0\x01x\x01y\x88"sv), 0x1},
      {"no :status", std::string("\0\x01x\x01y"sv), 0x1},
      {"1,200 fields", many_fields, 0xb},  // ENHANCE_YOUR_CALM
      {"a body over its content-length", std::string("\x88\0\x0e" "content-length\x01" "1"sv), 0x1, "xy"},
      {"a body short of its content-length", std::string("\x88\0\x0e" "content-length\x01" "3"sv), 0x1, "xy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    runtime::ManualExecutor executor;
    auto [peer, c, stream] = connection_with_a_stream(executor);
    ASSERT_TRUE(stream);
    std::optional<std::expected<h2::Event, Error>> got;
    auto wait = [&]() -> runtime::Task<void> {
      for (;;) {
        auto e = co_await stream->next();
        // In the body rows the head is sound: the client takes it before it refuses the body. A
        // refused head is handed out as nothing but the error.
        if (e && !row.body.empty() && e->type != h2::Event::Type::stream_end) continue;
        got.emplace(std::move(e));
        co_return;
      }
    };
    auto waiting = executor.spawn(wait());
    executor.run_until_idle();
    // The server's SETTINGS, then the head of stream 1 with END_HEADERS (no END_STREAM).
    peer.feed("\0\0\0\x04\0\0\0\0\0"sv);
    peer.feed(frame_of('\x01', '\x04', row.block));
    if (!row.body.empty()) peer.feed(frame_of('\0', '\x01', row.body));
    executor.run_until_idle();
    ASSERT_TRUE(got) << "the request still waits for the server";
    ASSERT_FALSE(*got);
    const Error& e = got->error();
    EXPECT_EQ(e.kind, ErrorKind::protocol);
    EXPECT_NE(e.display().find("reset by the client"), std::string::npos) << e.display();
    ASSERT_TRUE(e.http2);
    EXPECT_EQ(e.http2->error_code, row.code);
    const std::string code{'\0', '\0', '\0', static_cast<char>(row.code)};
    EXPECT_NE(peer.written().find(frame_of('\x03', '\0', code)), std::string::npos) << "no RST_STREAM with that code";
    stream.reset();
    c->close();
    executor.run_until_idle();
  }
}

runtime::Task<std::pair<bool, bool>> open_cut_off() {
  auto session = h2::Session::create_client();
  auto c = std::make_shared<H2Connection>(std::make_unique<FedStream>(true), std::move(*session),
                                          std::make_shared<ConnectionState>(), "example.test:443");
  c->start();
  h2::RequestHead head{"GET", "https", "example.test", "/", nullptr, false, {}};
  // The request writes the preface, SETTINGS and its HEADERS, and is dropped in the middle.
  auto opened = co_await runtime::timeout(runtime::Nanos(std::chrono::milliseconds(50)), open_stream(*c, head));
  bool usable = c->usable();
  c->close();
  co_return std::pair{opened.has_value(), usable};
}

TEST(H2Connection, AWriteCutOffMidwayLeavesTheConnectionUnusable) {
  // What went out of those frames is unknown: another request on the connection would follow a
  // frame cut off on the wire.
  runtime::Runtime rt({.workers = 1});
  auto [opened, usable] = rt.block_on(open_cut_off());
  EXPECT_FALSE(opened);
  EXPECT_FALSE(usable);
}

}  // namespace
}  // namespace ovx::http::detail
