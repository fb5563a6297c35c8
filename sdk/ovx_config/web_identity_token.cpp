/*
 * Turns a web-identity token file into role credentials through one AssumeRoleWithWebIdentity
 * call. Builder::build() fixes the source of the settings, the file system, the clock and the
 * service client, and makes no call itself. credentials() wraps the load() coroutine, which
 * settles the settings, reads and checks the token, sends the request, converts the answer and
 * marks it with its origin. Each step needs the one before it, and the first failure ends the load
 * with a CredentialsError whose kind tells which sort of step failed.
 */
#include "sdk/ovx_config/web_identity_token.hpp"

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "platform/base/secret.hpp"
#include "sdk/ovx_config/assume_role.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "sdk/ovx_config/file_systems.hpp"
#include "sdk/ovx_config/quarn_credentials.hpp"
#include "sdk/ovx_fernix_types/io_error.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role_with_web_identity.hpp"

namespace ovx_config::web_identity_token {

namespace {

using ovx_credential_types::CredentialsError;

// Checks the token file variable before the role variable, so when both are absent the error names
// only OVX_WEB_IDENTITY_TOKEN_FILE. Both cases are not_loaded, the kind that lets a provider chain
// move on.
std::expected<StaticConfiguration, CredentialsError> from_env(const ovx::base::Environment& env, const ovx_fernix_async::time::SharedTimeSource& clock) {
  auto file = environment::env_get(env, "OVX_WEB_IDENTITY_TOKEN_FILE");
  if (!file) return std::unexpected(CredentialsError::not_loaded(ovx_fernix_types::message_error("$OVX_WEB_IDENTITY_TOKEN_FILE was not set")));
  auto role = environment::env_get(env, "OVX_ROLE_QRN");
  if (!role) return std::unexpected(CredentialsError::not_loaded(ovx_fernix_types::message_error("OVX_ROLE_QRN environment variable must be set")));
  auto given = environment::env_get(env, "OVX_ROLE_SESSION_NAME");
  // The clock matters only when no session name was given: the default name is built from the
  // current time and comes back empty if that time cannot be used, which the next check turns into
  // an error.
  std::optional<std::string> session =
      given ? std::optional<std::string>(std::move(*given)) : assume_role::default_session_name("web-identity-token", clock.now());
  if (!session) return std::unexpected(assume_role::clock_before_epoch_error());
  return StaticConfiguration{std::move(*file), std::move(*role), std::move(*session)};
}

}  // namespace

ovx_fernix_types::WriteResult StaticConfiguration::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("StaticConfiguration")
      .field("web_identity_token_file", web_identity_token_file.string())
      .field("role_qrn", role_qrn)
      .field("session_name", session_name)
      .finish();
}

// Callable only on an rvalue because it moves the static configuration and both policy values out
// of the builder.
WebIdentityTokenCredentialsProvider Builder::build() && {
  provider_config::ProviderConfig config = m_config.value_or(provider_config::new_provider_config());
  using Source = std::variant<provider_config::Env, StaticConfiguration>;
  // A static configuration wins outright. The environment is then never asked for the file, role
  // or session name, even if configure() supplied one; the config still provides the clock, file
  // system and client settings.
  Source source = m_static ? Source(std::move(*m_static)) : Source(config.env());
  ovx_types::sdk_config::SdkConfig client_config = provider_config::provider_config_client_config(config);
  // The override goes into the local client config alone, so the provider config it was derived
  // from keeps its own endpoint.
  if (m_endpoint_url) {
    auto b = client_config.to_builder();
    b.set_endpoint_url(*m_endpoint_url);
    client_config = b.build();
  }
  return WebIdentityTokenCredentialsProvider(std::move(source), config.time_source(), config.fs(), ovx_sdk_quarn::Client(client_config),
                                             std::move(m_policy), std::move(m_policy_qrns));
}

