#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_types::sdk_config {

SdkConfig SdkConfigBuilder::build() const { return SdkConfig(*this); }

Origin SdkConfig::get_origin(std::string_view setting) const {
  auto it = m_settings.m_config_origins.find(std::string(setting));
  return it == m_settings.m_config_origins.end() ? Origin::unknown() : it->second;
}

}  // namespace ovx_types::sdk_config
