// A client made of nothing but a descriptor, an endpoint resolver and one operation's serializer
// and reader, over the in-memory connector: the core alone builds the configuration from the
// shared one, the plugin list, auth by operation, endpoints, signing, retries and typed errors.
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/strategy/standard.hpp"
#include "sdk/ovx_sdk_core/tests/zeb_client.hpp"
#include "sdk/ovx_runtime/user_agent.hpp"
#include "sdk/ovx_runtime/user_agent/metrics.hpp"


namespace {

using namespace zeb;

class FakeClient : public ::testing::Test {
 protected:
  ovx::runtime::Runtime m_runtime{{.workers = 1}};
  ScriptedConnector m_connector;
};

TEST_F(FakeClient, AuthOptionsEndpointsAndSigningComeFromTheDescriptor) {
  auto b = base_config(m_connector);
  b.set_region(ovx_types::Region{"eu-west-1"});
  auto handle = handle_for(b.build());
  ASSERT_TRUE(m_runtime.block_on(call(handle, "Ping", "a")));
  ASSERT_TRUE(m_runtime.block_on(call(handle, "Pong", "b")));
  std::lock_guard lock(m_connector.state->mutex);
  ASSERT_EQ(m_connector.state->requests.size(), 2u);
  const std::string& ping = m_connector.state->requests[0];
  const std::string& pong = m_connector.state->requests[1];
  EXPECT_TRUE(ping.starts_with("POST https://zeb.eu-west-1.test/ |")) << ping;
  EXPECT_EQ(ping.find("authorization="), std::string::npos) << ping;
  EXPECT_NE(pong.find("authorization=OVX4-HMAC-SHA256 Credential=AKIDZEB/"), std::string::npos) << pong;
  EXPECT_NE(pong.find("/eu-west-1/zeb/ovx4_request"), std::string::npos) << pong;
  EXPECT_NE(pong.find("user-agent="), std::string::npos) << pong;
  EXPECT_NE(pong.find("api/zeb/0.1.0"), std::string::npos) << pong;
}

// The modelled retry kind and the shared code lists decide retries; the error comes back typed.
TEST_F(FakeClient, RetriesFollowTheTypedClassifiers) {
  struct Case {
    std::string name;
    std::vector<Answer> script;
    size_t attempts;
    std::string want;  // "ok" or the error's display
  };
  const Case cases[] = {
      {"modelled_server_error_then_ok", {answer(400, "Busy"), answer(200, "done")}, 2, "ok"},
      {"throttling_code_then_ok", {answer(400, "Throttling"), answer(200, "done")}, 2, "ok"},
      {"transient_code_then_ok", {answer(400, "RequestTimeout"), answer(200, "done")}, 2, "ok"},
      {"status_503_then_ok", {answer(503, "Whatever"), answer(200, "done")}, 2, "ok"},
      {"unknown_code_not_retried", {answer(400, "Nope")}, 1, "unhandled error (Nope)"},
      {"code_in_other_case_not_retried", {answer(400, "throttling")}, 1, "unhandled error (throttling)"},
      {"busy_every_time", {answer(400, "Busy")}, 3, "BusyException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector connector;
    connector.state->script = std::deque<Answer>(c.script.begin(), c.script.end());
    auto b = base_config(connector);
    b.set_region(ovx_types::Region{"us-east-1"});
    auto out = m_runtime.block_on(call(handle_for(b.build()), "Ping", "x"));
    EXPECT_EQ(connector.state->requests.size(), c.attempts);
    if (c.want == "ok") {
      ASSERT_TRUE(out) << ovx_fernix_types::error_chain_text(out.error());
      EXPECT_EQ(out->body, "done");
    } else {
      ASSERT_FALSE(out);
      const auto* service_error = out.error().as<core::operation::SendError<ZebError>::ServiceError>();
      ASSERT_NE(service_error, nullptr);
      EXPECT_EQ(service_error->source.to_string(), c.want);
    }
  }
}

TEST_F(FakeClient, AnOverrideHoldsForItsRequestOnly) {
  auto b = base_config(m_connector);
  b.set_region(ovx_types::Region{"us-east-1"});
  auto handle = handle_for(b.build());
  core::Builder o;
  o.set_region(ovx_types::Region{"ap-east-1"});
  ASSERT_TRUE(m_runtime.block_on(call(handle, "Pong", "a", std::move(o))));
  ASSERT_TRUE(m_runtime.block_on(call(handle, "Pong", "b")));
  // An override's own credentials sign its request (through a cache of its own).
  core::Builder other;
  other.set_credentials_provider(ovx_credential_types::SharedCredentialsProvider::make(ovx_credential_types::StaticCredentialsProvider(
      ovx_credential_types::Credentials("AKIDOTHER", "other-secret", std::nullopt, std::nullopt, "test"))));
  ASSERT_TRUE(m_runtime.block_on(call(handle, "Pong", "c", std::move(other))));
  ASSERT_TRUE(m_runtime.block_on(call(handle, "Pong", "d")));
  std::lock_guard lock(m_connector.state->mutex);
  EXPECT_NE(m_connector.state->requests[2].find("Credential=AKIDOTHER/"), std::string::npos);
  EXPECT_NE(m_connector.state->requests[3].find("Credential=AKIDZEB/"), std::string::npos);
  EXPECT_NE(m_connector.state->requests[0].find("/ap-east-1/zeb/ovx4_request"), std::string::npos);
  EXPECT_TRUE(m_connector.state->requests[0].starts_with("POST https://zeb.ap-east-1.test/"));
  EXPECT_NE(m_connector.state->requests[1].find("/us-east-1/zeb/ovx4_request"), std::string::npos);
}

// The endpoint-override feature follows the newest client-level endpoint setting: the client's own
// layer, which unsets the URL when the shared configuration has none, hides the URL of an older
// caller plugin.
TEST_F(FakeClient, TheEndpointOverrideFeatureFollowsTheNewestSetting) {
  using ovx_fernix_runtime_api::client::runtime_plugin::Order;
  using ovx_fernix_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
  using ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
  auto with_older_url = [&](std::optional<std::string> own_url) {
    auto b = base_config(m_connector);
    b.set_region(ovx_types::Region{"us-east-1"});
    b.set_endpoint_url(std::move(own_url));
    auto builder = core::Builder::from_sdk_config(b.build());
    ovx_fernix_types::Layer older("older");
    older.put(ovx_types::endpoint_config::EndpointUrl{"https://older.zeb.test"});
    builder.push_runtime_plugin(SharedRuntimePlugin::make(StaticRuntimePlugin().with_config(std::move(older).freeze()).with_order(Order::defaults)));
    return core::from_conf(std::move(builder).build(service()));
  };
  ASSERT_TRUE(m_runtime.block_on(call(with_older_url("https://custom.zeb.test"), "Pong", "a")));
  ASSERT_TRUE(m_runtime.block_on(call(with_older_url(std::nullopt), "Pong", "b")));
  namespace m = ovx_runtime::user_agent::metrics;
  const std::string code = ovx_runtime::user_agent::business_metrics_text({{m::metric_of(m::SdkFeature::endpoint_override)}}).substr(2);
  auto has_feature = [&](const std::string& request) {
    size_t at = request.find(" m/");
    if (at == std::string::npos) return false;
    const std::string list = "," + request.substr(at + 3, request.find(' ', at + 3) - at - 3) + ",";
    return list.find("," + code + ",") != std::string::npos;
  };
  std::lock_guard lock(m_connector.state->mutex);
  EXPECT_TRUE(m_connector.state->requests[0].starts_with("POST https://custom.zeb.test/"));
  EXPECT_TRUE(has_feature(m_connector.state->requests[0])) << m_connector.state->requests[0];
  EXPECT_TRUE(m_connector.state->requests[1].starts_with("POST https://zeb.us-east-1.test/"));
  EXPECT_FALSE(has_feature(m_connector.state->requests[1])) << m_connector.state->requests[1];
}

// The service-specific endpoint setting, asked for under the descriptor's service id, wins over
// the shared endpoint URL unless that was set in code; a URL set on the client's builder wins over
// both.
TEST_F(FakeClient, AServiceSpecificEndpointWinsUnlessTheSharedOneWasSetInCode) {
  struct ServiceSettings final : ovx_types::service_config::LoadServiceConfig {
    ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
      return w.write("ServiceSettings");
    }
    std::optional<std::string> load_config(const ovx_types::service_config::ServiceConfigKey& key) const override {
      if (key.service_id == "Zeb" && key.profile == "endpoint_url" && key.env == "OVX_ENDPOINT_URL")
        return "https://service.zeb.test";
      return std::nullopt;
    }
  };
  using ovx_types::Origin;
  using ovx_types::OriginScope;
  struct Case {
    const char* name;
    std::optional<Origin> shared_origin;
    bool with_settings;
    std::optional<std::string> builder_url;
    const char* want;
  };
  const Case cases[] = {
      {"from_profile", Origin::profile_file(OriginScope::shared), true, std::nullopt, "https://service.zeb.test/"},
      {"no_origin_recorded", std::nullopt, true, std::nullopt, "https://service.zeb.test/"},
      {"set_in_code", Origin::programmatic(OriginScope::shared), true, std::nullopt, "https://shared.zeb.test/"},
      {"no_service_settings", Origin::profile_file(OriginScope::shared), false, std::nullopt, "https://shared.zeb.test/"},
      {"builder_url", Origin::profile_file(OriginScope::shared), true, "https://builder.zeb.test", "https://builder.zeb.test/"},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = base_config(m_connector);
    b.set_region(ovx_types::Region{"us-east-1"});
    b.set_endpoint_url(std::string("https://shared.zeb.test"));
    if (c.shared_origin) b.insert_origin("endpoint_url", *c.shared_origin);
    if (c.with_settings) b.set_service_config(ovx_types::service_config::SharedServiceConfig::make(ServiceSettings()));
    auto builder = core::Builder::from_sdk_config(b.build());
    if (c.builder_url) builder.set_endpoint_url(*c.builder_url);
    ASSERT_TRUE(m_runtime.block_on(call(core::from_conf(std::move(builder).build(service())), "Ping", "a")));
    std::lock_guard lock(m_connector.state->mutex);
    ASSERT_EQ(m_connector.state->requests.size(), ++sent);
    EXPECT_TRUE(m_connector.state->requests.back().starts_with(std::string("POST ") + c.want)) << m_connector.state->requests.back();
  }
}

TEST_F(FakeClient, NoRegionIsExplicitlyUnsetAndTheRetryPartitionIsTheServiceAlone) {
  for (std::optional<std::string> region : {std::optional<std::string>(), std::optional<std::string>("eu-west-1")}) {
    auto b = base_config(m_connector);
    if (region) b.set_region(ovx_types::Region{*region});
    auto conf = std::move(core::Builder::from_sdk_config(b.build())).build(service());
    const std::string layer = ovx_fernix_types::diagnostic_text(conf.config());
    if (!region) {
      EXPECT_NE(layer.find("ExplicitlyUnset(\"ovx_types::region::Region\")"), std::string::npos) << layer;
      EXPECT_EQ(layer.find("SigningRegion("), std::string::npos) << layer;
    }
    EXPECT_NE(layer.find("zeb::config::Config"), std::string::npos);
    auto plugins = core::base_client_runtime_plugins(conf);
    ovx_fernix_types::ConfigBag bag;
    ASSERT_TRUE(plugins.apply_client_configuration(bag));
    const auto* partition = bag.load<ovx_fernix_runtime::client::retries::RetryPartition>();
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(partition->name(), region ? "zeb-eu-west-1" : "zeb");
  }
}

struct NamedPlugin final : ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugin {
  explicit NamedPlugin(std::string n, ovx_fernix_runtime_api::client::runtime_plugin::Order o) : name(std::move(n)), ord(o) {}
  std::string name;
  ovx_fernix_runtime_api::client::runtime_plugin::Order ord;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write(name); }
  ovx_fernix_runtime_api::client::runtime_plugin::Order order() const override { return ord; }
};

