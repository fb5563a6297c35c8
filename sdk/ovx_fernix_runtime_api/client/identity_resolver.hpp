// Identity resolvers and their shared handles: what produces the `Identity` an auth scheme signs
// with, the key under which the identity cache keeps its identities, and the resolver of the
// scheme that sends requests unauthenticated. Resolvers are shared between operations and must be
// safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "sdk/ovx_fernix_async/future/now_or_later.hpp"
#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"
#include "sdk/ovx_fernix_types/config_bag.hpp"

namespace ovx_fernix_runtime_api::client::runtime_components {
class RuntimeComponents;
}

namespace ovx_fernix_runtime_api::client::identity {

using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using runtime_components::RuntimeComponents;

using IdentityFuture = ovx_fernix_async::NowOrLater<std::expected<Identity, BoxError>>;

// Separates the cached identities of different resolvers. Keys come from one process-wide
// counter: the first is 0 and none repeats.
class IdentityCachePartition {
 public:
  [[nodiscard]] static IdentityCachePartition new_partition();
  [[nodiscard]] uint64_t value() const { return m_value; }
  bool operator==(const IdentityCachePartition&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("IdentityCachePartition").value(m_value).finish(); }

 private:
  explicit IdentityCachePartition(uint64_t v) : m_value(v) {}
  uint64_t m_value;
};

// Who caches a resolver's identities.
enum class CacheLocation { components_cache, resolver_cache };

// Slots after the diagnostic text: resolve, identity_on_interrupt, cache_location, cache_partition.
class IdentityResolver {
 public:
  virtual ~IdentityResolver() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual IdentityFuture resolve(const RuntimeComponents& components, const ConfigBag& bag) const = 0;
  [[nodiscard]] virtual std::optional<Identity> identity_on_interrupt() const { return std::nullopt; }
  [[nodiscard]] virtual CacheLocation cache_location() const { return CacheLocation::components_cache; }
  [[nodiscard]] virtual std::optional<IdentityCachePartition> cache_partition() const { return std::nullopt; }
};

// A shared resolver and the partition its identities are cached under. Copies share the resolver
// and copy the key.
class SharedIdentityResolver {
 public:
  // Takes the resolver's own partition when it names one, else a new one.
  explicit SharedIdentityResolver(std::shared_ptr<const IdentityResolver> inner)
      : m_inner(std::move(inner)),
        m_partition(m_inner->cache_partition().value_or(IdentityCachePartition::new_partition())) {}
  SharedIdentityResolver(std::shared_ptr<const IdentityResolver> inner, IdentityCachePartition partition)
      : m_inner(std::move(inner)), m_partition(partition) {}
  template <class T>
  static SharedIdentityResolver make(T resolver) {
    return SharedIdentityResolver(std::make_shared<const T>(std::move(resolver)));
  }
  [[nodiscard]] IdentityFuture resolve(const RuntimeComponents& c, const ConfigBag& bag) const { return m_inner->resolve(c, bag); }
  [[nodiscard]] std::optional<Identity> identity_on_interrupt() const { return m_inner->identity_on_interrupt(); }
  [[nodiscard]] CacheLocation cache_location() const { return m_inner->cache_location(); }
  [[nodiscard]] IdentityCachePartition cache_partition() const { return m_partition; }
  [[nodiscard]] const IdentityResolver& inner() const { return *m_inner; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("SharedIdentityResolver")
        .field_with("inner", [&](DiagnosticWriter& i) { return m_inner->write_diagnostic(i); })
        .field("cache_partition", m_partition)
        .finish();
  }

 private:
  std::shared_ptr<const IdentityResolver> m_inner;
  IdentityCachePartition m_partition;
};

// The data of the identity that requests without authentication carry.
struct NoAuthIdentity {
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("NoAuthIdentity"); }
};

// Resolves at once to an identity of `NoAuthIdentity` without expiration.
class NoAuthIdentityResolver final : public IdentityResolver {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoAuthIdentityResolver"); }
  IdentityFuture resolve(const RuntimeComponents&, const ConfigBag&) const override {
    // Identities are immutable and shared: every operation gets the same one.
    static const Identity none = Identity::make(NoAuthIdentity{}, std::nullopt);
    return IdentityFuture::ready(none);
  }
};

}  // namespace ovx_fernix_runtime_api::client::identity
