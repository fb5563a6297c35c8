/*
 * Turns times, secrets and texts into signing keys and lower-case hex signatures for two schemes.
 * The v4 path formats the UTC day and feeds it, with the region and name, through a chain of HMACs
 * in which each result keys the next; the last key then tags the string to sign. The v4a path
 * counts upward until an HMAC output fits the P-256 range, adds one, and signs with that scalar by
 * ECDSA. No state is kept between calls, but a v4 key holds for just one date, region and name.
 */
#include "sdk/ovx_sigv4/sign.hpp"

#include <algorithm>
#include <optional>

#include "crypto/interface/digest.hpp"
#include "crypto/interface/ecdsa.hpp"
#include "crypto/interface/hmac.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/secret.hpp"
#include "sdk/ovx_fernix_types/utf8.hpp"

namespace ovx_sigv4 {
namespace {

using Bytes = std::span<const uint8_t>;
Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Each key of the chain signs one message: the interface's one-shot HMAC keys no context.
SigningKey hmac(Bytes key, Bytes message) { return ovx::lc::hmac_sha256(key, message); }

// Two hex characters per byte value, looked up at once.
constexpr std::array<char, 512> hex_pairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 512> t{};
  for (size_t i = 0; i < 256; ++i) {
    // Byte 0x2f, for example, puts '2' in t[94] and 'f' in t[95].
    t[2 * i] = digits[i >> 4];
    t[2 * i + 1] = digits[i & 15];
  }
  return t;
}();

// Grows the text once and writes into the new tail, so what the caller already had in `out` stays
// in front. It is a template because std::string and std::pmr::string are different types.
template <class String>
void append_hex(String& out, Bytes b) {
  size_t at = out.size();
  out.resize(at + 2 * b.size());
  char* p = out.data() + at;
  for (uint8_t byte : b) {
    *p++ = hex_pairs[2 * byte];
    *p++ = hex_pairs[2 * byte + 1];
  }
}

std::string hex(Bytes b) {
  std::string out;
  append_hex(out, b);
  return out;
}

// Expects v below 100: 7 gives "07", while 100 would put ':' in the first place.
void two_digits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

void append_date(std::string& out, ovx::base::SystemTime t) {
  int64_t secs = t.unix_seconds();
  // Rounds down, where plain division would round toward zero: -1 gives -((1 + 86399) / 86400) =
  // -1, the day before the epoch, and -86400 gives -1 too.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  ovx::base::CivilDate d = ovx::base::civil_from_days(days);
  if (d.year >= 0 && d.year <= 9999) {
    two_digits(out, static_cast<unsigned>(d.year / 100));
    two_digits(out, static_cast<unsigned>(d.year % 100));
  } else {
    // A year outside 0 to 9999 keeps its sign and is padded to at least four digits: -5 becomes
    // "-0005", and 12345 stays as it is. The date is then longer than eight characters.
    std::string year = std::to_string(d.year < 0 ? -d.year : d.year);
    if (d.year < 0) out += '-';
    if (year.size() < 4) out.append(4 - year.size(), '0');
    out += year;
  }
  two_digits(out, d.month);
  two_digits(out, d.day);
}

// n - 2 of the P-256 group order, big-endian.
constexpr std::array<uint8_t, 32> n_minus_two = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x4F};

}  // namespace

std::string format_date(ovx::base::SystemTime t) {
  std::string out;
  out.reserve(8);
  append_date(out, t);
  return out;
}

std::string format_date_time(ovx::base::SystemTime t) {
  std::string out;
  out.reserve(16);
  append_date(out, t);
  int64_t secs = t.unix_seconds() % 86400;
  // The remainder takes the sign of the dividend, so -1 becomes 86399, or 23:59:59, which fits the
  // day that append_date rounded down to.
  if (secs < 0) secs += 86400;
  out += 'T';
  two_digits(out, static_cast<unsigned>(secs / 3600));
  two_digits(out, static_cast<unsigned>(secs / 60 % 60));
  two_digits(out, static_cast<unsigned>(secs % 60));
  out += 'Z';
  return out;
}

std::string sha256_hex(std::span<const uint8_t> data) { return hex(ovx::lc::digest(ovx::lc::sha256, data).bytes()); }

void append_sha256_hex(std::string& out, std::string_view text) {
  append_hex(out, ovx::lc::digest(ovx::lc::sha256, bytes_of(text)).bytes());
}
void append_sha256_hex(std::pmr::string& out, std::string_view text) {
  append_hex(out, ovx::lc::digest(ovx::lc::sha256, bytes_of(text)).bytes());
}

SigningKey sigv4_signing_key(std::string_view secret_access_key, ovx::base::SystemTime time, std::string_view region,
                             std::string_view name) {
  return detail::sigv4_signing_key_for_date(secret_access_key, format_date(time), region, name);
}

