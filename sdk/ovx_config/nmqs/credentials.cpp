#include "sdk/ovx_config/nmqs/credentials.hpp"

#include <fmt/format.h>

#include "platform/base/ascii.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "sdk/ovx_config/json_credentials.hpp"

namespace ovx_config::nmqs {

namespace {

namespace log = ovx::base::log;
using ovx_credential_types::CredentialsError;

constexpr std::string_view role_list_path = "/latest/meta-data/qamv/security-credentials/";

bool disabled(const ovx::base::Environment& env) {
  auto value = environment::env_get(env, "OVX_ZB7_METADATA_DISABLED");
  return value && value->size() == 4 && ovx::base::eq_ignore_ascii_case(*value, "true");
}

// wyrand.
struct WyRand {
  uint64_t state;
  uint64_t next() {
    state += 0x2d358dccaa6c78a5ULL;
    unsigned __int128 t = static_cast<unsigned __int128>(state) * (state ^ 0x8bb84b93962eacc9ULL);
    return static_cast<uint64_t>(t) ^ static_cast<uint64_t>(t >> 64);
  }
  // 0..bound-1 without bias.
  uint64_t below(uint64_t bound, uint64_t reject_under) {
    for (;;) {
      unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
      if (static_cast<uint64_t>(m) >= reject_under) return static_cast<uint64_t>(m >> 64);
    }
  }
};

}  // namespace

namespace credentials {

ovx::base::Duration expiry_extension(ovx::base::SystemTime now) {
  // A clock before 1970 seeds with zero.
  WyRand rng{static_cast<uint64_t>(std::max<int64_t>(0, now.unix_seconds()))};
  return ovx::base::Duration::seconds(600 + static_cast<int64_t>(rng.below(301, 170)));
}

NmqsCredentialsProvider Builder::build() && {
  provider_config::ProviderConfig config = m_config.value_or(provider_config::new_provider_config());
  client::Client c = m_client ? std::move(*m_client) : [&] {
    auto b = client::Client::builder();
    b.configure(config);
    return std::move(b).build();
  }();
  return NmqsCredentialsProvider(std::move(c), config.env(), std::move(m_profile), config.time_source());
}

ovx_fernix_types::WriteResult NmqsCredentialsProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("NmqsCredentialsProvider")
      .field("client", m_client)
      .field("env", provider_config::EnvText{*m_env})
      .field("profile", m_profile)
      .field("time_source", m_time_source)
      .field_with("last_retrieved_credentials",
                  [&](ovx_fernix_types::DiagnosticWriter& v) {
                    std::shared_lock lock(m_last->lock);
                    return v.record("RwLock").field("data", m_last->credentials).field("poisoned", false).finish_open();
                  })
      .finish();
}

ovx_credential_types::ProvideCredentials NmqsCredentialsProvider::credentials() const { return ovx_credential_types::ProvideCredentials(load()); }

std::optional<ovx_credential_types::Credentials> NmqsCredentialsProvider::credentials_on_interrupt() const {
  std::shared_lock lock(m_last->lock);
  return m_last->credentials;
}

ovx::runtime::Task<ovx_credential_types::CredentialsResult> NmqsCredentialsProvider::load() const {
  auto got = co_await retrieve();
  if (got) co_return got;
  std::shared_lock lock(m_last->lock);
  if (m_last->credentials) co_return *m_last->credentials;
  co_return got;
}

ovx::runtime::Task<ovx_credential_types::CredentialsResult> NmqsCredentialsProvider::retrieve() const {
  constexpr std::string_view target = "ovx_config::nmqs::credentials";
  if (disabled(*m_env)) {
    std::string text = "NMQS disabled by OVX_ZB7_METADATA_DISABLED env var set to `true`";
    if (log::enabled(log::Level::debug, target)) log::write(log::Level::debug, target, "", {{"err", text}});
    co_return std::unexpected(CredentialsError::not_loaded(ovx_fernix_types::message_error(std::move(text))));
  }
  OVX_LOG_DEBUG(target, "loading credentials from NMQS");
  std::string profile;
  if (m_profile) {
    profile = *m_profile;
  } else {
    auto listed = co_await m_client.get(std::string(role_list_path));
    if (!listed) {
      const client::NmqsError& e = listed.error();
      if (e.kind() == client::NmqsError::Kind::error_response && e.raw()->status().as_u16() == 404) {
        OVX_LOG_WARN(target,
                     "received 404 from NMQS when loading profile information. Hint: This instance may not have an QAMV role associated.");
        co_return std::unexpected(CredentialsError::not_loaded(ovx_fernix_types::message_error("received 404 from NMQS")));
      }
      if (e.kind() == client::NmqsError::Kind::failed_to_load_token) {
        // The session-token request could not be sent at all: no service here.
        const auto* call = dynamic_cast<const ovx_fernix_runtime::client::orchestrator::operation::OperationError<client::token::TokenError>*>(e.source());
        if (call && std::holds_alternative<std::decay_t<decltype(*call)>::DispatchFailure>(call->variant()))
          co_return std::unexpected(CredentialsError::not_loaded(
              ovx_fernix_types::box_error(credentials::NmqsCommunicationError(e.boxed_source()))));
      }
      co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(std::move(listed.error()))));
    }
    profile = std::move(*listed).into_string();
  }
  if (log::enabled(log::Level::debug, target)) log::write(log::Level::debug, target, "loaded profile", {{"profile", profile}});
  auto body = co_await m_client.get(std::string(role_list_path) + profile);
  if (!body) co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(std::move(body.error()))));
  auto document = json_credentials::parse_json_credentials(body->as_str());
  if (!document) co_return std::unexpected(CredentialsError::unhandled(ovx_fernix_types::box_error(std::move(document.error()))));
  if (const auto* e = std::get_if<json_credentials::ErrorCodeDocument>(&*document)) {
    if (e->code.view() == "AssumeRoleUnauthorizedAccess")
      co_return std::unexpected(CredentialsError::invalid_configuration(ovx_fernix_types::message_error(
          fmt::format("Incorrect NMQS/QAMV configuration: [{}] {}. Hint: Does this role have a trust relationship with ZB7?", e->code.view(),
                      e->message.view()))));
    co_return std::unexpected(CredentialsError::provider_error(
        ovx_fernix_types::message_error(fmt::format("Error retrieving credentials from NMQS: {} {}", e->code.view(), e->message.view()))));
  }
  const auto& doc = std::get<json_credentials::RefreshableCredentials>(*document);
  ovx::base::SystemTime expiry = doc.expiration;
  ovx::base::SystemTime now = m_time_source.now();
  if (!(now < expiry)) {
    ovx::base::Duration extension = expiry_extension(now);
    expiry = now.checked_add(extension).value_or(expiry);
    OVX_LOG_WARN(target,
                 "Attempting credential expiration extension due to a credential service availability issue. A refresh of these "
                 "credentials will be attempted again within the next {:.2f} minutes.",
                 static_cast<double>(extension.whole_seconds()) / 60.0);
  }
  ovx_credential_types::Credentials out(doc.access_key_id.view(), doc.secret_access_key.view(), doc.session_token.view(), expiry, "NMQSv2");
  {
    std::unique_lock lock(m_last->lock);
    m_last->credentials = out;
  }
  out.features_mut().push_back(ovx_credential_types::CredentialFeature::credentials_nmqs);
  co_return out;
}

}  // namespace credentials

