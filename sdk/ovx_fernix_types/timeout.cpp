/*
 * Merges timeout and retry settings across the layers of a configuration bag and writes them as
 * diagnostics. Both loads take the first entry visited as the base and let later, older ones only
 * fill gaps, except that an entry without a value resets the result. The order of visits thus
 * decides which layer wins.
 */
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_types {

namespace timeout {

std::optional<ovx::base::Duration> TimeoutSetting::duration() const {
  if (auto* d = std::get_if<ovx::base::Duration>(&m_value)) return *d;
  return std::nullopt;
}

WriteResult TimeoutSetting::write_diagnostic(DiagnosticWriter& w) const {
  if (std::holds_alternative<Disabled>(m_value)) return w.write("Disabled");
  if (std::holds_alternative<Unset>(m_value)) return w.write("Unset");
  return w.tuple("Set").value(std::get<ovx::base::Duration>(m_value)).finish();
}

TimeoutConfig TimeoutConfig::disabled() {
  auto d = TimeoutSetting::disabled();
  return TimeoutConfig{d, d, d, d};
}

bool TimeoutConfig::has_timeouts() const {
  // Tests whether a bound is present, not its size, so a zero duration counts; disabled and unset
  // settings do not.
  return connect_timeout.duration() || read_timeout.duration() || operation_timeout.duration() ||
         operation_attempt_timeout.duration();
}

WriteResult TimeoutConfig::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("TimeoutConfig")
      .field("connect_timeout", connect_timeout)
      .field("read_timeout", read_timeout)
      .field("operation_timeout", operation_timeout)
      .field("operation_attempt_timeout", operation_attempt_timeout)
      .finish();
}

}  // namespace timeout

namespace retry {

WriteResult write_diagnostic(DiagnosticWriter& w, ReconnectMode v) {
  return w.write(v == ReconnectMode::reconnect_on_transient_error ? "ReconnectOnTransientError" : "ReuseAllConnections");
}
WriteResult write_diagnostic(DiagnosticWriter& w, RetrySpecVersion v) {
  return w.write(v == RetrySpecVersion::v2_0 ? "V2_0" : "V2_1");
}

WriteResult RetrySpec::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("RetrySpec")
      .field("version", version)
      .field("non_throttling_initial_backoff", non_throttling_initial_backoff)
      .field("long_polling", long_polling)
      .finish();
}

WriteResult RetryConfig::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("RetryConfig")
      .field("mode", mode)
      .field("max_attempts", max_attempts)
      .field("initial_backoff", initial_backoff)
      .field("max_backoff", max_backoff)
      .field("reconnect_mode", reconnect_mode)
      .field("use_static_exponential_base", use_static_exponential_base)
      .field("retry_spec", retry_spec)
      .finish();
}

}  // namespace retry

timeout::TimeoutConfig load_merged_timeout_config(const ConfigBag& bag) {
  using timeout::TimeoutConfig;
  std::optional<TimeoutConfig> result;
  bag.for_each_entry<TimeoutConfig>([&](const auto& entry) {
    const TimeoutConfig* v = entry.value();
    // The first entry is taken whole. If it holds no bound, has_timeouts() stays false and no
    // older bound is merged in.
    if (!result) {
      result = v ? *v : TimeoutConfig::disabled();
      return;
    }
    if (v == nullptr) {
      // Drops bounds already merged from newer layers; with none left, older layers cannot add
      // any.
      result = TimeoutConfig::disabled();
    } else if (result->has_timeouts()) {
      auto fill = [](timeout::TimeoutSetting& mine, const timeout::TimeoutSetting& older) {
        // Only unset gives way; disabled stays. With connect at 3 s and read unset, an older
        // layer's 5 s and 7 s give 3 s and 7 s.
        if (mine.is_unset()) mine = older;
      };
      fill(result->connect_timeout, v->connect_timeout);
      fill(result->read_timeout, v->read_timeout);
      fill(result->operation_timeout, v->operation_timeout);
      fill(result->operation_attempt_timeout, v->operation_attempt_timeout);
    }
  });
  return result.value_or(TimeoutConfig::disabled());
}

retry::RetryConfig load_merged_retry_config(const ConfigBag& bag) {
  using retry::RetryConfig;
  std::optional<RetryConfig> result;
  bag.for_each_entry<RetryConfig>([&](const auto& entry) {
    const RetryConfig* v = entry.value();
    if (!result) {
      result = v ? *v : RetryConfig{};
      return;
    }
    if (v == nullptr) {
      result = RetryConfig{};
    } else if (!result->retry_spec) {
      // Only the spec is inherited; mode, attempts and back-offs stay as they are. An older entry
      // without a spec leaves the gap open for the next.
      result->retry_spec = v->retry_spec;
    } else if (v->retry_spec && !result->retry_spec->long_polling) {
      // Fills this one flag: a v2_1 spec without it, over a v2_0 spec holding true, stays v2_1 and
      // gains true. A flag holding false is kept, as the test is for presence.
      result->retry_spec->long_polling = v->retry_spec->long_polling;
    }
  });
  return result.value_or(RetryConfig{});
}

}  // namespace ovx_fernix_types
