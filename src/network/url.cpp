/*
 * Splits absolute URLs into parts and writes them back in one normal form, so that two spellings
 * of an address can be compared as text. parse_url cleans the input, reads the scheme, then cuts
 * the authority, path, query and fragment off the front of one remaining view. Whether the scheme
 * is special is settled early and steers slashes, host rules and the default path. The host goes
 * through parse_host, which passes special hosts on to parse_ipv4 to turn numeric forms into
 * dotted decimals.
 */
#include "src/network/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/base/authority.hpp"

namespace zarn::network {
namespace {

// -1 stands for "no default port". No parsed port can equal it, so an explicit port on a file URL
// is kept.
constexpr std::array<std::pair<std::string_view, int>, 6> special_schemes{{
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1}}};

// Expects a scheme already in lower case. `special` is written on both paths, so its earlier value
// does not matter.
std::optional<int> default_port(std::string_view scheme, bool& special) {
  for (const auto& [name, port] : special_schemes) {
    if (name == scheme) {
      special = true;
      return port;
    }
  }
  special = false;
  return std::nullopt;
}

// ASCII only and independent of the locale; std::tolower would also be undefined for negative char
// values.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One IPv4 part: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  // "0x1f" gives 31, "010" gives 8 and "08" is refused. A lone "0" stays decimal, and a bare "0x"
  // counts as zero. An empty part would also give 0, so callers test for it first.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    if (part.empty()) return 0;
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    // 99 is above every base, so a character that is no hexadecimal digit fails the next test.
    int digit = is_digit(c) ? c - '0' : (lower(c) >= 'a' && lower(c) <= 'f') ? lower(c) - 'a' + 10 : 99;
    if (digit >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after each digit: the value stays within 32 bits before the next multiplication, so
    // even a very long part cannot wrap the 64-bit sum.
    if (value > 0xffffffffULL) return std::nullopt;
  }
  return value;
}

// A host whose last label is a number is an IPv4 address (in any of the number forms browsers
// accept) or invalid; any other host is a name.
enum class HostKind { name, address, invalid };
// Rewrites `host` only when the result is an address; for a name or an invalid host it stays as it
// was, including a trailing dot.
HostKind parse_ipv4(std::string& host) {
  std::string_view rest = host;
  if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  auto last_dot = rest.rfind('.');
  std::string_view last = last_dot == std::string_view::npos ? rest : rest.substr(last_dot + 1);
  // "a.09" ends in digits that are no valid octal number, so it is invalid rather than a name;
  // "1.2.example" is a name.
  if (last.empty() || !ipv4_number(last)) {
    bool all_digits = !last.empty() && std::all_of(last.begin(), last.end(), is_digit);
    return all_digits ? HostKind::invalid : HostKind::name;
  }
  std::vector<uint64_t> numbers;
  for (size_t start = 0;;) {
    auto dot = rest.find('.', start);
    auto part = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto number = part.empty() ? std::nullopt : ipv4_number(part);
    if (!number) return HostKind::invalid;
    numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numbers.size() > 4) return HostKind::invalid;
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return HostKind::invalid;
  }
  // The last number fills all bytes the others leave over, so its limit depends on the count. In
  // "127.1" it may use 24 bits, and 1 + (127 << 24) gives 127.0.0.1. The count must be checked
  // before this: with more than five numbers the subtraction would wrap.
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return HostKind::invalid;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  host = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
  return HostKind::address;
}

constexpr Error::Kind invalid_ipv6 = Error::Kind::invalid_ipv6;
constexpr Error::Kind invalid_ipv4 = Error::Kind::invalid_ipv4;
constexpr Error::Kind invalid_domain = Error::Kind::invalid_domain;
constexpr Error::Kind empty_host = Error::Kind::empty_host;

