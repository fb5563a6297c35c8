// A 1 GiB streaming request body goes through a checkpointed request twice (first attempt and a
// retry) while the process's peak memory stays flat: nothing buffers the stream.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/http/body.hpp"

namespace ovx_fernix_runtime_api::http {
namespace {

using ovx_fernix_types::body::Frame;
using ovx_fernix_types::body::PollContext;
using ovx_fernix_types::body::SizeHint;

constexpr size_t chunk_size = 64 * 1024;
constexpr size_t total_size = size_t{1} << 30;
constexpr size_t chunk_count = total_size / chunk_size;

// Makes each chunk afresh; every eighth poll is "pending" first and wakes its poller at once.
class GeneratedBody final : public HttpBody {
 public:
  PollFrame poll_frame(const PollContext& cx) override {
    if (m_next == chunk_count) return PollFrame::end();
    if (m_next % 8 == 0 && !m_pended) {
      m_pended = true;
      cx.waker()();
      return PollFrame::pending();
    }
    m_pended = false;
    char fill = static_cast<char>(m_next % 251);
    ++m_next;
    return PollFrame::ready(Frame::data(ovx_fernix_types::Bytes(std::string(chunk_size, fill))));
  }
  SizeHint size_hint() const override { return SizeHint::exact(total_size - m_next * chunk_size); }

 private:
  size_t m_next = 0;
  bool m_pended = false;
};

// AddressSanitizer keeps freed chunks in a quarantine of 256 MiB by default before reusing them,
// so freshly made chunks raise the peak by that much more there. Holding on to the stream would
// still cost a whole gibibyte.
#ifdef __SANITIZE_ADDRESS__
constexpr long allowed_growth_mib = 64 + 256 + 64;
#else
constexpr long allowed_growth_mib = 64;
#endif

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ReadResult {
  size_t bytes = 0;
  size_t chunks = 0;
  bool in_order = true;
};

ovx::runtime::Task<ReadResult> read_all(SdkBody& body) {
  ReadResult r;
  for (;;) {
    PollFrame frame = co_await next_frame(body);
    if (!frame.is_ready()) break;
    std::string_view data = frame.value().data_ref()->view();
    char expected = static_cast<char>(r.chunks % 251);
    if (data.front() != expected || data.back() != expected) r.in_order = false;
    r.bytes += data.size();
    ++r.chunks;
  }
  co_return r;
}

TEST(StreamingBody, OneGibibyteThroughACheckpointedRequestInConstantMemory) {
  using client::interceptors::context::InterceptorContext;
  using client::interceptors::context::RewindResult;
  long before = peak_rss_kib();
  ovx::runtime::ManualExecutor ex;
  InterceptorContext ctx(ovx_fernix_types::erase_value(0));
  HttpRequest request(SdkBody::retryable([] { return std::make_unique<GeneratedBody>(); }));
  EXPECT_EQ(request.body().content_length(), total_size);
  ctx.set_request(std::move(request));
  ctx.save_checkpoint();

  for (RewindResult expected : {RewindResult::unnecessary, RewindResult::occurred}) {
    ASSERT_EQ(ctx.rewind(), expected);
    ReadResult r = ex.block_on(read_all(ctx.request_mut()->body_mut()));
    EXPECT_EQ(r.bytes, total_size);
    EXPECT_EQ(r.chunks, chunk_count);
    EXPECT_TRUE(r.in_order);
  }
  long grown_mib = (peak_rss_kib() - before) / 1024;
  EXPECT_LT(grown_mib, allowed_growth_mib) << "peak RSS grew by " << grown_mib << " MiB";
}

}  // namespace
}  // namespace ovx_fernix_runtime_api::http
