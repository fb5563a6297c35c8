/*
 * Draws partition keys from an atomic counter; relaxed order suffices, since uniqueness needs only
 * the increment's atomicity.
 */
#include "sdk/ovx_fernix_runtime_api/client/identity_resolver.hpp"

namespace ovx_fernix_runtime_api::client::identity {

IdentityCachePartition IdentityCachePartition::new_partition() {
  static std::atomic<uint64_t> next{0};
  return IdentityCachePartition(next.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace ovx_fernix_runtime_api::client::identity