SigningKey detail::sigv4_signing_key_for_date(std::string_view secret_access_key, std::string_view date,
                                              std::string_view region, std::string_view name) {
  // "OVX4" + secret as the first key, on the stack unless the secret is unusually long.
  constexpr std::string_view prefix = "OVX4";
  std::array<uint8_t, 128> first{};
  // Declared outside the branch because first_key views its text until the first HMAC has run.
  std::optional<ovx::base::SecretString> long_first;
  Bytes first_key;
  // The prefix takes 4 of the 128 bytes, so a secret of up to 124 bytes stays in the array.
  if (prefix.size() + secret_access_key.size() <= first.size()) {
    std::copy(prefix.begin(), prefix.end(), first.begin());
    std::copy(secret_access_key.begin(), secret_access_key.end(), first.begin() + prefix.size());
    first_key = Bytes(first.data(), prefix.size() + secret_access_key.size());
  } else {
    long_first.emplace(prefix);
    long_first->append(secret_access_key);
    first_key = bytes_of(long_first->reveal());
  }
  SigningKey k = hmac(first_key, bytes_of(date));
  // Has to wait for the HMAC above, since first_key may point into this array.
  ovx::base::secure_wipe(first.data(), first.size());
  k = hmac(k, bytes_of(region));
  k = hmac(k, bytes_of(name));
  return hmac(k, bytes_of("ovx4_request"));
}

std::string sigv4_sign(const SigningKey& key, std::string_view string_to_sign) {
  SigningKey tag = hmac(key, bytes_of(string_to_sign));
  return hex(tag);
}

namespace detail {
std::vector<uint8_t> sigv4a_kdf_message(std::string_view access_key_id, uint8_t counter) {
  constexpr std::string_view label = "OVX4-ECDSA-P256-SHA256";
  std::vector<uint8_t> m;
  m.reserve(4 + label.size() + 1 + access_key_id.size() + 1 + 4);
  m.insert(m.end(), {0, 0, 0, 1});
  m.insert(m.end(), label.begin(), label.end());
  m.push_back(0);
  m.insert(m.end(), access_key_id.begin(), access_key_id.end());
  m.push_back(counter);
  // 256 as a big-endian 32-bit number: the length of the wanted key in bits.
  m.insert(m.end(), {0, 0, 1, 0});
  return m;
}
}  // namespace detail

// The first accepted counter wins, so the same two texts give the same key. Adding one maps 0..n-2
// onto 1..n-1, which keeps out zero, a value that is no private key.
SigningKey sigv4a_signing_key(std::string_view access_key_id, std::string_view secret_access_key) {
  ovx::base::SecretString input_key("OVX4A");
  input_key.append(secret_access_key);
  // Counts in an unsigned int because a uint8_t would wrap from 255 to 0 and never fail the
  // condition.
  for (unsigned counter = 1; counter <= 255; ++counter) {
    std::vector<uint8_t> message = detail::sigv4a_kdf_message(access_key_id, static_cast<uint8_t>(counter));
    SigningKey c = hmac(bytes_of(input_key.reveal()), message);
    ovx::base::secure_wipe(message.data(), message.capacity());
    // The candidate is accepted when c <= n - 2; comparing big-endian bytes compares the integers.
    if (!std::lexicographical_compare(n_minus_two.begin(), n_minus_two.end(), c.begin(), c.end())) {
      // d = c + 1 cannot carry out of 256 bits since c <= n - 2.
      for (size_t i = c.size(); i-- > 0;)
        if (++c[i] != 0) break;
      return c;
    }
    wipe_signing_key(c);
  }
  ovx::base::fatal("counter will never get to 255");
}

std::string sigv4a_sign(const SigningKey& key, std::string_view string_to_sign) {
  auto signature = ovx::lc::ecdsa_sign_rfc6979_with_scalar(ovx::lc::ecdsa_p256_sha256_asn1, key, bytes_of(string_to_sign));
  // A missing signature is treated as a broken precondition on the key, not as an error for the
  // caller to handle.
  if (!signature) ovx::base::fatal("signing key is a valid P-256 private scalar");
  return hex(signature->bytes());
}

void wipe_signing_key(SigningKey& key) { ovx::base::secure_wipe(key.data(), key.size()); }

std::string canonical_trailing_headers(const std::vector<std::pair<std::string, std::string>>& trailers) {
  // The value views the caller's pair, which outlives the sort; the name needs storage of its own
  // because it is lower-cased.
  struct Line {
    std::string name;
    std::string_view value;
  };
  std::vector<Line> lines;
  lines.reserve(trailers.size());
  for (const auto& [name, value] : trailers) {
    if (!ovx_fernix_types::is_valid_utf8(value)) continue;
    std::string lower = name;
    for (char& ch : lower) ch = ovx::base::to_ascii_lower(ch);
    std::string_view v = value;
    // Trimming moves the ends of the view, so white space inside a value stays: "  a  b " gives "a
    // b".
    auto ws = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
    while (!v.empty() && ws(v.front())) v.remove_prefix(1);
    while (!v.empty() && ws(v.back())) v.remove_suffix(1);
    lines.push_back({std::move(lower), v});
  }
  // Stability matters for names that differ just in case: B:x, a:y, b:z come out as a:y, b:x, b:z.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.name < b.name; });
  std::string out;
  for (const Line& l : lines) {
    out += l.name;
    out += ':';
    out += l.value;
    out += '\n';
  }
  return out;
}

}  // namespace ovx_sigv4
