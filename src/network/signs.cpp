/*
 * Reads the head of an HTTP response met during a connection probe and judges who sent it and what
 * it says. split_http_head builds the ResponseHead that the other checks take.
 * classify_connect_response judges a proxy's reply to CONNECT; evaluate_completed_probe judges the
 * final reply and expects the clock skew to be in the result already. Certificate issuer names are
 * read and worded separately. No state is kept between calls.
 */
#include "src/network/signs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "platform/base/ascii.hpp"
#include "platform/tls/x509.hpp"
#include "src/constants/constants.hpp"

namespace zarn::network {

namespace {

using ovx::base::SystemTime;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) { return ovx::base::eq_ignore_ascii_case(a, b); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ovx::base::to_ascii_lower(c);
  return out;
}

// The first `count` characters of UTF-8 text (a character is a lead byte and its continuations).
std::string_view first_chars(std::string_view s, size_t count) {
  size_t i = 0, seen = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
    ++i;
  }
  return s.substr(0, i);
}

// Accepts one plus sign and then digits up to the end, within 16 bits: "+200" gives 200, while
// "20x", "-1" and "70000" give nothing. A three-digit form is not enforced.
std::optional<uint16_t> parse_code(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view first_word(std::string_view value) {
  value = trim(value);
  size_t end = 0;
  while (end < value.size() && !is_blank(value[end])) ++end;
  return value.substr(0, end);
}

}  // namespace

// The views point into this head's own strings, so they must not outlive it or a change to its
// headers. Repeated headers come out in their stored order.
std::vector<std::string_view> ResponseHead::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) out.push_back(v);
  }
  return out;
}

