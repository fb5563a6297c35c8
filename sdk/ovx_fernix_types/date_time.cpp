/*
 * Turns timestamps, held as whole seconds since 1970 plus nanoseconds that count forward, into
 * text and back. DateTime::fmt and DateTime::from_str pick a formatter or parser from the unnamed
 * namespace by TimestampFormat, and these report bad input as an error value. Parsers end in a
 * DateTime factory; from_secs_and_nanos stops the program at a full second of nanoseconds or more,
 * so a parser must bound its fraction first. The formats keep different precision: epoch seconds
 * keep nanoseconds, RFC 3339 text microseconds and HTTP dates whole seconds.
 */
#include "sdk/ovx_fernix_types/date_time.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/base/fatal.hpp"

namespace ovx_fernix_types {

namespace {

constexpr int64_t seconds_per_day = 86'400;

// The month names of HTTP dates (RFC 9110 section 5.6.7), written and read.
constexpr std::string_view month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds toward negative infinity, where plain division rounds toward zero. For -1 and 1000 the
// quotient is 0, the remainder is not zero and the signs differ, so the result is -1. b must not
// be zero.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The lower bound lies in year -9999, not year 1, so the formatters still need their own year
// check and give years -9999 to 0 a different message.
const int64_t min_formattable = ovx::base::days_from_civil({-9999, 1, 1}) * seconds_per_day;
// The last second of 9999-12-31: midnight of that day plus one day less a second.
const int64_t max_formattable = ovx::base::days_from_civil({9999, 12, 31}) * seconds_per_day + seconds_per_day - 1;

std::expected<std::string, DateTimeFormatError> format_rfc3339(int64_t seconds, uint32_t nanos) {
  constexpr std::string_view range =
      "RFC-3339 timestamps support dates between 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
  // Tested before the calendar conversion, so the year printed below has at most four digits and
  // the text keeps its fixed width.
  if (seconds < min_formattable || seconds > max_formattable) {
    return std::unexpected(DateTimeFormatError(std::string(range) + "timestamp was not in range"));
  }
  ovx::base::CivilTime c = ovx::base::civil_time_from_unix(seconds);
  if (c.date.year < 1) return std::unexpected(DateTimeFormatError(std::string(range)));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.date.year), c.date.month,
                c.date.day, c.hour, c.minute, c.second);
  std::string out = buf;
  // Below 1000 the microseconds would be 000000, and the loop that strips zeros would empty the
  // string and then call back() on it. With at least one non-zero digit it stops in time:
  // 120'000'000 gives "120000", then "12", so the text ends in ".12Z".
  if (nanos >= 1000) {
    // Microsecond precision: nanoseconds below a whole microsecond are dropped.
    char micros[8];
    std::snprintf(micros, sizeof micros, "%06u", nanos / 1000);
    std::string digits = micros;
    while (digits.back() == '0') digits.pop_back();
    out += '.' + digits;
  }
  out += 'Z';
  return out;
}

// Takes no nanoseconds, so the fraction of a DateTime is lost in this format, although
// parse_http_date accepts one.
std::expected<std::string, DateTimeFormatError> format_http_date(int64_t seconds) {
  constexpr std::string_view range =
      "HTTP dates support dates between Mon, 01 Jan 0001 00:00:00 GMT and Fri, 31 Dec 9999 23:59:59.999 GMT. ";
  if (seconds < min_formattable || seconds > max_formattable) {
    return std::unexpected(DateTimeFormatError(std::string(range) + "timestamp was not in range"));
  }
  ovx::base::CivilTime c = ovx::base::civil_time_from_unix(seconds);
  if (c.date.year < 1) {
    return std::unexpected(DateTimeFormatError(std::string(range) + "HTTP dates cannot be before the year 0001"));
  }
  // Monday has index 0, so day 0 gives (0 + 3) % 7 = 3, "Thu". Adding 7 before the second
  // remainder keeps days before 1970 in range: day -4 gives -1, then 6, "Sun".
  static constexpr std::string_view weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // 1970-01-01 was a Thursday.
  int64_t weekday = ((c.days + 3) % 7 + 7) % 7;
  char buf[40];
  // Passing data() to %s works because these views cover whole string literals, which end in a
  // null character. A view of part of a string would print too much.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02u:%02u:%02u GMT", weekdays[weekday].data(), c.date.day,
                month_names[c.date.month - 1].data(), static_cast<long long>(c.date.year), c.hour, c.minute, c.second);
  return std::string(buf);
}

