#include "sdk/ovx_config/login/provider.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_config/login/dpop.hpp"
#include "sdk/ovx_config/sso/cache_file.hpp"
#include "sdk/ovx_sdk_core/client/json_protocol.hpp"
#include "sdk/ovx_sdk_lodare/operation/create_o_auth2_token.hpp"

namespace ovx_config::login {

namespace {

namespace lg = ovx::base::log;
namespace op = ovx_sdk_lodare::operation::create_o_auth2_token;
using ovx::base::Duration;
using ovx::base::SystemTime;
using Inner = LoginCredentialsProvider::Inner;
using Entry = LoginCredentialsProvider::TokenCache::Entry;

constexpr std::string_view log_target = "ovx_config::login";
constexpr Duration buffer_time = Duration::seconds(300);

void log(lg::Level level, std::string message, std::vector<lg::Field> fields = {}) {
  if (lg::enabled(level, log_target)) lg::write(level, log_target, std::move(message), std::move(fields));
}
std::string flag(bool b) { return b ? "true" : "false"; }

std::expected<std::filesystem::path, LoginTokenError> cache_file(const Inner& inner) {
  auto dir = token::login_cache_dir(*inner.env);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return token::login_cache_file_name(*dir, inner.session_qrn);
}

// The words a user sees for the three access-denied codes that need the user to act.
std::optional<std::string> refresh_failure_message(const op::CreateOAuth2TokenError& e) {
  const auto* denied = e.as<ovx_sdk_lodare::error::AccessDeniedException>();
  if (denied == nullptr || !denied->fields.error.index) return std::nullopt;
  const std::string_view code = ovx_sdk_lodare::error::TokenErrorCode::known[*denied->fields.error.index].first;
  if (code == "InsufficientPermissions")
    return "Unable to refresh credentials due to insufficient permissions. You may be missing permission for the 'CreateOAuth2Token' action.";
  if (code == "TokenExpired") return "Your session has expired. Please reauthenticate.";
  if (code == "UserCredentialsChanged")
    return "Unable to refresh credentials because of a change in your password. Please reauthenticate with your new password.";
  return std::nullopt;
}

// A DPoP-bound service may answer a proof without a server nonce by asking for one (RFC 9449,
// section 8: the error "use_dpop_nonce" with the nonce in a `DPoP-Nonce` header). This client
// sends no nonce, so the refresh fails; unless the answer's code has words of its own, the user is
// told what the service asked rather than of an unhandled error. A nonce header beside any other
// error is no such request: that error keeps its own text.
template <class Raw>
std::optional<std::string> nonce_request_message(const Raw& raw) {
  namespace jp = ovx_sdk_core::client::json_protocol;
  const auto* body = raw.body().bytes();
  if (!raw.headers().get("dpop-nonce") || body == nullptr) return std::nullopt;
  std::optional<std::string> error;
  (void)jp::read_object_body(body->view(), [&](std::string_view name, jp::TokenStream& tokens) -> jp::Decoded<bool> {
    if (name != "error") return false;
    auto text = jp::read_text(tokens);
    if (!text) return std::unexpected(std::move(text.error()));
    error = std::move(*text);
    return true;
  });
  if (error != "use_dpop_nonce") return std::nullopt;
  return "the service asked for a DPoP nonce (use_dpop_nonce), which this client does not send";
}

// The refreshed token: the answer's credentials and refresh token, the old account id, client
// id, DPoP key, token type and identity token.
CachedLoginToken login_token_from_response(const CachedLoginToken& old, const op::CreateOAuth2TokenResponseBody& body, SystemTime expiry) {
  ovx_credential_types::CredentialsBuilder b;
  b.access_key_id(body.access_token->access_key_id)
      .secret_access_key(body.access_token->secret_access_key)
      .session_token(body.access_token->session_token)
      .account_id(old.access_token.account_id())
      .expiry(expiry)
      .provider_name("Login");
  CachedLoginToken fresh(b.build(), body.refresh_token, old.client_id, old.dpop_key.reveal());
  fresh.token_type = old.token_type;
  fresh.identity_token = old.identity_token;
  return fresh;
}

// A refreshed token that cannot be saved is still handed out; the file keeps the old one.
void write_back(const Inner& inner, const CachedLoginToken& fresh) {
  auto written = [&]() -> std::expected<void, LoginTokenError> {
    auto path = cache_file(inner);
    if (!path) return std::unexpected(std::move(path.error()));
    auto text = token::login_token_json(fresh);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto w = cache_file::write_private_file_atomically(*inner.fs, *path, text->reveal()); !w)
      return std::unexpected(LoginTokenError::io_error("write", std::move(*path), ovx_fernix_types::box_error(ovx_fernix_types::IoError(w.error()))));
    return {};
  }();
  if (!written) log(lg::Level::warning, "failed to save refreshed Login token: " + written.error().to_string());
}

ovx::runtime::Task<std::expected<CachedLoginToken, LoginTokenError>> refresh(std::shared_ptr<const Inner> inner, const CachedLoginToken& cached,
                                                                              SystemTime now) {
  auto key = dpop::parse_dpop_private_key(cached.dpop_key.reveal());
  if (!key) co_return std::unexpected(std::move(key.error()));
  auto builder = ovx_sdk_lodare::config::Builder::from_sdk_config(inner->sdk_config);
  builder.set_auth_scheme_option_resolver(dpop::auth::SharedAuthSchemeOptionResolver::make(dpop::DPoPAuthSchemeOptionResolver()));
  builder.push_auth_scheme(dpop::auth::SharedAuthScheme::make(dpop::DPoPAuthScheme(*key)));
  const auto client = ovx_sdk_lodare::Client::from_conf(ovx_sdk_lodare::config::build(std::move(builder)));

  auto body = op::CreateOAuth2TokenRequestBodyBuilder()
                  .client_id(cached.client_id)
                  .grant_type("refresh_token")
                  .refresh_token(std::string(cached.refresh_token.reveal()))
                  .build();
  if (!body) ovx::base::fatal("the refresh body has its required members");
  auto request = client.create_o_auth2_token();
  request.token_input(std::move(*body));
  auto sent = co_await request.send();
  if (!sent) {
    using Sent = op::SendResult::error_type;
    auto& failure = sent.error();
    std::optional<std::string> nonce_request;
    if (const auto* service = failure.as<Sent::ServiceError>()) nonce_request = nonce_request_message(service->raw);
    op::CreateOAuth2TokenError error = [&]() -> op::CreateOAuth2TokenError {
      if (auto* service = std::get_if<Sent::ServiceError>(&failure.variant_mut())) return std::move(service->source);
      return op::CreateOAuth2TokenError::unhandled_from_source(std::move(failure).into_source());
    }();
    // The codes that need the user to act keep their own words; the nonce request explains the rest.
    auto message = refresh_failure_message(error);
    if (!message) message = std::move(nonce_request);
    co_return std::unexpected(LoginTokenError::refresh_failed(std::move(message), ovx_fernix_types::box_error(std::move(error))));
  }
  // The client refuses an answer without these; a success that still lacks them writes nothing.
  if (!sent->token_output || !sent->token_output->access_token)
    co_return std::unexpected(LoginTokenError::refresh_failed(std::nullopt, ovx_fernix_types::message_error("the token answer held no access token")));
  auto& answer = *sent->token_output;
  struct Wipe {
    op::CreateOAuth2TokenResponseBody& b;
    ~Wipe() {
      for (std::string* s : {&b.access_token->access_key_id, &b.access_token->secret_access_key, &b.access_token->session_token, &b.refresh_token})
        ovx::base::secure_wipe(s->data(), s->capacity());
    }
  } wipe_answer{answer};
  const auto expiry = answer.expires_in < 0 ? std::nullopt : now.checked_add(Duration::seconds(answer.expires_in));
  if (!expiry)
    co_return std::unexpected(LoginTokenError::refresh_failed(std::nullopt, ovx_fernix_types::message_error("the token answer gave a negative lifetime")));
  CachedLoginToken fresh = login_token_from_response(cached, answer, *expiry);
  write_back(*inner, fresh);
  co_return std::move(fresh);
}

ovx::runtime::Task<std::expected<Entry, LoginTokenError>> load_login_token(std::shared_ptr<const Inner> inner) {
  log(lg::Level::debug, "expiring cache asked for an updated Login token");
  auto path = cache_file(*inner);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto bytes = inner->fs->read_file(*path);
  if (!bytes)
    co_return std::unexpected(LoginTokenError::io_error("read", std::move(*path), ovx_fernix_types::box_error(ovx_fernix_types::IoError(bytes.error()))));
  auto parsed = token::read_login_token_file(*bytes);
  ovx::base::secure_wipe(bytes->data(), bytes->capacity());
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  log(lg::Level::debug, "loaded cached Login token");
  CachedLoginToken token = std::move(*parsed);

  const SystemTime now = inner->time_source.now();
  std::optional<SystemTime> last;
  {
    std::lock_guard lock(inner->mutex);
    last = inner->last_refresh_attempt;
  }
  const SystemTime expiry = token.expiry();
  const bool expired = expiry <= now;
  const bool expires_soon = cache_file::expires_soon(expiry, now);
  const bool min_time_passed = cache_file::min_time_passed(last, now);
  const bool refreshable = min_time_passed;
  const bool will_refresh = expires_soon && refreshable;
  log(lg::Level::debug, "cached Login token refresh decision",
      {{"expired", flag(expired)}, {"expires_soon", flag(expires_soon)}, {"min_time_passed", flag(min_time_passed)},
       {"refreshable", flag(refreshable)}, {"will_refresh", flag(will_refresh)}});
  if (expired && !refreshable) {
    log(lg::Level::debug, "cached Login token is expired and cannot be refreshed");
    co_return std::unexpected(LoginTokenError::expired_token());
  }
  if (will_refresh) {
    log(lg::Level::debug, "attempting to refresh Login token");
    auto refreshed = co_await refresh(inner, token, now);
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    token = std::move(*refreshed);
    std::lock_guard lock(inner->mutex);
    inner->last_refresh_attempt = now;
  }
  const SystemTime kept_until = token.expiry();
  co_return Entry(std::move(token), kept_until);
}

ovx::runtime::Task<ovx_credential_types::CredentialsResult> login_credentials_provide(std::shared_ptr<const Inner> inner,
                                                                                     LoginCredentialsProvider::TokenCache token_cache) {
  const SystemTime now = inner->time_source.now();
  std::optional<CachedLoginToken> token = co_await token_cache.yield_or_clear_if_expired(now);
  if (token) {
    log(lg::Level::debug, "using cached Login token");
  } else {
    auto loader = [inner] { return load_login_token(inner); };
    auto loaded = co_await token_cache.get_or_load(std::move(loader));
    if (!loaded) co_return std::unexpected(token::login_token_error_into_credentials_error(std::move(loaded.error())));
    token = std::move(*loaded);
  }
  ovx_credential_types::Credentials credentials = token->access_token;
  token.reset();
  credentials.features_mut().push_back(inner->enabled_from_profile ? ovx_credential_types::CredentialFeature::credentials_profile_login
                                                                   : ovx_credential_types::CredentialFeature::credentials_profile);
  co_return std::move(credentials);
}

}  // namespace

