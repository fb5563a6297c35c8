#include "sdk/ovx_config/profile/credentials.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_config/default_provider/settings.hpp"

namespace ovx_config::profile::credentials {

namespace log = ovx::base::log;
using ovx_credential_types::CredentialsError;
using ovx_credential_types::CredentialsResult;

namespace {
constexpr std::string_view target = "ovx_config::profile::credentials";
}

ProfileFileCredentialsProvider Builder::build() const {
  log::Span span(log::Level::debug, target, "build_profile_file_credentials_provider");
  provider_config::ProviderConfig config = settled_config();
  NamedSourceTable table = build_named_source_table(m_custom, config);
  return ProfileFileCredentialsProvider(std::make_shared<const ProfileFileCredentialsProvider::Shared>(
      ProfileFileCredentialsProvider::Shared{std::move(config), std::move(table)}));
}

ovx_fernix_types::WriteResult ProfileFileCredentialsProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  using ovx_fernix_types::DiagnosticWriter;
  auto factory = [&](DiagnosticWriter& f) {
    return f.record("NamedProviderFactory")
        .field_with("providers",
                    [&](DiagnosticWriter& m) {
                      auto map = m.map();
                      for (const auto& [name, provider] : m_shared->named_sources)
                        map.entry_with([&](DiagnosticWriter& k) { return ovx_fernix_types::write_value(k, name); },
                                       [&](DiagnosticWriter& v) { return provider->write_diagnostic(v); });
                      return map.finish();
                    })
        .finish();
  };
  auto chain_provider = [&](DiagnosticWriter& c, const ChainProvider& built) {
    return c.record("ChainProvider")
        .field("config", m_shared->config)
        .field_with("chain",
                    [&](DiagnosticWriter& v) -> ovx_fernix_types::WriteResult {
                      if (!built.chain) return v.write("None");
                      return v.tuple("Some").value(**built.chain).finish();
                    })
        .finish();
  };
  return w.record("ProfileFileCredentialsProvider")
      .field_with("config",
                  [&](DiagnosticWriter& c) {
                    return c.record("Config").field_with("factory", factory).field("provider_config", m_shared->config).finish();
                  })
      .field_with("inner_provider", [&](DiagnosticWriter& i) { return m_inner->write_diagnostic(i, chain_provider); })
      .finish();
}

ovx_credential_types::ProvideCredentials ProfileFileCredentialsProvider::credentials() const {
  return ovx_credential_types::ProvideCredentials(load());
}

ovx::runtime::Task<std::expected<ProfileFileCredentialsProvider::ChainProvider, CredentialsError>>
ProfileFileCredentialsProvider::build_chain() const {
  const provider_config::ProviderConfig& config = m_shared->config;
  const provider_config::ProfileLoadOutcome* loaded = co_await config.load_profile_files();
  std::expected<ProviderChain, ProfileFileError> made = [&]() -> std::expected<ProviderChain, ProfileFileError> {
    if (!loaded->has_value()) return std::unexpected(ProfileFileError::invalid_profile(ovx_fernix_types::box_error(loaded->error())));
    auto chain = resolve_profile_chain(**loaded);
    if (!chain) return std::unexpected(std::move(chain.error()));
    if (log::enabled(log::Level::info, target))
      log::write(log::Level::info, target, "constructed abstract provider from config file", {{"chain", ovx_fernix_types::diagnostic_text(*chain)}});
    return make_provider_chain(config, *chain, m_shared->named_sources);
  }();
  if (made) co_return ChainProvider{std::make_shared<const ProviderChain>(std::move(*made))};
  using Kind = ProfileFileError::Kind;
  switch (made.error().kind()) {
    case Kind::no_profiles_defined:
    case Kind::profile_did_not_contain_credentials: co_return ChainProvider{std::nullopt};
    case Kind::missing_profile:
    case Kind::token_provider_config: co_return std::unexpected(CredentialsError::not_loaded(ovx_fernix_types::box_error(std::move(made.error()))));
    default:
      co_return std::unexpected(CredentialsError::invalid_configuration(
          ovx_fernix_types::message_error("ProfileFile provider could not be built: " + made.error().to_string())));
  }
}

ovx::runtime::Task<CredentialsResult> ProfileFileCredentialsProvider::load() const {
  auto inner = co_await m_inner->get_or_init(
      [this] { return build_chain(); },
      CredentialsError::unhandled(ovx_fernix_types::message_error("profile file credentials provider initialization error already taken")));
  if (!inner) co_return std::unexpected(std::move(inner.error()));
  if (!(*inner)->chain) co_return std::unexpected(CredentialsError::not_loaded(nullptr));
  const ProviderChain& chain = **(*inner)->chain;

  std::optional<ovx_credential_types::Credentials> current;
  {
    log::Span span(log::Level::debug, target, "load_base_credentials");
    auto asked = chain.base->credentials();
    CredentialsResult base = co_await asked;
    if (!base) {
      if (log::enabled(log::Level::warning, target))
        log::write(log::Level::warning, target, "failed to load base credentials", {{"error", ovx_fernix_types::error_chain_text(base.error())}});
      co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(std::move(base.error()))));
    }
    if (log::enabled(log::Level::info, target))
      log::write(log::Level::info, target, "loaded base credentials", {{"creds", ovx_fernix_types::diagnostic_text(*base)}});
    current.emplace(std::move(*base));
  }

  // The hop client configuration, from what is in memory: the profile set is loaded by now.
  const provider_config::ProviderConfig& config = m_shared->config;
  const provider_config::ProfileLoadOutcome* loaded = co_await config.load_profile_files();
  const provider_config::EnvConfigSections* sections = loaded->has_value() ? &**loaded : nullptr;
  ovx_types::sdk_config::SdkConfigBuilder b = provider_config::provider_config_client_config(config).to_builder();
  if (!config.use_fips()) b.set_use_fips(default_provider::use_fips(*config.env(), sections));
  if (!config.use_dual_stack()) b.set_use_dual_stack(default_provider::use_dual_stack(*config.env(), sections));
  const ovx_types::sdk_config::SdkConfig hop_config = b.build();

  for (const assume_role::AssumeRoleProvider& hop : chain.chain) {
    log::Span span(log::Level::debug, target, "load_assume_role", [&] {
      return std::vector<log::Field>{{"provider", ovx_fernix_types::diagnostic_text(hop)}};
    });
    CredentialsResult next = co_await hop.credentials(*current, hop_config);
    if (!next) {
      if (log::enabled(log::Level::warning, target))
        log::write(log::Level::warning, target, "failed to load assume role credentials", {{"provider", ovx_fernix_types::diagnostic_text(hop)}});
      co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(std::move(next.error()))));
    }
    if (log::enabled(log::Level::info, target))
      log::write(log::Level::info, target, "loaded assume role credentials", {{"creds", ovx_fernix_types::diagnostic_text(*next)}});
    current.emplace(std::move(*next));
  }
  current->features_mut().push_back(ovx_credential_types::CredentialFeature::credentials_profile);
  co_return std::move(*current);
}

}  // namespace ovx_config::profile::credentials
