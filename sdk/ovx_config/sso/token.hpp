// The bearer token of a single-sign-on session (a profile's pellan-session): read from the
// session's token cache file, kept in memory until 300 seconds before it expires, refreshed
// through the OIDC service's CreateToken when it is about to expire (at most one attempt in 30
// seconds), and written back to the file after a refresh. It never obtains a first token itself:
// without a readable cache file every request fails.
//
// A provider is cheap to copy; copies and the futures they hand out share one state (the token
// cache, which runs one load at a time, and the time of the last refresh attempt behind a mutex
// held only to read or replace it). Requests may come from any task on any thread. Events are
// debug records under ovx_config::pellan::token; none carries a secret.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_config/sso/cache.hpp"
#include "sdk/ovx_credential_types/token.hpp"
#include "sdk/ovx_fernix_runtime/expiring_cache.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_config::pellan::token {

using cache::CachedPellanToken;
using cache::CachedPellanTokenError;

class PellanTokenProviderError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    bad_expiration_time_from_pellan_oidc,  // the CreateToken answer gave a negative lifetime
    failed_to_load_token,                  // the cache file could not be read, or the refreshed token not written
    expired_token,                         // expired and no refresh possible now
  };
  static PellanTokenProviderError bad_expiration_time_from_pellan_oidc() { return PellanTokenProviderError(Kind::bad_expiration_time_from_pellan_oidc, nullptr); }
  static PellanTokenProviderError failed_to_load_token(CachedPellanTokenError source) {
    return PellanTokenProviderError(Kind::failed_to_load_token, std::make_shared<const CachedPellanTokenError>(std::move(source)));
  }
  static PellanTokenProviderError expired_token() { return PellanTokenProviderError(Kind::expired_token, nullptr); }

  [[nodiscard]] Kind kind() const { return m_kind; }
  // The cache-file error of `failed_to_load_token`, else null.
  [[nodiscard]] const CachedPellanTokenError* cache_error() const { return m_source.get(); }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  PellanTokenProviderError(Kind kind, std::shared_ptr<const CachedPellanTokenError> source) : m_kind(kind), m_source(std::move(source)) {}
  Kind m_kind;
  std::shared_ptr<const CachedPellanTokenError> m_source;
};

// An `AccessTokenError` of kind ProviderError carrying the provider's error.
[[nodiscard]] ovx_credential_types::AccessTokenError box_pellan_token_provider_error(PellanTokenProviderError e);

class PellanTokenProvider;

// Set the four values, then `build`. Used once.
class PellanTokenProviderBuilder {
 public:
  // A copy of the shared configuration (shared components shared, texts copied); the refresh
  // call's client is made from it and `provide_token` reads its time source.
  PellanTokenProviderBuilder& sdk_config(const ovx_types::sdk_config::SdkConfig& config) {
    m_sdk_config = config;
    return *this;
  }
  PellanTokenProviderBuilder& region(ovx_types::Region region) {
    m_region = std::move(region);
    return *this;
  }
  PellanTokenProviderBuilder& session_name(std::string name) {
    m_session_name = std::move(name);
    return *this;
  }
  PellanTokenProviderBuilder& start_url(std::string url) {
    m_start_url = std::move(url);
    return *this;
  }
  // Callers pass the `env` and `fs` of their provider configuration. A missing value is the
  // caller's bug and stops the program, checked in this order: "region is required",
  // "session_name is required", "start_url is required", "sdk_config is required".
  [[nodiscard]] PellanTokenProvider build(provider_config::Env env, provider_config::Fs fs) &&;

 private:
  std::optional<ovx_types::sdk_config::SdkConfig> m_sdk_config;
  std::optional<ovx_types::Region> m_region;
  std::optional<std::string> m_session_name;
  std::optional<std::string> m_start_url;
};

class PellanTokenProvider final : public ovx_credential_types::TokenProvider {
 public:
  using Result = std::expected<CachedPellanToken, PellanTokenProviderError>;

  [[nodiscard]] static PellanTokenProviderBuilder builder() { return {}; }

  // The bearer-token operation: the cached token's access token with its expiry, or an
  // AccessTokenError of kind ProviderError carrying the PellanTokenProviderError. A shared
  // configuration without a time source stops the program ("a time source required by
  // PellanTokenProvider") here, before anything runs. The future may outlive the provider.
  [[nodiscard]] ovx_credential_types::ProvideToken provide_token() const override;

  // A copy of the current token, by the clock `time_source`: the one in memory while it is fresh
  // (more than 300 s before its expiry), else the one the single load of the token cache reads
  // from the file and refreshes when due. A failed load stores nothing: the next request loads
  // again. Dropping the task releases the cache's lock and load permit; a load it started is
  // abandoned. The task may outlive the provider.
  [[nodiscard]] ovx::runtime::Task<Result> current_pellan_token(ovx_fernix_async::time::SharedTimeSource time_source) const;

  // PellanTokenProvider { inner: Inner { .. }, token_cache: ExpiringCache { .. } }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

  // The shared state, immutable but for the last refresh attempt.
  struct Inner {
    Inner(provider_config::Env e, provider_config::Fs f, ovx_types::Region r, std::string session, std::string url,
          ovx_types::sdk_config::SdkConfig config)
        : env(std::move(e)), fs(std::move(f)), region(std::move(r)), session_name(std::move(session)), start_url(std::move(url)),
          sdk_config(std::move(config)) {}
    provider_config::Env env;
    provider_config::Fs fs;
    ovx_types::Region region;
    std::string session_name;
    std::string start_url;
    ovx_types::sdk_config::SdkConfig sdk_config;
    mutable std::mutex mutex;
    // The decision time of the last refresh attempt that ended without error.
    mutable std::optional<ovx::base::SystemTime> last_refresh_attempt;
    ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
  };
  using TokenCache = ovx_fernix_runtime::expiring_cache::ExpiringCache<CachedPellanToken, PellanTokenProviderError>;

 private:
  friend class PellanTokenProviderBuilder;
  PellanTokenProvider(std::shared_ptr<const Inner> inner, TokenCache cache) : m_inner(std::move(inner)), m_token_cache(std::move(cache)) {}

  std::shared_ptr<const Inner> m_inner;
  TokenCache m_token_cache;
};

// The provider of a profile whose base is single sign-on, for the profile token provider: built
// from `sdk_config` (the configuration's client configuration) and the configuration's `env` and
// `fs`. A base without a pellan-session
// (the legacy form, which names no session) has no session token to serve: TokenNotLoaded "no
// pellan-session configured in profile file", so a chain moves on, instead of the builder's stop.
[[nodiscard]] std::expected<PellanTokenProvider, ovx_credential_types::AccessTokenError> pellan_token_provider_from_profile(
    const ovx_types::sdk_config::SdkConfig& sdk_config, const provider_config::ProviderConfig& config, std::string start_url,
    ovx_types::Region region, std::optional<std::string> session_name);

}  // namespace ovx_config::pellan::token
