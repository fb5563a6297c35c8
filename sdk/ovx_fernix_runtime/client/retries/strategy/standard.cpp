#include "sdk/ovx_fernix_runtime/client/retries/strategy/standard.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/classifiers.hpp"
#include "sdk/ovx_fernix_runtime/seconds.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::retries {

namespace log = ovx::base::log;
using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_runtime_api::client::retries::RequestAttempts;
using ovx_fernix_runtime_api::client::retries::RetryAction;
using ovx_fernix_runtime_api::client::retries::display_text;
using ovx_fernix_types::diagnostic_text;
using ovx_fernix_types::retry::RetryConfig;
using ovx_fernix_types::retry::RetrySpecVersion;

namespace {

constexpr std::string_view strategy_log_target = "ovx_fernix_runtime::client::retries::strategy::standard";

// The message and fields are built only when the level is on: the strategy runs on every attempt.
#define OVX_STRATEGY_DEBUG(...)                                                                   \
  do {                                                                                            \
    if (log::enabled(log::Level::debug, strategy_log_target)) log::write(log::Level::debug, strategy_log_target, __VA_ARGS__); \
  } while (0)

// The process-wide partition maps: a default partition's quota and rate limiter are shared by
// every client in the process that names it. Never emptied.
template <class V>
struct PartitionMap {
  std::mutex mutex;
  std::map<std::string, V, std::less<>> map;
};
PartitionMap<TokenBucket>& token_buckets() {
  static PartitionMap<TokenBucket> m;
  return m;
}
PartitionMap<ClientRateLimiter>& rate_limiters() {
  static PartitionMap<ClientRateLimiter> m;
  return m;
}

bool is_v2_1(const RetryConfig& config) { return config.retry_spec && config.retry_spec->version == RetrySpecVersion::v2_1; }

TokenBucket new_bucket(const RetryConfig& config) {
  if (is_v2_1(config)) return TokenBucketBuilder().retry_cost(14).timeout_retry_cost(14).throttling_retry_cost(5).build();
  return TokenBucket();
}

TokenBucket bucket_from_map(const std::string& name, const RetryConfig& config) {
  auto& m = token_buckets();
  std::lock_guard lock(m.mutex);
  auto it = m.map.find(name);
  if (it == m.map.end()) it = m.map.emplace(name, new_bucket(config)).first;
  return it->second;
}

const RetryPartition& partition_of(const ConfigBag& bag) {
  const auto* p = bag.load<RetryPartition>();
  if (p == nullptr) ovx::base::fatal("set in default config");
  return *p;
}

std::optional<ClientRateLimiter> rate_limiter_of(const RetryConfig& config, const RuntimeComponents& c, const ConfigBag& bag) {
  auto time = c.time_source();
  if (config.mode != ovx_fernix_types::retry::RetryMode::adaptive || !time) return std::nullopt;
  const RetryPartition& partition = partition_of(bag);
  if (const auto* own = partition.custom_client_rate_limiter()) return *own;
  auto& m = rate_limiters();
  std::lock_guard lock(m.mutex);
  auto it = m.map.find(partition.name());
  if (it == m.map.end()) it = m.map.emplace(partition.name(), ClientRateLimiter(seconds_since_unix_epoch(time->now()))).first;
  return it->second;
}

double now_seconds(const RuntimeComponents& c) {
  return seconds_since_unix_epoch(c.time_source().value_or(ovx_fernix_async::time::default_time_source()).now());
}

}  // namespace

const std::string& RetryPartition::name() const {
  return std::visit([](const auto& p) -> const std::string& { return p.name; }, m_inner);
}
const TokenBucket* RetryPartition::custom_token_bucket() const {
  const auto* c = std::get_if<Custom>(&m_inner);
  return c ? &c->token_bucket : nullptr;
}
const ClientRateLimiter* RetryPartition::custom_client_rate_limiter() const {
  const auto* c = std::get_if<Custom>(&m_inner);
  return c ? &c->client_rate_limiter : nullptr;
}
WriteResult RetryPartition::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("RetryPartition")
      .field_with("inner",
                  [&](DiagnosticWriter& v) {
                    if (const auto* c = std::get_if<Custom>(&m_inner))
                      return v.record("Custom")
                          .field("name", c->name)
                          .field("token_bucket", c->token_bucket)
                          .field("client_rate_limiter", c->client_rate_limiter)
                          .finish();
                    return v.tuple("Default").value(name()).finish();
                  })
      .finish();
}

