// The generation of defaults a client was written against. Versions only ever compare by age.
#pragma once

#include <cstdint>
#include <string_view>

#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_types {

class BehaviorVersion {
 public:
  enum class Version : uint8_t { v2023_11_09, v2024_03_28, v2025_01_17, v2025_08_07, v2026_01_12 };
  static constexpr BehaviorVersion latest() { return BehaviorVersion(Version::v2026_01_12); }
  static constexpr BehaviorVersion v2023_11_09() { return BehaviorVersion(Version::v2023_11_09); }
  static constexpr BehaviorVersion v2024_03_28() { return BehaviorVersion(Version::v2024_03_28); }
  static constexpr BehaviorVersion v2025_01_17() { return BehaviorVersion(Version::v2025_01_17); }
  static constexpr BehaviorVersion v2025_08_07() { return BehaviorVersion(Version::v2025_08_07); }
  static constexpr BehaviorVersion v2026_01_12() { return BehaviorVersion(Version::v2026_01_12); }
  [[nodiscard]] constexpr bool is_at_least(BehaviorVersion other) const { return m_version >= other.m_version; }
  constexpr bool operator==(const BehaviorVersion&) const = default;
  // BehaviorVersion(V2026_01_12)
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    static constexpr std::string_view names[] = {"V2023_11_09", "V2024_03_28", "V2025_01_17", "V2025_08_07", "V2026_01_12"};
    return w.tuple("BehaviorVersion").value(Verbatim{names[static_cast<int>(m_version)]}).finish();
  }

 private:
  explicit constexpr BehaviorVersion(Version v) : m_version(v) {}
  Version m_version;
};

}  // namespace ovx_fernix_types
