/*
 * Does arithmetic on instants and spans held as floored seconds plus non-negative nanoseconds, and
 * converts instants to and from RFC 3339 text. Both types add through add_parts, and SystemTime
 * borrows Duration for its subtraction. Formatting shifts the instant by the offset, splits it
 * with civil_time_from_unix and writes padded digits. Parsing walks the text once with a Cursor,
 * checks the fields, and goes back to seconds through days_from_civil.
 */
#include "platform/base/system_time.hpp"

#include <time.h>

#include <limits>

namespace ovx::base {
namespace {

constexpr int64_t nps = Duration::nanos_per_second;
constexpr int64_t seconds_per_day = 86'400;

// Converts to units of 1/unit_per_second, which must divide nps evenly. Since the seconds are
// floored, the nanoseconds are added for negative values too: -1.5 s is stored as (-2, 500000000)
// and gives -2000 + 500 = -1500 ms.
int64_t saturating_total(int64_t seconds, uint32_t nanos, int64_t unit_per_second) {
  int64_t whole;
  if (__builtin_mul_overflow(seconds, unit_per_second, &whole) ||
      __builtin_add_overflow(whole, static_cast<int64_t>(nanos) / (nps / unit_per_second), &whole)) {
    return seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return whole;
}

// Adds two normalised (seconds, nanos) pairs; false on overflow.
bool add_parts(int64_t s1, uint32_t n1, int64_t s2, uint32_t n2, int64_t& s, uint32_t& n) {
  // Both inputs are below 1e9, so the sum stays below 2e9, fits 32 bits and needs at most one
  // carry.
  uint32_t nanos = n1 + n2;
  int64_t carry = nanos >= nps ? 1 : 0;
  if (carry) nanos -= static_cast<uint32_t>(nps);
  if (__builtin_add_overflow(s1, s2, &s) || __builtin_add_overflow(s, carry, &s)) return false;
  // Written only on success, whereas s may already have changed on failure; callers drop the
  // result when this returns false.
  n = nanos;
  return true;
}

}  // namespace

int64_t Duration::total_millis() const { return saturating_total(m_seconds, m_nanos, 1000); }
int64_t Duration::total_nanos() const { return saturating_total(m_seconds, m_nanos, nps); }

std::optional<Duration> Duration::checked_add(Duration other) const {
  Duration r;
  if (!add_parts(m_seconds, m_nanos, other.m_seconds, other.m_nanos, r.m_seconds, r.m_nanos)) return std::nullopt;
  return r;
}

std::optional<Duration> Duration::checked_negate() const {
  // -(s + n/1e9) = (-s - 1) + (1e9 - n)/1e9 when n > 0.
  if (m_nanos == 0) {
    if (m_seconds == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return Duration(-m_seconds, 0);
  }
  if (m_seconds == std::numeric_limits<int64_t>::min()) return std::nullopt;
  // For example 1.5 s, stored as (1, 500000000), becomes (-2, 500000000), which keeps the
  // nanoseconds in their normal range.
  return Duration(-m_seconds - 1, static_cast<uint32_t>(nps - m_nanos));
}

std::optional<Duration> Duration::checked_sub(Duration other) const {
  std::optional<Duration> neg = other.checked_negate();
  if (!neg) {
    // other == min seconds exactly: subtracting it means adding 2^63 seconds.
    if (m_seconds >= 0) return std::nullopt;
    Duration r;
    if (!add_parts(m_seconds + 1, m_nanos, std::numeric_limits<int64_t>::max(), 0, r.m_seconds, r.m_nanos))
      return std::nullopt;
    return r;
  }
  return checked_add(*neg);
}

std::string_view display_text(TimeError e) {
  switch (e) {
    case TimeError::bad_syntax: return "not an RFC 3339 date-time";
    case TimeError::out_of_range: return "date-time out of range";
  }
  return "unknown time error";
}

SystemTime SystemTime::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return SystemTime(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

int64_t SystemTime::unix_millis() const { return saturating_total(m_seconds, m_nanos, 1000); }

std::optional<SystemTime> SystemTime::checked_add(Duration d) const {
  SystemTime r;
  if (!add_parts(m_seconds, m_nanos, d.whole_seconds(), d.subsec_nanos(), r.m_seconds, r.m_nanos))
    return std::nullopt;
  return r;
}

std::optional<SystemTime> SystemTime::checked_sub(Duration d) const {
  std::optional<Duration> self = Duration::from_parts(m_seconds, m_nanos).checked_sub(d);
  if (!self) return std::nullopt;
  return SystemTime(self->whole_seconds(), self->subsec_nanos());
}

std::optional<Duration> SystemTime::duration_since(SystemTime earlier) const {
  return Duration::from_parts(m_seconds, m_nanos).checked_sub(Duration::from_parts(earlier.m_seconds, earlier.m_nanos));
}

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked; callers validate it first.
unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return days[month - 1];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's algorithm).
int64_t days_from_civil(CivilDate date) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to get the floor: y = -1
  // gives era -1 and yoe 399, keeping yoe within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (date.month + 9) % 12;
  // With March as month 0, (153 * mp + 2) / 5 is the number of days before month mp: 0, 31, 61, 92
  // and so on.
  int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 2000-03-01, era is 5 and doe is 0, giving 730485 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: doe = 146096 gives 145999 / 365 = 399, where 146000 would give 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of days_from_civil; the day is then what remains after the days
  // before that month.
  int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

CivilTime civil_time_from_unix(int64_t seconds) {
  int64_t days = seconds / seconds_per_day;
  int64_t rest = seconds % seconds_per_day;
  // The remainder takes the sign of the dividend, so times before 1970 borrow a day: -1 gives day
  // -1 and second 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += seconds_per_day;
    days -= 1;
  }
  return {civil_from_days(days), static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
          static_cast<unsigned>(rest % 60), days};
}

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z as Unix seconds.
constexpr int64_t min_text_seconds = -62135596800;
constexpr int64_t max_text_seconds = 253402300799;

// Fills from the right with leading zeros, so 7 at width 2 gives "07". The value must not be
// negative, the width must not exceed the buffer, and digits beyond the width are dropped.
void put_digits(std::string& out, int64_t value, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

std::expected<std::string, TimeError> format_rfc3339(SystemTime t, FractionDigits digits, int offset_minutes) {
  if (offset_minutes <= -24 * 60 || offset_minutes >= 24 * 60) return std::unexpected(TimeError::out_of_range);
  int64_t local = t.unix_seconds() + int64_t{offset_minutes} * 60;
  // The shifted time is tested, not the instant, because its year is the one printed and must fit
  // four digits. Half an hour before year 1 is still accepted with an offset of +60 minutes.
  if (local < min_text_seconds || local > max_text_seconds) return std::unexpected(TimeError::out_of_range);

  CivilTime c = civil_time_from_unix(local);

  std::string out;
  // The longest form is 19 characters of date and time, 10 of fraction and 6 of offset.
  out.reserve(35);
  put_digits(out, c.date.year, 4);
  out += '-';
  put_digits(out, c.date.month, 2);
  out += '-';
  put_digits(out, c.date.day, 2);
  out += 'T';
  put_digits(out, c.hour, 2);
  out += ':';
  put_digits(out, c.minute, 2);
  out += ':';
  put_digits(out, c.second, 2);
  if (int n = static_cast<int>(digits); n > 0) {
    int64_t fraction = t.subsec_nanos();
    // The enumerator's value is the digit count, so millis divides six times: 123456789 becomes
    // 123.
    for (int i = n; i < 9; ++i) fraction /= 10;
    out += '.';
    put_digits(out, fraction, n);
  }
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    out += offset_minutes < 0 ? '-' : '+';
    // The sign is already written, so hours and minutes come from the magnitude: -90 gives
    // "-01:30".
    int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    put_digits(out, magnitude / 60, 2);
    out += ':';
    put_digits(out, magnitude % 60, 2);
  }
  return out;
}

namespace {

// A forward-only reader over text it does not own. Nothing rewinds: digits keeps what it consumed
// even when it fails, so the parser gives up at the first mismatch.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : m_text(text) {}
  bool at_end() const { return m_pos == m_text.size(); }
  bool digits(int count, int64_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (m_pos >= m_text.size() || m_text[m_pos] < '0' || m_text[m_pos] > '9') return false;
      value = value * 10 + (m_text[m_pos++] - '0');
    }
    return true;
  }
  bool literal(char c) { return take_if([c](char x) { return x == c; }); }
  template <class Pred>
  bool take_if(Pred pred) {
    if (m_pos < m_text.size() && pred(m_text[m_pos])) {
      ++m_pos;
      return true;
    }
    return false;
  }
  // Returns '\0' at the end, which the parser's digit and sign tests reject. take has no bounds
  // check and relies on such a test having passed.
  char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
  char take() { return m_text[m_pos++]; }

 private:
  std::string_view m_text;
  size_t m_pos = 0;
};

}  // namespace

std::expected<SystemTime, TimeError> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  int64_t year, month, day, hour, minute, second;
  if (!c.digits(4, year) || !c.literal('-') || !c.digits(2, month) || !c.literal('-') || !c.digits(2, day) ||
      !c.take_if([](char x) { return x == 'T' || x == 't'; }) || !c.digits(2, hour) || !c.literal(':') ||
      !c.digits(2, minute) || !c.literal(':') || !c.digits(2, second)) {
    return std::unexpected(TimeError::bad_syntax);
  }
  int64_t nanos = 0;
  if (c.literal('.')) {
    int count = 0;
    while (c.peek() >= '0' && c.peek() <= '9') {
      if (++count > 9) return std::unexpected(TimeError::bad_syntax);
      nanos = nanos * 10 + (c.take() - '0');
    }
    if (count == 0) return std::unexpected(TimeError::bad_syntax);
    // Scales the fraction to nanoseconds by its digit count: ".5" reads as 5 and is multiplied by
    // ten eight times, giving 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  int64_t offset_seconds = 0;
  if (!c.take_if([](char x) { return x == 'Z' || x == 'z'; })) {
    char sign = c.peek();
    if (sign != '+' && sign != '-') return std::unexpected(TimeError::bad_syntax);
    c.take();
    int64_t oh, om;
    if (!c.digits(2, oh) || !c.literal(':') || !c.digits(2, om)) return std::unexpected(TimeError::bad_syntax);
    if (oh > 23 || om > 59) return std::unexpected(TimeError::out_of_range);
    offset_seconds = (oh * 60 + om) * 60 * (sign == '-' ? -1 : 1);
  }
  // Tested before the date and time ranges, so month 13 followed by trailing text reports
  // bad_syntax.
  if (!c.at_end()) return std::unexpected(TimeError::bad_syntax);

  // The month is checked before days_in_month is called, which keeps its table index in bounds.
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, static_cast<unsigned>(month)) || hour > 23 || minute > 59 || second > 59) {
    return std::unexpected(TimeError::out_of_range);
  }
  int64_t days = days_from_civil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
  // The text shows local time, so the offset is subtracted to reach UTC: 01:00+01:00 is 00:00Z.
  int64_t seconds = days * seconds_per_day + hour * 3600 + minute * 60 + second - offset_seconds;
  return SystemTime::from_unix(seconds, nanos);
}

}  // namespace ovx::base