std::optional<std::string_view> ResponseHead::first(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// `head` must be the head alone: reading goes on past a blank line, so body text with a colon
// would turn into headers.
std::expected<ResponseHead, IoError> split_http_head(std::string_view head) {
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

  // At single blanks, at most three pieces: the reason keeps any further blanks.
  size_t first_blank = status_line.find(' ');
  std::optional<uint16_t> code;
  std::string_view version, reason;
  if (first_blank != std::string_view::npos) {
    version = status_line.substr(0, first_blank);
    std::string_view after = status_line.substr(first_blank + 1);
    size_t second_blank = after.find(' ');
    // "HTTP/1.1 200 Connection established" gives 200 and the reason "Connection established".
    // With two blanks before the number the middle piece is empty and the head is refused.
    code = parse_code(after.substr(0, second_blank));
    if (second_blank != std::string_view::npos) reason = after.substr(second_blank + 1);
  }
  if (!code || version.size() < 5 || !version.starts_with("HTTP/")) {
    return std::unexpected(IoError{IoKind::invalid_data,
                                   fmt::format("not an HTTP response: {}", first_chars(status_line, 80)), std::nullopt});
  }

  ResponseHead out;
  out.status = *code;
  out.reason = std::string(reason);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return out;
}

// Nothing means the proxy accepted the request. A status outside 2xx and 407, redirects included,
// counts as a denial by the proxy.
std::optional<ProbeFailure> classify_connect_response(const ResponseHead& head, bool credentials_present) {
  if (head.status >= 200 && head.status <= 299) return std::nullopt;
  if (head.status == 407) {
    std::vector<std::string_view> schemes;
    for (std::string_view value : head.values("proxy-authenticate")) {
      if (std::string_view word = first_word(value); !word.empty()) schemes.push_back(word);
    }
    // A 407 naming no scheme is treated as Basic. With Basic on offer, credentials already sent
    // must have been refused, and otherwise they are still needed. Without Basic, having
    // credentials makes no difference.
    const bool basic = schemes.empty() || std::ranges::any_of(schemes, [](std::string_view s) { return iequals(s, "basic"); });
    ProbeProblem problem = !basic                ? ProbeProblem::proxy_auth_unsupported
                           : credentials_present ? ProbeProblem::proxy_auth_rejected
                                                 : ProbeProblem::proxy_auth_required;
    return ProbeFailure{problem, fmt::format("{}", fmt::join(schemes, ", "))};
  }
  return ProbeFailure{ProbeProblem::proxy_denied, describe_proxy_response(head)};
}

std::string describe_proxy_response(const ResponseHead& head) {
  std::string out = fmt::format("HTTP {} {}", head.status, head.reason);
  // Headers follow this fixed order, not the order received, and repeated ones are each listed:
  // "HTTP 403 Forbidden; server: gate; via: 1.1 a; via: 1.1 b".
  for (std::string_view name : {"server", "via", "x-squid-error", "proxy-authenticate"}) {
    for (std::string_view value : head.values(name)) out += fmt::format("; {}: {}", name, value);
  }
  return out;
}

std::optional<IssuerNames> extract_issuer_names(std::span<const uint8_t> der) {
  auto certificate = ovx::tls::Certificate::parse(der);
  if (!certificate) return std::nullopt;
  return IssuerNames{certificate->issuer().common_name(), certificate->issuer().organization()};
}

std::string format_issuer_label(const IssuerNames& names) {
  if (names.common_name) {
    // The organization is added only when it says something new: "Gate CA" and "Corp" give "Gate
    // CA (Corp)", while two equal names are shown once.
    if (names.organization && *names.organization != *names.common_name) {
      return fmt::format("{} ({})", *names.common_name, *names.organization);
    }
    return *names.common_name;
  }
  return names.organization.value_or("unknown");
}

bool is_maker_ca_issuer(const IssuerNames& names) {
  // The common name counts only when there is no organization, so it cannot make up for an
  // organization that fails to match. The words are sought with case, anywhere in the name.
  const std::optional<std::string>& name = names.organization ? names.organization : names.common_name;
  if (!name) return false;
  return std::ranges::any_of(constants::maker_ca_words,
                             [&](std::string_view word) { return name->find(word) != std::string::npos; });
}

// True when a denial status comes without a sign of the service itself. A header beginning "x-vqz"
// settles the matter before the server name is looked at, and a reply without a server header
// counts as foreign.
bool looks_like_foreign_denial(const ResponseHead& head) {
  constexpr std::array<uint16_t, 6> denial_statuses = {403, 407, 451, 502, 503, 504};
  if (std::ranges::find(denial_statuses, head.status) == denial_statuses.end()) return false;
  for (const auto& [name, value] : head.headers) {
    if (name.size() >= 5 && lower(name).starts_with("x-vqz")) return false;
  }
  if (head.headers.empty()) return true;
  auto server = head.first("server");
  if (!server) return true;
  return std::ranges::find(constants::service_server_names, *server) == std::end(constants::service_server_names);
}

std::optional<int32_t> measure_clock_skew(const ResponseHead& head, SystemTime now) {
  // A cached reply can carry the Date of an earlier moment, which would show up as skew, so an Age
  // header or a reported cache hit rules out measuring.
  if (head.first("age")) return std::nullopt;
  if (auto cache = head.first("x-cache"); cache && lower(*cache).find("hit") != std::string::npos) return std::nullopt;
  auto date_text = head.first("date");
  if (!date_text) return std::nullopt;
  auto date = parse_rfc2822(*date_text);
  if (!date) return std::nullopt;
  auto skew = now.duration_since(*date);
  if (!skew) return std::nullopt;
  // Whole seconds toward zero; total_nanos saturates, which the clamp below absorbs.
  const int64_t seconds = skew->total_nanos() / ovx::base::Duration::nanos_per_second;
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Expects [weekday,] day month year hh:mm[:ss] zone. The helpers below consume `s` from the front,
// so the order of their calls is the grammar.
std::optional<SystemTime> parse_rfc2822(std::string_view text) {
  std::string_view s = trim(text);
  auto skip_blanks = [&] {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  };
  // Takes at most `max` digits and leaves the rest, so surplus digits trip the next step: "123
  // Jan" takes 12 as the day and then finds "3" where the month should be. On failure `s` stays
  // put.
  auto take_digits = [&](size_t min, size_t max) -> std::optional<int64_t> {
    size_t n = 0;
    while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') ++n;
    if (n < min) return std::nullopt;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
    s.remove_prefix(n);
    return v;
  };
  auto take_word = [&] {
    size_t n = 0;
    while (n < s.size() && is_alpha(s[n])) ++n;
    std::string_view w = s.substr(0, n);
    s.remove_prefix(n);
    return w;
  };
  constexpr std::array<std::string_view, 7> day_names = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // from 1970-01-01
  constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

  std::optional<size_t> weekday;
  if (!s.empty() && is_alpha(s.front())) {
    std::string_view w = take_word();
    auto it = std::ranges::find_if(day_names, [&](std::string_view d) { return iequals(d, w); });
    if (it == day_names.end()) return std::nullopt;
    weekday = static_cast<size_t>(it - day_names.begin());
    skip_blanks();
    if (s.empty() || s.front() != ',') return std::nullopt;
    s.remove_prefix(1);
    skip_blanks();
  }
  auto day = take_digits(1, 2);
  if (!day) return std::nullopt;
  skip_blanks();
  std::string_view month_name = take_word();
  auto month_it = std::ranges::find_if(months, [&](std::string_view m) { return iequals(m, month_name); });
  if (month_it == months.end()) return std::nullopt;
  const unsigned month = static_cast<unsigned>(month_it - months.begin()) + 1;
  skip_blanks();
  // The digit count, not the value, decides how a year is completed: "26" becomes 2026, "94" 1994
  // and "126" 2026, while "0026" stays 26.
  const size_t year_start = s.size();
  auto year = take_digits(2, 9);
  if (!year) return std::nullopt;
  const size_t year_digits = year_start - s.size();
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;  // obsolete two- and three-digit years
  if (year_digits == 3) *year += 1900;
  skip_blanks();
  auto hour = take_digits(2, 2);
  if (!hour || s.empty() || s.front() != ':') return std::nullopt;
  s.remove_prefix(1);
  auto minute = take_digits(2, 2);
  if (!minute) return std::nullopt;
  int64_t second = 0;
  if (!s.empty() && s.front() == ':') {
    s.remove_prefix(1);
    auto sec = take_digits(2, 2);
    if (!sec) return std::nullopt;
    second = *sec;
  }
  skip_blanks();
  int64_t offset_minutes = 0;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    auto hhmm = take_digits(4, 4);
    if (!hhmm || *hhmm % 100 > 59) return std::nullopt;
    // "+0530" reads as 530, giving 5 * 60 + 30 = 330 minutes.
    offset_minutes = (*hhmm / 100) * 60 + *hhmm % 100;
    if (negative) offset_minutes = -offset_minutes;
  } else {
    std::string_view zone = take_word();
    struct Named {
      std::string_view name;
      int hours;
    };
    constexpr Named named[] = {{"UT", 0},   {"GMT", 0},  {"UTC", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6},
                               {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    auto it = std::ranges::find_if(named, [&](const Named& n) { return iequals(n.name, zone); });
    if (it != std::end(named)) {
      offset_minutes = it->hours * 60;
    } else if (zone.size() != 1) {  // a military zone letter means an unknown offset: read as UTC
      return std::nullopt;
    }
  }
  skip_blanks();
  if (!s.empty()) return std::nullopt;
  // Checked before the conversion, so only real calendar days are turned into a day number. Second
  // 60 is let through for leap seconds and lands on the start of the next minute.
  if (month < 1 || *day < 1 || *day > ovx::base::days_in_month(*year, month) || *hour > 23 || *minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  const int64_t days = ovx::base::days_from_civil({*year, month, static_cast<unsigned>(*day)});
  // Rejects a weekday that does not fit the date. The added 7 keeps days before 1970 in range: day
  // -1 gives (-1 + 7) % 7 = 6, which is Wednesday in the table.
  if (weekday && static_cast<size_t>(((days % 7) + 7) % 7) != *weekday) return std::nullopt;
  // The offset is subtracted because local time is UTC plus offset: "Thu, 01 Jan 1970 01:00:00
  // +0100" gives 3600 - 3600 = 0.
  const int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + second - offset_minutes * 60;
  return SystemTime::from_unix(seconds);
}

// Reads result.clock_skew_seconds, so that must be filled in beforehand. A returned failure leaves
// `result` untouched, and so does a reply with nothing to remark.
std::optional<ProbeFailure> evaluate_completed_probe(const ResponseHead& head, bool intercepted, ProbeResult& result) {
  // Without interception a denial status is not put down to a proxy, whatever its headers.
  if (intercepted && looks_like_foreign_denial(head)) {
    return ProbeFailure{ProbeProblem::proxy_denied, describe_proxy_response(head)};
  }
  if (intercepted) {
    result.status = ProbeStatus::warning;
    result.problem = ProbeProblem::tls_inspected;
  } else if (result.clock_skew_seconds && std::abs(static_cast<int64_t>(*result.clock_skew_seconds)) > 300) {
    // Reached for more than 300 seconds either way; exactly 300 passes. The value is widened to 64
    // bits before std::abs because the lowest int32_t has no positive counterpart.
    result.status = ProbeStatus::warning;
    result.problem = ProbeProblem::clock_skew;
  }
  return std::nullopt;
}

}  // namespace zarn::network
