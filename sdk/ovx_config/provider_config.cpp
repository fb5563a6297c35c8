#include "sdk/ovx_config/provider_config.hpp"

#include "sdk/ovx_config/file_systems.hpp"

#include <variant>

#include "platform/base/log.hpp"
#include "sdk/ovx_config/env_service_config.hpp"
#include "sdk/ovx_runtime/env_config/parse.hpp"

namespace ovx_config::provider_config {
namespace {

namespace log = ovx::base::log;
namespace ec = ovx_runtime::env_config;

// The cell never stores an initialiser failure: a failed load is an outcome like a success.
using NoFailure = std::monostate;

ovx::runtime::Task<std::expected<ProfileLoadOutcome, NoFailure>> load_outcome(Env env, Fs fs,
                                                                               std::vector<ProfileFile> files,
                                                                               std::optional<std::string> profile_name) {
  ProfileLoadOutcome outcome = [&]() -> ProfileLoadOutcome {
    auto loaded = ec::load_env_config_files(*env, *fs, files);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (profile_name) loaded->profile = std::move(*profile_name);
    auto parsed = ec::parse_env_config_files(*loaded);
    if (!parsed) return std::unexpected(ProfileFileLoadError(std::move(parsed.error())));
    return std::move(*parsed);
  }();
  if (!outcome && log::enabled(log::Level::warning, "ovx_config::provider_config"))
    log::write(log::Level::warning, "ovx_config::provider_config", "failed to parse profile",
               {{"err", ovx_fernix_types::error_with_context(outcome.error())}});
  co_return outcome;
}

// A shared handle that never owns what it points to (the process-wide environment and file system).
template <class T>
std::shared_ptr<const T> unowned(T& object) {
  return std::shared_ptr<const T>(std::shared_ptr<const T>(), &object);
}

}  // namespace

ovx_fernix_types::WriteResult EnvText::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.tuple("Env")
      .value_with([&](ovx_fernix_types::DiagnosticWriter& v) -> ovx_fernix_types::WriteResult {
        if (&env == &ovx::base::process_environment()) return v.write("Real");
        return v.tuple("Fake").value_with([](ovx_fernix_types::DiagnosticWriter& f) { return f.write(".."); }).finish();
      })
      .finish();
}

ovx_fernix_types::WriteResult FsText::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const { return file_systems::write_fs(w, fs); }

Env process_env() { return unowned(ovx::base::process_environment()); }
Fs real_fs() { return unowned(ovx::base::real_file_system()); }

ProviderConfig::ProviderConfig()
    : m_env(process_env()),
      m_fs(real_fs()),
      m_time_source(ovx_fernix_async::time::default_time_source()),
      m_sleep_impl(ovx_fernix_async::rt::sleep::default_async_sleep()),
      m_profile_files(ec::default_profile_files()) {
  fresh_cell();
}

ovx::runtime::Task<const ProfileLoadOutcome*> ProviderConfig::load_profile_files() const {
  std::shared_ptr<ovx::runtime::OnceCell<ProfileLoadOutcome>> cell = m_parsed;
  auto outcome = co_await cell->get_or_try_init(
      [&] { return load_outcome(m_env, m_fs, m_profile_files, m_profile_name_override); });
  co_return *outcome;  // the initialiser never fails
}

ovx_fernix_types::WriteResult ProviderConfig::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("ProviderConfig")
      .field("env", EnvText{*m_env})
      .field("fs", FsText{*m_fs})
      .field("time_source", m_time_source)
      .field("http_client", m_http_client)
      .field("retry_config", m_retry_config)
      .field("timeout_config", m_timeout_config)
      .field("sleep_impl", m_sleep_impl)
      .field("region", m_region)
      .field("use_fips", m_use_fips)
      .field("use_dual_stack", m_use_dual_stack)
      .field("profile_name_override", m_profile_name_override)
      .finish();
}

ProviderConfig provider_config_init(ovx_fernix_async::time::SharedTimeSource time_source,
                                    std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep> sleep) {
  ProviderConfig c;
  c.m_time_source = std::move(time_source);
  c.m_sleep_impl = std::move(sleep);
  return c;
}

ProviderConfig provider_config_with_region(ProviderConfig config, std::optional<ovx_types::Region> region) {
  config.m_region = std::move(region);
  return config;
}

ProviderConfig provider_config_with_fs(ProviderConfig config, Fs fs) {
  config.m_fs = std::move(fs);
  config.fresh_cell();
  return config;
}

ProviderConfig provider_config_with_env(ProviderConfig config, Env env) {
  config.m_env = std::move(env);
  config.fresh_cell();
  return config;
}

ProviderConfig provider_config_with_profile_settings(ProviderConfig config, std::optional<std::vector<ProfileFile>> files,
                                                     std::optional<std::string> profile_name) {
  if (!files && !profile_name) return config;
  if (files) config.m_profile_files = std::move(*files);
  if (profile_name) config.m_profile_name_override = std::move(profile_name);
  config.fresh_cell();
  return config;
}

ProviderConfig provider_config_with_http_client(
    ProviderConfig config, std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient> client) {
  config.m_http_client = std::move(client);
  return config;
}
ProviderConfig provider_config_with_use_fips(ProviderConfig config, std::optional<bool> use_fips) {
  config.m_use_fips = use_fips;
  return config;
}
ProviderConfig provider_config_with_use_dual_stack(ProviderConfig config, std::optional<bool> use_dual_stack) {
  config.m_use_dual_stack = use_dual_stack;
  return config;
}
ProviderConfig provider_config_with_behavior_version(ProviderConfig config,
                                                     std::optional<ovx_fernix_types::BehaviorVersion> version) {
  config.m_behavior_version = version;
  return config;
}

ovx_types::sdk_config::SdkConfig provider_config_client_config(const ProviderConfig& config) {
  ovx_fernix_types::retry::RetryConfig standard;
  standard.max_attempts = 3;
  const ProfileLoadOutcome* loaded = config.loaded_profile_files();
  EnvConfigSections sections = loaded && loaded->has_value() ? **loaded : EnvConfigSections();
  ovx_types::sdk_config::SdkConfigBuilder b;
  b.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest())
      .set_retry_config(config.retry_config().value_or(standard))
      .set_region(config.region())
      .set_time_source(config.time_source())
      .set_use_fips(config.use_fips().value_or(false))
      .set_use_dual_stack(config.use_dual_stack().value_or(false))
      .set_timeout_config(config.timeout_config())
      .set_http_client(config.http_client())
      .set_sleep_impl(config.sleep_impl())
      .set_service_config(ovx_types::service_config::SharedServiceConfig::make(
          env_service_config::EnvServiceConfig(config.env(), std::move(sections), false)));
  return b.build();
}

}  // namespace ovx_config::provider_config
