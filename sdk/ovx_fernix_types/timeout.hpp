// Timeout and retry settings as the configuration bag stores them, and their merged loads over
// all layers of a bag. The wrappers that enforce the bounds and the retry loop live with the
// orchestrator; these are the values.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_types/checksum_config.hpp"
#include "sdk/ovx_fernix_types/config_bag.hpp"

namespace ovx_fernix_types {

namespace timeout {

// Disabled (switched off), unset (left to an older layer) or set to a bound.
class TimeoutSetting {
 public:
  static TimeoutSetting disabled() { return TimeoutSetting(Disabled{}); }
  static TimeoutSetting unset() { return TimeoutSetting(Unset{}); }
  static TimeoutSetting set(ovx::base::Duration d) { return TimeoutSetting(d); }
  [[nodiscard]] bool is_unset() const { return std::holds_alternative<Unset>(m_value); }
  // The bound, only in the set state.
  [[nodiscard]] std::optional<ovx::base::Duration> duration() const;
  bool operator==(const TimeoutSetting&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  struct Disabled {
    bool operator==(const Disabled&) const = default;
  };
  struct Unset {
    bool operator==(const Unset&) const = default;
  };
  template <class V>
  explicit TimeoutSetting(V v) : m_value(v) {}
  std::variant<Disabled, Unset, ovx::base::Duration> m_value;
};

struct TimeoutConfig {
  static constexpr std::string_view type_name = "ovx_fernix_types::timeout::TimeoutConfig";
  TimeoutSetting connect_timeout = TimeoutSetting::unset();
  TimeoutSetting read_timeout = TimeoutSetting::unset();
  TimeoutSetting operation_timeout = TimeoutSetting::unset();
  TimeoutSetting operation_attempt_timeout = TimeoutSetting::unset();

  static TimeoutConfig disabled();
  // True when any of the four settings holds a bound.
  [[nodiscard]] bool has_timeouts() const;
  bool operator==(const TimeoutConfig&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

}  // namespace timeout

namespace retry {

enum class ReconnectMode { reconnect_on_transient_error, reuse_all_connections };
enum class RetrySpecVersion { v2_0, v2_1 };
WriteResult write_diagnostic(DiagnosticWriter& w, ReconnectMode v);
WriteResult write_diagnostic(DiagnosticWriter& w, RetrySpecVersion v);

struct RetrySpec {
  RetrySpecVersion version = RetrySpecVersion::v2_0;
  // Unset: retries after a non-throttling error start from the configuration's initial back-off.
  std::optional<ovx::base::Duration> non_throttling_initial_backoff;
  std::optional<bool> long_polling;
  bool operator==(const RetrySpec&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

struct RetryConfig {
  static constexpr std::string_view type_name = "ovx_fernix_types::retry::RetryConfig";
  RetryMode mode = RetryMode::standard;
  uint32_t max_attempts = 1;
  ovx::base::Duration initial_backoff = ovx::base::Duration::seconds(1);
  ovx::base::Duration max_backoff = ovx::base::Duration::seconds(20);
  ReconnectMode reconnect_mode = ReconnectMode::reconnect_on_transient_error;
  bool use_static_exponential_base = false;
  std::optional<RetrySpec> retry_spec;
  bool operator==(const RetryConfig&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

}  // namespace retry

// The timeout settings of all layers merged: the newest layer's config, its unset fields filled
// from older layers while it bounds anything; an explicit unset anywhere disables all four.
[[nodiscard]] timeout::TimeoutConfig load_merged_timeout_config(const ConfigBag& bag);
// The newest retry config, taking `retry_spec` (and its long-polling flag) from older
// layers where it has none; an explicit unset gives the fallback configuration.
[[nodiscard]] retry::RetryConfig load_merged_retry_config(const ConfigBag& bag);

}  // namespace ovx_fernix_types
