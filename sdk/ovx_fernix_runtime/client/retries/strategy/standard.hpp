// The retry strategy every generated client installs. It combines the operation's merged retry
// config, the classification of the finished attempt, the retry quota of the operation's retry
// partition and, in adaptive mode, that partition's client rate limiter. Quota and limiter of a
// default partition live in process-wide maps, so every client naming the partition shares them;
// a custom partition brings its own.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "sdk/ovx_fernix_runtime/client/retries/client_rate_limiter.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/token_bucket.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors.hpp"

namespace ovx_fernix_runtime::client::retries {

using ovx::base::Duration;
using ovx_fernix_runtime_api::client::retries::AttemptDecision;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;

// The scope in which retry quota and request rate are shared.
class RetryPartition {
 public:
  static constexpr std::string_view type_name = "ovx_fernix_runtime::client::retries::RetryPartition";
  explicit RetryPartition(std::string name) : m_inner(Default{std::move(name)}) {}
  static RetryPartition custom(std::string name, TokenBucket bucket, ClientRateLimiter limiter) {
    return RetryPartition(Custom{std::move(name), std::move(bucket), std::move(limiter)});
  }
  [[nodiscard]] const std::string& name() const;
  [[nodiscard]] bool is_custom() const { return m_inner.index() == 1; }
  [[nodiscard]] const TokenBucket* custom_token_bucket() const;
  [[nodiscard]] const ClientRateLimiter* custom_client_rate_limiter() const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  struct Default {
    std::string name;
  };
  struct Custom {
    std::string name;
    TokenBucket token_bucket;
    ClientRateLimiter client_rate_limiter;
  };
  explicit RetryPartition(Custom c) : m_inner(std::move(c)) {}
  std::variant<Default, Custom> m_inner;
};

// Where a long-polling operation learns how long to wait before returning the error of an
// operation that ran out of retry quota. Copies share one slot.
class LongPollingBackoff {
 public:
  static constexpr std::string_view type_name = "ovx_fernix_runtime::client::retries::LongPollingBackoff";
  LongPollingBackoff() : m_slot(std::make_shared<Slot>()) {}
  void set(Duration d) const {
    std::lock_guard lock(m_slot->mutex);
    m_slot->value = d;
  }
  [[nodiscard]] std::optional<Duration> take() const {
    std::lock_guard lock(m_slot->mutex);
    return std::exchange(m_slot->value, std::nullopt);
  }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("LongPollingBackoff"); }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<Duration> value;
  };
  std::shared_ptr<Slot> m_slot;
};

class StandardRetryStrategy final : public ovx_fernix_runtime_api::client::retries::RetryStrategy {
 public:
  StandardRetryStrategy() : m_slot(std::make_shared<PermitSlot>()) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  std::expected<AttemptDecision, BoxError> initial_request_decision(const RuntimeComponents& c, const ConfigBag& bag) const override;
  std::expected<AttemptDecision, BoxError> retry_decision(const ovx_fernix_runtime_api::client::interceptors::InterceptorContext& ctx,
                                                          const RuntimeComponents& c, const ConfigBag& bag) const override;

 private:
  struct PermitSlot {
    std::mutex mutex;
    std::optional<TokenBucket::Permit> permit;
  };
  void settle_quota(const TokenBucket& bucket) const;
  std::shared_ptr<PermitSlot> m_slot;
};

// The exponential back-off before the retry after attempt `attempts` (1 for the first), capped
// at `max_backoff`; `base` is 1.0 for a static base, else a full-jitter factor in [0, 1).
[[nodiscard]] Duration calculate_exponential_backoff(double base, Duration initial_backoff, uint32_t attempts, Duration max_backoff);

// Puts the operation's partition's token bucket into the bag before the retry loop.
class TokenBucketProvider final : public ovx_fernix_runtime_api::client::interceptors::Interceptor {
 public:
  explicit TokenBucketProvider(RetryPartition default_partition);
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  std::string_view name() const override { return "TokenBucketProvider"; }
  ovx_fernix_runtime_api::client::interceptors::HookResult modify_before_retry_loop(
      ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView& v, const RuntimeComponents& c, ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override { return ovx_fernix_runtime_api::client::interceptors::hook_bit(4); }

 private:
  struct Own {
    std::once_flag once;
    std::optional<TokenBucket> bucket;
    // The bucket's layer, the same for every operation (copies of a bucket share its state).
    std::optional<ovx_fernix_types::FrozenLayer> layer;
  };
  RetryPartition m_default_partition;
  std::shared_ptr<Own> m_own;
};

}  // namespace ovx_fernix_runtime::client::retries
