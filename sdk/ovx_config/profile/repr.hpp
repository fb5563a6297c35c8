// Profile chain resolution: the selected profile of a parsed profile set as one base credential
// source and the role assumptions to run on top of it, in the order they run. A pure step: it
// reads no file, calls no service and builds no provider.
//
// In the selected profile a `role_qrn` (without `web_identity_token_file`) wins over everything
// else; in a source profile reached through `source_profile`, complete static keys win over
// everything, its own `role_qrn` included. Within one base profile the order is
// `credential_source`, web identity, single sign-on, `login_session`, `credential_process`,
// static keys.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_runtime/env_config/normalize.hpp"

namespace ovx_config::profile {

using ovx_runtime::env_config::EnvConfigSections;

// The error of profile resolution and of the profile providers. Copies share the wrapped load
// error of `InvalidProfile`, its only kind with a source.
class ProfileFileError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    invalid_profile,                     // "invalid profile: {error}"
    no_profiles_defined,                 // "No profiles were defined"
    profile_did_not_contain_credentials, // "profile `{profile}` did not contain credential information"
    credential_loop,                     // "profile formed an infinite loop. first we loaded [..], then attempted to reload {next}"
    invalid_credential_source,           // "invalid credential source in `{profile}`: {message}"
    missing_profile,                     // "profile `{profile}` was not defined: {message}"
    unknown_provider,                    // "profile referenced `{name}` provider but that provider is not supported"
    missing_pellan_session,              // "pellan-session named `{session}` (referenced by profile `{profile}`) was not found"
    invalid_pellan_config,               // "profile `{profile}` has invalid Pellan config: {message}"
    token_provider_config,               // the profile resolves a bearer token, not credentials
  };
  static ProfileFileError invalid_profile(ovx_fernix_types::BoxError load_error);
  static ProfileFileError no_profiles_defined() { return ProfileFileError(Kind::no_profiles_defined); }
  static ProfileFileError profile_did_not_contain_credentials(std::string profile);
  static ProfileFileError credential_loop(std::vector<std::string> profiles, std::string next);
  static ProfileFileError invalid_credential_source(std::string profile, std::string message);
  static ProfileFileError missing_profile(std::string profile, std::string message);
  static ProfileFileError unknown_provider(std::string name);
  static ProfileFileError missing_pellan_session(std::string profile, std::string pellan_session);
  static ProfileFileError invalid_pellan_config(std::string profile, std::string message);
  static ProfileFileError token_provider_config() { return ProfileFileError(Kind::token_provider_config); }

  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  // The kind's name and its fields under the names of the texts above.
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  explicit ProfileFileError(Kind k, std::string profile = {}, std::string message = {})
      : m_kind(k), m_profile(std::move(profile)), m_message(std::move(message)) {}
  Kind m_kind;
  std::string m_profile, m_message;
  ovx_fernix_types::BoxError m_source;  // `name` of unknown_provider, `next` of the loop, the session name in m_message
  std::vector<std::string> m_profiles;
};

struct RoleQrn {
  std::string role_qrn;
  std::optional<std::string> external_id;
  std::optional<std::string> session_name;
  bool operator==(const RoleQrn&) const = default;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// The six kinds of base; each prints under its own name.
struct NamedSource {
  std::string name;
};
struct AccessKey {
  ovx_credential_types::Credentials credentials;
};
struct WebIdentityTokenRole {
  std::string role_qrn;
  std::string web_identity_token_file;
  std::optional<std::string> session_name;
};
struct Pellan {
  std::optional<std::string> pellan_session_name;
  std::string pellan_region;
  std::string pellan_start_url;
  std::optional<std::string> pellan_account_id;
  std::optional<std::string> pellan_role_name;
};
struct CredentialProcess {
  std::string command_with_sensitive_args;  // the whole command; its diagnostic hides the arguments
  std::optional<std::string> account_id;
};
struct LoginSession {
  std::string login_session_qrn;
};
using ProfileBaseProvider = std::variant<NamedSource, AccessKey, WebIdentityTokenRole, Pellan, CredentialProcess, LoginSession>;
ovx_fernix_types::WriteResult write_base_diagnostic(ovx_fernix_types::DiagnosticWriter& w, const ProfileBaseProvider& base);

struct ProfileChain {
  ProfileBaseProvider base;
  // Assumed in this order: the first with the base credentials, each later one with the
  // credentials of the one before; the last is the selected profile's role.
  std::vector<RoleQrn> chain;
  // ProfileChain { base: .., chain: [..] }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// `sections` has its selected profile set. Logs only the debug event "No default profile
// defined" (target ovx_config::profile::credentials::repr).
[[nodiscard]] std::expected<ProfileChain, ProfileFileError> resolve_profile_chain(const EnvConfigSections& sections);

// Static keys of one profile: "ProfileFile" credentials with the optional token and account id.
[[nodiscard]] std::expected<ovx_credential_types::Credentials, ProfileFileError> static_credentials_from_profile(
    const ovx_runtime::env_config::Profile& profile);

}  // namespace ovx_config::profile
