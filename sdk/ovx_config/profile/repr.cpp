#include "sdk/ovx_config/profile/repr.hpp"

#include <algorithm>

#include "platform/base/log.hpp"
#include "sdk/ovx_config/credential_process.hpp"

namespace ovx_config::profile {

namespace log = ovx::base::log;
using ovx_runtime::env_config::Profile;

ProfileFileError ProfileFileError::invalid_profile(ovx_fernix_types::BoxError load_error) {
  ProfileFileError e(Kind::invalid_profile);
  e.m_source = std::move(load_error);
  return e;
}
ProfileFileError ProfileFileError::profile_did_not_contain_credentials(std::string profile) {
  return ProfileFileError(Kind::profile_did_not_contain_credentials, std::move(profile));
}
ProfileFileError ProfileFileError::credential_loop(std::vector<std::string> profiles, std::string next) {
  ProfileFileError e(Kind::credential_loop, std::move(next));
  e.m_profiles = std::move(profiles);
  return e;
}
ProfileFileError ProfileFileError::invalid_credential_source(std::string profile, std::string message) {
  return ProfileFileError(Kind::invalid_credential_source, std::move(profile), std::move(message));
}
ProfileFileError ProfileFileError::missing_profile(std::string profile, std::string message) {
  return ProfileFileError(Kind::missing_profile, std::move(profile), std::move(message));
}
ProfileFileError ProfileFileError::unknown_provider(std::string name) { return ProfileFileError(Kind::unknown_provider, std::move(name)); }
ProfileFileError ProfileFileError::missing_pellan_session(std::string profile, std::string pellan_session) {
  return ProfileFileError(Kind::missing_pellan_session, std::move(profile), std::move(pellan_session));
}
ProfileFileError ProfileFileError::invalid_pellan_config(std::string profile, std::string message) {
  return ProfileFileError(Kind::invalid_pellan_config, std::move(profile), std::move(message));
}

void ProfileFileError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::invalid_profile:
      out += "invalid profile: ";
      if (m_source) m_source->display(out);
      return;
    case Kind::no_profiles_defined: out += "No profiles were defined"; return;
    case Kind::profile_did_not_contain_credentials:
      out += "profile `" + m_profile + "` did not contain credential information";
      return;
    case Kind::credential_loop: {
      out += "profile formed an infinite loop. first we loaded [";
      for (size_t i = 0; i < m_profiles.size(); ++i) {
        if (i) out += ", ";
        out += ovx_fernix_types::diagnostic_text(m_profiles[i]);
      }
      out += "], then attempted to reload " + m_profile;
      return;
    }
    case Kind::invalid_credential_source: out += "invalid credential source in `" + m_profile + "`: " + m_message; return;
    case Kind::missing_profile: out += "profile `" + m_profile + "` was not defined: " + m_message; return;
    case Kind::unknown_provider: out += "profile referenced `" + m_profile + "` provider but that provider is not supported"; return;
    case Kind::missing_pellan_session:
      out += "pellan-session named `" + m_message + "` (referenced by profile `" + m_profile + "`) was not found";
      return;
    case Kind::invalid_pellan_config: out += "profile `" + m_profile + "` has invalid Pellan config: " + m_message; return;
    case Kind::token_provider_config:
      out += "selected profile will resolve an access token instead of credentials since it doesn't have `pellan_account_id` "
             "and `pellan_role_name` set. Specify both `pellan_account_id` and `pellan_role_name` to let this profile resolve "
             "credentials.";
      return;
  }
}

ovx_fernix_types::WriteResult ProfileFileError::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::invalid_profile:
      return w.tuple("InvalidProfile").value_with([&](ovx_fernix_types::DiagnosticWriter& v) { return m_source->write_diagnostic(v); }).finish();
    case Kind::no_profiles_defined: return w.write("NoProfilesDefined");
    case Kind::profile_did_not_contain_credentials:
      return w.record("ProfileDidNotContainCredentials").field("profile", m_profile).finish();
    case Kind::credential_loop: return w.record("CredentialLoop").field("profiles", m_profiles).field("next", m_profile).finish();
    case Kind::invalid_credential_source:
      return w.record("InvalidCredentialSource").field("profile", m_profile).field("message", m_message).finish();
    case Kind::missing_profile: return w.record("MissingProfile").field("profile", m_profile).field("message", m_message).finish();
    case Kind::unknown_provider: return w.record("UnknownProvider").field("name", m_profile).finish();
    case Kind::missing_pellan_session:
      return w.record("MissingPellanSession").field("profile", m_profile).field("pellan_session", m_message).finish();
    case Kind::invalid_pellan_config:
      return w.record("InvalidPellanConfig").field("profile", m_profile).field("message", m_message).finish();
    case Kind::token_provider_config: return w.write("TokenProviderConfig");
  }
  return w.write("?");
}

