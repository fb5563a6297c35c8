/*
 * Keeps headers as one flat array of entries in which the values of a name form an unbroken run,
 * and renders the errors of the HTTP types. The insert and append forms check name and value
 * before they touch the array, then meet in `put`, which finds the name's run with `run_of` and
 * either replaces it or extends it through `add`. Received fields go to `add` directly with only
 * their name lowered, which is why `get`, `iter` and the diagnostic text test values for UTF-8
 * themselves.
 */
#include "sdk/ovx_fernix_runtime_api/http/headers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/base/fatal.hpp"
#include "platform/base/secret.hpp"

namespace ovx_fernix_runtime_api::http {

namespace {

// Lower case by convention only, since the lookup ignores case. The array size must follow the
// list: a size too large would leave empty names at the end.
constexpr std::array<std::string_view, 9> sensitive_names = {
    "cookie",
    "set-cookie",
    "authorization",
    "proxy-authorization",
    "x-vqz-security-token",
    "x-vqz-server-side-encryption-customer-key",
    "x-vqz-server-side-encryption-customer-key-md5",
    "x-vqz-copy-source-server-side-encryption-customer-key",
    "x-vqz-copy-source-server-side-encryption-customer-key-md5",
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lower` on each of the eight bytes of a word at once. Each byte's low seven bits plus a bias
// carries into its top bit exactly when the byte is at least 'A' (or above 'Z'), and no sum leaves
// its byte; bytes from 0x80 up are left alone. The case bit, 0x20, is the top bit shifted by two.
uint64_t lower_word(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101;
  // Dropping the top bits first keeps each sum within its byte: the largest, 0x7F + 0x3F, is 0xBE,
  // so nothing carries into the neighbour.
  const uint64_t seven_bits = w & (ones * 0x7f);
  // The bias is 0x3F: 'A' (0x41) gives 0x80 and sets the top bit, '@' (0x40) gives 0x7F and does
  // not.
  const uint64_t at_least_a = seven_bits + ones * (0x80 - 'A');
  // The bias is 0x25: 'Z' (0x5A) gives 0x7F and '[' (0x5B) gives 0x80, so the top bit means past
  // 'Z'.
  const uint64_t above_z = seven_bits + ones * (0x80 - 'Z' - 1);
  // `~w` rules out bytes from 0x80 up, whose low seven bits may look like a capital: 0xC1 would
  // otherwise pass for 'A'.
  const uint64_t upper = ~w & at_least_a & ~above_z & (ones * 0x80);
  return w | (upper >> 2);
}

// Every header name goes through here, and a byte at a time costs more than the rest of storing
// a received field: names of eight bytes and more go a word at a time, the last word overlapping
// the one before it (lowering a byte twice changes nothing).
void lower_in_place(std::string& text) {
  char* p = text.data();
  const size_t n = text.size();
  if (n < sizeof(uint64_t)) {
    for (size_t i = 0; i < n; ++i) p[i] = lower(p[i]);
    return;
  }
  // The copies through `memcpy` allow any offset, aligned or not, which the overlapping last word
  // needs.
  auto lower_at = [p](size_t at) {
    uint64_t w;
    std::memcpy(&w, p + at, sizeof w);
    w = lower_word(w);
    std::memcpy(p + at, &w, sizeof w);
  };
  for (size_t at = 0; at + sizeof(uint64_t) <= n; at += sizeof(uint64_t)) lower_at(at);
  // With ten bytes the loop lowers 0 to 7 and this call 2 to 9; with sixteen the loop has covered
  // them all. The early return above guarantees that the offset cannot go below zero.
  if (n % sizeof(uint64_t) != 0) lower_at(n - sizeof(uint64_t));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Takes an unsigned char so that bytes from 0x80 up fail the range tests. A NUL fails too, as the
// view of the punctuation ends before its terminator.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The name is quoted as `checked_name` leaves it, so in lower case, whatever the caller wrote.
HttpError invalid_name(std::string_view name) {
  return HttpError(HttpError::Kind::invalid_header_name,
                   ovx_fernix_types::message_error("invalid HTTP header name: " + std::string(name)));
}

// Unlike `invalid_name`, this quotes nothing of what was refused, so a secret with a stray control
// character does not travel in this error.
HttpError invalid_value() {
  return HttpError(HttpError::Kind::invalid_header_value, ovx_fernix_types::message_error("failed to parse header value"));
}

// `StaticName` only guarantees a compile-time constant; its characters are checked here, on each
// use. Capitals are refused rather than lowered, and the empty name needs its own test because the
// loop accepts it.
std::string_view static_name(StaticName name) {
  for (char c : name.text)
    if (!is_tchar(static_cast<unsigned char>(c)) || lower(c) != c) ovx::base::fatal("invalid static header name");
  if (name.text.empty()) ovx::base::fatal("invalid static header name");
  return name.text;
}

}  // namespace

// Entries and their lengths stay in place, so this must run while the array still owns the strings
// and just before they are replaced or destroyed.
void Headers::wipe_sensitive() {
  for (Entry& e : m_entries) {
    if (e.value.sensitive) ovx::base::secure_wipe(e.value.bytes.data(), e.value.bytes.size());
  }
}

Headers::~Headers() { wipe_sensitive(); }

Headers& Headers::operator=(const Headers& other) {
  // Without this test, assigning a map to itself would wipe its sensitive values and then keep the
  // wiped bytes.
  if (this == &other) return *this;
  wipe_sensitive();
  m_entries = other.m_entries;
  return *this;
}

Headers& Headers::operator=(Headers&& other) noexcept {
  if (this == &other) return *this;
  // Comes before the move, after which the old strings can no longer be reached.
  wipe_sensitive();
  m_entries = std::move(other.m_entries);
  return *this;
}

bool is_sensitive_header(std::string_view name) {
  for (std::string_view s : sensitive_names)
    if (ascii_iequals(name, s)) return true;
  return false;
}

bool is_valid_header_value(std::string_view value) {
  // The cast matters where `char` is signed: bytes of non-ASCII characters would be negative there
  // and fail the comparison with 32.
  auto byte_ok = [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c != 127);
  };
  // Signing checks every value, tokens and signatures included, so words of eight bytes go first:
  // one without a byte below 0x20 and without 0x7F is valid as it stands; only a word that has one
  // (usually a tab) is checked byte by byte.
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, value.data() + i, 8);
    // Subtracting 0x20 sets the top bit of a smaller byte, as 0x09 becomes 0xE9; `~x` discards
    // bytes that had it already, such as 0xC3. A borrow can also mark the byte after a small one,
    // which is harmless: the word is then checked byte by byte anyway.
    uint64_t below_space = (x - ones * 0x20) & ~x & highs;
    // The XOR turns 0x7F into zero, and the next line marks zero bytes.
    uint64_t del = x ^ (ones * 0x7F);
    del = (del - ones) & ~del & highs;
    if ((below_space | del) == 0) continue;
    for (size_t j = i; j < i + 8; ++j)
      if (!byte_ok(value[j])) return false;
  }
  // The last bytes, seven at most. An empty value reaches this point directly and is valid.
  for (; i < value.size(); ++i)
    if (!byte_ok(value[i])) return false;
  return true;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_tchar(static_cast<unsigned char>(c))) return false;
  return true;
}

// Lowers before checking, so "X-Foo" is stored as "x-foo"; an empty name is refused by `is_token`.
std::expected<std::string, HttpError> Headers::checked_name(std::string name) const {
  lower_in_place(name);
  if (!is_token(name)) return std::unexpected(invalid_name(name));
  return name;
}

// The end is the first entry with another name, which is right only while equal names stay
// adjacent. Code that adds entries must go through `add` to keep that. Case is ignored, so lookups
// need no lowered copy of the name.
std::pair<Headers::Entries::iterator, Headers::Entries::iterator> Headers::run_of(std::string_view name) {
  auto same = [&](const Entry& e) { return ascii_iequals(e.name, name); };
  auto first = std::find_if(m_entries.begin(), m_entries.end(), same);
  if (first == m_entries.end()) return {first, first};
  return {first, std::find_if_not(first, m_entries.end(), same)};
}

const Headers::Entry* Headers::find(std::string_view name) const {
  // The cast only lets const readers share `run_of`, which changes nothing.
  auto [first, last] = const_cast<Headers*>(this)->run_of(name);
  return first == last ? nullptr : &*first;
}

Headers::Entry& Headers::add(Entries::iterator first, Entries::iterator last, std::string&& name, HeaderValue&& value) {
  // Inserting at the end of the run keeps it unbroken: adding `a` to [a, a, b] gives [a, a, a, b].
  // This may move the array, so iterators taken earlier are no longer usable.
  if (first != last) return *m_entries.emplace(last, std::move(name), std::move(value));
  if (m_entries.capacity() == 0) m_entries.reserve(initial_capacity);
  return m_entries.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> Headers::put(std::string&& name, HeaderValue&& value, bool replace) {
  // The search must precede the move of `name` into the entry.
  auto [first, last] = run_of(name);
  if (first == last || !replace) {
    add(first, last, std::move(name), std::move(value));
    return std::nullopt;
  }
  // The first entry keeps its place in the map and takes the new value; the rest of the run is
  // erased. With values 1, 2, 3 replaced by 9, the result is 9 and the answer is 1.
  std::optional<std::string> previous = std::exchange(first->value, std::move(value)).bytes;
  m_entries.erase(std::next(first), last);
  return previous;
}

std::expected<std::optional<std::string>, HttpError> Headers::insert(std::string name, std::string_view value) {
  auto n = checked_name(std::move(name));
  if (!n) return std::unexpected(n.error());
  if (!is_valid_header_value(value)) return std::unexpected(invalid_value());
  // Text values are stored with the flag off; the diagnostic text still hides them when the name
  // is a listed one.
  return put(std::move(*n), HeaderValue{std::string(value), false}, true);
}

std::expected<std::optional<std::string>, HttpError> Headers::insert(StaticName name, std::string_view value) {
  std::string_view n = static_name(name);
  if (!is_valid_header_value(value)) return std::unexpected(invalid_value());
  return put(std::string(n), HeaderValue{std::string(value), false}, true);
}

std::expected<std::optional<std::string>, HttpError> Headers::insert_value(std::string name, HeaderValue value) {
  auto n = checked_name(std::move(name));
  if (!n) return std::unexpected(n.error());
  // UTF-8 is tested first, so a value that also holds a control character reports
  // `non_utf8_header`. The error copies the bytes, and the value moves into the map, flag
  // included, only after both checks.
  if (auto fault = ovx_fernix_types::find_utf8_fault(value.bytes))
    return std::unexpected(HttpError::non_utf8_header(value.bytes, *fault));
  if (!is_valid_header_value(value.bytes)) return std::unexpected(invalid_value());
  return put(std::move(*n), std::move(value), true);
}

std::expected<void, HttpError> Headers::append(std::string name, std::string_view value) {
  auto n = checked_name(std::move(name));
  if (!n) return std::unexpected(n.error());
  if (!is_valid_header_value(value)) return std::unexpected(invalid_value());
  put(std::move(*n), HeaderValue{std::string(value), false}, false);
  return {};
}

std::expected<void, HttpError> Headers::append(StaticName name, std::string_view value) {
  std::string_view n = static_name(name);
  if (!is_valid_header_value(value)) return std::unexpected(invalid_value());
  put(std::string(n), HeaderValue{std::string(value), false}, false);
  return {};
}

std::expected<void, HttpError> Headers::append(StaticName name, HeaderValue&& value) {
  std::string_view n = static_name(name);
  if (auto fault = ovx_fernix_types::find_utf8_fault(value.bytes))
    return std::unexpected(HttpError::non_utf8_header(value.bytes, *fault));
  if (!is_valid_header_value(value.bytes)) return std::unexpected(invalid_value());
  put(std::string(n), std::move(value), false);
  return {};
}

// The views point into the stored entry, and a later add or erase may move or destroy it.
std::pair<std::string_view, std::string_view> Headers::append_received(std::string&& name, HeaderValue&& value) {
  lower_in_place(name);
  auto [first, last] = run_of(name);
  const Entry& added = add(first, last, std::move(name), std::move(value));
  return {added.name, added.value.bytes};
}

std::optional<std::string> Headers::remove(std::string_view name) {
  auto [first, last] = run_of(name);
  if (first == last) return std::nullopt;
  // Moved out before the erase destroys the entry. The caller receives plain bytes without the
  // sensitivity flag.
  std::string removed = std::move(first->value.bytes);
  m_entries.erase(first, last);
  return removed;
}

// Looks at the first value alone: if it is not UTF-8 the answer is empty, even when a later one is
// and `contains` says true.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  const Entry* e = find(name);
  if (e == nullptr || !ovx_fernix_types::is_valid_utf8(e->value.bytes)) return std::nullopt;
  return std::string_view(e->value.bytes);
}

bool Headers::contains(std::string_view name) const { return find(name) != nullptr; }

std::vector<std::pair<std::string_view, std::string_view>> Headers::iter() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(m_entries.size());
  for (const auto& e : m_entries)
    if (ovx_fernix_types::is_valid_utf8(e.value.bytes)) out.emplace_back(e.name, e.value.bytes);
  return out;
}

WriteResult Headers::write_diagnostic(DiagnosticWriter& w) const {
  auto m = w.map();
  // A name with several values appears once per value.
  for (const auto& e : m_entries) {
    const HeaderValue& v = e.value;
    m.entry_with([&](DiagnosticWriter& k) { return ovx_fernix_types::write_quoted(k, e.name); },
                 [&](DiagnosticWriter& out) -> WriteResult {
                   std::string length = std::to_string(v.bytes.size());
                   // Either the name or the flag is enough to hide a value, and this comes before
                   // the branches that look at the bytes. A 20-byte cookie shows as "** redacted
                   // (length=20) **".
                   if (is_sensitive_header(e.name) || v.sensitive) return out.write("** redacted (length=" + length + ") **");
                   if (!ovx_fernix_types::is_valid_utf8(v.bytes)) return out.write("** non-utf8 (length=" + length + ") **");
                   return ovx_fernix_types::write_quoted(out, v.bytes);
                 });
  }
  return m.finish();
}

void HttpError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::invalid_header_name: out += "invalid header name"; return;
    case Kind::invalid_header_value: out += "invalid header value"; return;
    case Kind::invalid_method: out += "invalid HTTP method"; return;
    case Kind::invalid_status_code: out += "invalid HTTP status code"; return;
    case Kind::invalid_uri: out += "endpoint is not a valid URI"; return;
    case Kind::invalid_uri_parts: out += "endpoint parts are not valid"; return;
    case Kind::missing_authority: out += "endpoint must contain authority"; return;
    case Kind::missing_scheme: out += "endpoint must contain scheme"; return;
    case Kind::non_utf8_header:
      // The value is not UTF-8, so it is converted lossily to keep the message valid text. The
      // index counts the good bytes before the fault: two good bytes and then 0xFF give index 2.
      out += "header value `" + ovx::base::to_utf8_lossy(m_value) + "` contains non-UTF8 octet at index " +
             std::to_string(m_fault.valid_up_to);
      return;
  }
}

WriteResult HttpError::write_diagnostic(DiagnosticWriter& w) const {
  // Indexed by the numeric value of `Kind`, so the names must stay in the order of the enum, and a
  // new kind needs its name at the same position.
  static constexpr std::string_view names[] = {"InvalidHeaderName", "InvalidHeaderValue", "InvalidMethod",
                                               "InvalidStatusCode", "InvalidUri",         "InvalidUriParts",
                                               "MissingAuthority",  "MissingScheme",      "NonUtf8Header"};
  auto kind = [&](DiagnosticWriter& k) -> WriteResult {
    if (m_kind != Kind::non_utf8_header) return k.write(names[static_cast<int>(m_kind)]);
    auto error = [&](DiagnosticWriter& e) {
      return e.record("Utf8Error").field("valid_up_to", m_fault.valid_up_to).field("error_len", m_fault.error_len).finish();
    };
    // Written as a byte string because the bytes are known not to be valid text.
    auto value = [&](DiagnosticWriter& v) {
      return ovx_fernix_types::write_byte_string(
          v, std::span(reinterpret_cast<const uint8_t*>(m_value.data()), m_value.size()));
    };
    return k.tuple("NonUtf8Header")
        .value_with([&](DiagnosticWriter& r) { return r.record("NonUtf8Header").field_with("error", error).field_with("value", value).finish(); })
        .finish();
  };
  return w.record("HttpError").field_with("kind", kind).field("source", m_source).finish();
}

}  // namespace ovx_fernix_runtime_api::http
