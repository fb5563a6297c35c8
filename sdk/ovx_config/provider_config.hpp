// The bundle every credentials, region and token provider of the shared configuration is built
// from, and the one-time cell of the parsed profile files that all its copies share.
//
// A `ProviderConfig` is immutable; copies share every handle and the cell, so all providers built
// from copies of one configuration read and parse the profile files once. The operations that
// change what would be loaded (environment, file system, profile files, profile name) give their
// result a new empty cell; the others keep it. `load_profile_files` may be awaited from any task
// on any thread: concurrent first calls run one load and share its outcome, a failure included.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/base/file_system.hpp"
#include "platform/runtime/once_cell.hpp"
#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_fernix_types/behavior_version.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"
#include "sdk/ovx_runtime/env_config/normalize.hpp"
#include "sdk/ovx_runtime/env_config/source.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_config::provider_config {

// The environment and file system every provider reads through; shared handles.
using Env = std::shared_ptr<const ovx::base::Environment>;
using Fs = std::shared_ptr<const ovx::base::FileSystem>;
// The process environment and the real file system, as handles.
[[nodiscard]] Env process_env();
[[nodiscard]] Fs real_fs();

// The handles' debug forms: Env(Real) for the process environment and Env(Fake(..)) for a fixed
// table, whose values may be secrets; Fs(Real) and Fs(Fake(..)) as `file_systems::write_fs` has
// them.
struct EnvText {
  const ovx::base::Environment& env;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};
struct FsText {
  const ovx::base::FileSystem& fs;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

using ovx_runtime::env_config::EnvConfigSections;
using ovx_runtime::env_config::ProfileFile;
using ovx_runtime::env_config::ProfileFileLoadError;
using ProfileLoadOutcome = std::expected<EnvConfigSections, ProfileFileLoadError>;

class ProviderConfig {
 public:
  // Every default: the process environment, the real file system, the wall clock, the runtime's
  // sleep, the default profile files, nothing else set, a new empty cell.
  ProviderConfig();

  [[nodiscard]] const Env& env() const { return m_env; }
  [[nodiscard]] const Fs& fs() const { return m_fs; }
  [[nodiscard]] const ovx_fernix_async::time::SharedTimeSource& time_source() const { return m_time_source; }
  [[nodiscard]] const std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient>& http_client() const {
    return m_http_client;
  }
  [[nodiscard]] const std::optional<ovx_fernix_types::retry::RetryConfig>& retry_config() const { return m_retry_config; }
  [[nodiscard]] const std::optional<ovx_fernix_types::timeout::TimeoutConfig>& timeout_config() const { return m_timeout_config; }
  [[nodiscard]] const std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep>& sleep_impl() const { return m_sleep_impl; }
  [[nodiscard]] const std::optional<ovx_types::Region>& region() const { return m_region; }
  [[nodiscard]] const std::optional<bool>& use_fips() const { return m_use_fips; }
  [[nodiscard]] const std::optional<bool>& use_dual_stack() const { return m_use_dual_stack; }
  [[nodiscard]] const std::optional<std::string>& profile_name_override() const { return m_profile_name_override; }
  [[nodiscard]] const std::vector<ProfileFile>& profile_files() const { return m_profile_files; }
  [[nodiscard]] const std::optional<ovx_fernix_types::BehaviorVersion>& behavior_version() const { return m_behavior_version; }

  // The outcome of loading and parsing the profile files: the first call of any copy sharing this
  // cell reads them (through `fs` and `env`), later calls return the kept outcome. A read or
  // parse failure is logged once ("failed to parse profile", target ovx_config::provider_config)
  // and kept like a success. The pointer lives as long as any copy of this configuration.
  [[nodiscard]] ovx::runtime::Task<const ProfileLoadOutcome*> load_profile_files() const;
  // The kept outcome when the load has completed, else null; never loads.
  [[nodiscard]] const ProfileLoadOutcome* loaded_profile_files() const { return m_parsed->get(); }

  // ProviderConfig { env: .., fs: .., time_source: .., http_client: .., retry_config: ..,
  // timeout_config: .., sleep_impl: .., region: .., use_fips: .., use_dual_stack: ..,
  // profile_name_override: .. } (neither the profile files nor the parsed profile).
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