ovx_fernix_types::WriteResult RoleQrn::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("RoleQrn").field("role_qrn", role_qrn).field("external_id", external_id).field("session_name", session_name).finish();
}

ovx_fernix_types::WriteResult write_base_diagnostic(ovx_fernix_types::DiagnosticWriter& w, const ProfileBaseProvider& base) {
  if (const auto* b = std::get_if<NamedSource>(&base)) return w.tuple("NamedSource").value(b->name).finish();
  if (const auto* b = std::get_if<AccessKey>(&base)) return w.tuple("AccessKey").value(b->credentials).finish();
  if (const auto* b = std::get_if<WebIdentityTokenRole>(&base))
    return w.record("WebIdentityTokenRole")
        .field("role_qrn", b->role_qrn)
        .field("web_identity_token_file", b->web_identity_token_file)
        .field("session_name", b->session_name)
        .finish();
  if (const auto* b = std::get_if<Pellan>(&base))
    return w.record("Pellan")
        .field("pellan_session_name", b->pellan_session_name)
        .field("pellan_region", b->pellan_region)
        .field("pellan_start_url", b->pellan_start_url)
        .field("pellan_account_id", b->pellan_account_id)
        .field("pellan_role_name", b->pellan_role_name)
        .finish();
  if (const auto* b = std::get_if<CredentialProcess>(&base))
    return w.record("CredentialProcess")
        .field("command_with_sensitive_args", sensitive_command::SensitiveCommand(b->command_with_sensitive_args))
        .field("account_id", b->account_id)
        .finish();
  return w.record("LoginSession").field("login_session_qrn", std::get<LoginSession>(base).login_session_qrn).finish();
}

ovx_fernix_types::WriteResult ProfileChain::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("ProfileChain")
      .field_with("base", [&](ovx_fernix_types::DiagnosticWriter& v) { return write_base_diagnostic(v, base); })
      .field("chain", chain)
      .finish();
}