LoginCredentialsProvider Builder::build() && {
  if (!m_session_qrn) ovx::base::fatal("session_qrn is required");
  provider_config::ProviderConfig config = m_config ? std::move(*m_config) : provider_config::new_provider_config();
  auto inner = std::make_shared<const Inner>(config.env(), config.fs(), std::move(*m_session_qrn), m_enabled_from_profile,
                                             provider_config::provider_config_client_config(config), config.time_source());
  return LoginCredentialsProvider(std::move(inner), LoginCredentialsProvider::TokenCache(buffer_time));
}

ovx_credential_types::ProvideCredentials LoginCredentialsProvider::credentials() const {
  return ovx_credential_types::ProvideCredentials(login_credentials_provide(m_inner, m_token_cache));
}

ovx_fernix_types::WriteResult LoginCredentialsProvider::Inner::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  std::optional<SystemTime> last;
  {
    std::lock_guard lock(mutex);
    last = last_refresh_attempt;
  }
  return w.record("Inner")
      .field("fs", provider_config::FsText{*fs})
      .field("env", provider_config::EnvText{*env})
      .field("session_qrn", session_qrn)
      .field("enabled_from_profile", enabled_from_profile)
      .field("sdk_config", sdk_config)
      .field("time_source", time_source)
      .field("last_refresh_attempt", last)
      .finish();
}

ovx_fernix_types::WriteResult LoginCredentialsProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("LoginCredentialsProvider").field("token_cache", m_token_cache).finish();
}

}  // namespace ovx_config::login
