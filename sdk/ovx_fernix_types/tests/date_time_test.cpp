/*
 * Checks a point in time held as whole seconds plus nanoseconds against its three text forms: RFC
 * 3339, HTTP date and epoch seconds. Two helpers flatten a result or an error into one string, so
 * good and bad input share the same tables. Parsing covers shape, range and digit limits, and
 * formatting covers truncation and the years each format can show. The last test covers the
 * constructors, which keep nanoseconds between 0 and 999999999 whatever the sign of the seconds.
 */
#include "sdk/ovx_fernix_types/date_time.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_types {
namespace {

using F = TimestampFormat;

// Success becomes "secs/nanos" and failure becomes "!" plus the error text. For example, epoch
// text "1.1" gives "1/100000000". Nanoseconds are not padded, so 0 prints as a single digit.
std::string parsed(std::string_view text, F format) {
  auto r = DateTime::from_str(text, format);
  if (!r) return "!" + r.error().to_string();
  return std::to_string(r->secs()) + "/" + std::to_string(r->subsec_nanos());
}

// Marks failures with "!" as parsed does, so an error text cannot be mistaken for a formatted
// date.
std::string formatted(DateTime t, F format) {
  auto r = t.fmt(format);
  return r ? *r : "!" + r.error().to_string();
}

// The part shared by the RFC 3339 range errors. A case adds its own detail after the closing
// blank, and the year 0 case adds none, so its expected text ends in that blank.
constexpr std::string_view rfc_range =
    "!date-time cannot be formatted since it is out of range: RFC-3339 timestamps support dates between "
    "0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
constexpr std::string_view http_range =
    "!date-time cannot be formatted since it is out of range: HTTP dates support dates between Mon, 01 Jan 0001 "
    "00:00:00 GMT and Fri, 31 Dec 9999 23:59:59.999 GMT. ";

// In the strict RFC 3339 format, text that does not end in an upper-case Z gets the offset
// message, including the empty string and a lower-case z. The separator may be T or t but not a
// blank. When offsets are accepted, the result is in UTC: 23:20:50 at +01:00 is an hour earlier
// than 23:20:50Z, so 482196050 becomes 482192450.
TEST(DateTime, Parsing) {
  struct Case {
    std::string_view name, text;
    F format;
    // Holds either the "secs/nanos" form or "!" with the full error text, so a changed message
    // fails the test too.
    std::string want;
  };
  // HTTP dates may have blanks around them and their weekday is not checked, but the day is
  // checked against its month: 31 February fails while 29 February 2004 passes. Second 60 is
  // refused, so leap seconds have no form here. An epoch fraction holds at most nine digits and is
  // scaled to nanoseconds, so ".1" means 100000000. A bare point fails because the empty fraction
  // is not a number, and 9223372036854775808 is one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"rfc3339 fraction", "1985-04-12T23:20:50.52Z", F::rfc3339, "482196050/520000000"},
      {"rfc3339 offset refused", "1985-04-12T23:20:50.52+01:00", F::rfc3339,
       "!invalid date-time: Fernix does not support timezone offsets in RFC-3339 date times"},
      {"rfc3339 offset accepted", "1985-04-12T23:20:50.52+01:00", F::rfc3339_with_offset, "482192450/520000000"},
      {"rfc3339 lower-case z", "1985-04-12T23:20:50z", F::rfc3339,
       "!invalid date-time: Fernix does not support timezone offsets in RFC-3339 date times"},
      {"rfc3339 blank separator", "1985-04-12 23:20:50Z", F::rfc3339,
       "!invalid date-time: RFC-3339 only allows `T` as a separator for date-time values"},
      {"rfc3339 lower-case t", "1985-04-12t23:20:50Z", F::rfc3339, "482196050/0"},
      {"rfc3339 empty", "", F::rfc3339, "!invalid date-time: Fernix does not support timezone offsets in RFC-3339 date times"},
      {"rfc3339 garbage", "1985-13-12T23:20:50Z", F::rfc3339, "!invalid date-time: invalid RFC-3339 date-time: date-time out of range"},
      {"http date", "Thu, 01 Jan 1970 00:00:00 GMT", F::http_date, "0/0"},
      {"http fraction", "Thu, 01 Jan 1970 00:00:00.123 GMT", F::http_date, "0/123000000"},
      {"http one digit", "  Thu, 01 Jan 1970 00:00:01.5 GMT ", F::http_date, "1/500000000"},
      {"http weekday unchecked", "Xyz, 01 Jan 1970 00:00:00 GMT", F::http_date, "0/0"},
      {"http 31 February", "Thu, 31 Feb 1970 00:00:00 GMT", F::http_date,
       "!invalid date-time: date components are out of range: day was not in range"},
      {"http leap day", "Sun, 29 Feb 2004 12:00:00 GMT", F::http_date, "1078056000/0"},
      {"http lower-case month", "Thu, 01 jan 1970 00:00:00 GMT", F::http_date, "!invalid date-time: invalid month:  jan "},
      {"http hour", "Thu, 01 Jan 1970 24:00:00 GMT", F::http_date,
       "!invalid date-time: time components are out of range: hour was not in range"},
      {"http second", "Thu, 01 Jan 1970 00:00:60 GMT", F::http_date,
       "!invalid date-time: time components are out of range: second was not in range"},
      {"http shape", "Thu, 01 Jan 1970 00:00:00 UTC", F::http_date, "!invalid date-time: incorrectly shaped string"},
      {"http non-number", "Thu, 01 Jan 1970 0x:00:00 GMT", F::http_date, "!failed to parse int"},
      {"http non-ascii", "Thu, 01 Jan 1970 00:00:00 GMT\xC3\xA9", F::http_date, "!invalid date-time: date-time must be ASCII"},
      {"epoch fraction", "1.1", F::epoch_seconds, "1/100000000"},
      {"epoch ten digits", "1.0123456789", F::epoch_seconds, "!invalid date-time: decimal is longer than 9 digits"},
      {"epoch bare point", "1.", F::epoch_seconds, "!failed to parse int"},
      {"epoch signed fraction", "1.-5", F::epoch_seconds, "!invalid date-time: invalid epoch-seconds timestamp"},
      {"epoch negative", "-1.5", F::epoch_seconds, "-1/500000000"},
      {"epoch plus", "+12", F::epoch_seconds, "12/0"},
      {"epoch lone sign", "-", F::epoch_seconds, "!failed to parse int"},
      {"epoch overflow", "9223372036854775808", F::epoch_seconds, "!failed to parse int"},
      {"epoch two dots", "1.2.3", F::epoch_seconds, "!failed to parse int"},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message. The check below does not stop the loop, so one run
    // reports every case that fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsed(c.text, c.format), c.want);
  }
}

