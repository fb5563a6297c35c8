// What an HTTP/2 request body leaves in freed memory: a canary the body carries is searched for
// in every block freed while the request runs (testing/freed_memory.hpp), so a copy that the
// connection buffered or framed and then freed without wiping is found.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/connection_state.hpp"
#include "platform/http/h2_connection.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "testing/freed_memory.hpp"

namespace ovx::http::detail {
namespace {

constexpr std::string_view h2_wipe_canary = "CANARYh2BODYsecretVERIFIER";

// Takes every byte written and keeps none, so that only the connection's own copies remain to
// be found. Reads wait for ever: the body goes out without an answer.
class DiscardingStream : public ByteStream {
 public:
  runtime::Task<std::expected<size_t, Error>> read_some(std::span<uint8_t>) override {
    co_await runtime::sleep(runtime::Nanos(std::chrono::hours(1)));
    co_return size_t{0};
  }
  runtime::Task<std::expected<void, Error>> write_all(std::span<const uint8_t> bytes) override {
    m_taken += bytes.size();
    co_return std::expected<void, Error>{};
  }
  std::expected<bool, Error> try_write(std::span<const uint8_t>& bytes) override {
    m_taken += bytes.size();
    bytes = {};
    return true;
  }
  bool stale() const override { return false; }
  const ConnectionInfo& info() const override { return m_info; }
  size_t taken() const { return m_taken; }

 private:
  size_t m_taken = 0;
  ConnectionInfo m_info;
};

// A piece of `size` bytes with the canary at its start and at its end (a frame written later
// over the start of a buffer leaves its end), built in place so that no copy of it is freed
// before the check.
std::string canary_piece(size_t size) {
  std::string piece(size, 'b');
  std::memcpy(piece.data(), h2_wipe_canary.data(), h2_wipe_canary.size());
  std::memcpy(piece.data() + size - h2_wipe_canary.size(), h2_wipe_canary.data(), h2_wipe_canary.size());
  return piece;
}

TEST(H2RequestBody, LeavesNoCopyInFreedMemory) {
  struct Case {
    const char* name;
    std::vector<size_t> pieces;
    bool ends;  // the last piece ends the body; else the request is dropped with it pending
    bool waits = false;  // flow control holds part of the body back: its push waits until the close
  };
  // The initial flow-control window is 65535 bytes, which the peer never opens: the last row's
  // push waits with part of its body held back when the connection closes.
  const Case cases[] = {
      {"one piece", {3000}, true},
      {"pieces that grow the buffers", {200, 5000, 20000}, true},
      {"dropped midway", {4000, 4000}, false},
      {"held back by flow control", {40000, 40000}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    for (size_t size : c.pieces) pieces.push_back(canary_piece(size));
    const int found = ovx::testing::freed_blocks_holding({h2_wipe_canary}, [&] {
      runtime::ManualExecutor executor;
      auto owned = std::make_unique<DiscardingStream>();
      DiscardingStream& peer = *owned;
      auto session = h2::Session::create_client();
      ASSERT_TRUE(session);
      auto connection = std::make_shared<H2Connection>(std::move(owned), std::move(*session),
                                                       std::make_shared<ConnectionState>(), "example.test:443");
      bool pushed = false;
      auto send = [&]() -> runtime::Task<void> {
        connection->start();
        h2::RequestHead head{"POST", "https", "example.test", "/token", nullptr, true, {}};
        auto opened = connection->open(head);
        if (!opened) co_return;
        if (opened->write && !co_await connection->write_output()) co_return;
        for (size_t i = 0; i < pieces.size(); ++i) {
          const bool end = c.ends && i + 1 == pieces.size();
          if (!co_await opened->stream->push_body(std::move(pieces[i]), end)) co_return;
        }
        pushed = true;
      };
      auto sending = executor.spawn(send());
      executor.run_until_idle();
      EXPECT_EQ(pushed, !c.waits);
      EXPECT_GT(peer.taken(), c.pieces.front());
      connection->close();
      executor.run_until_idle();
      EXPECT_TRUE(sending.is_finished());
      std::weak_ptr<H2Connection> gone = connection;
      connection.reset();
      executor.run_until_idle();
      EXPECT_TRUE(gone.expired()) << "the connection, and the session with it, must be freed inside the check";
    });
    EXPECT_EQ(found, 0) << "freed blocks still holding the request body";
  }
}

}  // namespace
}  // namespace ovx::http::detail
