// The region of the selected profile: its `region` key, else the `region` of the profile its
// `source_profile` names, followed until a region, a missing profile, a self-reference or a loop.
// Never fails: an unloadable profile set, a missing profile or a loop gives none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk/ovx_config/meta/region.hpp"
#include "sdk/ovx_config/profile/builder.hpp"
#include "sdk/ovx_config/provider_config.hpp"

namespace ovx_config::profile::region {

class ProfileFileRegionProvider;

class Builder : public ProfileBuilderSettings<Builder> {
 public:
  [[nodiscard]] ProfileFileRegionProvider build() const;
};

class ProfileFileRegionProvider final : public meta::region::ProvideRegion {
 public:
  explicit ProfileFileRegionProvider(provider_config::ProviderConfig config) : m_config(std::move(config)) {}
  // ProfileFileRegionProvider { provider_config: .. }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // The provider must outlive the future.
  [[nodiscard]] meta::region::ProvideRegionFuture region() const override;

 private:
  ovx::runtime::Task<std::optional<ovx_types::Region>> load() const;
  provider_config::ProviderConfig m_config;
};

}  // namespace ovx_config::profile::region
