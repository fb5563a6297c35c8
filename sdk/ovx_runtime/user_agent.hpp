// The SDK user agent: the record of one operation's user-agent facts, its header value, the
// character rule of metadata values and the business-metric codes. Plain values; the record is
// built, read and cloned by one request at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/environment.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_runtime::user_agent {

// The metadata text broke the character rule (HTTP token characters only).
class InvalidMetadataValue final : public ovx_fernix_types::StdError {
 public:
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("InvalidMetadataValue");
  }
};

struct AdditionalMetadata {
  std::string value;
  // The text when every character is an HTTP token character (the empty text included).
  [[nodiscard]] static std::expected<AdditionalMetadata, InvalidMetadataValue> create(std::string_view value);
};

struct SdkMetadata {
  std::string_view name, version;
};
struct UaMetadata {
  std::string_view version;
};
struct ApiMetadata {
  std::string service_id;
  std::string_view version;
};
enum class OsFamily { Windows, Linux, Macos, Android, Ios, Other };
struct OsMetadata {
  OsFamily os_family = OsFamily::Linux;
  std::optional<std::string> version;
};
struct LanguageMetadata {
  std::string_view lang, version;
  std::vector<AdditionalMetadata> extras;
};
struct ExecEnvMetadata {
  std::string name;
};
using ovx_types::AppName;
using ovx_types::FrameworkMetadata;

// A metric's number (0..97); its code follows from the number alone.
struct BusinessMetric {
  uint16_t number;
  bool operator==(const BusinessMetric&) const = default;
};
inline constexpr uint16_t business_metric_count = 98;
// "A".."Z","a".."z","0".."9","+","-", then "AA", "AB", ...; none from 350 on.
[[nodiscard]] std::optional<std::string_view> metric_code(BusinessMetric m);

struct OvxUserAgent {
  SdkMetadata sdk_metadata;
  UaMetadata ua_metadata;
  ApiMetadata api_metadata;
  OsMetadata os_metadata;
  LanguageMetadata language_metadata;
  std::optional<ExecEnvMetadata> exec_env_metadata;
  std::vector<BusinessMetric> business_metrics;
  std::vector<FrameworkMetadata> framework_metadata;
  std::optional<AppName> app_name;
  std::optional<AdditionalMetadata> build_env_additional_metadata;
  std::vector<AdditionalMetadata> additional_metadata;
};

// SDK "cpp"/1.7.0, ua 2.1, os linux, language cpp with the compiler's version, and the execution
// environment from OVX_EXECUTION_ENV when set.
[[nodiscard]] OvxUserAgent user_agent_from_environment(const ovx::base::Environment& env, ApiMetadata api);

// The parts separated by single spaces, the optional ones in their fixed order, "app/NAME" last.
[[nodiscard]] std::string user_agent_header_value(const OvxUserAgent& ua);

// "m/" and the codes joined by ",", cut at the last comma within 1024 bytes.
[[nodiscard]] std::string business_metrics_text(const std::vector<BusinessMetric>& metrics);

}  // namespace ovx_runtime::user_agent
