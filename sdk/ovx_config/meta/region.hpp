// Region providers: the interface through which the shared configuration asks for a region, its
// shared handle, and a fixed region standing where a provider is expected.
//
// A provider answers with a `NowOrLater` (ready, or a task to await); none means it has no region
// to offer. Providers are shared between tasks and threads.
#pragma once

#include <memory>
#include <optional>

#include "sdk/ovx_fernix_async/future/now_or_later.hpp"
#include "sdk/ovx_fernix_runtime_api/shared.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_config::meta::region {

using ovx_types::Region;
using ProvideRegionFuture = ovx_fernix_async::NowOrLater<std::optional<Region>>;

// Slots: the diagnostic text, `region`.
class ProvideRegion {
 public:
  static constexpr std::string_view shared_name = "SharedRegionProvider";
  virtual ~ProvideRegion() = default;
  virtual ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual ProvideRegionFuture region() const = 0;
};

// Answers its region (or none), ready.
class FixedRegionProvider final : public ProvideRegion {
 public:
  explicit FixedRegionProvider(std::optional<Region> region) : m_region(std::move(region)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return ovx_fernix_types::write_value(w, m_region);
  }
  ProvideRegionFuture region() const override { return ProvideRegionFuture::ready(m_region); }

 private:
  std::optional<Region> m_region;
};

// Copies share the provider; prints as SharedRegionProvider(<provider>).
using SharedRegionProvider = ovx_fernix_runtime_api::shared::SharedComponent<ProvideRegion>;

}  // namespace ovx_config::meta::region
