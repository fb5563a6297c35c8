// Credentials of a console-login profile: the profile's `login_session` names a sign-in session
// whose token the application's console sign-in left in the login cache file. The provider hands
// out the credentials of that token, keeps the token in memory until 300 seconds before it
// expires, and when it is about to expire refreshes it through the console sign-in service's
// CreateOAuth2Token (refresh-token grant, every request carrying a DPoP proof of the session's own
// key) and writes the refreshed token back to the file. Refreshes are at most one per 30 seconds
// after a successful one.
//
// A provider is cheap to copy; copies and the futures they hand out share the token cache (one
// load at a time; a failed load stores nothing) and the time of the last successful refresh
// behind a mutex held only to copy or set it. Calls may come from any task on any thread. A failed
// load leaves the file, the cache and the refresh time as they were, so the next call starts over.
// Debug events go to ovx_config::login, a failed write-back is a warning there; none carries a
// secret.
//
// The profile chain builds it in a few lines:
//   LoginCredentialsProvider::builder().session_qrn(login_session).configure(provider_config)
//       .enabled_from_profile(true).build()
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/ovx_config/login/token.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_fernix_runtime/expiring_cache.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_config::login {

using token::CachedLoginToken;
using token::LoginTokenError;

class LoginCredentialsProvider;

class Builder {
 public:
  // The session's resource name exactly as the profile's `login_session` holds it; required.
  Builder& session_qrn(std::string session) {
    m_session_qrn = std::move(session);
    return *this;
  }
  // Without one the defaults serve: the process environment, the real file system, the wall clock.
  Builder& configure(const provider_config::ProviderConfig& config) {
    m_config = config;
    return *this;
  }
  // True when the profile chain builds the provider: its credentials are then marked
  // CredentialsProfileLogin, else CredentialsProfile.
  Builder& enabled_from_profile(bool enabled) {
    m_enabled_from_profile = enabled;
    return *this;
  }
  // Without a session the caller's bug stops the program ("session_qrn is required").
  [[nodiscard]] LoginCredentialsProvider build() &&;

 private:
  std::optional<std::string> m_session_qrn;
  std::optional<provider_config::ProviderConfig> m_config;
  bool m_enabled_from_profile = false;
};

class LoginCredentialsProvider final : public ovx_credential_types::CredentialsProvider {
 public:
  [[nodiscard]] static Builder builder() { return {}; }

  // The token's credentials (provider name "Login", with their session token, account id and
  // expiry) and the provider's mark. Errors: the CredentialsError of the LoginTokenError that
  // failed the load (`login_token_error_into_credentials_error`). The future may outlive the
  // provider; dropping it releases every lock and permit it holds.
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;
  // LoginCredentialsProvider { token_cache: ExpiringCache { .. } }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

  struct Inner {
    Inner(provider_config::Env e, provider_config::Fs f, std::string session, bool enabled, ovx_types::sdk_config::SdkConfig config,
          ovx_fernix_async::time::SharedTimeSource clock)
        : fs(std::move(f)), env(std::move(e)), session_qrn(std::move(session)), enabled_from_profile(enabled), sdk_config(std::move(config)),
          time_source(std::move(clock)) {}
    provider_config::Fs fs;
    provider_config::Env env;
    std::string session_qrn;
    bool enabled_from_profile;
    // The refresh client is configured from it (region, endpoint, HTTP client and the rest).
    ovx_types::sdk_config::SdkConfig sdk_config;
    ovx_fernix_async::time::SharedTimeSource time_source;
    mutable std::mutex mutex;
    // The decision time of the last successful refresh.
    mutable std::optional<ovx::base::SystemTime> last_refresh_attempt;
    ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
  };
  using TokenCache = ovx_fernix_runtime::expiring_cache::ExpiringCache<CachedLoginToken, LoginTokenError>;

 private:
  friend class Builder;
  LoginCredentialsProvider(std::shared_ptr<const Inner> inner, TokenCache cache) : m_inner(std::move(inner)), m_token_cache(std::move(cache)) {}
  std::shared_ptr<const Inner> m_inner;
  TokenCache m_token_cache;
};

}  // namespace ovx_config::login
