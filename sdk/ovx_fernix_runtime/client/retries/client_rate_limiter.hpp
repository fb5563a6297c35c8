// The adaptive mode's pacing of a client's own requests. The limiter measures the rate at which
// requests are sent; from the first throttling error on it runs a token bucket whose fill rate
// follows a cubic curve: down to 70 % of the recent rate at each throttling error, then back up,
// quickly, slowly around the rate at which throttling last happened, then quickly again. Times are
// seconds since the Unix epoch. Copies share one state behind one lock, held for each whole call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_runtime::client::retries {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

enum class RequestReason : uint8_t { retry, retry_after_throttling, initial_request };

class ClientRateLimiter {
 public:
  struct State {
    double fill_rate = 0.0;
    double max_capacity = 0.0;
    double current_capacity = 0.0;
    std::optional<double> last_timestamp;
    bool enabled = false;
    double measured_tx_rate = 0.0;
    double last_tx_rate_bucket = 0.0;
    uint64_t request_count = 0;
    double last_max_rate = 0.0;
    double time_of_last_throttle = 0.0;
    WriteResult write_diagnostic(DiagnosticWriter& w) const;
  };

  explicit ClientRateLimiter(double now_seconds);

  // Empty when the request may be sent now, else the delay to wait first (nothing is debited
  // then). A disabled limiter always answers at once.
  [[nodiscard]] std::optional<ovx::base::Duration> acquire_permission_to_send_a_request(double now, RequestReason reason) const;
  // After every attempt; `throttling` when the attempt was classified a throttling-error retry.
  void update_rate_limiter(double now, bool throttling) const;

  [[nodiscard]] State state() const;
  // Tests set the bucket's contents directly.
  void set_current_capacity(double v) const;
  [[nodiscard]] bool same_limiter(const ClientRateLimiter& o) const { return m_inner == o.m_inner; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  struct Inner {
    mutable std::mutex mutex;
    State state;
  };
  std::shared_ptr<Inner> m_inner;
};

// Seconds since the Unix epoch as a real number.
[[nodiscard]] double seconds_since_unix_epoch(ovx::base::SystemTime t);

}  // namespace ovx_fernix_runtime::client::retries
