#include "sdk/ovx_config/profile/region.hpp"

#include <algorithm>

namespace ovx_config::profile::region {

ProfileFileRegionProvider Builder::build() const {
  return ProfileFileRegionProvider(settled_config());
}

ovx_fernix_types::WriteResult ProfileFileRegionProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("ProfileFileRegionProvider").field("provider_config", m_config).finish();
}

meta::region::ProvideRegionFuture ProfileFileRegionProvider::region() const { return meta::region::ProvideRegionFuture(load()); }

ovx::runtime::Task<std::optional<ovx_types::Region>> ProfileFileRegionProvider::load() const {
  const provider_config::ProfileLoadOutcome* loaded = co_await m_config.load_profile_files();
  if (!loaded->has_value() || (*loaded)->profiles().empty()) co_return std::nullopt;
  const provider_config::EnvConfigSections& sections = **loaded;
  std::string name = sections.selected_profile();
  std::vector<std::string> visited;
  for (;;) {
    const auto* profile = sections.get_profile(name);
    if (!profile) co_return std::nullopt;
    if (std::find(visited.begin(), visited.end(), name) != visited.end()) co_return std::nullopt;
    visited.push_back(name);
    if (auto region = profile->get("region")) co_return ovx_types::Region{std::string(*region)};
    auto source = profile->get("source_profile");
    if (!source || *source == name) co_return std::nullopt;
    name = std::string(*source);
  }
}

}  // namespace ovx_config::profile::region
