/*
 * Checks the reads that ByteStream supplies itself to a stream that implements only read_some. A
 * scripted stream hands out fixed pieces and then zero bytes, which stands for the peer's close.
 * Each test runs a coroutine that logs what every call returned, so one string comparison covers
 * the bytes, their order and the end.
 */
#include "platform/http/stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "platform/runtime/manual_executor.hpp"

namespace ovx::http {
namespace {

// The view borrows the span's bytes, so the tests copy it into a string before the next call on
// the stream.
std::string_view text(std::span<const uint8_t> v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

// Each read brings the next scripted piece (cut to the buffer); then the peer has closed.
class ScriptedStream final : public ByteStream {
 public:
  // Pieces must not be empty: an empty one would be returned as a read of zero bytes, which means
  // a close.
  explicit ScriptedStream(std::deque<std::string> reads) : m_reads(std::move(reads)) {}
  runtime::Task<std::expected<size_t, Error>> read_some(std::span<uint8_t> buffer) override {
    if (m_reads.empty()) co_return size_t{0};
    std::string& next = m_reads.front();
    size_t n = std::min(buffer.size(), next.size());
    std::memcpy(buffer.data(), next.data(), n);
    next.erase(0, n);
    // `next` refers to the front piece, so this must stay its last use.
    if (next.empty()) m_reads.pop_front();
    co_return n;
  }
  runtime::Task<std::expected<void, Error>> write_all(std::span<const uint8_t>) override {
    co_return std::expected<void, Error>{};
  }
  bool stale() const override { return false; }
  const ConnectionInfo& info() const override { return m_info; }

 private:
  std::deque<std::string> m_reads;
  ConnectionInfo m_info;
};

TEST(ByteStream, DefaultReadHeldLendsEachReadUntilReleasedThenReadsOn) {
  runtime::ManualExecutor executor;
  // Held bytes have to be given back before the next read brings new ones. "abc" is lent with 3
  // held, release(1) leaves "bc" with 2, and release(2) leaves nothing, so the second read_held
  // returns "defg".
  auto steps = [](ScriptedStream& s) -> runtime::Task<std::string> {
    std::string log;
    auto first = co_await s.read_held();
    log += std::string(text(*first)) + "/" + std::to_string(s.held());
    std::string rest(text(s.release(1)));
    log += " " + rest + "/" + std::to_string(s.held());
    log += " [" + std::string(text(s.release(2))) + "]";
    auto second = co_await s.read_held();  // the first is all released: reads on
    log += " " + std::string(text(*second));
    (void)s.release(second->size());
    auto end = co_await s.read_held();
    log += end && end->empty() ? " closed" : " more";
    co_return log;
  };
  ScriptedStream stream({"abc", "defg"});
  EXPECT_EQ(executor.block_on(steps(stream)), "abc/3 bc/2 [] defg closed");
}

// A stream without a read of its own is read through read_into by its read_some, to the close.
TEST(ByteStream, ReadIntoAwaitsReadSomeOfAStreamWithoutAReadOfItsOwn) {
  runtime::ManualExecutor executor;
  auto steps = [](ScriptedStream& s) -> runtime::Task<std::string> {
    std::string log;
    // Smaller than the first piece on purpose: "abc" arrives as "ab" and "c", and "d" is not
    // joined to the "c" before it.
    uint8_t buffer[2];
    for (;;) {
      auto n = co_await s.read_into(buffer);
      if (!n || *n == 0) co_return log + (n ? "closed" : "error");
      log += std::string(text(std::span<const uint8_t>(buffer, *n))) + " ";
    }
  };
  ScriptedStream stream({"abc", "d"});
  EXPECT_EQ(executor.block_on(steps(stream)), "ab c d closed");
}

}  // namespace
}  // namespace ovx::http
