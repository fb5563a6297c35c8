#include "sdk/ovx_runtime/request_metadata.hpp"

#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_fernix_types/utf8.hpp"

namespace ovx_runtime {

namespace invocation_id {

uint64_t wyrand(uint64_t& state) {
  state += 0xa0761d6478bd642full;
  unsigned __int128 t = static_cast<unsigned __int128>(state) * (state ^ 0xe7037ed1a0b428dbull);
  return static_cast<uint64_t>(t >> 64) ^ static_cast<uint64_t>(t);
}

namespace {
uint64_t thread_seed_draw() {
  thread_local uint64_t state = [] {
    uint64_t clock = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t thread = std::hash<std::thread::id>()(std::this_thread::get_id());
    uint64_t s = clock ^ (thread * 0x9e3779b97f4a7c15ull);
    return wyrand(s);
  }();
  return wyrand(state);
}

// A version-4 UUID from two draws of `state`, in lower-case hyphenated form.
std::string uuid_v4_text(uint64_t& state) {
  uint8_t b[16];
  uint64_t a = wyrand(state), c = wyrand(state);
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<uint8_t>(a >> (8 * i));
    b[8 + i] = static_cast<uint8_t>(c >> (8 * i));
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}
}  // namespace

DefaultInvocationIdGenerator::DefaultInvocationIdGenerator() : m_state(thread_seed_draw()) {}

InvocationId DefaultInvocationIdGenerator::generate() {
  std::lock_guard lock(m_mutex);
  return {uuid_v4_text(m_state)};
}

}  // namespace invocation_id

namespace idempotency_token {

IdempotencyTokenProvider IdempotencyTokenProvider::random() { return random_with_seed(invocation_id::thread_seed_draw()); }

IdempotencyTokenProvider IdempotencyTokenProvider::random_with_seed(uint64_t seed) {
  auto g = std::make_shared<Generator>();
  g->state = seed;
  return IdempotencyTokenProvider(std::move(g));
}

IdempotencyTokenProvider IdempotencyTokenProvider::fixed(std::string token) { return IdempotencyTokenProvider(std::move(token)); }

std::string IdempotencyTokenProvider::make_idempotency_token() const {
  if (const auto* fixed = std::get_if<std::string>(&m_inner)) return *fixed;
  const auto& g = std::get<std::shared_ptr<Generator>>(m_inner);
  std::lock_guard lock(g->mutex);
  return invocation_id::uuid_v4_text(g->state);
}

ovx_fernix_types::WriteResult IdempotencyTokenProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("IdempotencyTokenProvider")
      .field_with("inner",
                  [&](ovx_fernix_types::DiagnosticWriter& v) {
                    if (const auto* fixed = std::get_if<std::string>(&m_inner)) return v.tuple("Static").value(*fixed).finish();
                    const auto& g = std::get<std::shared_ptr<Generator>>(m_inner);
                    std::lock_guard lock(g->mutex);
                    return v.tuple("Random").value_with([&](ovx_fernix_types::DiagnosticWriter& r) {
                      return r.tuple("Rng").value(g->state).finish();
                    }).finish();
                  })
      .finish();
}

}  // namespace idempotency_token

namespace request_info {

std::string request_info_value(std::optional<uint32_t> attempt, std::optional<uint32_t> max_attempts,
                               std::optional<ovx::base::Duration> read_timeout, ovx::base::SystemTime now,
                               int64_t skew_ms) {
  std::string out;
  if (read_timeout && attempt && *attempt >= 2) {
    ovx::base::SystemTime adjusted = service_clock_skew::apply_skew(now, {skew_ms});
    if (auto expiry = adjusted.checked_add(*read_timeout)) {
      if (auto text = ovx::base::format_rfc3339(ovx::base::SystemTime::from_unix(expiry->unix_seconds()))) {
        std::erase_if(*text, [](char c) { return c == '-' || c == ':'; });
        out = "ttl=" + *text + "; ";
      }
    }
  }
  out += "attempt=" + std::to_string(attempt.value_or(0));
  if (max_attempts) out += "; max=" + std::to_string(*max_attempts);
  return out;
}

}  // namespace request_info

