#include "sdk/ovx_fernix_runtime/client/retries/token_bucket.hpp"

#include <cmath>
#include <limits>

#include "platform/base/log.hpp"

namespace ovx_fernix_runtime::client::retries {

namespace log = ovx::base::log;

namespace {

constexpr std::string_view log_target = "ovx_fernix_runtime::client::retries::token_bucket";

// A float as a permit count, saturating at 0 and at the largest count (NaN gives 0).
size_t saturating_count(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(v);
}

float capped(float v, float cap) { return std::isnan(v) ? cap : std::min(v, cap); }

}  // namespace

TokenBucket::TokenBucket() : m_shared(std::make_shared<Shared>(default_capacity)) {}

TokenBucket TokenBucketBuilder::build() const {
  TokenBucket b;
  b.m_max_permits = m_capacity.value_or(TokenBucket::default_capacity);
  b.m_retry_cost = m_retry_cost.value_or(TokenBucket::default_retry_cost);
  b.m_throttling_retry_cost = m_throttling_retry_cost.value_or(TokenBucket::default_throttling_retry_cost);
  b.m_timeout_retry_cost = m_timeout_retry_cost.value_or(TokenBucket::default_retry_timeout_cost);
  b.m_success_reward = m_success_reward.value_or(0.0f);
  b.m_refill_rate = m_refill_rate.value_or(0.0f);
  b.m_shared = std::make_shared<TokenBucket::Shared>(b.m_max_permits);
  return b;
}

void TokenBucket::refill_by_time(const ovx_fernix_async::time::SharedTimeSource& time) const {
  int64_t secs = time.now().unix_seconds();
  auto now = static_cast<uint32_t>(secs < 0 ? 0 : secs);
  uint32_t last = m_shared->last_refill_time_secs.load(std::memory_order_acquire);
  if (now == last) return;
  // One caller wins each elapsed second; the losers leave the refill to it.
  if (!m_shared->last_refill_time_secs.compare_exchange_strong(last, now, std::memory_order_acq_rel)) return;
  auto cap = static_cast<float>(m_max_permits);
  float elapsed = now > last ? static_cast<float>(now - last) : 0.0f;
  float add = m_refill_rate * elapsed;
  m_shared->fractional_tokens.update([&](float f) { return f >= cap ? f : capped(f + add, cap); });
}

void TokenBucket::convert_fractional_tokens() const {
  float whole = 0.0f;
  bool corrupted = false;
  float seen = 0.0f;
  m_shared->fractional_tokens.update([&](float f) {
    seen = f;
    corrupted = !std::isfinite(f);
    if (corrupted) return 0.0f;
    whole = std::floor(f);
    return whole < 1.0f ? f : f - whole;
  });
  if (corrupted) {
    log::write(log::Level::error, log_target, "Fractional tokens corrupted to: " + std::to_string(seen) + ", resetting to 0.0");
    return;
  }
  if (whole < 1.0f) return;
  size_t available = available_permits();
  if (available < m_max_permits) m_shared->semaphore.add_permits(std::min(m_max_permits - available, saturating_count(whole)));
}

std::optional<TokenBucket::Permit> TokenBucket::acquire(ErrorKind kind, const ovx_fernix_async::time::SharedTimeSource& time) const {
  if (m_refill_rate > 0.0f) refill_by_time(time);
  convert_fractional_tokens();
  uint32_t cost = kind == ErrorKind::transient_error    ? m_timeout_retry_cost
                  : kind == ErrorKind::throttling_error ? m_throttling_retry_cost
                                                        : m_retry_cost;
  return m_shared->semaphore.try_acquire(cost);
}

void TokenBucket::regenerate_a_token() const {
  if (available_permits() < m_max_permits) m_shared->semaphore.add_permits(1);
}

void TokenBucket::reward_success() const {
  if (m_success_reward <= 0.0f) return;
  auto cap = static_cast<float>(m_max_permits);
  m_shared->fractional_tokens.update([&](float f) { return f < cap ? capped(f + m_success_reward, cap) : f; });
}

WriteResult TokenBucket::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("TokenBucket")
      .field_with("semaphore", [&](DiagnosticWriter& v) {
        return v.record("Semaphore").field("permits", m_shared->semaphore.available_permits()).finish();
      })
      .field("max_permits", m_max_permits)
      .field("timeout_retry_cost", m_timeout_retry_cost)
      .field("retry_cost", m_retry_cost)
      .field("throttling_retry_cost", m_throttling_retry_cost)
      .field("success_reward", m_success_reward)
      .field("fractional_tokens", m_shared->fractional_tokens)
      .field("refill_rate", m_refill_rate)
      .field("last_refill_time_secs", m_shared->last_refill_time_secs.load())
      .finish();
}

}  // namespace ovx_fernix_runtime::client::retries