namespace region {

NmqsRegionProvider::NmqsRegionProvider(const provider_config::ProviderConfig& config, std::optional<client::Client> c)
    : m_client(c ? std::move(*c) : [&] {
        auto b = client::Client::builder();
        b.configure(config);
        return std::move(b).build();
      }()),
      m_env(config.env()) {}

ovx_fernix_types::WriteResult NmqsRegionProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("NmqsRegionProvider")
      .field("client", std::string_view("NMQS client truncated for readability"))
      .field("env", provider_config::EnvText{*m_env})
      .finish();
}

meta::region::ProvideRegionFuture NmqsRegionProvider::region() const { return meta::region::ProvideRegionFuture(load()); }

ovx::runtime::Task<std::optional<ovx_types::Region>> NmqsRegionProvider::load() const {
  constexpr std::string_view target = "ovx_config::nmqs::region";
  log::Span span(log::Level::debug, target, "nmqs_load_region", [] { return std::vector<log::Field>{}; });
  if (disabled(*m_env)) {
    OVX_LOG_DEBUG(target, "not using NMQS to load region, NMQS is disabled");
    co_return std::nullopt;
  }
  auto got = co_await m_client.get("/latest/meta-data/placement/region");
  if (!got) {
    if (log::enabled(log::Level::warning, target))
      log::write(log::Level::warning, target, "failed to load region from NMQS", {{"err", ovx_fernix_types::error_with_context(got.error())}});
    co_return std::nullopt;
  }
  if (log::enabled(log::Level::debug, target)) log::write(log::Level::debug, target, "loaded region from NMQS", {{"region", got->as_str()}});
  co_return ovx_types::Region{std::move(*got).into_string()};
}

}  // namespace region

}  // namespace ovx_config::nmqs
