#include "sdk/ovx_fernix_runtime/client/http/body/throughput.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"

namespace ovx_fernix_runtime::client::http::body::minimum_throughput {
namespace {

namespace log = ovx::base::log;
using Kind = ThroughputReport::Kind;

const SystemTime start = SystemTime::from_unix(1'767'225'600);
SystemTime at_ms(int64_t ms) { return *start.checked_add(Duration::millis(ms)); }

TEST(ThroughputLogs, WindowFillsAfterNineBins) {
  ThroughputLogs logs(Duration::seconds(1), start);
  EXPECT_EQ(logs.resolution(), Duration::millis(100));
  logs.push_bytes_transferred(at_ms(0), 500);
  EXPECT_EQ(logs.report(at_ms(850)).kind(), Kind::incomplete);
  // One recording of 500 bytes in a window of otherwise unpolled bins: 500 B/s.
  ThroughputReport full = logs.report(at_ms(900));
  ASSERT_EQ(full.kind(), Kind::transferred);
  EXPECT_EQ(full.throughput().bytes_read(), 500u);
  EXPECT_EQ(full.throughput().per_time_elapsed(), Duration::seconds(1));
  EXPECT_EQ(full.throughput().to_string(), "500 B/s");
  // The bin ages out one window later.
  EXPECT_EQ(logs.report(at_ms(1000)).kind(), Kind::no_polling);
}

TEST(ThroughputLogs, LabelsByPrecedenceAndCounts) {
  struct Case {
    int pending_bins;
    Kind expected;
  };
  for (Case c : {Case{6, Kind::pending}, Case{5, Kind::no_polling}, Case{10, Kind::pending}, Case{0, Kind::no_polling}}) {
    ThroughputLogs logs(Duration::seconds(1), start);
    for (int i = 0; i < c.pending_bins; ++i) logs.push_pending(at_ms(i * 100 + 50));
    EXPECT_EQ(logs.report(at_ms(950)).kind(), c.expected) << c.pending_bins;
  }
  ThroughputLogs mixed(Duration::seconds(1), start);
  mixed.push_pending(at_ms(10));
  mixed.push_bytes_transferred(at_ms(20), 3);
  mixed.push_pending(at_ms(30));
  mixed.push_bytes_transferred(at_ms(40), 4);
  auto r = mixed.report(at_ms(900));
  ASSERT_EQ(r.kind(), Kind::transferred);
  EXPECT_EQ(r.throughput().bytes_read(), 7u);
  EXPECT_TRUE(mixed.mark_complete());
  EXPECT_FALSE(mixed.mark_complete());
  EXPECT_EQ(mixed.report(at_ms(5000)).kind(), Kind::complete);
}

TEST(ThroughputVerdicts, DownloadAndUploadBlameDifferentStalls) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  Throughput one(1, Duration::seconds(1));
  EXPECT_FALSE(download_below_minimum(ThroughputReport::transferred(one), one).first);
  auto slow = download_below_minimum(ThroughputReport::transferred(Throughput(999, Duration::seconds(1000))), one);
  EXPECT_TRUE(slow.first);
  EXPECT_TRUE(sink->contains(log::Level::debug, "ovx_fernix_runtime::client::http::body::minimum_throughput::throughput",
                             "current throughput: 0.999 B/s is below minimum: 1 B/s"));

  auto pending = ThroughputReport::of(Kind::pending);
  auto no_polling = ThroughputReport::of(Kind::no_polling);
  EXPECT_EQ(download_below_minimum(pending, one), std::make_pair(true, Throughput::zero()));
  EXPECT_EQ(download_below_minimum(no_polling, one), std::make_pair(false, Throughput::zero()));
  EXPECT_EQ(upload_below_minimum(pending, one), std::make_pair(false, Throughput::zero()));
  EXPECT_EQ(upload_below_minimum(no_polling, one), std::make_pair(true, Throughput::zero()));
  EXPECT_TRUE(sink->contains(log::Level::debug, "ovx_fernix_runtime::client::http::body::minimum_throughput",
                             "the user has stalled; this will not become a minimum throughput violation"));
  sink->clear();
  EXPECT_FALSE(download_below_minimum(ThroughputReport::of(Kind::complete), one).first);
  EXPECT_FALSE(upload_below_minimum(ThroughputReport::of(Kind::incomplete), one).first);
  ASSERT_EQ(sink->records().size(), 1u);  // complete logs nothing, incomplete one trace line
  EXPECT_EQ(sink->records()[0].level, log::Level::trace);
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::http::body::minimum_throughput
