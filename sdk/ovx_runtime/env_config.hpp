// The one rule by which an SDK setting is resolved from the environment and the selected profile:
// service-specific variable, global variable, service-specific profile setting (through the
// profile's `services` section), global profile key, in that order. Lookups are traced under
// "ovx_runtime::env_config". Reads only the environment and immutable sections; any thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/environment.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_runtime/env_config/normalize.hpp"

namespace ovx_runtime::env_config {

struct SettingLookup {
  std::optional<std::string> environment_variable;
  std::optional<std::string> profile_key;
  std::optional<std::string> service_id;
};
inline SettingLookup& env_config_value_env_var(SettingLookup& l, std::string v) { l.environment_variable = std::move(v); return l; }
inline SettingLookup& env_config_value_profile_key(SettingLookup& l, std::string v) { l.profile_key = std::move(v); return l; }
inline SettingLookup& env_config_value_service_id(SettingLookup& l, std::string v) { l.service_id = std::move(v); return l; }

struct SourceLocation {
  std::optional<std::string> profile_name;  // none: the environment
  bool operator==(const SourceLocation&) const = default;
};
struct SourceScope {
  std::optional<std::string> service_id;  // none: global
  bool operator==(const SourceScope&) const = default;
};

struct EnvConfigSource {
  std::string key;
  SourceLocation location;
  SourceScope scope;
  bool operator==(const EnvConfigSource&) const = default;
  // "global profile (`dev`) key: `region`", "service-specific (`s`) environment variable key: `X`".
  [[nodiscard]] std::string to_string() const;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// A value the caller's validator rejected, with where it came from.
class EnvConfigError final : public ovx_fernix_types::StdError {
 public:
  EnvConfigError(std::string property_source, ovx_fernix_types::BoxError err)
      : property_source(std::move(property_source)), err(std::move(err)) {}
  std::string property_source;
  ovx_fernix_types::BoxError err;
  // "<err>. source: <property_source>".
  void display(std::string& out) const override;
  const StdError* source() const override { return err.get(); }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
};

[[nodiscard]] std::optional<std::pair<std::string, EnvConfigSource>> load_env_config_value(
    const SettingLookup& lookup, const ovx::base::Environment& env, const EnvConfigSections* sections);

template <class T>
using Validator = std::function<std::expected<T, ovx_fernix_types::BoxError>(std::string_view)>;

// None when nothing is set; no fall-back to a lower source after a rejection.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, EnvConfigError> validate_env_config_value(
    const SettingLookup& lookup, const ovx::base::Environment& env, const EnvConfigSections* sections,
    const Validator<T>& validator) {
  auto found = load_env_config_value(lookup, env, sections);
  if (!found) return std::optional<T>();
  auto typed = validator(found->first);
  if (!typed) return std::unexpected(EnvConfigError(found->second.to_string(), std::move(typed.error())));
  return std::optional<T>(std::move(*typed));
}

}  // namespace ovx_runtime::env_config