Duration calculate_exponential_backoff(double base, Duration initial_backoff, uint32_t attempts, Duration max_backoff) {
  uint32_t exponent = attempts == 0 ? 0 : attempts - 1;
  if (exponent >= 32) return max_backoff;  // 2^exponent overflows 32 bits
  double uncapped = seconds_of(initial_backoff) * static_cast<double>(uint64_t{1} << exponent);
  Duration capped = max_backoff;
  if (auto d = duration_from_seconds(uncapped)) {
    capped = std::min(*d, max_backoff);
  } else {
    log::write(log::Level::warning, strategy_log_target,
               "falling back to " + diagnostic_text(max_backoff) +
                   " as `Duration` could not be created for exponential backoff: cannot convert float seconds to Duration: value is either too big or NaN");
  }
  return duration_from_seconds(base * seconds_of(capped)).value_or(max_backoff);
}

WriteResult StandardRetryStrategy::write_diagnostic(DiagnosticWriter& w) const {
  std::lock_guard lock(m_slot->mutex);
  return w.record("StandardRetryStrategy")
      .field_with("retry_permit",
                  [&](DiagnosticWriter& v) {
                    if (!m_slot->permit) return v.write("None");
                    return v.tuple("Some").value_with([&](DiagnosticWriter& p) {
                      return p.record("OwnedSemaphorePermit").field("permits", m_slot->permit->count()).finish();
                    }).finish();
                  })
      .finish();
}

std::expected<AttemptDecision, BoxError> StandardRetryStrategy::initial_request_decision(const RuntimeComponents& c,
                                                                                         const ConfigBag& bag) const {
  RetryConfig config = ovx_fernix_types::load_merged_retry_config(bag);
  if (auto limiter = rate_limiter_of(config, c, bag)) {
    if (auto delay = limiter->acquire_permission_to_send_a_request(now_seconds(c), RequestReason::initial_request))
      return AttemptDecision::attempt_after_delay(*delay);
    return AttemptDecision::attempt();
  }
  OVX_STRATEGY_DEBUG("no client rate limiter configured, so no token is required for the initial request.");
  return AttemptDecision::attempt();
}

void StandardRetryStrategy::settle_quota(const TokenBucket& bucket) const {
  std::lock_guard lock(m_slot->mutex);
  std::optional<TokenBucket::Permit> held = std::exchange(m_slot->permit, std::nullopt);
  if (bucket.success_reward() > 0.0f) {
    bucket.reward_success();
    if (held) std::move(*held).forget();
  } else if (!held) {
    bucket.regenerate_a_token();
  }
  // A held permit going out of scope here returns its tokens.
}

