// Identity caches. `LazyCache`, the default, keeps one expiring cache per identity-cache
// partition and loads an identity only when a request finds none valid, bounded by a load
// timeout; an identity counts as expired `buffer_time` before its expiration, plus a jitter that
// spreads the refreshes of many clients. `NoCache` asks the resolver on every request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "sdk/ovx_fernix_runtime/expiring_cache.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

namespace ovx_fernix_runtime::client::identity {

using ovx::base::Duration;
using ovx_fernix_runtime_api::client::identity::Identity;
using ovx_fernix_runtime_api::client::identity::IdentityFuture;
using ovx_fernix_runtime_api::client::identity::SharedIdentityResolver;
using ovx_fernix_runtime_api::client::runtime_components::CheckResult;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using ovx_fernix_runtime_api::client::runtime_components::SharedIdentityCache;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// A load that ran out of time; carries the load timeout.
class TimedOutError final : public ovx_fernix_types::StdError {
 public:
  explicit TimedOutError(Duration timeout) : m_timeout(timeout) {}
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.tuple("TimedOutError").value(m_timeout).finish(); }
  [[nodiscard]] Duration timeout() const { return m_timeout; }

 private:
  Duration m_timeout;
};

class NoCache final : public ovx_fernix_runtime_api::client::runtime_components::IdentityCache {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoCache"); }
  IdentityFuture resolve_cached(const SharedIdentityResolver& resolver, const RuntimeComponents& c, const ConfigBag& bag) const override;
};

[[nodiscard]] SharedIdentityCache no_cache();

class LazyCache final : public ovx_fernix_runtime_api::client::runtime_components::IdentityCache {
 public:
  using Cache = expiring_cache::ExpiringCache<Identity, BoxError>;
  using JitterFraction = std::function<double()>;

  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  IdentityFuture resolve_cached(const SharedIdentityResolver& resolver, const RuntimeComponents& c, const ConfigBag& bag) const override;
  CheckResult check_base_config(const RuntimeComponentsBuilder& b, const ConfigBag& bag) const override;
  CheckResult check_final_config(const RuntimeComponents& c, const ConfigBag& bag) const override;

 private:
  friend class LazyCacheBuilder;
  struct Partitions {
    std::shared_mutex mutex;
    std::unordered_map<uint64_t, Cache> map;
    size_t max_partitions = 64;
  };
  Cache partition(uint64_t key) const;

  std::shared_ptr<Partitions> m_partitions = std::make_shared<Partitions>();
  std::optional<Duration> m_load_timeout;
  Duration m_buffer_time = Duration::seconds(10);
  JitterFraction m_jitter;
  Duration m_default_expiration = Duration::seconds(900);
};

class LazyCacheBuilder {
 public:
  LazyCacheBuilder& load_timeout(Duration d) { m_load_timeout = d; return *this; }
  LazyCacheBuilder& buffer_time(Duration d) { m_buffer_time = d; return *this; }
  LazyCacheBuilder& buffer_time_jitter_fraction(LazyCache::JitterFraction f) { m_jitter = std::move(f); return *this; }
  LazyCacheBuilder& default_expiration(Duration d) { m_default_expiration = d; return *this; }
  // n = 0 is a caller's bug and stops the program.
  LazyCacheBuilder& max_partitions(size_t n);
  [[nodiscard]] SharedIdentityCache build() const;

 private:
  std::optional<Duration> m_load_timeout, m_buffer_time, m_default_expiration;
  LazyCache::JitterFraction m_jitter;
  std::optional<size_t> m_max_partitions;
};

// The load timeout that a request's retry and timeout settings allow for every attempt with its
// connect time and back-off: 21.6 s with no settings.
[[nodiscard]] Duration load_timeout_for(const ConfigBag& bag);

}  // namespace ovx_fernix_runtime::client::identity
