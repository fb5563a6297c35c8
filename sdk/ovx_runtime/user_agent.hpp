// The SDK user agent: the record of one operation's user-agent facts, its header value, the
// character rule of metadata values and the business-metric codes. Plain values; the record is
// built, read and cloned by one request at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/environment.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_runtime::user_agent {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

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
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("AdditionalMetadata").field("value", value).finish(); }
};
struct AdditionalMetadataList {
  std::vector<AdditionalMetadata> entries;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("AdditionalMetadataList").value(entries).finish(); }
};

struct SdkMetadata {
  std::string_view name, version;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("SdkMetadata").field("name", name).field("version", version).finish();
  }
};
struct UaMetadata {
  std::string_view version;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("UaMetadata").field("version", version).finish(); }
};
// Each generated service client stores its own in its configuration.
struct ApiMetadata {
  static constexpr std::string_view type_name = "ovx_runtime::user_agent::ApiMetadata";
  std::string service_id;
  std::string_view version;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("ApiMetadata").field("service_id", service_id).field("version", version).finish();
  }
};
enum class OsFamily { Windows, Linux, Macos, Android, Ios, Other };
WriteResult write_diagnostic(DiagnosticWriter& w, OsFamily f);
struct OsMetadata {
  OsFamily os_family = OsFamily::Linux;
  std::optional<std::string> version;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("OsMetadata").field("os_family", os_family).field("version", version).finish();
  }
};
struct LanguageMetadata {
  std::string_view lang, version;
  AdditionalMetadataList extras;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("LanguageMetadata").field("lang", lang).field("version", version).field("extras", extras).finish();
  }
};
struct ExecEnvMetadata {
  std::string name;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("ExecEnvMetadata").field("name", name).finish(); }
};
using ovx_types::AppName;
using ovx_types::FrameworkMetadata;

// A metric's number (0..97); its code follows from the number alone.
struct BusinessMetric {
  uint16_t number;
  bool operator==(const BusinessMetric&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write(std::to_string(number)); }
};
inline constexpr uint16_t business_metric_count = 98;
// "A".."Z","a".."z","0".."9","+","-", then "AA", "AB", ...; none from 350 on.
[[nodiscard]] std::optional<std::string_view> metric_code(BusinessMetric m);

struct BusinessMetrics {
  std::vector<BusinessMetric> metrics;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("BusinessMetrics").value(metrics).finish(); }
};

struct OvxUserAgent {
  static constexpr std::string_view type_name = "ovx_runtime::user_agent::OvxUserAgent";
  SdkMetadata sdk_metadata;
  UaMetadata ua_metadata;
  ApiMetadata api_metadata;
  OsMetadata os_metadata;
  LanguageMetadata language_metadata;
  std::optional<ExecEnvMetadata> exec_env_metadata;
  BusinessMetrics business_metrics;
  std::vector<FrameworkMetadata> framework_metadata;
  std::optional<AppName> app_name;
  std::optional<AdditionalMetadata> build_env_additional_metadata;
  AdditionalMetadataList additional_metadata;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// SDK "cpp"/1.7.0, ua 2.1, os linux, language cpp with the compiler's version, and the execution
// environment from OVX_EXECUTION_ENV when set.
[[nodiscard]] OvxUserAgent user_agent_from_environment(const ovx::base::Environment& env, ApiMetadata api);

// The parts separated by single spaces, the optional ones in their fixed order, "app/NAME" last.
[[nodiscard]] std::string user_agent_header_value(const OvxUserAgent& ua);
// The same with `metrics` in place of the user agent's own business metrics and `more` after its
// additional metadata: a request's value, without a copy of the stored user agent.
[[nodiscard]] std::string user_agent_header_value(const OvxUserAgent& ua, const BusinessMetrics& metrics,
                                                  std::span<const AdditionalMetadata> more);

// "m/" and the codes joined by ",", cut at the last comma within 1024 bytes.
[[nodiscard]] std::string business_metrics_text(const BusinessMetrics& metrics);

}  // namespace ovx_runtime::user_agent
