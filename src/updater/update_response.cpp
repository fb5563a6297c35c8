/*
 * Turns the version endpoint's status and body into one of three outcomes, and supplies the
 * version ordering and text filters that this judgement rests on. Control runs from the status
 * through the body to the JSON member "version", whose spelling is checked before it is compared.
 * A version that fails the spelling check is cleaned and filtered before it may appear in a
 * message. Comparison splits both versions into parts, weighs them pair by pair and lets the
 * leftover parts settle a tie. Nothing is kept between calls.
 */
#include "src/updater/update_response.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/base/json_value.hpp"

namespace zarn::updater {

namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_version_char(char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

struct Segment {
  std::string_view text;
  bool numeric;
};

// The segments are views into `v`, so the text must outlive them. Runs of separators yield no
// empty part: "1..3" and "1.3" split alike.
std::vector<Segment> split_parts(std::string_view v) {
  std::vector<Segment> parts;
  size_t i = 0;
  while (i < v.size()) {
    if (!is_ascii_alnum(v[i])) {
      ++i;
      continue;
    }
    // A run also ends where digits meet letters, without any separator: "rc10" gives "rc" and 10,
    // which is why rc10 ranks above rc9.
    const bool numeric = is_digit(v[i]);
    size_t end = i;
    while (end < v.size() && is_ascii_alnum(v[end]) && is_digit(v[end]) == numeric) ++end;
    parts.push_back({v.substr(i, end - i), numeric});
    i = end;
  }
  return parts;
}

// Digits compared by value without a width limit: leading zeros dropped, then length, then bytes.
int compare_numbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // With leading zeros gone, the longer number is the larger one: "010" against "9" becomes two
  // digits against one. Nothing is converted, so no length can overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_texts(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    unsigned char x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool is_zero(std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; }

// The side whose parts remain: 1 when it is greater, -1 when smaller, 0 when equal.
int compare_rest(const std::vector<Segment>& parts, size_t from) {
  // The first part that is not a zero decides: leftovers 0, 0, 2 give 1, while 0, "rc", 5 give -1.
  for (size_t i = from; i < parts.size(); i++) {
    if (!parts[i].numeric) return -1;
    if (!is_zero(parts[i].text)) return 1;
  }
  return 0;
}

// Unicode White_Space, in UTF-8.
size_t white_space_length(std::string_view s, size_t i) {
  static constexpr std::string_view kMulti[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                                "\u3000"};
  // `i` must lie inside `s`. The result is a byte count, so the caller can step over a whole
  // multi-byte space; 0 means no white space here.
  const char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view w : kMulti) {
    if (s.substr(i).starts_with(w)) return w.size();
  }
  return 0;
}

bool is_blank(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = white_space_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

VersionComparison compare_version_strings(std::string_view a, std::string_view b) {
  auto pa = split_parts(a), pb = split_parts(b);
  if (pa.empty() || pb.empty()) return VersionComparison::not_comparable;
  auto result = [](int c) {
    return c < 0 ? VersionComparison::less : c > 0 ? VersionComparison::greater : VersionComparison::equal;
  };
  for (size_t i = 0; i < pa.size() && i < pb.size(); i++) {
    int c;
    if (pa[i].numeric && pb[i].numeric) {
      c = compare_numbers(pa[i].text, pb[i].text);
    } else if (!pa[i].numeric && !pb[i].numeric) {
      c = compare_texts(pa[i].text, pb[i].text);
    } else {
      c = pa[i].numeric ? 1 : -1;
    }
    if (c != 0) return result(c);
  }
  if (pa.size() > pb.size()) return result(compare_rest(pa, pb.size()));
  // `compare_rest` speaks for the longer side, here `b`, hence the minus: "1.3.1" against
  // "1.3.1-beta" leaves "beta", giving -1, negated to greater.
  if (pb.size() > pa.size()) return result(-compare_rest(pb, pa.size()));
  return VersionComparison::equal;
}

bool is_valid_version_text(std::string_view text) {
  // Every allowed character is ASCII, so characters and bytes count alike here.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!is_version_char(c)) return false;
  }
  return true;
}

bool is_displayable_error_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return lower.find("://") == std::string::npos && lower.find("x-vqz-") == std::string::npos;
}

std::string truncate_for_display(std::string_view text) {
  if (text.size() <= 200) return std::string(text);
  // 197 bytes plus the three dots make 200. If a three-byte character starts at 196, the cut moves
  // back to 196 and the result has 199 bytes.
  size_t cut = 197;
  // A UTF-8 continuation byte does not begin a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::string clean_version_text(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // One "_" per character, not per byte.
    size_t n = ovx::base::utf8_sequence_length(text, i);
    if (n == 0) n = 1;
    out += n == 1 && is_version_char(text[i]) ? text[i] : '_';
    i += n;
  }
  return truncate_for_display(out);
}

UpdateCheckOutcome parse_update_response(uint16_t status, const std::optional<std::string>& body,
                                         std::string_view current_version) {
  // Must come before the range test, which 204 would pass.
  if (status == 204) return NoUpdate{};
  if (status < 200 || status > 299) return Invalid{fmt::format("Unexpected status code: {}", status)};
  if (!body || is_blank(*body)) return NoUpdate{};
  auto json = ovx::base::json::Value::parse(*body);
  if (!json) return Invalid{"Response body is not valid JSON"};
  const std::string* member = json->at("version").string_if();
  if (!member) return NoUpdate{};
  const std::string version = *member;
  if (is_valid_version_text(version)) {
    // Equal, older and not comparable all end as no update. The last can happen with a valid text:
    // "..." has only allowed characters but no part.
    if (compare_version_strings(version, current_version) == VersionComparison::greater) {
      return UpdateAvailable{version};
    }
    return NoUpdate{};
  }
  std::string cleaned = clean_version_text(version);
  // Cleaning has already turned ":" and "/" into "_", so what this test can still catch is the
  // header prefix, whose letters and hyphens survive cleaning.
  if (is_displayable_error_text(cleaned)) return Invalid{"Response version is not a version: " + cleaned};
  return Invalid{"Response version is not a version"};
}

}  // namespace zarn::updater
