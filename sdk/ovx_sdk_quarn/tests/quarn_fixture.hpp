// A security-token client pointed at the strict loopback fake, signing with the fake's key through
// a provider that counts its calls.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role_with_web_identity.hpp"
#include "sdk/ovx_sdk_quarn/operation/get_caller_identity.hpp"
#include "testing/fake_quarn.hpp"

namespace ovx_sdk_quarn::testing {

struct CountingProvider final : ovx_credential_types::CredentialsProvider {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("CountingProvider"); }
  ovx_credential_types::ProvideCredentials credentials() const override {
    ++*calls;
    return ovx_credential_types::ProvideCredentials::ready(
        ovx_credential_types::Credentials("AKIDQUARNTEST", "quarn-test-secret", "session-token-1", std::nullopt, "counting"));
  }
};

inline ovx::testing::FakeQuarnOptions fake_options() {
  ovx::testing::FakeQuarnOptions o;
  o.session_token = "session-token-1";
  return o;
}

// The shared configuration of a client for `endpoint`: region us-east-1, the counting provider,
// three attempts with a short backoff.
inline ovx_types::sdk_config::SdkConfig sdk_config(const std::string& endpoint, const CountingProvider& provider,
                                                   std::string region = "us-east-1") {
  ovx_types::sdk_config::SdkConfigBuilder b;
  b.set_region(ovx_types::Region{std::move(region)});
  b.set_endpoint_url(endpoint);
  b.insert_origin("endpoint_url", ovx_types::Origin::programmatic(ovx_types::OriginScope::shared));
  b.set_credentials_provider(ovx_credential_types::SharedCredentialsProvider::make(provider));
  b.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = 3;
  retry.initial_backoff = ovx::base::Duration::millis(1);
  b.set_retry_config(retry);
  return b.build();
}

// The root cause's text chain of a call error, for assertions on its message.
template <class E>
std::string chain(const E& e) {
  return ovx_fernix_types::error_chain_text(e);
}

}  // namespace ovx_sdk_quarn::testing
