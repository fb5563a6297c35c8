// The HTTP/2 connection driver over a peer that takes no bytes.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/http/connection_state.hpp"
#include "platform/http/h2_connection.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

namespace ovx::http::detail {
namespace {

// Every read and write waits until it is dropped.
class StalledStream : public ByteStream {
 public:
  runtime::Task<std::expected<size_t, Error>> read_some(std::span<uint8_t>) override {
    co_await runtime::sleep(runtime::Nanos(std::chrono::hours(1)));
    co_return size_t{0};
  }
  runtime::Task<std::expected<void, Error>> write_all(std::span<const uint8_t>) override {
    co_await runtime::sleep(runtime::Nanos(std::chrono::hours(1)));
    co_return std::expected<void, Error>{};
  }
  bool stale() const override { return false; }
  const ConnectionInfo& info() const override { return m_info; }

 private:
  ConnectionInfo m_info;
};

runtime::Task<std::pair<bool, bool>> open_cut_off() {
  auto session = h2::Session::create_client();
  auto c = std::make_shared<H2Connection>(std::make_unique<StalledStream>(), std::move(*session),
                                          std::make_shared<ConnectionState>(), "example.test:443");
  c->start();
  h2::RequestHead head{"GET", "https", "example.test", "/", nullptr, false};
  // The request writes the preface, SETTINGS and its HEADERS, and is dropped in the middle.
  auto opened = co_await runtime::timeout(runtime::Nanos(std::chrono::milliseconds(50)), c->open(head));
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
