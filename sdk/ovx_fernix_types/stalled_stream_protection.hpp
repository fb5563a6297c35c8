// The stalled-stream protection setting as the configuration bag stores it: which directions are
// protected and how long a transfer may stay below the minimum throughput before it fails.
#pragma once

#include <string_view>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_types::stalled_stream_protection {

struct StalledStreamProtectionConfig {
  static constexpr std::string_view type_name = "ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig";
  bool upload_enabled = true;
  bool download_enabled = true;
  ovx::base::Duration grace_period = ovx::base::Duration::seconds(5);

  static StalledStreamProtectionConfig enabled() { return {}; }
  static StalledStreamProtectionConfig disabled() { return {false, false, ovx::base::Duration::seconds(5)}; }
  [[nodiscard]] bool is_enabled() const { return upload_enabled || download_enabled; }
  bool operator==(const StalledStreamProtectionConfig&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("StalledStreamProtectionConfig")
        .field("upload_enabled", upload_enabled)
        .field("download_enabled", download_enabled)
        .field("grace_period", grace_period)
        .finish();
  }
};

}  // namespace ovx_fernix_types::stalled_stream_protection
