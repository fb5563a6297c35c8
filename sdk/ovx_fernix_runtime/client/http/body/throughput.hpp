// How fast one stream moves data over a sliding window, and whether a slow stream is the
// server's fault or the caller's. The window is split into 10 bins; each bin records whether the
// body was polled, found no data, or moved bytes. Fixed size: no allocation per recording.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_runtime::client::http::body::minimum_throughput {

using ovx::base::Duration;
using ovx::base::SystemTime;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class Throughput {
 public:
  constexpr Throughput(uint64_t bytes_read, Duration per_time_elapsed) : m_bytes_read(bytes_read), m_per_time_elapsed(per_time_elapsed) {}
  static constexpr Throughput zero() { return Throughput(0, Duration::seconds(1)); }
  [[nodiscard]] double bytes_per_second() const;
  [[nodiscard]] uint64_t bytes_read() const { return m_bytes_read; }
  [[nodiscard]] Duration per_time_elapsed() const { return m_per_time_elapsed; }
  // Compare by rate.
  bool operator==(const Throughput& o) const { return bytes_per_second() == o.bytes_per_second(); }
  auto operator<=>(const Throughput& o) const { return bytes_per_second() <=> o.bytes_per_second(); }
  // "500 B/s", "0.999 B/s": at most three decimals.
  [[nodiscard]] std::string to_string() const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("Throughput").field("bytes_read", m_bytes_read).field("per_time_elapsed", m_per_time_elapsed).finish();
  }

 private:
  uint64_t m_bytes_read;
  Duration m_per_time_elapsed;
};

// In rising precedence.
enum class BinLabel : uint8_t { empty, no_polling, pending, transferred_bytes };
WriteResult write_diagnostic(DiagnosticWriter& w, BinLabel label);

struct Bin {
  uint64_t bytes = 0;
  BinLabel label = BinLabel::empty;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("Bin").field("label", label).field("bytes", bytes).finish(); }
};

class ThroughputReport {
 public:
  enum class Kind { incomplete, no_polling, pending, transferred, complete };
  static ThroughputReport of(Kind k) { return ThroughputReport(k, Throughput::zero()); }
  static ThroughputReport transferred(Throughput t) { return ThroughputReport(Kind::transferred, t); }
  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] Throughput throughput() const { return m_throughput; }
  bool operator==(const ThroughputReport& o) const { return m_kind == o.m_kind && (m_kind != Kind::transferred || m_throughput == o.m_throughput); }

 private:
  ThroughputReport(Kind k, Throughput t) : m_kind(k), m_throughput(t) {}
  Kind m_kind;
  Throughput m_throughput;
};

// The log of one stream. `time_window` must not be zero.
class ThroughputLogs {
 public:
  ThroughputLogs(Duration time_window, SystemTime now);
  void push_pending(SystemTime now) { push(now, Bin{0, BinLabel::pending}); }
  void push_bytes_transferred(SystemTime now, uint64_t bytes) { push(now, Bin{bytes, BinLabel::transferred_bytes}); }
  // True when the log was not complete before.
  bool mark_complete() { return !std::exchange(m_stream_complete, true); }
  [[nodiscard]] ThroughputReport report(SystemTime now);
  [[nodiscard]] Duration resolution() const { return m_resolution; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  static constexpr size_t bins = 10;
  void push(SystemTime now, Bin bin);
  void catch_up(SystemTime now);
  void add_bin(Bin bin);
  void fill_gaps();

  Duration m_resolution;
  SystemTime m_current_tail;
  std::array<Bin, bins> m_entries{};
  size_t m_length = 0;
  bool m_stream_complete = false;
};

// Verdicts: (below the minimum, observed throughput). A download that nobody polls is the
// caller's stall; an upload whose body has no data ready is the caller's stall.
[[nodiscard]] std::pair<bool, Throughput> download_below_minimum(const ThroughputReport& report, Throughput minimum);
[[nodiscard]] std::pair<bool, Throughput> upload_below_minimum(const ThroughputReport& report, Throughput minimum);

}  // namespace ovx_fernix_runtime::client::http::body::minimum_throughput
