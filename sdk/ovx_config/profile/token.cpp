#include "sdk/ovx_config/profile/token.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_config/profile/leg_providers.hpp"
#include "sdk/ovx_config/profile/repr.hpp"

namespace ovx_config::profile::token {

namespace log = ovx::base::log;
using ovx_credential_types::AccessTokenError;

ProfileFileTokenProvider Builder::build() const {
  log::Span span(log::Level::debug, "ovx_config::profile::token", "build_profile_token_provider");
  provider_config::ProviderConfig config = settled_config();
  auto sdk_config = provider_config::provider_config_client_config(config);
  return ProfileFileTokenProvider(std::move(sdk_config), std::move(config));
}

ovx_fernix_types::WriteResult ProfileFileTokenProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("ProfileFileTokenProvider")
      .field("sdk_config", m_sdk_config)
      .field("provider_config", m_config)
      .field_with("inner_provider",
                  [&](ovx_fernix_types::DiagnosticWriter& i) {
                    return m_inner->write_diagnostic(i, [](ovx_fernix_types::DiagnosticWriter& v, const Inner& inner) { return inner->write_diagnostic(v); });
                  })
      .finish();
}

ovx_credential_types::ProvideToken ProfileFileTokenProvider::provide_token() const { return ovx_credential_types::ProvideToken(load()); }

ovx::runtime::Task<std::expected<ProfileFileTokenProvider::Inner, AccessTokenError>> ProfileFileTokenProvider::build_inner() const {
  const provider_config::ProfileLoadOutcome* loaded = co_await m_config.load_profile_files();
  if (!loaded->has_value()) co_return std::unexpected(AccessTokenError::invalid_configuration(ovx_fernix_types::box_error(loaded->error())));
  auto chain = resolve_profile_chain(**loaded);
  if (!chain) co_return std::unexpected(AccessTokenError::invalid_configuration(ovx_fernix_types::box_error(std::move(chain.error()))));
  const auto* pellan = std::get_if<Pellan>(&chain->base);
  if (!pellan)
    co_return std::unexpected(AccessTokenError::not_loaded(ovx_fernix_types::message_error("no pellan-session configured in profile file")));
  // The session's settings are already in memory: the factory's client configuration carries them.
  ovx_types::sdk_config::SdkConfig sdk_config = provider_config::provider_config_client_config(m_config);
  co_return leg_providers::pellan_token_provider(
      sdk_config, m_config, {pellan->pellan_session_name, pellan->pellan_start_url, ovx_types::Region{pellan->pellan_region}});
}

ovx::runtime::Task<ovx_credential_types::TokenResult> ProfileFileTokenProvider::load() const {
  auto inner = co_await m_inner->get_or_init(
      [this] { return build_inner(); },
      AccessTokenError::unhandled(ovx_fernix_types::message_error("profile file token provider initialization error already taken")));
  if (!inner) co_return std::unexpected(std::move(inner.error()));
  auto asked = (**inner)->provide_token();
  co_return co_await asked;
}

}  // namespace ovx_config::profile::token
