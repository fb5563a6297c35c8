/*
 * Resolves a consumed loader into one `SdkConfig` inside a single coroutine. The setters only
 * store overrides; `load` then moves the loader into `load_config`, which does all the work. That
 * function first settles a provider configuration and the profile outcome, then adds FIPS, dual
 * stack and region to it, because the default credentials and token chains take that configuration
 * as their input. Each chosen value goes into one builder, for some settings together with the
 * origin it came from. A failed profile load carries on with null sections, while unusable retry
 * settings end the task with a `LoadError`.
 */
#include "sdk/ovx_config/loader.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_config/default_provider/chains.hpp"
#include "sdk/ovx_config/default_provider/settings.hpp"
#include "sdk/ovx_config/env_service_config.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"

namespace ovx_config::loader {
namespace {

namespace log = ovx::base::log;
namespace dp = ovx_config::default_provider;
namespace pc = ovx_config::provider_config;
using ovx_fernix_types::timeout::TimeoutConfig;
using ovx_fernix_types::timeout::TimeoutSetting;
using ovx_types::Origin;
using ovx_types::OriginScope;

// Works field by field, so a partly filled configuration is completed, not replaced. With only a
// read timeout of 5 s given, the result keeps those 5 s and gains the 3.1 s connect timeout. The
// connect timeout is the one default set here; the other three fallbacks are whatever a fresh
// `TimeoutConfig` holds.
TimeoutConfig merged_timeouts(const std::optional<TimeoutConfig>& given) {
  TimeoutConfig defaults;
  defaults.connect_timeout = TimeoutSetting::set(ovx::base::Duration::from_parts(3, 100'000'000));
  if (!given) return defaults;
  TimeoutConfig out = *given;
  auto fill = [](TimeoutSetting& field, const TimeoutSetting& fallback) {
    // The test is whether the field is unset, not how it compares with the default, so a caller's
    // value stays even when it is longer.
    if (field.is_unset()) field = fallback;
  };
  fill(out.connect_timeout, defaults.connect_timeout);
  fill(out.read_timeout, defaults.read_timeout);
  fill(out.operation_timeout, defaults.operation_timeout);
  fill(out.operation_attempt_timeout, defaults.operation_attempt_timeout);
  return out;
}

}  // namespace

// The text is taken from the cause before the cause is moved away. Members are initialised in the
// order the class declares them, so `m_text` must stay declared ahead of `m_cause`; swapped, this
// would dereference a moved-from pointer.
LoadError::LoadError(ovx_fernix_types::BoxError cause)
    : m_text(ovx_fernix_types::error_with_context(*cause)), m_cause(std::move(cause)) {}

ovx_fernix_types::WriteResult LoadError::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.tuple("LoadError").value_with([&](ovx_fernix_types::DiagnosticWriter& c) { return m_cause->write_diagnostic(c); }).finish();
}

// Shares `m_region_provider` with the `region_provider` setter, so the later call of the two wins.
// An empty region still sets the provider, which keeps `load_config` from running the default
// region chain.
ConfigLoader ConfigLoader::region(std::optional<ovx_types::Region> region) && {
  m_region_provider = meta::region::SharedRegionProvider::make(meta::region::FixedRegionProvider(std::move(region)));
  return std::move(*this);
}

ConfigLoader ConfigLoader::credentials_provider(ovx_credential_types::SharedCredentialsProvider provider) && {
  m_credentials_provider.emplace(std::move(provider));
  return std::move(*this);
}

// Ends up in the same member as the overload above, so `load_config` doesn't distinguish plain
// credentials from a provider.
ConfigLoader ConfigLoader::credentials_provider(ovx_credential_types::Credentials credentials) && {
  m_credentials_provider.emplace(ovx_credential_types::SharedCredentialsProvider::make(
      ovx_credential_types::StaticCredentialsProvider(std::move(credentials))));
  return std::move(*this);
}

ConfigLoader ConfigLoader::no_credentials() && {
  // `emplace` engages the outer optional and leaves the inner one empty, which means "no
  // provider". Assigning `std::nullopt` instead would clear the outer optional, and the load would
  // go back to the default credentials chain.
  m_credentials_provider.emplace(std::nullopt);
  return std::move(*this);
}

ConfigLoader ConfigLoader::framework_metadata(std::vector<ovx_types::FrameworkMetadata> entries) && {
  m_framework_metadata = std::move(entries);
  return std::move(*this);
}

// The loader is moved into a by-value parameter, which the coroutine keeps in its own frame. The
// task therefore stays valid when the loader it was called on was a temporary that is gone before
// the task is awaited.
ovx::runtime::Task<std::expected<SdkConfig, LoadError>> ConfigLoader::load() && { return load_config(std::move(*this)); }

