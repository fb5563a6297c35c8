/*
 * Checks durations, instants, RFC 3339 text and calendar conversion against fixed values and by
 * round trips. The formatting and parsing tests walk tables of named cases, with SCOPED_TRACE
 * putting the case's name into a failure message. Values pair whole seconds with nanoseconds that
 * count forward, so instants before 1970 have negative seconds but no negative nanoseconds.
 */
#include "platform/base/system_time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace ovx::base {
namespace {

// Seconds round down and the nanoseconds make up the difference: -1500 ms is held as -2 s plus
// 500,000,000 ns. In from_parts, 2,500,000,000 ns carries 2 s into the seconds, so 1 becomes 3.
TEST(Duration, NormalisesNegativeValues) {
  Duration d = Duration::millis(-1500);
  EXPECT_EQ(d.whole_seconds(), -2);
  EXPECT_EQ(d.subsec_nanos(), 500'000'000u);
  EXPECT_EQ(d.total_millis(), -1500);
  EXPECT_EQ(Duration::nanos(-1).total_nanos(), -1);
  EXPECT_EQ(Duration::from_parts(1, 2'500'000'000).whole_seconds(), 3);
}

TEST(Duration, CheckedArithmeticRefusesOverflow) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  Duration big = Duration::from_parts(max, 999'999'999);
  EXPECT_FALSE(big.checked_add(Duration::nanos(1)));
  // Negating the least int64_t gives one more than the greatest, so there is no result.
  EXPECT_FALSE(Duration::seconds(min).checked_negate());
  EXPECT_FALSE(Duration::seconds(0).checked_sub(Duration::seconds(min)));
  // Here the difference fits, -1 + 2^63 being exactly the greatest int64_t, although negating the
  // right side first would overflow. A checked_sub made of checked_negate and checked_add would
  // fail this line.
  EXPECT_EQ(Duration::seconds(-1).checked_sub(Duration::seconds(min)), Duration::seconds(max));
  EXPECT_EQ(Duration::millis(1250).checked_sub(Duration::millis(2500)), Duration::millis(-1250));
  EXPECT_EQ(Duration::millis(-1250).checked_negate(), Duration::millis(1250));
  // A total too large for int64_t is clamped to the greatest value rather than wrapped.
  EXPECT_EQ(Duration::seconds(max).total_millis(), max);
}

TEST(SystemTime, NowIsAfter2020AndArithmeticRoundTrips) {
  SystemTime now = SystemTime::now();
  // 1,577,836,800 is 2020-01-01T00:00:00Z, so the test needs a machine whose clock is set.
  EXPECT_GT(now.unix_seconds(), 1'577'836'800);
  auto later = now.checked_add(Duration::millis(1500));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->duration_since(now), Duration::millis(1500));
  EXPECT_EQ(now.duration_since(*later), Duration::millis(-1500));
  EXPECT_EQ(later->checked_sub(Duration::millis(1500)), now);
  EXPECT_FALSE(SystemTime::from_unix(std::numeric_limits<int64_t>::max()).checked_add(Duration::seconds(1)));
}

// One instant and the text it must give. The offset is in minutes east of UTC: 90 shows the epoch
// as 01:30:00+01:30.
struct FormatCase {
  const char* name;
  int64_t seconds;
  int64_t nanos;
  FractionDigits digits;
  int offset;
  const char* text;
};

TEST(Rfc3339, FormatsKnownInstants) {
  // Extra fraction digits are cut, not rounded: 123,999,999 ns at millisecond precision gives
  // .123.
  const FormatCase cases[] = {
      {"epoch", 0, 0, FractionDigits::none, 0, "1970-01-01T00:00:00Z"},
      {"millis_truncated", 1'700'000'000, 123'999'999, FractionDigits::millis, 0, "2023-11-14T22:13:20.123Z"},
      {"micros", 1'700'000'000, 123'456'789, FractionDigits::micros, 0, "2023-11-14T22:13:20.123456Z"},
      {"nanos", 1'700'000'000, 5, FractionDigits::nanos, 0, "2023-11-14T22:13:20.000000005Z"},
      {"positive_offset", 0, 0, FractionDigits::none, 90, "1970-01-01T01:30:00+01:30"},
      {"negative_offset", 0, 0, FractionDigits::none, -300, "1969-12-31T19:00:00-05:00"},
      {"first_instant", -62135596800, 0, FractionDigits::none, 0, "0001-01-01T00:00:00Z"},
      {"last_instant", 253402300799, 999'999'999, FractionDigits::nanos, 0, "9999-12-31T23:59:59.999999999Z"},
      {"leap_day", 951'782'400, 0, FractionDigits::none, 0, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = format_rfc3339(SystemTime::from_unix(c.seconds, c.nanos), c.digits, c.offset);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
}

TEST(Rfc3339, RefusesInstantsOutsideTheTextRange) {
  // One second before year 1 and, on the next line, one second after year 9999: the neighbours of
  // first_instant and last_instant.
  EXPECT_EQ(format_rfc3339(SystemTime::from_unix(-62135596801)).error(), TimeError::out_of_range);
  EXPECT_EQ(format_rfc3339(SystemTime::from_unix(253402300800)).error(), TimeError::out_of_range);
  EXPECT_EQ(format_rfc3339(SystemTime::from_unix(0), FractionDigits::none, 24 * 60).error(),
            TimeError::out_of_range);
}

// An empty error means the text must parse, and only then are seconds and nanos compared.
struct ParseCase {
  const char* name;
  const char* text;
  std::optional<TimeError> error;
  int64_t seconds = 0;
  uint32_t nanos = 0;
};

TEST(Rfc3339, ParsesAndRefuses) {
  // Malformed text gives bad_syntax; well-formed text with an impossible date, time or offset
  // gives out_of_range. 00:13:20+02:00 on the 15th is 22:13:20Z on the 14th, and the last
  // nanosecond before 1970 is -1 s plus 999,999,999 ns.
  const ParseCase cases[] = {
      {"utc", "2023-11-14T22:13:20Z", {}, 1'700'000'000},
      {"lower_case", "2023-11-14t22:13:20z", {}, 1'700'000'000},
      {"offset", "2023-11-15T00:13:20+02:00", {}, 1'700'000'000},
      {"negative_offset", "2023-11-14T21:13:20-01:00", {}, 1'700'000'000},
      {"one_digit_fraction", "2023-11-14T22:13:20.5Z", {}, 1'700'000'000, 500'000'000},
      {"nine_digit_fraction", "1969-12-31T23:59:59.999999999Z", {}, -1, 999'999'999},
      {"year_one", "0001-01-01T00:00:00Z", {}, -62135596800},
      {"ten_digit_fraction", "2023-11-14T22:13:20.1234567891Z", TimeError::bad_syntax},
      {"empty_fraction", "2023-11-14T22:13:20.Z", TimeError::bad_syntax},
      {"no_zone", "2023-11-14T22:13:20", TimeError::bad_syntax},
      {"space_separator", "2023-11-14 22:13:20Z", TimeError::bad_syntax},
      {"short_year", "223-11-14T22:13:20Z", TimeError::bad_syntax},
      {"trailing", "2023-11-14T22:13:20Zx", TimeError::bad_syntax},
      {"offset_without_colon", "2023-11-14T22:13:20+0200", TimeError::bad_syntax},
      {"year_zero", "0000-01-01T00:00:00Z", TimeError::out_of_range},
      {"month_13", "2023-13-01T00:00:00Z", TimeError::out_of_range},
      {"feb_29_common_year", "2023-02-29T00:00:00Z", TimeError::out_of_range},
      {"feb_29_century", "1900-02-29T00:00:00Z", TimeError::out_of_range},
      {"hour_24", "2023-01-01T24:00:00Z", TimeError::out_of_range},
      {"leap_second", "2016-12-31T23:59:60Z", TimeError::out_of_range},
      {"offset_hour_24", "2023-01-01T00:00:00+24:00", TimeError::out_of_range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parse_rfc3339(c.text);
    if (c.error) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), *c.error);
    } else {
      // The message is built only when the assertion fails, so error() is not called on a result
      // that holds a value.
      ASSERT_TRUE(t) << display_text(t.error());
      EXPECT_EQ(t->unix_seconds(), c.seconds);
      EXPECT_EQ(t->subsec_nanos(), c.nanos);
    }
  }
}

// Days across the whole range 0001-9999 (every week, at random times of day) survive format and
// parse; the first and last days are covered by the format table.
TEST(Rfc3339, RoundTripsTheWholeYearRange) {
  // The fixed seed gives the same instants on every run, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  const int64_t first_day = days_from_civil({1, 1, 1});
  const int64_t last_day = days_from_civil({9999, 12, 31});
  for (int64_t day = first_day; day <= last_day; day += 1 + static_cast<int64_t>(rng() % 13)) {
    // Adding 0 to 86,399 seconds stays inside the day, also where day is negative, so the last day
    // cannot run past year 9999.
    int64_t seconds = day * 86400 + static_cast<int64_t>(rng() % 86400);
    uint32_t nanos = static_cast<uint32_t>(rng() % 1'000'000'000);
    SystemTime t = SystemTime::from_unix(seconds, nanos);
    auto text = format_rfc3339(t, FractionDigits::nanos);
    ASSERT_TRUE(text) << seconds;
    auto back = parse_rfc3339(*text);
    ASSERT_TRUE(back) << *text;
    ASSERT_EQ(*back, t) << *text;
  }
}

TEST(Calendar, CivilConversionMatchesKnownDates) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  // 30 years of 365 days, 7 leap days up to 1996, then January and February 2000: 10,950 + 7 + 60
  // = 11,017.
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
  EXPECT_EQ(days_from_civil({1, 1, 1}), -719162);
  CivilDate d = civil_from_days(-719162);
  EXPECT_EQ(d.year, 1);
  EXPECT_EQ(d.month, 1u);
  EXPECT_EQ(d.day, 1u);
}

}  // namespace
}  // namespace ovx::base
