#include "sdk/ovx_fernix_runtime/client/retries/client_rate_limiter.hpp"

#include <cmath>
#include <limits>

#include "platform/base/log.hpp"

namespace ovx_fernix_runtime::client::retries {

namespace log = ovx::base::log;

namespace {

constexpr std::string_view rate_limiter_log_target = "ovx_fernix_runtime::client::retries::client_rate_limiter";
constexpr double min_fill_rate = 0.5;
constexpr double min_capacity = 1.0;
constexpr double smooth = 0.8;
constexpr double beta = 0.7;
constexpr double scale_constant = 0.4;

double cost_of(RequestReason r) {
  switch (r) {
    case RequestReason::retry: return 5.0;
    case RequestReason::retry_after_throttling: return 10.0;
    case RequestReason::initial_request: return 1.0;
  }
  return 1.0;
}

std::string real(double v) { return ovx_fernix_types::diagnostic_text(v); }

// The smaller of two values, a NaN side ignored.
double fmin_ignoring_nan(double a, double b) { return std::fmin(a, b); }

void refill(ClientRateLimiter::State& s, double now) {
  if (s.last_timestamp) {
    double fill_amount = (now - *s.last_timestamp) * s.fill_rate;
    double sum = s.current_capacity + fill_amount;
    s.current_capacity = std::isnan(s.max_capacity) ? sum : fmin_ignoring_nan(s.max_capacity, sum);
    if (log::enabled(log::Level::debug, rate_limiter_log_target))
      log::write(log::Level::debug, rate_limiter_log_target, "refilling client rate limiter tokens",
                 {{"fill_amount", real(fill_amount)},
                  {"self.current_capacity", real(s.current_capacity)},
                  {"self.max_capacity", real(s.max_capacity)}});
  }
  s.last_timestamp = now;
}

}  // namespace

double seconds_since_unix_epoch(ovx::base::SystemTime t) {
  return static_cast<double>(t.unix_seconds()) + static_cast<double>(t.subsec_nanos()) / 1e9;
}

ClientRateLimiter::ClientRateLimiter(double now) : m_inner(std::make_shared<Inner>()) {
  State& s = m_inner->state;
  s.max_capacity = std::numeric_limits<double>::max();
  s.measured_tx_rate = min_fill_rate;
  s.last_tx_rate_bucket = std::floor(now);
  s.time_of_last_throttle = now;
}

std::optional<ovx::base::Duration> ClientRateLimiter::acquire_permission_to_send_a_request(double now, RequestReason reason) const {
  std::lock_guard lock(m_inner->mutex);
  State& s = m_inner->state;
  if (!s.enabled) return std::nullopt;
  double amount = cost_of(reason);
  refill(s, now);
  if (amount <= s.current_capacity) {
    s.current_capacity -= amount;
    return std::nullopt;
  }
  double wait = (amount - s.current_capacity) / s.fill_rate;
  double nanos = std::round(wait * 1e9);
  auto sleep_time = nanos >= 9.2e18 ? ovx::base::Duration::seconds(std::numeric_limits<int64_t>::max() / 2)
                                    : ovx::base::Duration::nanos(static_cast<int64_t>(nanos));
  if (sleep_time == ovx::base::Duration()) {
    s.current_capacity = std::max(s.current_capacity - amount, 0.0);
    return std::nullopt;
  }
  if (log::enabled(log::Level::debug, rate_limiter_log_target))
    log::write(log::Level::debug, rate_limiter_log_target, "client rate limiter delayed a request",
               {{"amount", real(amount)},
                {"it.current_capacity", real(s.current_capacity)},
                {"it.fill_rate", real(s.fill_rate)},
                {"sleep_time", ovx_fernix_types::diagnostic_text(sleep_time)}});
  return sleep_time;
}

void ClientRateLimiter::update_rate_limiter(double now, bool throttling) const {
  std::lock_guard lock(m_inner->mutex);
  State& s = m_inner->state;
  double bucket = std::floor(now * 2.0) / 2.0;
  s.request_count += 1;
  if (s.last_tx_rate_bucket < bucket) {
    double current_rate = static_cast<double>(s.request_count) / (bucket - s.last_tx_rate_bucket);
    s.measured_tx_rate = current_rate * smooth + s.measured_tx_rate * (1.0 - smooth);
    s.request_count = 0;
    s.last_tx_rate_bucket = bucket;
  }
  double calculated_rate = 0.0;
  if (throttling) {
    double rate_to_use = s.enabled ? fmin_ignoring_nan(s.measured_tx_rate, s.fill_rate) : s.measured_tx_rate;
    s.last_max_rate = rate_to_use;
    s.time_of_last_throttle = now;
    calculated_rate = rate_to_use * beta;
    if (!s.enabled) log::write(log::Level::debug, rate_limiter_log_target, "client rate limiting has been enabled");
    s.enabled = true;
  } else {
    double time_window = std::pow(s.last_max_rate * (1.0 - beta) / scale_constant, 0.3333333333333333);
    double t = now - s.time_of_last_throttle - time_window;
    calculated_rate = scale_constant * t * t * t + s.last_max_rate;
  }
  refill(s, now);
  double new_rate = std::isnan(calculated_rate) ? 2.0 * s.measured_tx_rate : std::min(calculated_rate, 2.0 * s.measured_tx_rate);
  s.fill_rate = std::max(new_rate, min_fill_rate);
  s.max_capacity = std::max(new_rate, min_capacity);
  if (log::enabled(log::Level::debug, rate_limiter_log_target))
    log::write(log::Level::debug, rate_limiter_log_target, "client rate limiter state has been updated",
               {{"fill_rate", real(s.fill_rate)},
                {"max_capacity", real(s.max_capacity)},
                {"current_capacity", real(s.current_capacity)},
                {"measured_tx_rate", real(s.measured_tx_rate)}});
  s.current_capacity = std::min(s.current_capacity, s.max_capacity);
}

ClientRateLimiter::State ClientRateLimiter::state() const {
  std::lock_guard lock(m_inner->mutex);
  return m_inner->state;
}

void ClientRateLimiter::set_current_capacity(double v) const {
  std::lock_guard lock(m_inner->mutex);
  m_inner->state.current_capacity = v;
}

WriteResult ClientRateLimiter::State::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Inner")
      .field("fill_rate", fill_rate)
      .field("max_capacity", max_capacity)
      .field("current_capacity", current_capacity)
      .field("last_timestamp", last_timestamp)
      .field("enabled", enabled)
      .field("measured_tx_rate", measured_tx_rate)
      .field("last_tx_rate_bucket", last_tx_rate_bucket)
      .field("request_count", request_count)
      .field("last_max_rate", last_max_rate)
      .field("time_of_last_throttle", time_of_last_throttle)
      .finish();
}

WriteResult ClientRateLimiter::write_diagnostic(DiagnosticWriter& w) const {
  std::lock_guard lock(m_inner->mutex);
  return w.record("ClientRateLimiter").field("inner", m_inner->state).finish();
}

}  // namespace ovx_fernix_runtime::client::retries
