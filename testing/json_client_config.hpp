// The shared configuration of a JSON client under test: a region, a programmatic endpoint URL (the
// fake's, or an empty one), a credentials provider that counts its calls (the unsigned calls must
// never ask it), the latest behaviour version and three attempts with a short backoff.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx::testing {

struct CountingProvider final : ovx_credential_types::CredentialsProvider {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("CountingProvider"); }
  ovx_credential_types::ProvideCredentials credentials() const override {
    ++*calls;
    return ovx_credential_types::ProvideCredentials::ready(ovx_credential_types::Credentials("AKID", "secret", std::nullopt, std::nullopt, "c"));
  }
};

inline ovx_types::sdk_config::SdkConfig json_client_config(std::optional<std::string> endpoint, const CountingProvider& provider,
                                                           std::optional<std::string> region = "us-east-1") {
  ovx_types::sdk_config::SdkConfigBuilder b;
  if (region) b.set_region(ovx_types::Region{*region});
  if (endpoint) {
    b.set_endpoint_url(*endpoint);
    b.insert_origin("endpoint_url", ovx_types::Origin::programmatic(ovx_types::OriginScope::shared));
  }
  b.set_credentials_provider(ovx_credential_types::SharedCredentialsProvider::make(provider));
  b.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = 3;
  retry.initial_backoff = ovx::base::Duration::millis(1);
  b.set_retry_config(retry);
  return b.build();
}

}  // namespace ovx::testing