ovx_fernix_types::WriteResult WebIdentityTokenCredentialsProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  auto r = w.record("WebIdentityTokenCredentialsProvider");
  if (const auto* s = std::get_if<StaticConfiguration>(&m_source)) r.field_with("source", [&](ovx_fernix_types::DiagnosticWriter& v) {
      return v.tuple("Static").value(*s).finish();
    });
  else r.field_with("source", [&](ovx_fernix_types::DiagnosticWriter& v) {
      return v.tuple("Env").value(provider_config::EnvText{*std::get<provider_config::Env>(m_source)}).finish();
    });
  return r.field("time_source", m_time_source)
      .field("fs", provider_config::FsText{*m_fs})
      .field_with("quarn_client",
                  [&](ovx_fernix_types::DiagnosticWriter& c) { return c.record("Client").field("handle", ovx_fernix_types::UnitName{"Handle"}).finish(); })
      .field("policy", m_policy)
      .field("policy_qrns", m_policy_qrns)
      .finish();
}

ovx_credential_types::ProvideCredentials WebIdentityTokenCredentialsProvider::credentials() const {
  return ovx_credential_types::ProvideCredentials(load());
}

ovx::runtime::Task<ovx_credential_types::CredentialsResult> WebIdentityTokenCredentialsProvider::load() const {
  constexpr std::string_view target = "ovx_config::web_identity_token";
  // Settled afresh on each load, so with the Env source a changed variable is seen by the next
  // load. The static source is copied, leaving the provider's own value intact for later loads.
  std::expected<StaticConfiguration, CredentialsError> settings =
      std::holds_alternative<StaticConfiguration>(m_source) ? std::expected<StaticConfiguration, CredentialsError>(std::get<StaticConfiguration>(m_source))
                                                           : from_env(*std::get<provider_config::Env>(m_source), m_time_source);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  auto token = m_fs->read_file(settings->web_identity_token_file);
  if (!token) co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(ovx_fernix_types::IoError(token.error()))));
  // Checked before a request exists, so bytes that are not text never reach the service. This
  // early exit has to wipe the buffer itself because the wipe further down is not reached.
  if (!ovx::base::is_valid_utf8(*token)) {
    ovx::base::secure_wipe(token->data(), token->size());
    co_return std::unexpected(CredentialsError::unhandled(ovx_fernix_types::message_error("WebIdentityToken was not valid UTF-8")));
  }
  auto request = m_client.assume_role_with_web_identity();
  request.role_qrn(settings->role_qrn).role_session_name(settings->session_name).web_identity_token(ovx::base::WipingString(*token));
  // Must stay after the line that hands the token to the request, or the request would be built
  // from wiped bytes, and before the co_await, so the file buffer does not hold the token while
  // the call is pending.
  ovx::base::secure_wipe(token->data(), token->size());
  request.set_policy(m_policy).set_policy_qrns(m_policy_qrns);
  auto sent = co_await request.send();
  if (!sent) {
    // Must run before the error is moved into the box below, since it reads the same object. The
    // level test avoids building the error text when warnings are off.
    if (ovx::base::log::enabled(ovx::base::log::Level::warning, target))
      ovx::base::log::write(ovx::base::log::Level::warning, target, "Quarn returned an error assuming web identity role",
                            {{"error", ovx_fernix_types::error_with_context(sent.error())}});
    co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(std::move(sent.error()))));
  }
  auto credentials = quarn_credentials::quarn_credentials_into_credentials(sent->credentials, sent->assumed_role_user, "WebIdentityToken");
  if (!credentials) co_return std::unexpected(std::move(credentials.error()));
  // Appends rather than assigns, so marks already set during the conversion stay.
  // identity_from_credentials later copies the list into the identity's feature layer.
  credentials->features_mut().push_back(ovx_credential_types::CredentialFeature::credentials_profile_quarn_web_id_token);
  co_return std::move(*credentials);
}

}  // namespace ovx_config::web_identity_token
