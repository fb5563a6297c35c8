// Wall-clock instants and signed durations, with checked arithmetic and RFC 3339 text.
//
// `SystemTime` is signed 64-bit seconds plus nanoseconds since the Unix epoch, so it spans far more
// than the years 0001-9999 that the text forms need (std::chrono's system_clock spans only
// 1678-2262). Values are plain data: thread-safe to copy, no allocation. Arithmetic that would leave
// the representable range returns an empty optional instead of wrapping.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ovx::base {

// A signed span of time, normalised so that 0 <= nanos < 1e9 (-1.5 s is -2 s + 5e8 ns).
class Duration {
 public:
  constexpr Duration() = default;
  static constexpr int64_t nanos_per_second = 1'000'000'000;

  static constexpr Duration seconds(int64_t s) { return Duration(s, 0); }
  static constexpr Duration millis(int64_t ms) { return from_parts(ms / 1000, (ms % 1000) * 1'000'000); }
  static constexpr Duration micros(int64_t us) { return from_parts(us / 1'000'000, (us % 1'000'000) * 1000); }
  static constexpr Duration nanos(int64_t ns) { return from_parts(ns / nanos_per_second, ns % nanos_per_second); }
  // Any nanosecond value; carried into the seconds. Overflow of the seconds is the caller's bug.
  static constexpr Duration from_parts(int64_t s, int64_t ns) {
    s += ns / nanos_per_second;
    ns %= nanos_per_second;
    if (ns < 0) {
      ns += nanos_per_second;
      s -= 1;
    }
    return Duration(s, static_cast<uint32_t>(ns));
  }

  constexpr int64_t whole_seconds() const { return m_seconds; }  // floor
  constexpr uint32_t subsec_nanos() const { return m_nanos; }
  constexpr bool is_negative() const { return m_seconds < 0; }
  // Saturates at the int64 limits.
  int64_t total_millis() const;
  int64_t total_nanos() const;

  std::optional<Duration> checked_add(Duration other) const;
  std::optional<Duration> checked_sub(Duration other) const;
  std::optional<Duration> checked_negate() const;

  constexpr auto operator<=>(const Duration&) const = default;

 private:
  constexpr Duration(int64_t s, uint32_t ns) : m_seconds(s), m_nanos(ns) {}
  int64_t m_seconds = 0;
  uint32_t m_nanos = 0;
};

enum class TimeError {
  bad_syntax,    // the text is not an RFC 3339 date-time
  out_of_range,  // a field or the instant is outside what the form allows (years 0001-9999)
};
std::string_view display_text(TimeError e);

// Digits of the fraction of a second in formatted text.
enum class FractionDigits { none = 0, millis = 3, micros = 6, nanos = 9 };

class SystemTime {
 public:
  constexpr SystemTime() = default;  // the epoch
  static constexpr SystemTime unix_epoch() { return {}; }
  // Nanoseconds outside [0, 1e9) are carried into the seconds.
  static constexpr SystemTime from_unix(int64_t seconds, int64_t nanos = 0) {
    Duration d = Duration::from_parts(seconds, nanos);
    return SystemTime(d.whole_seconds(), d.subsec_nanos());
  }
  // CLOCK_REALTIME.
  static SystemTime now();

  constexpr int64_t unix_seconds() const { return m_seconds; }  // floor
  constexpr uint32_t subsec_nanos() const { return m_nanos; }
  // Saturates at the int64 limits.
  int64_t unix_millis() const;

  std::optional<SystemTime> checked_add(Duration d) const;
  std::optional<SystemTime> checked_sub(Duration d) const;
  // this - earlier; negative when `earlier` is later.
  std::optional<Duration> duration_since(SystemTime earlier) const;

  constexpr auto operator<=>(const SystemTime&) const = default;

 private:
  constexpr SystemTime(int64_t s, uint32_t ns) : m_seconds(s), m_nanos(ns) {}
  int64_t m_seconds = 0;
  uint32_t m_nanos = 0;
};

// "YYYY-MM-DDTHH:MM:SS[.fff]Z", or with "+HH:MM"/"-HH:MM" when offset_minutes is not zero (the
// text then shows the local time at that offset). The fraction is truncated, not rounded.
// out_of_range when the instant's year at that offset is outside 0001-9999 or the offset is
// outside +-23:59.
[[nodiscard]] std::expected<std::string, TimeError> format_rfc3339(SystemTime t,
                                                                    FractionDigits digits = FractionDigits::none,
                                                                    int offset_minutes = 0);

// Accepts "T" or "t" between date and time, "Z"/"z" or a numeric offset, and a fraction of 1 to 9
// digits. A leap second (:60) cannot be represented and is out_of_range.
[[nodiscard]] std::expected<SystemTime, TimeError> parse_rfc3339(std::string_view text);

// Calendar helpers shared by the text forms elsewhere.
struct CivilDate {
  int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};
int64_t days_from_civil(CivilDate date);
CivilDate civil_from_days(int64_t days);
// A count of Unix seconds split into the UTC calendar date and the time of day.
struct CivilTime {
  CivilDate date;
  unsigned hour, minute, second;
  int64_t days;  // since 1970-01-01, negative before
};
CivilTime civil_time_from_unix(int64_t seconds);
bool is_leap_year(int64_t year);
unsigned days_in_month(int64_t year, unsigned month);

}  // namespace ovx::base
