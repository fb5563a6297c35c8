/*
 * Holds one provider for the whole process, created with no-op meters on first use, and hands out
 * shared ownership of it under a lock that is tried but never waited for.
 */
#include "sdk/ovx_fernix_observability/provider.hpp"

#include <shared_mutex>

#include "sdk/ovx_fernix_observability/noop.hpp"

namespace ovx_fernix_observability {

namespace {

struct Global {
  std::shared_mutex lock;
  std::shared_ptr<const TelemetryProvider> provider =
      std::make_shared<const TelemetryProvider>(std::make_shared<const NoopMeterProvider>());
};

Global& global() {
  static Global g;  // initialised once; concurrent first callers wait for it
  return g;
}

}  // namespace

std::expected<std::shared_ptr<const TelemetryProvider>, ovx_fernix_types::BoxError> telemetry_provider_global() {
  Global& g = global();
  std::shared_lock guard(g.lock, std::try_to_lock);
  if (!guard.owns_lock()) return std::unexpected(ovx_fernix_types::box_error(GlobalTelemetryProviderError()));
  // The pointer is copied before the guard unlocks, so the caller's provider stays alive whatever
  // later happens to the global one.
  return g.provider;
}

}  // namespace ovx_fernix_observability
