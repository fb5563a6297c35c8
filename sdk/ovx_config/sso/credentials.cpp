#include "sdk/ovx_config/sso/credentials.hpp"

#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_sdk_pellan/operation/get_role_credentials.hpp"

namespace ovx_config::pellan::credentials {

namespace {

using ovx_credential_types::CredentialsError;
using ovx_credential_types::CredentialsResult;
using State = PellanCredentialsProvider::State;

CredentialsError unhandled(std::string message) { return CredentialsError::unhandled(ovx_fernix_types::message_error(std::move(message))); }

void wipe(std::optional<std::string>& s) {
  if (s) ovx::base::secure_wipe(s->data(), s->capacity());
}

ovx::runtime::Task<CredentialsResult> provide(std::shared_ptr<const State> state) {
  const PellanProviderConfig& config = state->pellan_provider_config;
  std::optional<cache::CachedPellanToken> token;
  if (state->token_provider) {
    auto current = co_await state->token_provider->current_pellan_token(state->time_source);
    if (!current)
      co_return std::unexpected(CredentialsError::provider_error(
          ovx_fernix_types::box_error(token::box_pellan_token_provider_error(std::move(current.error())))));
    token = std::move(*current);
  } else {
    auto read = cache::read_cached_pellan_token(*state->env, *state->fs, config.start_url);
    if (!read) co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(std::move(read.error()))));
    token = std::move(*read);
  }

  auto b = state->sdk_config.to_builder();
  b.set_region(config.region);
  b.set_identity_cache(ovx_fernix_runtime::client::identity::no_cache());
  const ovx_sdk_pellan::Client client(b.build());
  auto request = client.get_role_credentials();
  request.role_name(config.role_name).access_token(std::string(token->access_token.reveal())).account_id(config.account_id);
  token.reset();
  auto sent = co_await request.send();
  if (!sent) co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(std::move(sent.error()))));
  auto& role = sent->role_credentials;
  if (!role) co_return std::unexpected(unhandled("Pellan did not return credentials"));
  struct Wipe {
    ovx_sdk_pellan::operation::get_role_credentials::RoleCredentials& r;
    ~Wipe() {
      wipe(r.access_key_id);
      wipe(r.secret_access_key);
      wipe(r.session_token);
    }
  } wipe_answer{*role};
  if (!role->access_key_id) co_return std::unexpected(unhandled("no access key id in response"));
  if (!role->secret_access_key) co_return std::unexpected(unhandled("no secret key in response"));
  auto expiration = ovx_fernix_types::DateTime::from_millis(role->expiration).to_system_time();
  if (!expiration) co_return std::unexpected(unhandled("expiration could not be converted into a system time: " + expiration.error().to_string()));

  ovx_credential_types::CredentialsBuilder built;
  built.access_key_id(*role->access_key_id)
      .secret_access_key(*role->secret_access_key)
      .account_id(ovx_credential_types::AccountId{config.account_id})
      .expiry(*expiration)
      .provider_name("Pellan");
  if (role->session_token) built.session_token(*role->session_token);
  ovx_credential_types::Credentials credentials = built.build();
  credentials.features_mut().push_back(ovx_credential_types::CredentialFeature::credentials_pellan);
  co_return std::move(credentials);
}

}  // namespace

ovx_fernix_types::WriteResult PellanProviderConfig::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("PellanProviderConfig")
      .field("account_id", account_id)
      .field("role_name", role_name)
      .field("start_url", start_url)
      .field("region", region)
      .field("session_name", session_name)
      .finish();
}

PellanCredentialsProvider build_pellan_credentials_provider(const provider_config::ProviderConfig& provider_config, PellanProviderConfig config) {
  std::optional<token::PellanTokenProvider> token_provider;
  if (config.session_name) {
    auto b = token::PellanTokenProvider::builder();
    b.sdk_config(provider_config::provider_config_client_config(provider_config))
        .start_url(config.start_url)
        .session_name(*config.session_name)
        .region(config.region);
    token_provider.emplace(std::move(b).build(provider_config.env(), provider_config.fs()));
  }
  auto state = std::make_shared<const State>(State{provider_config.fs(), provider_config.env(), std::move(config),
                                                   provider_config::provider_config_client_config(provider_config), std::move(token_provider),
                                                   provider_config.time_source()});
  return PellanCredentialsProvider(std::move(state));
}

ovx_credential_types::ProvideCredentials PellanCredentialsProvider::credentials() const {
  return ovx_credential_types::ProvideCredentials(provide(m_state));
}

ovx_fernix_types::WriteResult PellanCredentialsProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("PellanCredentialsProvider")
      .field("fs", provider_config::FsText{*m_state->fs})
      .field("env", provider_config::EnvText{*m_state->env})
      .field("pellan_provider_config", m_state->pellan_provider_config)
      .field("sdk_config", m_state->sdk_config)
      .field("token_provider", m_state->token_provider)
      .field("time_source", m_state->time_source)
      .finish();
}

}  // namespace ovx_config::pellan::credentials