namespace recursion_detection {

std::optional<std::string> trace_header_value(const ovx::base::Environment& env) {
  auto function_name = env.get("OVX_QUILLET_FUNCTION_NAME");
  auto trace_id = env.get("_X_VLQE_TRACE_ID");
  if (!function_name || !trace_id) return std::nullopt;
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : *trace_id) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<ovx::base::Duration> retry_after_from_header(std::optional<std::string_view> first_value) {
  if (!first_value || !ovx_fernix_types::is_valid_utf8(*first_value)) return std::nullopt;
  std::string_view v = *first_value;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t ms = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (ms > (UINT64_MAX - digit) / 10) return std::nullopt;
    ms = ms * 10 + digit;
  }
  return ovx::base::Duration::from_parts(static_cast<int64_t>(ms / 1000), static_cast<int64_t>(ms % 1000) * 1'000'000);
}

}  // namespace recursion_detection

namespace service_clock_skew {
namespace {
namespace log = ovx::base::log;
constexpr std::string_view target = "ovx_runtime::service_clock_skew";
void skip(std::string message, std::vector<log::Field> fields = {}) {
  if (log::enabled(log::Level::debug, target)) log::write(log::Level::debug, target, std::move(message), std::move(fields));
}
}  // namespace

std::optional<ClockSkew> measure_clock_skew(std::optional<ovx::base::SystemTime> sent, ovx::base::SystemTime received,
                                            std::optional<std::string_view> date_header, bool has_age) {
  using ovx::base::Duration;
  if (!sent) {
    skip("no recorded request send time; skipping clock skew measurement");
    return std::nullopt;
  }
  if (has_age) {
    skip("response came from a cache; skipping clock skew measurement");
    return std::nullopt;
  }
  std::optional<ovx::base::SystemTime> server;
  if (date_header && ovx_fernix_types::is_valid_utf8(*date_header)) {
    auto parsed = ovx_fernix_types::DateTime::from_str(*date_header, ovx_fernix_types::TimestampFormat::http_date);
    if (parsed) {
      if (auto t = parsed->to_system_time()) server = *t;
    }
  }
  if (!server) {
    skip("no usable `Date` response header; skipping clock skew measurement");
    return std::nullopt;
  }
  Duration elapsed = received.duration_since(*sent).value_or(Duration());
  if (elapsed.is_negative()) elapsed = Duration();
  if (elapsed > Duration::seconds(900)) {
    skip("request too slow to measure clock skew reliably; skipping",
         {{"elapsed", std::to_string(elapsed.total_nanos()) + "ns"}});
    return std::nullopt;
  }
  int64_t half_ns = elapsed.subsec_nanos() / 2 + (elapsed.whole_seconds() % 2 ? 500'000'000 : 0);
  auto midpoint = sent->checked_add(Duration::from_parts(elapsed.whole_seconds() / 2, half_ns));
  if (!midpoint) return std::nullopt;
  auto diff = server->duration_since(*midpoint);
  if (!diff) return std::nullopt;
  // Whole milliseconds of the magnitude, truncated toward zero.
  bool negative = diff->is_negative();
  Duration magnitude = negative ? diff->checked_negate().value_or(Duration()) : *diff;
  int64_t ms = magnitude.whole_seconds() * 1000 + magnitude.subsec_nanos() / 1'000'000;
  ClockSkew skew{negative ? -ms : ms};
  if (log::enabled(log::Level::trace, target))
    log::write(log::Level::trace, target, "recorded clock skew", {{"skew_ms", std::to_string(skew.millis)}});
  return skew;
}

ovx::base::SystemTime apply_skew(ovx::base::SystemTime now, ClockSkew skew) {
  return now.checked_add(ovx::base::Duration::millis(skew.millis)).value_or(now);
}

}  // namespace service_clock_skew

}  // namespace ovx_runtime
