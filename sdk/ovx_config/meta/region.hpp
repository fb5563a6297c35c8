// Region providers: the interface through which the shared configuration asks for a region, its
// shared handle, and a fixed region standing where a provider is expected.
//
// A provider answers with a `NowOrLater` (ready, or a task to await); none means it has no region
// to offer. Providers are shared between tasks and threads.
#pragma once

#include <memory>
#include <optional>

#include "sdk/ovx_fernix_async/future/now_or_later.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_config::meta::region {

using ovx_types::Region;
using ProvideRegionFuture = ovx_fernix_async::NowOrLater<std::optional<Region>>;

// Slots: the diagnostic text, `region`.
class ProvideRegion {
 public:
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

// Copies share the provider.
class SharedRegionProvider {
 public:
  explicit SharedRegionProvider(std::shared_ptr<const ProvideRegion> p) : m_provider(std::move(p)) {}
  template <class P>
  static SharedRegionProvider make(P provider) {
    return SharedRegionProvider(std::make_shared<const P>(std::move(provider)));
  }
  [[nodiscard]] ProvideRegionFuture region() const { return m_provider->region(); }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("SharedRegionProvider").value_with([&](auto& v) { return m_provider->write_diagnostic(v); }).finish();
  }

 private:
  std::shared_ptr<const ProvideRegion> m_provider;
};

}  // namespace ovx_config::meta::region
