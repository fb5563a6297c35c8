#include "sdk/ovx_config/sso/token.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_config/sso/cache_file.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"
#include "sdk/ovx_sdk_pellanoidc/operation/create_token.hpp"

namespace ovx_config::pellan::token {

namespace {

namespace lg = ovx::base::log;
using ovx::base::Duration;
using ovx::base::SystemTime;
using Inner = PellanTokenProvider::Inner;
using Entry = PellanTokenProvider::TokenCache::Entry;
using Error = PellanTokenProviderError;

constexpr std::string_view log_target = "ovx_config::pellan::token";
constexpr Duration buffer_time = Duration::seconds(300);

void debug(std::string message, std::vector<lg::Field> fields = {}) {
  if (lg::enabled(lg::Level::debug, log_target)) lg::write(lg::Level::debug, log_target, std::move(message), std::move(fields));
}
std::string_view flag(bool b) { return b ? "true" : "false"; }

void wipe(std::optional<std::string>& s) {
  if (s) ovx::base::secure_wipe(s->data(), s->capacity());
}

// A new token, nothing (the call failed or brought no access token: keep the cached one), or an
// error that ends the load.
ovx::runtime::Task<std::expected<std::optional<CachedPellanToken>, Error>> renew_pellan_token(std::shared_ptr<const Inner> inner,
                                                                                              const CachedPellanToken& cached, SystemTime now) {
  auto b = inner->sdk_config.to_builder();
  b.set_region(inner->region);
  b.set_identity_cache(ovx_fernix_runtime::client::identity::no_cache());
  const ovx_sdk_pellanoidc::Client client(b.build());
  auto request = client.create_token();
  // `refreshable` guaranteed all three.
  request.grant_type("refresh_token")
      .client_id(*cached.client_id)
      .client_secret(std::string(cached.client_secret->reveal()))
      .refresh_token(std::string(cached.refresh_token->reveal()));
  auto sent = co_await request.send();
  if (!sent) {
    debug("call to Pellan OIDC CreateToken for Pellan token refresh failed: " + ovx_fernix_types::error_with_context(sent.error()));
    co_return std::nullopt;
  }
  struct Wipe {
    ovx_sdk_pellanoidc::operation::create_token::CreateTokenOutput& out;
    ~Wipe() {
      wipe(out.access_token);
      wipe(out.refresh_token);
      wipe(out.id_token);
    }
  } wipe_answer{*sent};
  if (!sent->access_token) {
    debug("Pellan OIDC CreateToken responded without an access token");
    co_return std::nullopt;
  }
  if (sent->expires_in < 0) co_return std::unexpected(Error::bad_expiration_time_from_pellan_oidc());
  // A 32-bit lifetime cannot leave the range of a system time from any clock reading but the
  // very last ones; such a clock is as wrong as a negative lifetime.
  auto expires_at = now.checked_add(Duration::seconds(sent->expires_in));
  if (!expires_at) co_return std::unexpected(Error::bad_expiration_time_from_pellan_oidc());

  CachedPellanToken refreshed(*sent->access_token, *expires_at);
  refreshed.client_id = cached.client_id;
  refreshed.client_secret = cached.client_secret->clone();
  refreshed.refresh_token = sent->refresh_token ? ovx::base::SecretString(*sent->refresh_token) : cached.refresh_token->clone();
  refreshed.region = inner->region.name;
  refreshed.registration_expires_at = cached.registration_expires_at;
  refreshed.start_url = inner->start_url;
  if (auto saved = cache::save_pellan_token(*inner->env, *inner->fs, inner->session_name, refreshed); !saved)
    co_return std::unexpected(Error::failed_to_load_token(std::move(saved.error())));
  debug("saved refreshed Pellan token");
  co_return std::move(refreshed);
}

ovx::runtime::Task<std::expected<Entry, Error>> load_pellan_token(std::shared_ptr<const Inner> inner,
                                                                  ovx_fernix_async::time::SharedTimeSource time_source) {
  debug("expiring cache asked for an updated Pellan token");
  auto read = cache::read_cached_pellan_token(*inner->env, *inner->fs, inner->session_name);
  if (!read) co_return std::unexpected(Error::failed_to_load_token(std::move(read.error())));
  debug("loaded cached Pellan token");
  CachedPellanToken token = std::move(*read);

  const SystemTime now = time_source.now();
  std::optional<SystemTime> last;
  {
    std::lock_guard lock(inner->mutex);
    last = inner->last_refresh_attempt;
  }
  const bool expired = token.expires_at <= now;
  const bool expires_soon = cache_file::expires_soon(token.expires_at, now);
  const bool min_time_passed = cache_file::min_time_passed(last, now);
  const bool registration_expired = !token.registration_expires_at || *token.registration_expires_at <= now;
  const bool refreshable = min_time_passed && !registration_expired && token.refresh_token && token.client_secret && token.client_id;
  const bool will_refresh = expires_soon && refreshable;
  debug("cached Pellan token refresh decision", {{"expired", std::string(flag(expired))},
                                                 {"expires_soon", std::string(flag(expires_soon))},
                                                 {"min_time_passed", std::string(flag(min_time_passed))},
                                                 {"registration_expired", std::string(flag(registration_expired))},
                                                 {"refreshable", std::string(flag(refreshable))},
                                                 {"will_refresh", std::string(flag(will_refresh))}});
  if (expired && !refreshable) {
    debug("cached Pellan token is expired and cannot be refreshed");
    co_return std::unexpected(Error::expired_token());
  }
  if (will_refresh) {
    debug("attempting to refresh Pellan token");
    auto renewed = co_await renew_pellan_token(inner, token, now);
    if (!renewed) co_return std::unexpected(std::move(renewed.error()));
    if (*renewed) token = std::move(**renewed);
    std::lock_guard lock(inner->mutex);
    inner->last_refresh_attempt = now;
  }
  const SystemTime expiry = token.expires_at;
  co_return Entry(std::move(token), expiry);
}

ovx::runtime::Task<PellanTokenProvider::Result> current(std::shared_ptr<const Inner> inner, PellanTokenProvider::TokenCache token_cache,
                                                        ovx_fernix_async::time::SharedTimeSource time_source) {
  const SystemTime now = time_source.now();
  std::optional<CachedPellanToken> fresh = co_await token_cache.yield_or_clear_if_expired(now);
  if (fresh) {
    debug("using cached Pellan token");
    co_return std::move(*fresh);
  }
  auto loader = [inner, time_source] { return load_pellan_token(inner, time_source); };
  co_return co_await token_cache.get_or_load(std::move(loader));
}

ovx::runtime::Task<ovx_credential_types::TokenResult> bearer_token(std::shared_ptr<const Inner> inner, PellanTokenProvider::TokenCache token_cache,
                                                                   ovx_fernix_async::time::SharedTimeSource time_source) {
  auto token = co_await current(std::move(inner), std::move(token_cache), std::move(time_source));
  if (!token) co_return std::unexpected(box_pellan_token_provider_error(std::move(token.error())));
  co_return ovx_credential_types::Token(token->access_token.reveal(), token->expires_at);
}

}  // namespace

void PellanTokenProviderError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::bad_expiration_time_from_pellan_oidc: out += "Pellan OIDC responded with a negative expiration duration"; return;
    case Kind::failed_to_load_token: out += "failed to load the cached Pellan token"; return;
    case Kind::expired_token: out += "the Pellan token has expired and cannot be refreshed"; return;
  }
}