TEST_F(FakeClient, CallerPluginsTakeTheirPlaceByOrder) {
  using ovx_fernix_runtime_api::client::runtime_plugin::Order;
  using ovx_fernix_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
  auto builder = core::Builder::from_sdk_config(base_config(m_connector).build());
  builder.push_runtime_plugin(SharedRuntimePlugin::make(NamedPlugin("CallerOverrides", Order::overrides)));
  builder.push_runtime_plugin(SharedRuntimePlugin::make(NamedPlugin("CallerDefaults", Order::defaults)));
  auto plugins = core::base_client_runtime_plugins(std::move(builder).build(service()));
  // The default plugins (static ones of order `Defaults`) come first; the rest is the client's.
  std::vector<std::string> names;
  for (const auto& p : plugins.client_plugins()) {
    if (names.empty() && !ovx_fernix_types::diagnostic_text(*p).starts_with("ServiceRuntimePlugin")) continue;
    std::string text = ovx_fernix_types::diagnostic_text(*p);
    for (std::string_view n : {"ServiceRuntimePlugin", "StaticRuntimePlugin", "NoAuthRuntimePlugin", "MetricsRuntimePlugin", "CallerOverrides", "CallerDefaults"})
      if (text.starts_with(n)) names.emplace_back(n);
  }
  const std::vector<std::string> want = {"ServiceRuntimePlugin", "CallerDefaults", "StaticRuntimePlugin", "NoAuthRuntimePlugin",
                                         "MetricsRuntimePlugin", "CallerOverrides"};
  EXPECT_EQ(names, want);
}

TEST_F(FakeClient, TimeoutSettingsMergeIntoTheStoredOnes) {
  core::Builder b;
  ovx_fernix_types::timeout::TimeoutConfig first;
  first.read_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::seconds(5));
  b.set_timeout_config(first);
  ovx_fernix_types::timeout::TimeoutConfig second;
  second.connect_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::seconds(2));
  b.set_timeout_config(second);
  const auto* stored = b.layer().get<ovx_fernix_types::timeout::TimeoutConfig>()->value();
  EXPECT_EQ(stored->read_timeout, first.read_timeout);
  EXPECT_EQ(stored->connect_timeout, second.connect_timeout);
}

TEST(FakeClientDeathTest, NoBehaviorVersionStopsConstruction) {
  ScriptedConnector connector;
  auto b = base_config(connector);
  b.set_behavior_version(std::nullopt);
  EXPECT_DEATH((void)handle_for(b.build()), "Invalid client configuration: A behavior major version must be set");
}

}  // namespace
