// The credential feature marks of a loaded configuration's credentials reach the service: a call
// built from the `SdkConfig` goes through the orchestrator and the default HTTP client to the
// loopback origin fake, which records the user-agent headers it was sent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/loader.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"
#include "sdk/ovx_runtime/auth/sigv4.hpp"
#include "sdk/ovx_runtime/user_agent/interceptor.hpp"
#include "sdk/ovx_runtime/user_agent/metrics.hpp"
#include "testing/peer_process.hpp"

namespace {

using namespace ovx_fernix_runtime::testing;
using nlohmann::json;
using ovx_credential_types::CredentialFeature;
using ovx_fernix_runtime_api::client::interceptors::SharedInterceptor;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins;
using ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin;

// Stands for a profile that runs a credential process: the process's mark, then the profile's,
// as those providers record them; the account id adds the resolved-account mark on the identity.
struct ProcessProfileProvider final : ovx_credential_types::CredentialsProvider {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("ProcessProfileProvider");
  }
  ovx_credential_types::ProvideCredentials credentials() const override {
    auto c = ovx_credential_types::CredentialsBuilder()
                 .access_key_id("AKID")
                 .secret_access_key("SECRET")
                 .account_id(ovx_credential_types::AccountId{"123456789012"})
                 .provider_name("ProcessProfileProvider")
                 .build();
    c.features_mut().push_back(CredentialFeature::credentials_process);
    c.features_mut().push_back(CredentialFeature::credentials_profile);
    return ovx_credential_types::ProvideCredentials::ready(std::move(c));
  }
};

std::string header(const json& request, std::string_view name) {
  std::string out;
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) out += (out.empty() ? "" : "|") + h[1].get<std::string>();
  return out;
}

// The codes of the "m/" part of a user-agent value.
std::multiset<std::string> metric_codes(std::string_view user_agent) {
  std::multiset<std::string> out;
  size_t at = user_agent.find(" m/");
  if (at == std::string_view::npos) return out;
  std::string_view part = user_agent.substr(at + 3, user_agent.find(' ', at + 3) - at - 3);
  for (size_t start = 0;;) {
    size_t comma = part.find(',', start);
    out.insert(std::string(part.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string code_of(CredentialFeature f) {
  return std::string(*ovx_runtime::user_agent::metric_code(ovx_runtime::user_agent::metrics::metric_of(f)));
}

}  // namespace

TEST(FeatureMarksCall, LoadedCredentialsMarkTheUserAgent) {
  ovx::runtime::Runtime runtime({.workers = 1});  // first: the client's pooled sockets close before it goes
  json config = {{"origin", {{"routes", {{"POST /items", json::array({{{"status", 200}, {"body", "{}"}}})}}}}}};
  auto fakes = ovx::testing::FakeHttp::start(config);
  ASSERT_TRUE(fakes) << fakes.error();

  ovx_config::testing::TempDir home;
  auto sdk = runtime.block_on(ovx_config::loader::new_config_loader(ovx_fernix_types::BehaviorVersion::latest())
                                  .env(ovx_config::testing::fixed_env({{"OVX_SDK_UA_APP_ID", "render"}}))
                                  .fs(std::make_shared<ovx_config::testing::CountingFs>(home.path))
                                  .region(ovx_types::Region{"us-west-2"})
                                  .credentials_provider(ovx_credential_types::SharedCredentialsProvider::make(ProcessProfileProvider{}))
                                  .load());
  ASSERT_TRUE(sdk.has_value()) << sdk.error().to_string();
  ASSERT_TRUE(sdk->credentials_provider() && sdk->identity_cache() && sdk->app_name());

  OperationSetup setup;
  setup.base_url = fmt::format("http://127.0.0.1:{}", fakes->port("origin"));
  setup.partition = "feature-marks";
  setup.timeouts.read_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::seconds(5));

  // What a client takes from the shared configuration: credentials, identity cache, app name, region.
  ovx::base::FixedEnvironment ua_env;
  RuntimeComponentsBuilder b("feature_marks");
  b.push_interceptor(SharedInterceptor::permanent(ovx_runtime::user_agent::interceptor::UserAgentInterceptor(ua_env)));
  b.set_auth_scheme_option_resolver(auth::SharedAuthSchemeOptionResolver::make(
      auth::StaticAuthSchemeOptionResolver({auth::AuthSchemeOption(ovx_runtime::auth::sigv4::scheme_id)})));
  b.push_auth_scheme(auth::SharedAuthScheme::make(ovx_runtime::auth::sigv4::SigV4AuthScheme()));
  b.set_identity_resolver(ovx_runtime::auth::sigv4::scheme_id, sdk->credentials_provider()->as_identity_resolver());
  b.set_identity_cache(*sdk->identity_cache());

  ovx_fernix_types::Layer layer("feature_marks");
  layer.put(ovx_runtime::user_agent::ApiMetadata{"quarn", "1.0.2"}).put(*sdk->app_name());
  layer.put(ovx_types::SigningName{"quarn"}).put(ovx_types::SigningRegion{sdk->region()->name});
  layer.put(ovx_runtime::auth::sigv4::SigV4OperationSigningConfig{});

  RuntimePlugins plugins;
  plugins.with_client_plugin(operation_plugin(setup, ovx_fernix_http_client::client::default_http_client(), *sdk->time_source()));
  plugins.with_operation_plugin(StaticRuntimePlugin().with_config(std::move(layer).freeze()).with_runtime_components(std::move(b)));

  // Two calls: the second takes the identity from the cache, which keeps its marks.
  for (int call = 0; call < 2; ++call) {
    auto out = runtime.block_on(ovx_fernix_runtime::client::orchestrator::invoke(
        "quarn", "PutItem", ovx_fernix_types::erase_value(ItemInput{"{}"}), plugins));
    ASSERT_TRUE(out) << ovx_fernix_types::diagnostic_text(out.error());
  }

  auto seen = fakes->log_of("origin", "request");
  ASSERT_EQ(seen.size(), 2u);
  const std::multiset<std::string> want = {code_of(CredentialFeature::credentials_process),
                                           code_of(CredentialFeature::credentials_profile),
                                           code_of(CredentialFeature::resolved_account_id)};
  for (const json& r : seen) {
    std::string ua = header(r, "x-vqz-user-agent");
    EXPECT_EQ(metric_codes(ua), want) << ua;
    EXPECT_TRUE(ua.ends_with(" app/render")) << ua;
    EXPECT_EQ(header(r, "user-agent"), ua);
    EXPECT_TRUE(header(r, "authorization").starts_with("OVX4-HMAC-SHA256 Credential=AKID/")) << header(r, "authorization");
  }
}
