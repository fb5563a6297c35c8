/*
 * Puts together the default sources for a region, credentials and a token. The region builder
 * turns its configuration straight into a chain. The credentials and token builders first settle
 * on a region, running a region chain if none was fixed, and then write it into the configuration
 * their sources are built from. The functions at the end skip that region chain when the
 * configuration already holds a region.
 */
#include "sdk/ovx_config/default_provider/chains.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "sdk/ovx_config/nmqs/credentials.hpp"
#include "sdk/ovx_config/profile/region.hpp"
#include "sdk/ovx_config/qcx.hpp"
#include "sdk/ovx_config/web_identity_token.hpp"

namespace ovx_config::default_provider {

namespace log = ovx::base::log;

namespace region {

ovx_fernix_types::WriteResult DefaultRegionChain::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.tuple("DefaultRegionChain").value(m_chain).finish();
}

DefaultRegionChain Builder::build() const {
  provider_config::ProviderConfig config = m_config.value_or(provider_config::new_provider_config());
  profile::region::Builder profile;
  profile.configure(config);
  if (m_profile_name) profile.profile_name(*m_profile_name);
  // The order of the calls is the order of precedence. The environment source takes just the
  // environment out of the configuration; the other two are built from the whole of it.
  return DefaultRegionChain(meta::region::RegionProviderChain::first_try(
                                std::make_shared<const environment::EnvironmentVariableRegionProvider>(config.env()))
                                .or_else(std::make_shared<const profile::region::ProfileFileRegionProvider>(profile.build()))
                                .or_else(std::make_shared<const nmqs::region::NmqsRegionProvider>(config)));
}

}  // namespace region

namespace credentials {

ovx_fernix_types::WriteResult DefaultCredentialsChain::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("DefaultCredentialsChain").field("provider_chain", m_chain).finish();
}

ovx_credential_types::ProvideCredentials DefaultCredentialsChain::credentials() const {
  return ovx_credential_types::ProvideCredentials(walk());
}

ovx::runtime::Task<ovx_credential_types::CredentialsResult> DefaultCredentialsChain::walk() const {
  // The span is a local of the coroutine, so it stays open while the chain is suspended and closes
  // only once the result is there.
  log::Span span(log::Level::debug, "ovx_config::default_provider::credentials", "default_credentials_chain");
  auto asked = m_chain.credentials();
  co_return co_await asked;
}

ovx::runtime::Task<DefaultCredentialsChain> Builder::build() && {
  // The region has to be known first, since the configuration handed to the sources carries it.
  // Finding none does not stop the build: the empty value is passed on.
  std::optional<ovx_types::Region> region = co_await resolve_region();
  co_return std::move(*this).build_with_region(std::move(region));
}

DefaultCredentialsChain Builder::build_with_region(std::optional<ovx_types::Region> region) && {
  // This must come before m_profile.build(): settle also configures m_profile, and a profile
  // provider built earlier would lack the configuration and its region.
  provider_config::ProviderConfig config = settle(std::move(region));
  auto profile = std::make_shared<const profile::credentials::ProfileFileCredentialsProvider>(m_profile.build());
  auto web_identity = web_identity_token::WebIdentityTokenCredentialsProvider::builder();
  web_identity.configure(config);
  auto nmqs = nmqs::credentials::NmqsCredentialsProvider::builder();
  nmqs.configure(config);
  auto container = qcx::QcxCredentialsProvider::builder();
  container.configure(config);
  using meta::credentials::chain::CredentialsProviderChain;
  return DefaultCredentialsChain(
      CredentialsProviderChain::first_try("Environment", std::make_shared<const environment::EnvironmentVariableCredentialsProvider>(config.env()))
          .or_else("Profile", std::move(profile))
          .or_else("WebIdentityToken", std::make_shared<const web_identity_token::WebIdentityTokenCredentialsProvider>(std::move(web_identity).build()))
          .or_else("QcxContainer", std::make_shared<const qcx::QcxCredentialsProvider>(std::move(container).build()))
          .or_else("Zb7InstanceMetadata", std::make_shared<const nmqs::credentials::NmqsCredentialsProvider>(std::move(nmqs).build())));
}

}  // namespace credentials

namespace token {

ovx_fernix_types::WriteResult DefaultTokenChain::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("DefaultTokenChain").field("provider_chain", m_chain).finish();
}

ovx::runtime::Task<DefaultTokenChain> Builder::build() && {
  std::optional<ovx_types::Region> region = co_await resolve_region();
  co_return std::move(*this).build_with_region(std::move(region));
}

DefaultTokenChain Builder::build_with_region(std::optional<ovx_types::Region> region) && {
  // Called for its effect on m_profile; the returned configuration is not needed, as the profile
  // is the only source here.
  settle(std::move(region));
  return DefaultTokenChain(
      meta::token::TokenProviderChain::first_try("Profile", std::make_shared<const profile::token::ProfileFileTokenProvider>(m_profile.build())));
}

}  // namespace token

namespace chains {

ovx::runtime::Task<std::optional<ovx_types::Region>> default_region_chain(const provider_config::ProviderConfig& config) {
  region::Builder b;
  b.configure(config);
  // Chain and future are both locals of the coroutine, so they live until the answer has arrived.
  region::DefaultRegionChain chain = b.build();
  auto asked = chain.region();
  co_return co_await asked;
}

// With no region in the configuration, each chain's build asks a region chain of its own.
ovx::runtime::Task<std::optional<ovx_credential_types::SharedCredentialsProvider>> default_credentials_chain(
    const provider_config::ProviderConfig& config) {
  credentials::Builder b;
  b.configure(config);
  // The builder does not look for a region in its configuration: build() would run the region
  // chain here, as none was fixed on b. So a configured region is passed on explicitly.
  if (config.region()) co_return ovx_credential_types::SharedCredentialsProvider::make(std::move(b).build_with_region(config.region()));
  co_return ovx_credential_types::SharedCredentialsProvider::make(co_await std::move(b).build());
}

ovx::runtime::Task<std::optional<ovx_credential_types::SharedTokenProvider>> default_token_chain(const provider_config::ProviderConfig& config) {
  token::Builder b;
  b.configure(config);
  if (config.region()) co_return ovx_credential_types::SharedTokenProvider::make(std::move(b).build_with_region(config.region()));
  // The task refers to b across its suspension, which holds because b lives in this coroutine's
  // frame.
  co_return ovx_credential_types::SharedTokenProvider::make(co_await std::move(b).build());
}

}  // namespace chains

}  // namespace ovx_config::default_provider