ovx_fernix_types::WriteResult PellanTokenProviderError::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::bad_expiration_time_from_pellan_oidc: return w.write("BadExpirationTimeFromPellanOidc");
    case Kind::failed_to_load_token: return w.record("FailedToLoadToken").field("source", *m_source).finish();
    case Kind::expired_token: return w.write("ExpiredToken");
  }
  return w.write("");
}

ovx_credential_types::AccessTokenError box_pellan_token_provider_error(PellanTokenProviderError e) {
  return ovx_credential_types::AccessTokenError::provider_error(ovx_fernix_types::box_error(std::move(e)));
}

PellanTokenProvider PellanTokenProviderBuilder::build(provider_config::Env env, provider_config::Fs fs) && {
  if (!m_region) ovx::base::fatal("region is required");
  if (!m_session_name) ovx::base::fatal("session_name is required");
  if (!m_start_url) ovx::base::fatal("start_url is required");
  if (!m_sdk_config) ovx::base::fatal("sdk_config is required");
  auto inner = std::make_shared<const Inner>(std::move(env), std::move(fs), std::move(*m_region), std::move(*m_session_name),
                                             std::move(*m_start_url), std::move(*m_sdk_config));
  return PellanTokenProvider(std::move(inner), PellanTokenProvider::TokenCache(buffer_time));
}

std::expected<PellanTokenProvider, ovx_credential_types::AccessTokenError> pellan_token_provider_from_profile(
    const ovx_types::sdk_config::SdkConfig& sdk_config, const provider_config::ProviderConfig& config, std::string start_url,
    ovx_types::Region region, std::optional<std::string> session_name) {
  if (!session_name)
    return std::unexpected(ovx_credential_types::AccessTokenError::not_loaded(ovx_fernix_types::message_error("no pellan-session configured in profile file")));
  auto b = PellanTokenProvider::builder();
  b.sdk_config(sdk_config).region(std::move(region)).session_name(std::move(*session_name)).start_url(std::move(start_url));
  return std::move(b).build(config.env(), config.fs());
}

ovx_credential_types::ProvideToken PellanTokenProvider::provide_token() const {
  const auto& time_source = m_inner->sdk_config.time_source();
  if (!time_source) ovx::base::fatal("a time source required by PellanTokenProvider");
  return ovx_credential_types::ProvideToken(bearer_token(m_inner, m_token_cache, *time_source));
}

ovx::runtime::Task<PellanTokenProvider::Result> PellanTokenProvider::current_pellan_token(ovx_fernix_async::time::SharedTimeSource time_source) const {
  return current(m_inner, m_token_cache, std::move(time_source));
}

ovx_fernix_types::WriteResult PellanTokenProvider::Inner::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  std::optional<SystemTime> last;
  {
    std::lock_guard lock(mutex);
    last = last_refresh_attempt;
  }
  return w.record("Inner")
      .field("env", provider_config::EnvText{*env})
      .field("fs", provider_config::FsText{*fs})
      .field("region", region)
      .field("session_name", session_name)
      .field("start_url", start_url)
      .field("sdk_config", sdk_config)
      .field("last_refresh_attempt", last)
      .finish();
}

ovx_fernix_types::WriteResult PellanTokenProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("PellanTokenProvider").field("inner", *m_inner).field("token_cache", m_token_cache).finish();
}

}  // namespace ovx_config::pellan::token