ovx::runtime::Task<std::expected<SdkConfig, LoadError>> load_config(ConfigLoader l) {
  // 1. Clock and sleep.
  auto time_source = l.m_time_source.value_or(ovx_fernix_async::time::default_time_source());
  // Clock and sleep go both into a freshly built provider configuration and into the final
  // builder. When a provider configuration was given, they reach only the builder.
  auto sleep = l.m_sleep_impl ? *l.m_sleep_impl : ovx_fernix_async::rt::sleep::default_async_sleep();

  // 2. The provider configuration, with the loader's profile settings.
  pc::ProviderConfig config;
  if (l.m_provider_config) {
    // A given configuration is taken as it is: the environment, file system and HTTP client
    // overrides are not applied to it. The HTTP client still reaches the builder further down.
    config = std::move(*l.m_provider_config);
  } else {
    config = pc::provider_config_init(time_source, sleep);
    if (l.m_fs) config = pc::provider_config_with_fs(std::move(config), *l.m_fs);
    if (l.m_env) config = pc::provider_config_with_env(std::move(config), *l.m_env);
    config = pc::provider_config_with_http_client(std::move(config), l.m_http_client);
  }
  // From here on both kinds of configuration are treated alike, so the behaviour version and the
  // profile settings also apply to one the caller supplied.
  config = pc::provider_config_with_behavior_version(std::move(config), l.m_behavior_version);
  // Has to come before the profile files are loaded, since it decides which files and which
  // profile that load uses.
  config = pc::provider_config_with_profile_settings(std::move(config), std::move(l.m_profile_files), std::move(l.m_profile_name));

  // Every lookup below reads this one outcome: the files are read and parsed once.
  const pc::ProfileLoadOutcome* outcome = co_await config.load_profile_files();
  // Points at the value inside the outcome without copying it, or is null when the load failed;
  // the lookups below take the null pointer as it is. Both `sections` and `env` stay in use while
  // `config` is moved and reassigned, so what they refer to must remain in place through those
  // moves.
  const pc::EnvConfigSections* sections = outcome->has_value() ? &**outcome : nullptr;
  const ovx::base::Environment& env = *config.env();

  // 3. FIPS and dual stack, also for the providers.
  std::optional<bool> use_fips = l.m_use_fips ? l.m_use_fips : dp::use_fips(env, sections);
  // The choice depends on whether an override exists, not on its value: an override of `false` is
  // an engaged optional, so it wins and the lookup is skipped. The settings below written in this
  // form behave the same way.
  std::optional<bool> use_dual_stack = l.m_use_dual_stack ? l.m_use_dual_stack : dp::use_dual_stack(env, sections);
  // Both flags must be in the configuration before the region, credentials and token chains
  // receive it.
  config = pc::provider_config_with_use_fips(std::move(config), use_fips);
  config = pc::provider_config_with_use_dual_stack(std::move(config), use_dual_stack);

  // 4. Region.
  std::optional<ovx_types::Region> region;
  // When a provider was given, its answer is final: if it yields no region, the region stays empty
  // and the default chain is not tried.
  if (l.m_region_provider) {
    auto asked = (*l.m_region_provider)->region();
    region = co_await asked;
  } else {
    region = co_await dp::chains::default_region_chain(config);
  }
  // Stored even when empty, and ahead of the credentials and token chains, so that they work with
  // the same region the final configuration gets.
  config = pc::provider_config_with_region(std::move(config), region);

  // 5.-6.
  std::optional<ovx_types::AppName> app_name = l.m_app_name ? l.m_app_name : dp::app_name(env, sections);
  auto disable_request_compression =
      l.m_disable_request_compression ? l.m_disable_request_compression : dp::disable_request_compression(env, sections);
  auto disable_clock_skew_correction =
      l.m_disable_clock_skew_correction ? l.m_disable_clock_skew_correction : dp::disable_clock_skew_correction(env, sections);
  auto min_compression = l.m_request_min_compression_size_bytes ? l.m_request_min_compression_size_bytes
                                                                : dp::request_min_compression_size_bytes(env, sections);

  // 7.-8. Timeouts and retries.
  TimeoutConfig timeouts = merged_timeouts(l.m_timeout_config);
  ovx_fernix_types::retry::RetryConfig retry;
  // An override skips the lookup altogether, so a bad retry value in the environment or a profile
  // can't fail such a load.
  if (l.m_retry_config) {
    retry = *l.m_retry_config;
  } else {
    auto looked_up = dp::retry_config::retry_config(env, sections);
    // Returning here means a bad retry setting ends the load before the credentials and token
    // chains have run.
    if (!looked_up) co_return std::unexpected(LoadError(ovx_fernix_types::box_error(std::move(looked_up.error()))));
    retry = *looked_up;
  }

  // 9. Credentials.
  std::optional<ovx_credential_types::SharedCredentialsProvider> credentials;
  // The outer optional decides: engaged, its content is copied even if that is "none", and the
  // chain does not run; not engaged, the default chain is awaited.
  if (l.m_credentials_provider) credentials = *l.m_credentials_provider;
  else credentials = co_await dp::chains::default_credentials_chain(config);

  // 10.-11. The service configuration: the parsed sections (empty when they failed) and the flag.
  bool ignore_endpoint_urls = !l.m_endpoint_url && dp::ignore_configured_endpoint_urls(env, sections);
  // The conditional yields a copy of the sections, not a reference into the outcome. With an
  // endpoint URL override the ignore flag is false without any lookup, so the override does not by
  // itself tell the service configuration to ignore configured URLs.
  auto service_config = ovx_types::service_config::SharedServiceConfig::make(env_service_config::EnvServiceConfig(
      config.env(), sections ? *sections : pc::EnvConfigSections(), ignore_endpoint_urls));

  // 12.
  ovx_types::sdk_config::SdkConfigBuilder b;
  b.set_region(region).set_time_source(time_source).set_service_config(service_config).set_retry_config(retry);
  // An origin is recorded for the override only; retry settings that were looked up or defaulted
  // get none here.
  if (l.m_retry_config) b.insert_origin("retry_config", Origin::programmatic(OriginScope::shared));
  b.set_timeout_config(timeouts);

  // 13. Endpoint URL.
  if (l.m_endpoint_url) {
    b.set_endpoint_url(l.m_endpoint_url).insert_origin("endpoint_url", Origin::programmatic(OriginScope::shared));
  } else if (ignore_endpoint_urls) {
    if (log::enabled(log::Level::trace, "ovx_config::loader"))
      log::write(log::Level::trace, "ovx_config::loader",
                 "`ignore_configured_endpoint_urls` is set, any endpoint URLs configured in the environment will be "
                 "ignored. NOTE: Endpoint URLs set programmatically WILL still be respected");
    // Here the origin is recorded without a URL; the other two branches set both.
    b.insert_origin("endpoint_url", Origin::unknown());
  } else {
    // The lookup returns the URL together with its origin, so the two can't drift apart.
    auto found = dp::endpoint_url(env, sections);
    b.set_endpoint_url(found.url).insert_origin("endpoint_url", found.origin);
  }

  // 14. Token provider.
  std::optional<ovx_credential_types::SharedTokenProvider> token;
  if (l.m_token_provider) {
    token = l.m_token_provider;
    b.insert_origin("token_provider", Origin::programmatic(OriginScope::shared));
  } else {
    token = co_await dp::chains::default_token_chain(config);
  }

  // 15.
  b.set_behavior_version(l.m_behavior_version).set_http_client(l.m_http_client).set_protocol(l.m_protocol).set_app_name(app_name);
  b.set_framework_metadata(std::move(l.m_framework_metadata));

  // 16. Identity cache.
  std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedIdentityCache> identity_cache = l.m_identity_cache;
  // A cache is built only if none was given and the behaviour version is 2024_03_28 or later. With
  // an older version, or none at all, the builder receives an empty value.
  if (!identity_cache && l.m_behavior_version && l.m_behavior_version->is_at_least(BehaviorVersion::v2024_03_28()))
    identity_cache = ovx_fernix_runtime::client::identity::LazyCacheBuilder().build();

  // 17.
  auto checksum_calculation =
      l.m_request_checksum_calculation ? l.m_request_checksum_calculation : dp::request_checksum_calculation(env, sections);
  auto checksum_validation =
      l.m_response_checksum_validation ? l.m_response_checksum_validation : dp::response_checksum_validation(env, sections);
  auto account_id_mode = l.m_account_id_endpoint_mode ? l.m_account_id_endpoint_mode : dp::account_id_endpoint_mode(env, sections);
  std::optional<std::vector<std::string>> auth_preference;
  // As with the token provider, the origin is noted only for an override. The list may be moved
  // out because this is its last use.
  if (l.m_auth_scheme_preference) {
    auth_preference = std::move(l.m_auth_scheme_preference);
    b.insert_origin("auth_scheme_preference", Origin::programmatic(OriginScope::shared));
  } else {
    auth_preference = dp::auth_scheme_preference(env, sections);
  }
  auto region_set = l.m_sigv4a_signing_region_set ? std::move(l.m_sigv4a_signing_region_set)
                                                  : dp::sigv4a_signing_region_set(env, sections);

  // 18.
  b.set_use_fips(use_fips)
      .set_use_dual_stack(use_dual_stack)
      .set_disable_request_compression(disable_request_compression)
      .set_disable_clock_skew_correction(disable_clock_skew_correction)
      .set_request_min_compression_size_bytes(min_compression)
      .set_stalled_stream_protection_config(l.m_stalled_stream_protection_config)
      .set_account_id_endpoint_mode(account_id_mode)
      .set_request_checksum_calculation(checksum_calculation)
      .set_response_checksum_validation(checksum_validation)
      .set_auth_scheme_preference(std::move(auth_preference))
      .set_sigv4a_signing_region_set(std::move(region_set))
      .set_sleep_impl(sleep)
      .set_credentials_provider(std::move(credentials))
      .set_token_provider(std::move(token))
      .set_identity_cache(std::move(identity_cache));
  co_return b.build();
}

}  // namespace ovx_config::loader