std::string format_epoch_seconds(int64_t seconds, uint32_t nanos) {
  std::string out = std::to_string(seconds);
  // As with microseconds, a zero must skip this block, or the loop would strip all the digits.
  if (nanos != 0) {
    char frac[12];
    // Leading zeros hold the decimal place: 5'000'000 gives "005000000", then "005", so 7 seconds
    // print as "7.005".
    std::snprintf(frac, sizeof frac, "%09u", nanos);
    std::string digits = frac;
    while (digits.back() == '0') digits.pop_back();
    out += '.' + digits;
  }
  return out;
}

// Reads a whole field as an unsigned decimal number, with one optional leading '+'. Empty text, a
// second sign, trailing characters or a value too large for T give nullopt.
template <class T>
std::optional<T> parse_unsigned_field(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character that is not a digit, so the end pointer must
  // be compared too: "1x" would otherwise read as 1.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads the digits as an unsigned magnitude and applies the sign afterwards, so that the lowest
// int64_t, whose magnitude does not fit in int64_t, can still be read.
std::optional<int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    // A magnitude of exactly 2^63 is allowed for negative numbers. 0 - 2^63 wraps to 2^63 in
    // unsigned arithmetic, and the cast turns that into the lowest int64_t.
    if (magnitude > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::expected<DateTime, DateTimeParseError> parse_rfc3339(std::string_view text, bool allow_offset) {
  // Without offsets the text must end in a capital 'Z'; a lowercase 'z' is refused here as well.
  if (!allow_offset && (text.empty() || text.back() != 'Z')) {
    return std::unexpected(DateTimeParseError::invalid("Fernix does not support timezone offsets in RFC-3339 date times"));
  }
  // Index 10 follows the ten characters of YYYY-MM-DD. Shorter text skips this test and is left to
  // the base parser.
  if (text.size() >= 11 && text[10] != 'T' && text[10] != 't') {
    return std::unexpected(DateTimeParseError::invalid("RFC-3339 only allows `T` as a separator for date-time values"));
  }
  auto parsed = ovx::base::parse_rfc3339(text);
  if (!parsed) {
    return std::unexpected(DateTimeParseError::invalid("invalid RFC-3339 date-time: " +
                                                       std::string(ovx::base::display_text(parsed.error()))));
  }
  return DateTime::from_system_time(*parsed);
}

// The cast matters where char is signed: a byte of 0x80 or more would be negative and pass the
// comparison.
bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Reads fields at fixed positions, so the checks on length and separators must come before the
// indexing. Time is checked before month, year and day, which decides the error reported when
// several fields are bad.
std::expected<DateTime, DateTimeParseError> parse_http_date(std::string_view text) {
  using E = DateTimeParseError;
  // With ASCII alone, byte positions equal character positions, and the piece quoted in the month
  // error cannot cut a character in half.
  if (!is_ascii(text)) return std::unexpected(E::invalid("date-time must be ASCII"));
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  auto shaped = [] { return std::unexpected(E::invalid("incorrectly shaped string")); };
  // 29 characters is the form without a fraction; a point and up to three digits make at most 33.
  // The minimum length also makes the fixed indexes below valid.
  if (text.size() < 29 || text.size() > 33 || !text.ends_with(" GMT") || text[16] != ' ' || text[19] != ':' ||
      text[22] != ':') {
    return shaped();
  }
  uint32_t nanos = 0;
  if (text[25] == '.') {
    // The digits lie between the point at index 25 and the final " GMT". The subtraction cannot
    // wrap: at length 29 index 25 holds the space of " GMT", so a point there means at least 30
    // characters.
    std::string_view digits = text.substr(26, text.size() - 4 - 26);
    if (digits.empty() || digits.size() > 3) return shaped();
    auto value = parse_unsigned_field<uint32_t>(digits);
    if (!value) return std::unexpected(E::int_parse());
    // Indexed by the number of characters in the fraction: "5" is scaled by 100'000'000 to half a
    // second, "05" by 10'000'000 to 50 milliseconds. Entry 0 is a filler, since an empty fraction
    // has already returned.
    static constexpr uint32_t scale[] = {0, 100'000'000, 10'000'000, 1'000'000};
    nanos = *value * scale[digits.size()];
  } else if (text[25] != ' ' || text.size() != 29) {
    return shaped();
  }
  auto hour = parse_unsigned_field<uint32_t>(text.substr(17, 2));
  auto minute = parse_unsigned_field<uint32_t>(text.substr(20, 2));
  auto second = parse_unsigned_field<uint32_t>(text.substr(23, 2));
  if (!hour || !minute || !second) return std::unexpected(E::int_parse());
  auto out_of_range = [](std::string_view what) {
    return std::unexpected(E::invalid("time components are out of range: " + std::string(what) + " was not in range"));
  };
  if (*hour > 23) return out_of_range("hour");
  if (*minute > 59) return out_of_range("minute");
  // A leap second written as 60 is refused.
  if (*second > 59) return out_of_range("second");
  // Zero means no match. It remains zero for an unknown name, for different letter case, and when
  // a space is missing on either side of the name.
  unsigned month = 0;
  if (text[7] == ' ' && text[11] == ' ') {
    for (unsigned m = 0; m < 12; ++m)
      if (text.substr(8, 3) == month_names[m]) month = m + 1;
  }
  if (month == 0) return std::unexpected(E::invalid("invalid month: " + std::string(text.substr(7, 5))));
  auto year = parse_unsigned_field<uint32_t>(text.substr(12, 4));
  auto day = parse_unsigned_field<uint32_t>(text.substr(5, 2));
  if (!year || !day) return std::unexpected(E::int_parse());
  auto date_range = [](std::string_view what) {
    return std::unexpected(E::invalid("date components are out of range: " + std::string(what) + " was not in range"));
  };
  if (*year > 9999) return date_range("year");
  // The month must be known by now, since the last valid day depends on it and on the year: 29
  // February passes in 2024 and fails in 2023.
  if (*day < 1 || *day > ovx::base::days_in_month(*year, month)) return date_range("day");
  int64_t days = ovx::base::days_from_civil({static_cast<int64_t>(*year), month, *day});
  int64_t seconds = days * seconds_per_day + *hour * 3600 + *minute * 60 + *second;
  return DateTime::from_secs_and_nanos(seconds, nanos);
}

// Splits at the first point. Digits are needed on both sides of it, so ".5" and "5." both fail as
// integer errors.
std::expected<DateTime, DateTimeParseError> parse_epoch_seconds(std::string_view text) {
  size_t dot = text.find('.');
  std::string_view integer = text.substr(0, dot);
  auto seconds = parse_signed(integer);
  if (!seconds) return std::unexpected(DateTimeParseError::int_parse());
  if (dot == std::string_view::npos) return DateTime::from_secs(*seconds);
  std::string_view fraction = text.substr(dot + 1);
  // parse_unsigned_field would accept a leading '+', so signs in the fraction are refused first.
  if (!fraction.empty() && (fraction.front() == '+' || fraction.front() == '-')) {
    return std::unexpected(DateTimeParseError::invalid("invalid epoch-seconds timestamp"));
  }
  // Nine digits give at most 999'999'999, which fits in uint32_t and is below the limit of
  // from_secs_and_nanos.
  if (fraction.size() > 9) return std::unexpected(DateTimeParseError::invalid("decimal is longer than 9 digits"));
  auto value = parse_unsigned_field<uint32_t>(fraction);
  if (!value) return std::unexpected(DateTimeParseError::int_parse());
  uint32_t nanos = *value;
  // Scales the fraction to nine places: "25" has two digits and is multiplied by ten seven times,
  // giving 250'000'000.
  for (size_t i = fraction.size(); i < 9; ++i) nanos *= 10;
  // The fraction adds to the seconds as written: -1.5 is -1 s + 0.5 s.
  return DateTime::from_secs_and_nanos(*seconds, nanos);
}

}  // namespace

void DateTimeParseError::display(std::string& out) const {
  if (m_int_parse) {
    out += "failed to parse int";
  } else {
    out += "invalid date-time: ";
    out += m_message;
  }
}

WriteResult DateTimeParseError::write_diagnostic(DiagnosticWriter& w) const {
  auto kind = [&](DiagnosticWriter& k) -> WriteResult {
    // The error holds a flag and no cause, so this text is fixed: an empty field and an
    // overflowing number print alike.
    if (m_int_parse) return k.tuple("IntParseError").value(Verbatim{"ParseIntError { kind: InvalidDigit }"}).finish();
    return k.tuple("Invalid").value(m_message).finish();
  };
  return w.record("DateTimeParseError").field_with("kind", kind).finish();
}

void DateTimeFormatError::display(std::string& out) const {
  out += "date-time cannot be formatted since it is out of range: ";
  out += m_message;
}

WriteResult DateTimeFormatError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("DateTimeFormatError")
      .field_with("kind", [&](DiagnosticWriter& k) { return k.tuple("OutOfRange").value(m_message).finish(); })
      .finish();
}

