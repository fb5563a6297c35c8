// Small value types of the shared configuration: the environment shim, request ids in error
// metadata, the account-id endpoint mode, the application name, framework metadata, the record of
// where each setting came from, the region and the signing region set, and the errors of the
// schema-driven codecs.
// Plain values; `AppName` keeps one process-wide flag (atomic) for its once-only warning.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/encoding.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_fernix_types/number.hpp"

namespace ovx_types {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

namespace os_shim_internal {

// The environment every setting reader goes through: the process environment, or a fixed map
// that stands in for it (a variable missing from the map is unset, whatever the process has).
class Env {
 public:
  static Env real() { return Env(); }
  static Env from_map(std::map<std::string, std::string> vars) {
    Env e;
    e.m_map = std::make_shared<const std::map<std::string, std::string>>(std::move(vars));
    return e;
  }

  struct NotPresent {};
  // The raw bytes of a value that is not UTF-8 (process environment only).
  struct NotUnicode {
    std::string raw;
  };
  using Value = std::expected<std::string, std::variant<NotPresent, NotUnicode>>;
  [[nodiscard]] Value get(std::string_view name) const;

 private:
  Env() = default;
  std::shared_ptr<const std::map<std::string, std::string>> m_map;
};

}  // namespace os_shim_internal
using os_shim_internal::Env;
[[nodiscard]] inline Env::Value env_get(const Env& env, std::string_view name) { return env.get(name); }

namespace request_id {

// The request id of a response: "x-vlqe-requestid", else "x-vqz-request-id"; a value that is not
// UTF-8 counts as absent. `Headers` answers `get(name)` with the first value's bytes, if any, and
// compares names without regard to case.
template <class Headers>
[[nodiscard]] std::optional<std::string_view> extract_request_id(const Headers& headers);
// Records the request id (if any) under "ovx_request_id", creating the extras map when needed.
template <class Headers>
ovx_fernix_types::ErrorMetadataBuilder& apply_request_id(ovx_fernix_types::ErrorMetadataBuilder& builder,
                                                         const Headers& headers);

}  // namespace request_id

enum class AccountIdEndpointMode { preferred, disabled, required };
WriteResult write_diagnostic(DiagnosticWriter& w, AccountIdEndpointMode m);

class AccountIdEndpointModeParseError final : public ovx_fernix_types::StdError {
 public:
  explicit AccountIdEndpointModeParseError(std::string text) : m_text(std::move(text)) {}
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string m_text;
};
// "preferred", "disabled" or "required", ignoring ASCII case.
[[nodiscard]] std::expected<AccountIdEndpointMode, AccountIdEndpointModeParseError> account_id_endpoint_mode_from_str(
    std::string_view text);

namespace app_name {

class InvalidAppName final : public ovx_fernix_types::StdError {
 public:
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("InvalidAppName"); }
};

// The application's name in the user agent: HTTP token characters only, not empty.
class AppName {
 public:
  // Accepts a name longer than 50 bytes, but logs a warning the first time in the process.
  [[nodiscard]] static std::expected<AppName, InvalidAppName> make(std::string name);
  [[nodiscard]] std::string_view text() const { return m_name; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("AppName").value(m_name).finish(); }
  bool operator==(const AppName&) const = default;

 private:
  explicit AppName(std::string name) : m_name(std::move(name)) {}
  std::string m_name;
};

}  // namespace app_name
using app_name::AppName;
using app_name::InvalidAppName;

// Kept in the configuration as a list: each layer appends its entries.
struct FrameworkMetadata {
  static constexpr bool store_append = true;
  std::string name;
  std::optional<std::string> version;
  // "lib/name" or "lib/name/version".
  [[nodiscard]] std::string to_string() const;
  bool operator==(const FrameworkMetadata&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("FrameworkMetadata").field("name", name).field("version", version).finish();
  }
};

namespace region {
struct Region {
  static constexpr std::string_view type_name = "ovx_types::region::Region";
  std::string name;
  bool operator==(const Region&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("Region").value(name).finish(); }
};
// The region a single-region signature is made for, when it differs from the client's region.
struct SigningRegion {
  static constexpr std::string_view type_name = "ovx_types::region::SigningRegion";
  std::string name;
  bool operator==(const SigningRegion&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("SigningRegion").value(name).finish(); }
};
// The service's name in signatures.
struct SigningName {
  static constexpr std::string_view type_name = "ovx_types::region::SigningName";
  std::string name;
  bool operator==(const SigningName&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("SigningName").value(name).finish(); }
};
// The regions a region-set signature is valid in: region names separated by ",", kept as given.
struct SigningRegionSet {
  static constexpr std::string_view type_name = "ovx_types::region::SigningRegionSet";
  std::string text;
  bool operator==(const SigningRegionSet&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("SigningRegionSet").value(text).finish(); }
};
}  // namespace region
using region::Region;
using region::SigningName;
using region::SigningRegion;
using region::SigningRegionSet;

namespace origin {

enum class OriginScope { shared, service };

// Where a setting's value came from.
class Origin {
 public:
  enum class Source { nmqs, profile_file, environment_variable, programmatic, unknown };
  static Origin nmqs() { return Origin(Source::nmqs, OriginScope::shared); }
  static Origin profile_file(OriginScope s) { return Origin(Source::profile_file, s); }
  static Origin environment_variable(OriginScope s) { return Origin(Source::environment_variable, s); }
  static Origin programmatic(OriginScope s) { return Origin(Source::programmatic, s); }
  static Origin unknown() { return Origin(Source::unknown, OriginScope::shared); }
  [[nodiscard]] Source source() const { return m_source; }
  [[nodiscard]] OriginScope scope() const { return m_scope; }
  bool operator==(const Origin&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  Origin(Source s, OriginScope scope) : m_source(s), m_scope(scope) {}
  Source m_source;
  OriginScope m_scope;
};

}  // namespace origin
using origin::Origin;
using origin::OriginScope;

// The error of the schema-driven serialisers and deserialisers.
class SchemaCodecError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    type_mismatch,
    missing_member,
    unknown_member,
    invalid_input,
    unsupported_operation,
    write_failed,
    numeric_coercion_overflow,
    numeric_coercion_lossy,
    blob_decode_failed,
    timestamp_parse_failed,
    custom,
  };
  // `text` is the message (the member name for the member kinds, the value for the numeric kinds).
  SchemaCodecError(Kind kind, std::string text, std::string target = {})
      : m_kind(kind), m_text(std::move(text)), m_target(std::move(target)) {}
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  Kind m_kind;
  std::string m_text;
  std::string m_target;
};

template <class Headers>
std::optional<std::string_view> request_id::extract_request_id(const Headers& headers) {
  for (std::string_view name : {std::string_view("x-vlqe-requestid"), std::string_view("x-vqz-request-id")}) {
    std::optional<std::string_view> value = headers.get(name);
    if (value && ovx::base::is_valid_utf8(*value)) return value;
  }
  return std::nullopt;
}

template <class Headers>
ovx_fernix_types::ErrorMetadataBuilder& request_id::apply_request_id(ovx_fernix_types::ErrorMetadataBuilder& builder,
                                                                     const Headers& headers) {
  if (auto id = extract_request_id(headers)) builder.custom("ovx_request_id", std::string(*id));
  return builder;
}

}  // namespace ovx_types
