// One role hop of a profile chain: an AssumeRole call on a new security-token client whose only
// credentials are the ones the step before produced. The provider keeps nothing between calls (no
// client, no credentials); caching belongs to whoever holds the chain.
//
// Also the default role session name shared with the web-identity sources.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/system_time.hpp"
#include "platform/runtime/task.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_config::assume_role {

// `base`, "-", and the whole milliseconds since the Unix epoch in decimal. A time before the
// epoch gives no name: the clock is broken, and a session name cannot say so; the caller turns
// that into an error (never a stop: the time source is outside input).
[[nodiscard]] std::optional<std::string> default_session_name(std::string_view base, ovx::base::SystemTime now);

// The error for a clock before the epoch where a default session name was needed (Unhandled).
[[nodiscard]] ovx_credential_types::CredentialsError clock_before_epoch_error();

class AssumeRoleProvider {
 public:
  static constexpr std::string_view session_name_base = "assume-role-from-profile";
  AssumeRoleProvider(std::string role_qrn, std::optional<std::string> external_id, std::optional<std::string> session_name,
                     ovx_fernix_async::time::SharedTimeSource time_source)
      : m_role_qrn(std::move(role_qrn)), m_external_id(std::move(external_id)), m_session_name(std::move(session_name)),
        m_time_source(std::move(time_source)) {}

  [[nodiscard]] const std::string& role_qrn() const { return m_role_qrn; }
  // AssumeRoleProvider { role_qrn: .., external_id: .., session_name: .., time_source: .. }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

  // Sends RoleQrn, RoleSessionName (the profile's, else a default from the clock, read at this
  // call) and ExternalId when set; nothing else. The client is built from `config` with `input` as
  // its one credentials source (a new identity-cache partition). Any failure of the call:
  // ProviderError with the call's error whole; an answer without credentials, an expiry no system
  // time can hold or a user QRN of fewer than five parts: Unhandled. Provider name
  // "AssumeRoleProvider"; no feature mark. `config` and the provider must outlive the task.
  [[nodiscard]] ovx::runtime::Task<ovx_credential_types::CredentialsResult> credentials(
      ovx_credential_types::Credentials input, const ovx_types::sdk_config::SdkConfig& config) const;

 private:
  std::string m_role_qrn;
  std::optional<std::string> m_external_id;
  std::optional<std::string> m_session_name;
  ovx_fernix_async::time::SharedTimeSource m_time_source;
};

}  // namespace ovx_config::assume_role