// m_message is a view, so the characters given to the constructor must still exist when this runs.
WriteResult ConversionError::write_diagnostic(DiagnosticWriter& w) const {
  return w.tuple("ConversionError").value(m_message).finish();
}

DateTime DateTime::from_secs_and_nanos(int64_t seconds, uint32_t nanos) {
  if (nanos >= 1'000'000'000) ovx::base::fatal(std::to_string(nanos) + " is > 1_000_000_000");
  return DateTime(seconds, nanos);
}

// Cuts off anything below a nanosecond. Negative and NaN fractions count as 0, and a fraction of
// 1.0 moves into the seconds. Larger ones, such as 1.5, reach from_secs_and_nanos with too many
// nanoseconds and stop the program.
DateTime DateTime::from_fractional_secs(int64_t seconds, double fraction) {
  double scaled = fraction * 1e9;
  // The limits come before the cast because converting a NaN or out-of-range double to uint32_t is
  // undefined.
  uint32_t nanos = scaled <= 0 || std::isnan(scaled) ? 0
                   : scaled >= 4294967295.0         ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(scaled);
  if (nanos == 1'000'000'000) return from_secs_and_nanos(seconds + 1, 0);
  return from_secs_and_nanos(seconds, nanos);
}

DateTime DateTime::from_millis(int64_t millis) {
  // Rounding down keeps the remainder from being negative: -1 ms becomes second -1 and rest 999,
  // stored as 999'000'000 ns.
  int64_t seconds = floor_div(millis, 1000);
  int64_t rest = millis - seconds * 1000;
  return DateTime(seconds, static_cast<uint32_t>(rest) * 1'000'000);
}

// `SystemTime` has the same representation, so neither direction can overflow.
DateTime DateTime::from_system_time(ovx::base::SystemTime t) { return DateTime(t.unix_seconds(), t.subsec_nanos()); }

std::expected<ovx::base::SystemTime, ConversionError> DateTime::to_system_time() const {
  return ovx::base::SystemTime::from_unix(m_seconds, m_nanos);
}

std::expected<std::string, DateTimeFormatError> DateTime::fmt(TimestampFormat format) const {
  switch (format) {
    case TimestampFormat::rfc3339:
    // Both RFC 3339 formats write the same UTC text; the offset variant matters when parsing.
    case TimestampFormat::rfc3339_with_offset: return format_rfc3339(m_seconds, m_nanos);
    case TimestampFormat::http_date: return format_http_date(m_seconds);
    case TimestampFormat::epoch_seconds: return format_epoch_seconds(m_seconds, m_nanos);
  }
  // Reached when the argument holds a value that is not one of the enumerators.
  return std::unexpected(DateTimeFormatError("unknown format"));
}

std::expected<DateTime, DateTimeParseError> DateTime::from_str(std::string_view text, TimestampFormat format) {
  switch (format) {
    case TimestampFormat::rfc3339: return parse_rfc3339(text, false);
    case TimestampFormat::rfc3339_with_offset: return parse_rfc3339(text, true);
    case TimestampFormat::http_date: return parse_http_date(text);
    case TimestampFormat::epoch_seconds: return parse_epoch_seconds(text);
  }
  return std::unexpected(DateTimeParseError::invalid("unknown format"));
}

std::string DateTime::to_string() const {
  // Years outside 1 to 9999 make this fail, and the epoch form below has no range limit, so a text
  // is always returned.
  if (auto text = format_rfc3339(m_seconds, m_nanos)) return *text;
  return format_epoch_seconds(m_seconds, m_nanos);
}

WriteResult DateTime::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("DateTime").field("seconds", m_seconds).field("subsecond_nanos", m_nanos).finish();
}

}  // namespace ovx_fernix_types
