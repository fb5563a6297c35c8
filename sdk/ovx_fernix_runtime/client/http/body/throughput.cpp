#include "sdk/ovx_fernix_runtime/client/http/body/throughput.hpp"

#include <charconv>
#include <cmath>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/seconds.hpp"

namespace ovx_fernix_runtime::client::http::body::minimum_throughput {

namespace log = ovx::base::log;

namespace {

constexpr std::string_view download_target = "ovx_fernix_runtime::client::http::body::minimum_throughput::throughput";
constexpr std::string_view upload_target = "ovx_fernix_runtime::client::http::body::minimum_throughput";
constexpr std::string_view user_stalled = "the user has stalled; this will not become a minimum throughput violation";

std::pair<bool, Throughput> compare(std::string_view target, Throughput observed, Throughput minimum) {
  bool below = minimum.bytes_per_second() > observed.bytes_per_second();
  if (below && log::enabled(log::Level::debug, target))
    log::write(log::Level::debug, target, "current throughput: " + observed.to_string() + " is below minimum: " + minimum.to_string());
  return {below, observed};
}

// `stalled` is the report that means the caller, not the peer, stopped the stream.
std::pair<bool, Throughput> verdict(std::string_view target, const ThroughputReport& report, Throughput minimum,
                                    ThroughputReport::Kind stalled) {
  using Kind = ThroughputReport::Kind;
  switch (report.kind()) {
    case Kind::complete: return {false, Throughput::zero()};
    case Kind::incomplete:
      if (log::enabled(log::Level::trace, target))
        log::write(log::Level::trace, target, "not enough data to decide if minimum throughput has been violated");
      return {false, Throughput::zero()};
    case Kind::transferred: return compare(target, report.throughput(), minimum);
    case Kind::no_polling:
    case Kind::pending:
      if (report.kind() == stalled) {
        log::write(log::Level::debug, target, std::string(user_stalled));
        return {false, Throughput::zero()};
      }
      return compare(target, Throughput::zero(), minimum);
  }
  return {false, Throughput::zero()};
}

}  // namespace

double Throughput::bytes_per_second() const {
  double secs = seconds_of(m_per_time_elapsed);
  return secs == 0.0 ? 0.0 : static_cast<double>(m_bytes_read) / secs;
}

std::string Throughput::to_string() const {
  double rounded = std::round(bytes_per_second() * 1000.0) / 1000.0;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded);
  return std::string(buf, end) + " B/s";
}

WriteResult write_diagnostic(DiagnosticWriter& w, BinLabel label) {
  switch (label) {
    case BinLabel::empty: return w.write("Empty");
    case BinLabel::no_polling: return w.write("NoPolling");
    case BinLabel::pending: return w.write("Pending");
    case BinLabel::transferred_bytes: return w.write("TransferredBytes");
  }
  return w.write("Empty");
}

ThroughputLogs::ThroughputLogs(Duration time_window, SystemTime now)
    : m_resolution(duration_from_seconds(seconds_of(time_window) / bins).value_or(Duration::nanos(1))), m_current_tail(now) {
  if (m_resolution == Duration()) m_resolution = Duration::nanos(1);  // a window under 10 ns still advances
}

void ThroughputLogs::add_bin(Bin bin) {
  if (m_length < bins) {
    m_entries[m_length++] = bin;
    return;
  }
  for (size_t i = 1; i < bins; ++i) m_entries[i - 1] = m_entries[i];
  m_entries[bins - 1] = bin;
}

void ThroughputLogs::catch_up(SystemTime now) {
  while (m_current_tail <= now) {
    m_current_tail = m_current_tail.checked_add(m_resolution).value_or(now.checked_add(Duration::nanos(1)).value_or(now));
    add_bin(Bin{});
  }
}

void ThroughputLogs::fill_gaps() {
  for (size_t i = 0; i < m_length; ++i)
    if (m_entries[i].label == BinLabel::empty) m_entries[i].label = BinLabel::no_polling;
}

void ThroughputLogs::push(SystemTime now, Bin bin) {
  catch_up(now);
  if (m_length == 0) {
    add_bin(bin);
  } else {
    Bin& newest = m_entries[m_length - 1];
    newest.label = std::max(newest.label, bin.label);
    newest.bytes += bin.bytes;
  }
  fill_gaps();
}

ThroughputReport ThroughputLogs::report(SystemTime now) {
  using Kind = ThroughputReport::Kind;
  if (m_stream_complete) return ThroughputReport::of(Kind::complete);
  catch_up(now);
  fill_gaps();
  size_t empty = 0, no_polling = 0, transferred = 0;
  uint64_t bytes = 0;
  for (const Bin& b : m_entries) {
    empty += b.label == BinLabel::empty;
    no_polling += b.label == BinLabel::no_polling;
    transferred += b.label == BinLabel::transferred_bytes;
  }
  if (empty > 0) return ThroughputReport::of(Kind::incomplete);
  if (transferred > 0) {
    for (size_t i = 0; i < m_length; ++i) bytes += m_entries[i].bytes;
    return ThroughputReport::transferred(Throughput(bytes, Duration::nanos(m_resolution.total_nanos() * static_cast<int64_t>(bins))));
  }
  return ThroughputReport::of(no_polling >= 5 ? Kind::no_polling : Kind::pending);
}

WriteResult ThroughputLogs::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("ThroughputLogs")
      .field("resolution", m_resolution)
      .field_with("current_tail", [&](DiagnosticWriter& v) { return v.write(std::to_string(m_current_tail.unix_seconds())); })
      .field_with("buffer",
                  [&](DiagnosticWriter& v) {
                    return v.record("LogBuffer")
                        .field_with("entries",
                                    [&](DiagnosticWriter& e) {
                                      auto list = e.list();
                                      for (const Bin& b : m_entries) list.entry(b);
                                      return list.finish();
                                    })
                        .field("length", m_length)
                        .finish();
                  })
      .field("stream_complete", m_stream_complete)
      .finish();
}

std::pair<bool, Throughput> download_below_minimum(const ThroughputReport& report, Throughput minimum) {
  return verdict(download_target, report, minimum, ThroughputReport::Kind::no_polling);
}

std::pair<bool, Throughput> upload_below_minimum(const ThroughputReport& report, Throughput minimum) {
  return verdict(upload_target, report, minimum, ThroughputReport::Kind::pending);
}

}  // namespace ovx_fernix_runtime::client::http::body::minimum_throughput
