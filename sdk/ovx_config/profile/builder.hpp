// The settings every profile provider's builder shares: a provider configuration, a profile-name
// override and a profile-file list, each optional. `settled_config` is what the provider keeps:
// the stored configuration (or the defaults) with the profile settings applied, which shares the
// parsed-profile cell of the given configuration when neither override is set.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk/ovx_config/provider_config.hpp"

namespace ovx_config::profile {

template <class Derived>
class ProfileBuilderSettings {
 public:
  // Stores a copy (sharing its parsed-profile cell), replacing an earlier one.
  Derived& configure(const provider_config::ProviderConfig& config) {
    m_config = config;
    return static_cast<Derived&>(*this);
  }
  Derived& profile_name(std::string name) {
    m_profile_name = std::move(name);
    return static_cast<Derived&>(*this);
  }
  Derived& profile_files(std::vector<provider_config::ProfileFile> files) {
    m_profile_files = std::move(files);
    return static_cast<Derived&>(*this);
  }

 protected:
  [[nodiscard]] provider_config::ProviderConfig settled_config() const {
    return provider_config::provider_config_with_profile_settings(m_config.value_or(provider_config::new_provider_config()),
                                                                  m_profile_files, m_profile_name);
  }

 private:
  std::optional<provider_config::ProviderConfig> m_config;
  std::optional<std::string> m_profile_name;
  std::optional<std::vector<provider_config::ProfileFile>> m_profile_files;
};

}  // namespace ovx_config::profile