TEST(DateTime, Formatting) {
  // The first second past the supported range. One less is the last second of year 9999, and the
  // table uses both sides of the limit.
  const int64_t year_10000 = 253402300800;  // 10000-01-01T00:00:00Z
  // Lies before year 1, where the supported range starts. RFC 3339 and HTTP dates both refuse it,
  // each with its own detail text.
  const int64_t year_0 = -62167219200;      // 0000-01-01T00:00:00Z
  struct Case {
    std::string_view name;
    DateTime t;
    F format;
    std::string want;
  };
  // RFC 3339 output cuts the fraction to microseconds and drops trailing zeros: 123456789 ns
  // prints as .123456, 520000000 as .52, and 999 prints nothing. Cutting instead of rounding also
  // keeps the last second of year 9999 inside the range. Epoch output goes down to nanoseconds, so
  // 100 ns after second 1 is 1.0000001. The format that accepts offsets when parsing still writes
  // UTC with a Z.
  const Case cases[] = {
      {"epoch start", DateTime::from_secs(0), F::rfc3339, "1970-01-01T00:00:00Z"},
      {"round trip", DateTime::from_secs_and_nanos(482196050, 520000000), F::rfc3339, "1985-04-12T23:20:50.52Z"},
      {"half second", DateTime::from_secs_and_nanos(0, 500000000), F::rfc3339, "1970-01-01T00:00:00.5Z"},
      {"one microsecond", DateTime::from_secs_and_nanos(0, 1000), F::rfc3339, "1970-01-01T00:00:00.000001Z"},
      {"below a microsecond", DateTime::from_secs_and_nanos(0, 999), F::rfc3339, "1970-01-01T00:00:00Z"},
      {"nanos truncated", DateTime::from_secs_and_nanos(0, 123456789), F::rfc3339, "1970-01-01T00:00:00.123456Z"},
      {"before 1970", DateTime::from_secs(-1), F::rfc3339, "1969-12-31T23:59:59Z"},
      {"last second", DateTime::from_secs_and_nanos(year_10000 - 1, 999999999), F::rfc3339,
       "9999-12-31T23:59:59.999999Z"},
      {"year 10000", DateTime::from_secs(year_10000), F::rfc3339, std::string(rfc_range) + "timestamp was not in range"},
      {"year 0", DateTime::from_secs(year_0), F::rfc3339, std::string(rfc_range)},
      {"far past", DateTime::from_secs(INT64_MIN), F::rfc3339, std::string(rfc_range) + "timestamp was not in range"},
      {"with offset formats as utc", DateTime::from_secs(0), F::rfc3339_with_offset, "1970-01-01T00:00:00Z"},
      {"http epoch", DateTime::from_secs_and_nanos(0, 999), F::http_date, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {"http weekday", DateTime::from_secs(1078056000), F::http_date, "Sun, 29 Feb 2004 12:00:00 GMT"},
      {"http before year 1", DateTime::from_secs(year_0), F::http_date,
       std::string(http_range) + "HTTP dates cannot be before the year 0001"},
      {"http year 10000", DateTime::from_secs(year_10000), F::http_date,
       std::string(http_range) + "timestamp was not in range"},
      {"epoch whole", DateTime::from_secs(-3), F::epoch_seconds, "-3"},
      {"epoch fraction", DateTime::from_secs_and_nanos(1, 500000000), F::epoch_seconds, "1.5"},
      {"epoch negative fraction", DateTime::from_secs_and_nanos(-2, 250000000), F::epoch_seconds, "-2.25"},
      {"epoch tiny fraction", DateTime::from_secs_and_nanos(1, 100), F::epoch_seconds, "1.0000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatted(c.t, c.format), c.want);
  }
  // to_string has no error to return, so a time that RFC 3339 cannot show falls back to epoch
  // seconds, here 506804601600.
  EXPECT_EQ(DateTime::from_secs(year_10000 * 2).to_string(), std::to_string(year_10000 * 2));
  EXPECT_EQ(DateTime::from_secs(0).to_string(), "1970-01-01T00:00:00Z");
}

TEST(DateTime, ConstructorsAndConversions) {
  // Nanoseconds count forward from the second, so negative milliseconds round the seconds down: -1
  // ms is second -1 plus 999000000 ns, and -1500 ms is second -2 plus 500000000 ns.
  EXPECT_EQ(DateTime::from_millis(-1), DateTime::from_secs_and_nanos(-1, 999000000));
  EXPECT_EQ(DateTime::from_millis(-1500), DateTime::from_secs_and_nanos(-2, 500000000));
  EXPECT_EQ(DateTime::from_fractional_secs(5, 0.25), DateTime::from_secs_and_nanos(5, 250000000));
  // A fraction of 1.0 would fill a whole second, so it carries into the seconds and 5 becomes 6.
  // In the next check a negative fraction counts as zero and leaves the seconds alone.
  EXPECT_EQ(DateTime::from_fractional_secs(5, 1.0), DateTime::from_secs(6));
  EXPECT_EQ(DateTime::from_fractional_secs(5, -0.5), DateTime::from_secs(5));
  // A nanosecond count of a full second breaks a precondition and ends the process instead of
  // returning an error. The death test runs the call in a child process and matches the text it
  // writes to stderr.
  EXPECT_DEATH((void)DateTime::from_secs_and_nanos(0, 1'000'000'000), "1000000000 is > 1_000_000_000");

  auto before = ovx::base::SystemTime::from_unix(-1, 500000000);  // 0.5 s before 1970
  DateTime t = DateTime::from_system_time(before);
  EXPECT_EQ(t, DateTime::from_secs_and_nanos(-1, 500000000));
  // The trip through the system clock type must be exact before 1970 too, where a conversion that
  // rounds toward zero would be off by a second.
  EXPECT_EQ(*t.to_system_time(), before);
}

}  // namespace
}  // namespace ovx_fernix_types