std::expected<std::string, Error::Kind> parse_host(std::string_view text, bool special) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']')) return std::unexpected(invalid_ipv6);
    std::string inner(text.substr(1, text.size() - 2));
    in6_addr address{};
    // inet_pton needs a terminated string, hence the copy. Printing the address back gives one
    // spelling: "[0:0:0:0:0:0:0:1]" becomes "[::1]".
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::unexpected(invalid_ipv6);
    std::array<char, INET6_ADDRSTRLEN> out{};
    inet_ntop(AF_INET6, &address, out.data(), out.size());
    return "[" + std::string(out.data()) + "]";
  }
  constexpr std::string_view forbidden = " #/:<>?@[\\]^|%\t\r\n";
  std::string host;
  for (char c : text) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte >= 0x7f || forbidden.find(c) != std::string_view::npos) {
      return std::unexpected(invalid_domain);
    }
    host.push_back(special ? lower(c) : c);
  }
  // Opaque hosts stop here: they may be empty, keep their case and are not read as IPv4.
  if (!special) return host;
  if (host.empty()) return std::unexpected(empty_host);
  if (parse_ipv4(host) == HostKind::invalid) return std::unexpected(invalid_ipv4);
  return host;
}

}  // namespace

// Presence and emptiness differ: an empty query still prints "?", while an absent one prints
// nothing.
std::string Url::text() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_absolute_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  return std::move(*url);
}

std::expected<Url, Error> parse_url(std::string_view text) {
  auto fail = [](Error::Kind reason) { return std::unexpected(Error{.kind = reason}); };
  // Leading and trailing C0 controls and spaces go; tabs and line breaks inside are skipped.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // The views below point into this local copy, so each part is copied into the Url before it is
  // returned.
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  Url url;
  size_t colon = input.find(':');
  constexpr Error::Kind relative = Error::Kind::relative_url;
  // "/a" and ":x" are relative, but "a.test:80" is not: it reads as scheme "a.test" with path "80"
  // and no host.
  if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return fail(relative);
  for (size_t i = 0; i < colon; ++i) {
    char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail(relative);
    url.scheme.push_back(lower(c));
  }
  bool special = false;
  auto default_for_scheme = default_port(url.scheme, special);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority = false;
  // Special schemes accept any number of slashes, even none: "https:a.test" has the host "a.test".
  // Other schemes need "//" for an authority; without it the host stays absent.
  if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    auto parts = ovx::base::split_authority(authority);
    if (!parts) return fail(invalid_ipv6);  // the host state's "IPv6-unclosed"
    if (parts->user_info) {
      std::string_view userinfo = *parts->user_info;
      // Splits at the first colon, so further colons belong to the password. Nothing is decoded.
      auto split = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, split));
      if (split != std::string_view::npos) url.password = std::string(userinfo.substr(split + 1));
      if (parts->host.empty() && !parts->port) return fail(empty_host);
    }
    std::string_view host_text = parts->host;
    std::string_view port_text = parts->port.value_or("");
    // The URL Standard's host state: a port delimiter after an empty host is host-missing.
    if (parts->port && host_text.empty()) return fail(empty_host);
    auto host = parse_host(host_text, special);
    if (!host) return fail(host.error());
    url.host = std::move(*host);
    if (!port_text.empty()) {
      constexpr Error::Kind bad_port = Error::Kind::invalid_port;
      auto value = ovx::base::parse_port(port_text);
      if (!value) return fail(bad_port);
      if (!default_for_scheme || static_cast<int>(*value) != *default_for_scheme) url.port = *value;
    }
  }

  size_t path_end = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, path_end);
  for (char c : path) url.path.push_back(special && c == '\\' ? '/' : c);
  if (special && url.path.empty()) url.path = "/";
  // Uses the path's size because path_end is npos when neither "?" nor "#" follows.
  rest.remove_prefix(path.size());
  if (rest.starts_with('?')) {
    size_t end = rest.find('#');
    // For "?a=1#f" the "#" is at 4, so three characters from position 1 give "a=1".
    url.query = std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (rest.starts_with('#')) url.fragment = std::string(rest.substr(1));
  return url;
}

std::optional<std::string> domain_of(const Url& url) {
  if (!url.host || url.host->starts_with('[')) return std::nullopt;
  bool special = false;
  // Called only for the `special` flag; the port is not needed.
  default_port(url.scheme, special);
  // Special hosts that are addresses come out of parsing as four dotted decimals.
  if (special && url.host->find_first_not_of("0123456789.") == std::string::npos) return std::nullopt;
  return url.host;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  // After a trailing separator `start` equals the size, which substr accepts, so the last empty
  // piece is still returned.
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace zarn::network
