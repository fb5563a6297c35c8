// Credentials and the region from the process environment (or the fixed table a provider
// configuration carries in its place). Both providers answer at once, keep nothing between calls
// and log nothing; every call reads the variables again.
//
// A value that is not UTF-8 is reported by the variable's name only: its bytes may be a secret
// and never reach an error text, a diagnostic or a log.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "sdk/ovx_config/meta/region.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/provider.hpp"

namespace ovx_config::environment {

// Why a variable could not be read: unset, or set to bytes that are not UTF-8.
struct NotPresent {};
struct NotUnicode {};
using EnvLookupError = std::variant<NotPresent, NotUnicode>;

// The value of `name` when it is set and UTF-8; the empty text is a value.
[[nodiscard]] std::expected<std::string, EnvLookupError> env_get(const ovx::base::Environment& env, std::string_view name);

// The cause of a required variable that is set but not UTF-8. Names the variable, never its bytes.
class EnvVarNotUnicode final : public ovx_fernix_types::StdError {
 public:
  explicit EnvVarNotUnicode(std::string_view name) : m_name(name) {}
  [[nodiscard]] const std::string& name() const { return m_name; }
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  std::string m_name;
};

// OVX_ACCESS_KEY_ID and OVX_SECRET_ACCESS_KEY (else SECRET_ACCESS_KEY), required, blank counting
// as unset and a value used as written; OVX_SESSION_TOKEN and OVX_ACCOUNT_ID, optional and
// trimmed. Provider name "EnvironmentVariable", no expiry, mark CredentialsEnvVars.
class EnvironmentVariableCredentialsProvider final : public ovx_credential_types::CredentialsProvider {
 public:
  explicit EnvironmentVariableCredentialsProvider(provider_config::Env env) : m_env(std::move(env)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // Ready at once. Unset or blank required values: CredentialsNotLoaded ("environment variable
  // not set"); a required value that is not UTF-8: Unhandled with `EnvVarNotUnicode`.
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;
  [[nodiscard]] ovx_credential_types::CredentialsResult load() const;

 private:
  provider_config::Env m_env;
};

// OVX_REGION as written (the empty text included), else OVX_DEFAULT_REGION; never fails.
class EnvironmentVariableRegionProvider final : public meta::region::ProvideRegion {
 public:
  explicit EnvironmentVariableRegionProvider(provider_config::Env env) : m_env(std::move(env)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  [[nodiscard]] meta::region::ProvideRegionFuture region() const override;

 private:
  provider_config::Env m_env;
};

}  // namespace ovx_config::environment
