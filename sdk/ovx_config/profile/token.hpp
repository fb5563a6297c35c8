// Bearer tokens of the selected profile: when the base of its chain is single sign-on, the
// single-sign-on token provider of that base, built at the first request and kept; every later
// request goes straight to it. Role assumptions play no part.
//
// A failed set-up is handed out once and then answered with "profile file token provider
// initialization error already taken" (Unhandled); a profile whose base is not single sign-on
// answers TokenNotLoaded "no pellan-session configured in profile file" to every request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/ovx_config/profile/builder.hpp"
#include "sdk/ovx_config/profile/error_taking_once_cell.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/token.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_config::profile::token {

class ProfileFileTokenProvider;

class Builder : public ProfileBuilderSettings<Builder> {
 public:
  // Enters the debug span "build_profile_token_provider" (target ovx_config::profile::token).
  [[nodiscard]] ProfileFileTokenProvider build() const;
};

class ProfileFileTokenProvider final : public ovx_credential_types::TokenProvider {
 public:
  [[nodiscard]] static Builder builder() { return {}; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // Unloadable profile files or a failed resolution: InvalidConfiguration with that error as
  // cause; else the single-sign-on token provider's answer unchanged. The provider must outlive
  // the future.
  [[nodiscard]] ovx_credential_types::ProvideToken provide_token() const override;

 private:
  friend class Builder;
  using Inner = std::shared_ptr<const ovx_credential_types::TokenProvider>;
  using Cell = ErrorTakingOnceCell<Inner, ovx_credential_types::AccessTokenError>;
  ProfileFileTokenProvider(ovx_types::sdk_config::SdkConfig sdk_config, provider_config::ProviderConfig config)
      : m_sdk_config(std::move(sdk_config)), m_config(std::move(config)) {}
  ovx::runtime::Task<ovx_credential_types::TokenResult> load() const;
  ovx::runtime::Task<std::expected<Inner, ovx_credential_types::AccessTokenError>> build_inner() const;

  ovx_types::sdk_config::SdkConfig m_sdk_config;
  provider_config::ProviderConfig m_config;
  std::shared_ptr<Cell> m_inner = std::make_shared<Cell>();
};

}  // namespace ovx_config::profile::token
