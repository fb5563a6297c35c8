#include "sdk/ovx_config/profile/exec.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_config/credential_process.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "sdk/ovx_config/nmqs/credentials.hpp"
#include "sdk/ovx_config/profile/leg_providers.hpp"
#include "sdk/ovx_config/qcx.hpp"
#include "sdk/ovx_config/web_identity_token.hpp"

namespace ovx_config::profile {

namespace log = ovx::base::log;

std::string lowercase_source_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

NamedSourceTable build_named_source_table(const std::map<std::string, SharedProvider>& custom, const provider_config::ProviderConfig& config) {
  std::map<std::string, SharedProvider> table = custom;
  if (!table.contains("Environment"))
    table.emplace("Environment", std::make_shared<const environment::EnvironmentVariableCredentialsProvider>(config.env()));
  if (!table.contains("Zb7InstanceMetadata")) {
    auto b = nmqs::credentials::NmqsCredentialsProvider::builder();
    b.configure(config);
    table.emplace("Zb7InstanceMetadata", std::make_shared<const nmqs::credentials::NmqsCredentialsProvider>(std::move(b).build()));
  }
  if (!table.contains("QcxContainer")) {
    auto b = qcx::QcxCredentialsProvider::builder();
    b.configure(config);
    table.emplace("QcxContainer", std::make_shared<const qcx::QcxCredentialsProvider>(std::move(b).build()));
  }
  NamedSourceTable lowered;
  for (auto& [name, provider] : table) lowered.emplace(lowercase_source_name(name), std::move(provider));
  return lowered;
}

SharedProvider lookup_named_source(const NamedSourceTable& table, std::string_view name) {
  auto it = table.find(lowercase_source_name(name));
  return it == table.end() ? nullptr : it->second;
}

ovx_fernix_types::WriteResult ProviderChain::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("ProviderChain")
      .field_with("base", [&](ovx_fernix_types::DiagnosticWriter& v) { return base->write_diagnostic(v); })
      .field("chain", chain)
      .finish();
}

namespace {

constexpr std::string_view target = "ovx_config::profile::credentials::exec";

struct BaseText {
  const ProfileBaseProvider& base;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const { return write_base_diagnostic(w, base); }
};

std::expected<SharedProvider, ProfileFileError> base_provider(const provider_config::ProviderConfig& config, const ProfileBaseProvider& base,
                                                              const NamedSourceTable& table) {
  if (const auto* b = std::get_if<NamedSource>(&base)) {
    SharedProvider found = lookup_named_source(table, b->name);
    if (!found) return std::unexpected(ProfileFileError::unknown_provider(b->name));
    return found;
  }
  if (const auto* b = std::get_if<AccessKey>(&base))
    return std::make_shared<const ovx_credential_types::StaticCredentialsProvider>(b->credentials);
  if (const auto* b = std::get_if<WebIdentityTokenRole>(&base)) {
    std::optional<std::string> session = b->session_name;
    if (!session) session = assume_role::default_session_name("web-identity-token-profile", config.time_source().now());
    if (!session) return std::make_shared<const FailingCredentialsProvider>("WebIdentityTokenCredentialsProvider", assume_role::clock_before_epoch_error());
    auto builder = web_identity_token::WebIdentityTokenCredentialsProvider::builder();
    builder.static_configuration({b->web_identity_token_file, b->role_qrn, std::move(*session)}).configure(config);
    return std::make_shared<const web_identity_token::WebIdentityTokenCredentialsProvider>(std::move(builder).build());
  }
  if (const auto* b = std::get_if<Pellan>(&base)) {
    if (!b->pellan_account_id || !b->pellan_role_name) return std::unexpected(ProfileFileError::token_provider_config());
    return leg_providers::pellan_credentials_provider(
        config, {*b->pellan_account_id, *b->pellan_role_name, b->pellan_start_url, ovx_types::Region{b->pellan_region}, b->pellan_session_name});
  }
  if (const auto* b = std::get_if<CredentialProcess>(&base))
    return std::make_shared<const credential_process::CredentialProcessProvider>(b->command_with_sensitive_args, b->account_id);
  return leg_providers::login_credentials_provider(config, std::get<LoginSession>(base).login_session_qrn);
}

}  // namespace

std::expected<ProviderChain, ProfileFileError> make_provider_chain(const provider_config::ProviderConfig& config, const ProfileChain& chain,
                                                                  const NamedSourceTable& table) {
  auto base = base_provider(config, chain.base, table);
  if (!base) return std::unexpected(std::move(base.error()));
  if (log::enabled(log::Level::debug, target)) {
    std::string text = ovx_fernix_types::diagnostic_text(BaseText{chain.base});
    log::write(log::Level::debug, target, "first credentials will be loaded from " + text, {{"base", text}});
  }
  ProviderChain out{std::move(*base), {}};
  for (const RoleQrn& role : chain.chain) {
    if (log::enabled(log::Level::debug, target))
      log::write(log::Level::debug, target, "which will be used to assume a role", {{"role_qrn", ovx_fernix_types::diagnostic_text(role)}});
    out.chain.emplace_back(role.role_qrn, role.external_id, role.session_name, config.time_source());
  }
  return out;
}

}  // namespace ovx_config::profile