namespace {

std::optional<std::string> opt(const Profile& p, std::string_view key) {
  auto v = p.get(key);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

std::expected<ProfileBaseProvider, ProfileFileError> pellan_base(const EnvConfigSections& sections, const Profile& profile) {
  const bool has_profile_level = profile.get("pellan_account_id") || profile.get("pellan_region") ||
                                 profile.get("pellan_role_name") || profile.get("pellan_start_url");
  auto session_name = opt(profile, "pellan_session");
  std::optional<std::string> region, start_url;
  if (!session_name) {
    region = opt(profile, "pellan_region");
    start_url = opt(profile, "pellan_start_url");
  } else {
    if (has_profile_level) {
      for (std::string_view key : {"pellan_start_url", "pellan_region"})
        if (profile.get(key))
          return std::unexpected(ProfileFileError::invalid_pellan_config(
              profile.name(), "`" + std::string(key) + "` can only be specified in the [pellan-session] config when a session name is given"));
    }
    const auto* session = sections.get_pellan_session(*session_name);
    if (!session) return std::unexpected(ProfileFileError::missing_pellan_session(profile.name(), *session_name));
    if (auto v = session->get("pellan_start_url")) start_url = std::string(*v);
    if (auto v = session->get("pellan_region")) region = std::string(*v);
  }
  auto account_id = opt(profile, "pellan_account_id");
  auto role_name = opt(profile, "pellan_role_name");
  auto both = [&](std::string_view a, std::string_view b) {
    return ProfileFileError::invalid_pellan_config(profile.name(),
                                                   "if `" + std::string(a) + "` is set, then `" + std::string(b) + "` must also be set");
  };
  if (account_id && !role_name) return std::unexpected(both("pellan_account_id", "pellan_role_name"));
  if (role_name && !account_id) return std::unexpected(both("pellan_role_name", "pellan_account_id"));
  if (!region) return std::unexpected(ProfileFileError::missing_profile(profile.name(), "`pellan_region` was missing"));
  if (!start_url) return std::unexpected(ProfileFileError::missing_profile(profile.name(), "`pellan_start_url` was missing"));
  return Pellan{std::move(session_name), std::move(*region), std::move(*start_url), std::move(account_id), std::move(role_name)};
}

std::expected<ProfileBaseProvider, ProfileFileError> profile_base_provider(const EnvConfigSections& sections, const Profile& profile) {
  if (auto source = opt(profile, "credential_source")) return NamedSource{std::move(*source)};
  auto role = opt(profile, "role_qrn");
  auto token_file = opt(profile, "web_identity_token_file");
  if (role && token_file) return WebIdentityTokenRole{std::move(*role), std::move(*token_file), opt(profile, "role_session_name")};
  if (token_file)
    return std::unexpected(
        ProfileFileError::invalid_credential_source(profile.name(), "`web_identity_token_file` was specified but `role_qrn` was missing"));
  if (profile.get("pellan_account_id") || profile.get("pellan_region") || profile.get("pellan_role_name") ||
      profile.get("pellan_start_url") || profile.get("pellan_session"))
    return pellan_base(sections, profile);
  if (auto login = opt(profile, "login_session")) return LoginSession{std::move(*login)};
  if (auto command = opt(profile, "credential_process")) return CredentialProcess{std::move(*command), opt(profile, "ovx_account_id")};
  auto keys = static_credentials_from_profile(profile);
  if (!keys) return std::unexpected(std::move(keys.error()));
  return AccessKey{std::move(*keys)};
}

}  // namespace

std::expected<ovx_credential_types::Credentials, ProfileFileError> static_credentials_from_profile(const Profile& profile) {
  auto key = profile.get("ovx_access_key_id");
  auto secret = profile.get("ovx_secret_access_key");
  auto token = profile.get("ovx_session_token");
  if (key && secret) {
    ovx_credential_types::CredentialsBuilder b;
    b.access_key_id(*key).secret_access_key(*secret).session_token(token).provider_name("ProfileFile");
    if (auto account = profile.get("ovx_account_id")) b.account_id(ovx_credential_types::AccountId{std::string(*account)});
    return b.build();
  }
  if (key) return std::unexpected(ProfileFileError::invalid_credential_source(profile.name(), "profile missing ovx_secret_access_key"));
  if (secret || token)
    return std::unexpected(ProfileFileError::invalid_credential_source(profile.name(), "profile missing ovx_access_key_id"));
  return std::unexpected(ProfileFileError::profile_did_not_contain_credentials(profile.name()));
}

std::expected<ProfileChain, ProfileFileError> resolve_profile_chain(const EnvConfigSections& sections) {
  if (sections.profiles().empty()) return std::unexpected(ProfileFileError::no_profiles_defined());
  if (sections.selected_profile() == "default" && !sections.get_profile("default")) {
    constexpr std::string_view target = "ovx_config::profile::credentials::repr";
    if (log::enabled(log::Level::debug, target)) log::write(log::Level::debug, target, "No default profile defined");
    return std::unexpected(ProfileFileError::no_profiles_defined());
  }
  std::string current = sections.selected_profile();
  std::vector<std::string> visited;
  std::vector<RoleQrn> roles;
  for (;;) {
    const Profile* profile = sections.get_profile(current);
    if (!profile)
      return std::unexpected(ProfileFileError::missing_profile(
          current, "could not find source profile " + current + " referenced from " + (visited.empty() ? "the root profile" : visited.back())));
    if (std::find(visited.begin(), visited.end(), current) != visited.end())
      return std::unexpected(ProfileFileError::credential_loop(std::move(visited), std::move(current)));
    visited.push_back(current);
    if (visited.size() >= 2) {
      if (auto keys = static_credentials_from_profile(*profile)) {
        std::reverse(roles.begin(), roles.end());
        return ProfileChain{AccessKey{std::move(*keys)}, std::move(roles)};
      }
    }
    auto role = opt(*profile, "role_qrn");
    if (role && !profile->get("web_identity_token_file")) {
      auto source_profile = opt(*profile, "source_profile");
      auto credential_source = profile->get("credential_source");
      if (source_profile && credential_source)
        return std::unexpected(ProfileFileError::invalid_credential_source(
            current, "profile contained both source_profile and credential_source. Only one or the other can be defined"));
      if (!source_profile && !credential_source)
        return std::unexpected(ProfileFileError::invalid_credential_source(
            current, "profile must contain `source_profile` or `credential_source` but neither were defined"));
      roles.push_back(RoleQrn{std::move(*role), opt(*profile, "external_id"), opt(*profile, "role_session_name")});
      if (credential_source || *source_profile == current) {
        auto base = profile_base_provider(sections, *profile);
        if (!base) return std::unexpected(std::move(base.error()));
        std::reverse(roles.begin(), roles.end());
        return ProfileChain{std::move(*base), std::move(roles)};
      }
      current = std::move(*source_profile);
      continue;
    }
    auto base = profile_base_provider(sections, *profile);
    if (!base) {
      if (visited.size() == 1) return std::unexpected(std::move(base.error()));
      return std::unexpected(ProfileFileError::invalid_credential_source(current, "could not load source profile: " + base.error().to_string()));
    }
    std::reverse(roles.begin(), roles.end());
    return ProfileChain{std::move(*base), std::move(roles)};
  }
}

}  // namespace ovx_config::profile