std::expected<AttemptDecision, BoxError> StandardRetryStrategy::retry_decision(const InterceptorContext& ctx, const RuntimeComponents& c,
                                                                               const ConfigBag& bag) const {
  RetryConfig config = ovx_fernix_types::load_merged_retry_config(bag);
  const auto* bucket = bag.load<TokenBucket>();
  if (bucket == nullptr) ovx::base::fatal("token bucket is required");
  RetryAction action = classifiers::run_classifiers_on_ctx(c.retry_classifiers(), ctx);
  auto limiter = rate_limiter_of(config, c, bag);
  const auto& reason = action.reason();
  bool throttled = reason && reason->kind == ErrorKind::throttling_error;
  if (limiter) limiter->update_rate_limiter(now_seconds(c), throttled);
  if (!ctx.is_failed()) settle_quota(*bucket);

  const auto* attempts_record = bag.load<RequestAttempts>();
  if (attempts_record == nullptr) ovx::base::fatal("at least one request attempt is made before any retry is attempted");
  uint32_t attempts = attempts_record->attempts;
  if (!reason) {
    OVX_STRATEGY_DEBUG("attempt #" + std::to_string(attempts) + " classified as " + diagnostic_text(action) + ", not retrying");
    return AttemptDecision::do_not_attempt();
  }
  if (attempts >= config.max_attempts) {
    OVX_STRATEGY_DEBUG("not retrying because we are out of attempts",
          {{"attempts", std::to_string(attempts)}, {"max_attempts", std::to_string(config.max_attempts)}});
    return AttemptDecision::do_not_attempt();
  }
  const auto& spec = config.retry_spec;
  bool long_polling = spec && spec->long_polling.value_or(false);
  // A spec without its own initial back-off leaves the configuration's in force.
  Duration initial = spec && !throttled ? spec->non_throttling_initial_backoff.value_or(config.initial_backoff) : config.initial_backoff;

  std::optional<Duration> delay;
  if (limiter && !is_v2_1(config)) {
    if (auto d = limiter->acquire_permission_to_send_a_request(now_seconds(c), throttled ? RequestReason::retry_after_throttling : RequestReason::retry)) {
      delay = std::min(*d, config.max_backoff);
      OVX_STRATEGY_DEBUG("rate limiter has requested a " + diagnostic_text(*delay) + " delay before retrying");
    }
  }
  if (!delay) {
    double base = config.use_static_exponential_base ? 1.0 : uniform_unit();
    Duration backoff = calculate_exponential_backoff(base, initial, attempts, config.max_backoff);
    if (auto hint = reason->retry_after) {
      if (is_v2_1(config)) {
        Duration upper = backoff.checked_add(Duration::seconds(5)).value_or(backoff);
        delay = std::clamp(*hint, backoff, upper);
        OVX_STRATEGY_DEBUG("x-vqz-retry-after bounded to " + diagnostic_text(*delay) + " (t_i=" + diagnostic_text(backoff) + ")");
      } else {
        delay = std::min(*hint, config.max_backoff);
        OVX_STRATEGY_DEBUG("explicit request from server to delay " + diagnostic_text(*delay) + " before retrying");
      }
    } else {
      delay = backoff;
    }
  }

  auto permit = bucket->acquire(reason->kind, c.time_source().value_or(ovx_fernix_async::time::default_time_source()));
  if (permit) {
    {
      std::lock_guard lock(m_slot->mutex);
      if (m_slot->permit) std::move(*m_slot->permit).forget();
      m_slot->permit = std::move(permit);
    }
    OVX_STRATEGY_DEBUG("attempt #" + std::to_string(attempts) + " failed with " + diagnostic_text(action) + "; retrying after " + diagnostic_text(*delay));
    return AttemptDecision::attempt_after_delay(*delay);
  }
  OVX_STRATEGY_DEBUG("attempt #" + std::to_string(attempts) + " failed with " + std::string(display_text(reason->kind)) + "; not enough retry quota.");
  if (long_polling)
    if (const auto* slot = bag.load<LongPollingBackoff>()) slot->set(*delay);
  return AttemptDecision::do_not_attempt();
}

TokenBucketProvider::TokenBucketProvider(RetryPartition default_partition)
    : m_default_partition(std::move(default_partition)), m_own(std::make_shared<Own>()) {}

WriteResult TokenBucketProvider::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("TokenBucketProvider")
      .field("default_partition", m_default_partition)
      .field_with("token_bucket",
                  [&](DiagnosticWriter& v) {
                    if (!m_own->bucket) return v.write("OnceCell(Uninit)");
                    return v.tuple("OnceCell").value(*m_own->bucket).finish();
                  })
      .finish();
}

ovx_fernix_runtime_api::client::interceptors::HookResult TokenBucketProvider::modify_before_retry_loop(
    ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView&, const RuntimeComponents&, ConfigBag& bag) const {
  const RetryPartition& partition = partition_of(bag);
  auto layer_of = [](TokenBucket bucket) {
    ovx_fernix_types::Layer layer("token_bucket_partition");
    layer.put(std::move(bucket));
    return std::move(layer).freeze();
  };
  auto added = [&] {
    if (log::enabled(log::Level::trace, strategy_log_target))
      log::write(log::Level::trace, strategy_log_target, "token bucket for " + diagnostic_text(partition) + " added to config bag");
  };
  // A copy shares the bucket's state; a default-built one would make a new bucket for nothing.
  if (const auto* own = partition.custom_token_bucket()) {
    added();
    bag.push_shared_layer(layer_of(*own));
    return {};
  }
  if (partition.name() == m_default_partition.name() && !m_default_partition.is_custom()) {
    std::call_once(m_own->once, [&] {
      m_own->bucket = bucket_from_map(m_default_partition.name(), ovx_fernix_types::load_merged_retry_config(bag));
      m_own->layer = layer_of(*m_own->bucket);
    });
    added();
    bag.push_shared_layer(*m_own->layer);
    return {};
  }
  TokenBucket bucket = bucket_from_map(partition.name(), ovx_fernix_types::load_merged_retry_config(bag));
  added();
  bag.push_shared_layer(layer_of(std::move(bucket)));
  return {};
}

}  // namespace ovx_fernix_runtime::client::retries