 private:
  friend ProviderConfig provider_config_init(ovx_fernix_async::time::SharedTimeSource,
                                             std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep>);
  friend ProviderConfig provider_config_with_region(ProviderConfig, std::optional<ovx_types::Region>);
  friend ProviderConfig provider_config_with_fs(ProviderConfig, Fs);
  friend ProviderConfig provider_config_with_env(ProviderConfig, Env);
  friend ProviderConfig provider_config_with_profile_settings(ProviderConfig, std::optional<std::vector<ProfileFile>>,
                                                              std::optional<std::string>);
  friend ProviderConfig provider_config_with_http_client(
      ProviderConfig, std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient>);
  friend ProviderConfig provider_config_with_use_fips(ProviderConfig, std::optional<bool>);
  friend ProviderConfig provider_config_with_use_dual_stack(ProviderConfig, std::optional<bool>);
  friend ProviderConfig provider_config_with_behavior_version(ProviderConfig,
                                                              std::optional<ovx_fernix_types::BehaviorVersion>);
  void fresh_cell() { m_parsed = std::make_shared<ovx::runtime::OnceCell<ProfileLoadOutcome>>(); }

  Env m_env;
  Fs m_fs;
  ovx_fernix_async::time::SharedTimeSource m_time_source;
  std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient> m_http_client;
  std::optional<ovx_fernix_types::retry::RetryConfig> m_retry_config;
  std::optional<ovx_fernix_types::timeout::TimeoutConfig> m_timeout_config;
  std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep> m_sleep_impl;
  std::optional<ovx_types::Region> m_region;
  std::optional<bool> m_use_fips;
  std::optional<bool> m_use_dual_stack;
  std::optional<std::string> m_profile_name_override;
  std::vector<ProfileFile> m_profile_files;
  std::optional<ovx_fernix_types::BehaviorVersion> m_behavior_version;
  std::shared_ptr<ovx::runtime::OnceCell<ProfileLoadOutcome>> m_parsed;
};

// Each consumes its input and returns the new value; the comment says what becomes of the cell.
[[nodiscard]] inline ProviderConfig new_provider_config() { return ProviderConfig(); }
// New cell.
[[nodiscard]] ProviderConfig provider_config_init(ovx_fernix_async::time::SharedTimeSource time_source,
                                                  std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep> sleep);
// Kept.
[[nodiscard]] ProviderConfig provider_config_with_region(ProviderConfig config, std::optional<ovx_types::Region> region);
// New cell.
[[nodiscard]] ProviderConfig provider_config_with_fs(ProviderConfig config, Fs fs);
// New cell.
[[nodiscard]] ProviderConfig provider_config_with_env(ProviderConfig config, Env env);
// Each given value replaces the old one; new cell, unless neither is given (then unchanged).
[[nodiscard]] ProviderConfig provider_config_with_profile_settings(ProviderConfig config,
                                                                   std::optional<std::vector<ProfileFile>> profile_files,
                                                                   std::optional<std::string> profile_name);
// The settings the loader puts in the configuration it builds; all keep the cell.
[[nodiscard]] ProviderConfig provider_config_with_http_client(
    ProviderConfig config, std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient> client);
[[nodiscard]] ProviderConfig provider_config_with_use_fips(ProviderConfig config, std::optional<bool> use_fips);
[[nodiscard]] ProviderConfig provider_config_with_use_dual_stack(ProviderConfig config, std::optional<bool> use_dual_stack);
[[nodiscard]] ProviderConfig provider_config_with_behavior_version(ProviderConfig config,
                                                                   std::optional<ovx_fernix_types::BehaviorVersion> version);

// The configuration of the service clients that providers create; never loads. The latest
// behaviour version, the configured retry settings or the standard ones, FIPS and dual-stack off
// unless set, and a service configuration with the parsed sections when a load has succeeded
// (else empty sections, profile "default") and the ignore flag off.
[[nodiscard]] ovx_types::sdk_config::SdkConfig provider_config_client_config(const ProviderConfig& config);

}  // namespace ovx_config::provider_config
