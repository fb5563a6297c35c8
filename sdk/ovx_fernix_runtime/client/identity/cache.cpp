#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"

#include <fmt/format.h>

#include <cmath>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/combinators.hpp"
#include "sdk/ovx_fernix_runtime/seconds.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::identity {

namespace log = ovx::base::log;
using ovx::base::SystemTime;
using ovx::runtime::Task;
using ovx_fernix_async::rt::sleep::Sleep;
using ovx_fernix_async::time::SharedTimeSource;
using ovx_fernix_types::diagnostic_text;

namespace {

constexpr std::string_view log_target = "ovx_fernix_runtime::client::identity::cache::lazy";

bool debug_on() { return log::enabled(log::Level::debug, log_target); }

// Callers that build field texts check `debug_on()` first: a cached identity is handed out on
// every request, and the texts would be made for nothing.
void debug(std::string message, std::vector<log::Field> fields = {}) {
  if (debug_on()) log::write(log::Level::debug, log_target, std::move(message), std::move(fields));
}

// Absurd retry or timeout settings saturate at a very long time.
Duration duration_of(double seconds) { return duration_from_seconds(seconds).value_or(Duration::seconds(seconds > 0.0 ? 9'200'000'000 : 0)); }

Duration non_negative(std::optional<Duration> d) { return d && !d->is_negative() ? *d : Duration(); }

std::string time_text(SystemTime t) { return ovx_fernix_types::DateTime::from_system_time(t).to_string(); }

double default_jitter() { return 0.5 * uniform_unit(); }

Task<std::expected<Identity, BoxError>> await_identity(IdentityFuture future) { co_return co_await future; }

Task<std::expected<LazyCache::Cache::Entry, BoxError>> load_identity(SharedIdentityResolver resolver, const RuntimeComponents* c,
                                                                     const ConfigBag* bag, Sleep sleep, Duration load_timeout,
                                                                     SharedTimeSource time, SystemTime now, SystemTime start,
                                                                     Duration buffer_time, double jitter_fraction,
                                                                     Duration default_expiration, uint64_t partition) {
  // Current only while this loader runs: requests that wait on another's load open no span.
  log::Span span(log::Level::debug, log_target, "lazy_load_identity");
  auto raced = co_await ovx::runtime::timeout(std::move(sleep), await_identity(resolver.resolve(*c, *bag)));
  if (!raced) co_return std::unexpected(ovx_fernix_types::box_error(TimedOutError(load_timeout)));
  std::expected<Identity, BoxError> identity = std::move(*raced);
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  SystemTime expiration = identity->expiration().value_or(now.checked_add(default_expiration).value_or(now));
  Duration jitter = duration_of(seconds_of(buffer_time) * jitter_fraction);
  SystemTime current = time.now();
  if (debug_on())
    debug("identity cache miss occurred; added new identity (took " + diagnostic_text(non_negative(current.duration_since(start))) + ")",
        {{"new_expiration", time_text(expiration)},
         {"valid_for", diagnostic_text(non_negative(expiration.duration_since(current)))},
         {"partition", "IdentityCachePartition(" + std::to_string(partition) + ")"}});
  SystemTime stored = expiration.checked_add(jitter).value_or(expiration);
  co_return LazyCache::Cache::Entry(std::move(*identity), stored);
}

Task<std::expected<Identity, BoxError>> lazy_resolve(LazyCache::Cache cache, SharedIdentityResolver resolver, const RuntimeComponents* c,
                                                     const ConfigBag* bag, Sleep sleep, Duration load_timeout, SharedTimeSource time,
                                                     SystemTime now, Duration buffer_time, LazyCache::JitterFraction jitter,
                                                     Duration default_expiration) {
  if (auto hit = co_await cache.yield_or_clear_if_expired(now)) {
    const auto& cached = hit->expiration();
    if (debug_on())
      debug("loaded identity from cache", {{"buffer_time", diagnostic_text(buffer_time)},
                                         {"cached_expiration", cached ? time_text(*cached) : "None"},
                                         {"now", time_text(now)}});
    co_return std::move(*hit);
  }
  SystemTime start = time.now();
  uint64_t partition = resolver.cache_partition().value();
  auto loader = [&] {
    return load_identity(resolver, c, bag, std::move(sleep), load_timeout, time, now, start, buffer_time, jitter(), default_expiration,
                         partition);
  };
  auto result = co_await cache.get_or_load(std::move(loader));
  debug("loaded identity");
  co_return result;
}

// Keeps the resolver alive until its pending answer is in.
Task<std::expected<Identity, BoxError>> finish_resolving(SharedIdentityResolver, IdentityFuture pending) { co_return co_await pending; }

constexpr std::string_view no_time_source =
    "Lazy identity caching requires a time source to be configured. Set a time source using the `time_source` method on config. If "
    "this isn't possible, then disable identity caching by calling the `identity_cache` method on config with "
    "`IdentityCache::no_cache()`";
constexpr std::string_view no_sleep =
    "Lazy identity caching requires an async sleep implementation to be configured. Set a sleep impl using the `sleep_impl` method on "
    "config. If this isn't possible, then disable identity caching by calling the `identity_cache` method on config with "
    "`IdentityCache::no_cache()`";

CheckResult check_present(bool time, bool sleep) {
  if (!time) return std::unexpected(ovx_fernix_types::message_error(std::string(no_time_source)));
  if (!sleep) return std::unexpected(ovx_fernix_types::message_error(std::string(no_sleep)));
  return {};
}

}  // namespace

void TimedOutError::display(std::string& out) const { out += "identity resolver timed out after " + diagnostic_text(m_timeout); }

IdentityFuture NoCache::resolve_cached(const SharedIdentityResolver& resolver, const RuntimeComponents& c, const ConfigBag& bag) const {
  // An answer at hand (the no-auth identity, a static token) is handed on without a task.
  IdentityFuture answer = resolver.resolve(c, bag);
  if (answer.is_ready()) return answer;
  return IdentityFuture(finish_resolving(resolver, std::move(answer)));
}

SharedIdentityCache no_cache() { return SharedIdentityCache::make(NoCache{}); }

Duration load_timeout_for(const ConfigBag& bag) {
  uint32_t attempts = 3;
  double initial = 1.0, max_backoff = 20.0;
  if (const auto* retry = bag.load<ovx_fernix_types::retry::RetryConfig>()) {
    attempts = retry->max_attempts;
    initial = seconds_of(retry->initial_backoff);
    max_backoff = seconds_of(retry->max_backoff);
  }
  Duration connect = Duration::millis(3100);
  double attempt_timeout = 0.0;
  if (const auto* t = bag.load<ovx_fernix_types::timeout::TimeoutConfig>()) {
    connect = t->connect_timeout.duration().value_or(connect);
    attempt_timeout = seconds_of(t->operation_attempt_timeout.duration().value_or(Duration()));
  }
  double backoff = 0.0;
  for (uint32_t i = 0; attempts >= 2 && i <= attempts - 2; ++i) backoff += std::min(initial * std::pow(2.0, i), max_backoff);
  double connect_allowance = connect > Duration::millis(3100) ? 2.0 * seconds_of(connect) : 6.2;
  double per_attempt = std::max(attempt_timeout, connect_allowance);
  return duration_of(std::max(attempts * per_attempt + backoff, per_attempt));
}

LazyCache::Cache LazyCache::partition(uint64_t key) const {
  Partitions& p = *m_partitions;
  {
    std::shared_lock lock(p.mutex);
    if (auto it = p.map.find(key); it != p.map.end()) return it->second;
  }
  std::unique_lock lock(p.mutex);
  if (auto it = p.map.find(key); it != p.map.end()) return it->second;
  if (p.map.size() >= p.max_partitions) p.map.erase(p.map.begin());
  Cache cache(m_buffer_time);
  p.map.emplace(key, cache);
  if (debug_on()) debug("identity cache partition created", {{"partition_count", std::to_string(p.map.size())}});
  return cache;
}

IdentityFuture LazyCache::resolve_cached(const SharedIdentityResolver& resolver, const RuntimeComponents& c, const ConfigBag& bag) const {
  // Both are there: the final-config check of this cache refused components without them.
  auto time_source = c.time_source();
  auto sleep_impl = c.sleep_impl();
  if (!time_source || !sleep_impl) ovx::base::fatal("the lazy identity cache needs a time source and a sleep");
  SharedTimeSource time = *time_source;
  SystemTime now = time.now();
  Duration load_timeout = m_load_timeout.value_or(load_timeout_for(bag));
  if (debug_on())
    debug("identity cache load timeout",
        {{"load_timeout", diagnostic_text(load_timeout)}, {"explicitly_configured", m_load_timeout ? "true" : "false"}});
  Sleep sleep = sleep_impl->sleep(load_timeout);
  Cache cache = partition(resolver.cache_partition().value());
  return IdentityFuture(lazy_resolve(std::move(cache), resolver, &c, &bag, std::move(sleep), load_timeout, std::move(time), now,
                                     m_buffer_time, m_jitter, m_default_expiration));
}

CheckResult LazyCache::check_base_config(const RuntimeComponentsBuilder& b, const ConfigBag&) const {
  return check_present(b.time_source().has_value(), b.sleep_impl().has_value());
}

CheckResult LazyCache::check_final_config(const RuntimeComponents& c, const ConfigBag&) const {
  return check_present(c.time_source().has_value(), c.sleep_impl().has_value());
}

WriteResult LazyCache::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("LazyCache")
      .field_with("partitions",
                  [&](DiagnosticWriter& v) {
                    std::shared_lock lock(m_partitions->mutex);
                    return v.record("CachePartitions")
                        .field("partitions", m_partitions->map.size())
                        .field("buffer_time", m_buffer_time)
                        .field("max_partitions", m_partitions->max_partitions)
                        .finish();
                  })
      .field("load_timeout", m_load_timeout)
      .field("buffer_time", m_buffer_time)
      .field_with("buffer_time_jitter_fraction",
                  [&](DiagnosticWriter& v) { return v.write(fmt::format("{:#x}", reinterpret_cast<uintptr_t>(&m_jitter))); })
      .field("default_expiration", m_default_expiration)
      .finish();
}

LazyCacheBuilder& LazyCacheBuilder::max_partitions(size_t n) {
  if (n == 0) ovx::base::fatal("max_partitions must be greater than 0");
  m_max_partitions = n;
  return *this;
}

SharedIdentityCache LazyCacheBuilder::build() const {
  Duration default_expiration = m_default_expiration.value_or(Duration::seconds(900));
  if (default_expiration.whole_seconds() < 900) ovx::base::fatal("default_expiration must be at least 15 minutes");
  LazyCache cache;
  cache.m_load_timeout = m_load_timeout;
  cache.m_buffer_time = m_buffer_time.value_or(Duration::seconds(10));
  cache.m_jitter = m_jitter ? m_jitter : LazyCache::JitterFraction(default_jitter);
  cache.m_default_expiration = default_expiration;
  cache.m_partitions->max_partitions = m_max_partitions.value_or(64);
  return SharedIdentityCache::make(std::move(cache));
}

}  // namespace ovx_fernix_runtime::client::identity
