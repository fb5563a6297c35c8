// What the generated clients decide by their service data: the telemetry input capture of the
// four operations that have capturable members (first among the operation's interceptors, exactly
// the members the settings name, never a secret one, an empty map when none matches and nothing
// without settings), each client's endpoint parameters, the setters of every input member, the signing sets, the idempotency-token provider and the override caches.
#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_fernix_runtime/client/metrics.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"
#include "sdk/ovx_runtime/request_metadata.hpp"
#include "sdk/ovx_sdk_lodare/client.hpp"
#include "sdk/ovx_sdk_lodare/operation/create_o_auth2_token.hpp"
#include "sdk/ovx_sdk_pellan/client.hpp"
#include "sdk/ovx_sdk_pellan/operation/get_role_credentials.hpp"
#include "sdk/ovx_sdk_pellanoidc/client.hpp"
#include "sdk/ovx_sdk_pellanoidc/operation/create_token.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role_with_web_identity.hpp"
#include "sdk/ovx_sdk_quarn/operation/get_caller_identity.hpp"

namespace {

namespace metrics = ovx_fernix_runtime::client::metrics;
namespace api = ovx_fernix_runtime_api::client;
using Captured = std::map<std::string, std::string>;

struct CaptureCase {
  std::string name;
  std::string interceptor;
  std::function<ovx_sdk_core::client::SharedRuntimePlugin()> plugin;
  std::function<ovx_fernix_types::TypeErasedBox()> full_input;  // every member set
  std::vector<std::string> every_member;                         // the wire names, secret ones too
  Captured want;                                                 // what naming them all captures
};

std::vector<CaptureCase> capture_cases() {
  namespace ar = ovx_sdk_quarn::operation::assume_role;
  namespace web = ovx_sdk_quarn::operation::assume_role_with_web_identity;
  namespace grc = ovx_sdk_pellan::operation::get_role_credentials;
  namespace ct = ovx_sdk_pellanoidc::operation::create_token;
  return {
      {"assume_role", "AssumeRoleTelemetryInputCaptureInterceptor", ar::runtime_plugin,
       [] {
         ar::AssumeRoleInput in;
         in.role_qrn = "qrn:role", in.role_session_name = "s", in.policy = "{}", in.external_id = "x";
         in.serial_number = "sn", in.token_code = "123456", in.source_identity = "me", in.duration_seconds = 900;
         return ovx_fernix_types::erase_value(std::move(in));
       },
       {"RoleQrn", "RoleSessionName", "Policy", "ExternalId", "SerialNumber", "TokenCode", "SourceIdentity", "DurationSeconds"},
       {{"RoleQrn", "qrn:role"}, {"RoleSessionName", "s"}, {"Policy", "{}"}, {"ExternalId", "x"}, {"SerialNumber", "sn"},
        {"SourceIdentity", "me"}}},
      {"assume_role_with_web_identity", "AssumeRoleWithWebIdentityTelemetryInputCaptureInterceptor", web::runtime_plugin,
       [] {
         web::AssumeRoleWithWebIdentityInput in;
         in.role_qrn = "qrn:role", in.role_session_name = "s", in.web_identity_token = "jwt", in.provider_id = "idp", in.policy = "{}";
         return ovx_fernix_types::erase_value(std::move(in));
       },
       {"RoleQrn", "RoleSessionName", "WebIdentityToken", "ProviderId", "Policy"},
       {{"RoleQrn", "qrn:role"}, {"RoleSessionName", "s"}, {"ProviderId", "idp"}, {"Policy", "{}"}}},
      {"get_role_credentials", "GetRoleCredentialsTelemetryInputCaptureInterceptor", grc::runtime_plugin,
       [] {
         grc::GetRoleCredentialsInput in;
         in.role_name = "render", in.account_id = "123456789012", in.access_token = "bearer";
         return ovx_fernix_types::erase_value(std::move(in));
       },
       {"roleName", "accountId", "accessToken"},
       {{"roleName", "render"}, {"accountId", "123456789012"}}},
      {"create_token", "CreateTokenTelemetryInputCaptureInterceptor", ct::runtime_plugin,
       [] {
         ct::CreateTokenInput in;
         in.client_id = "cid", in.client_secret = "csecret", in.grant_type = "refresh_token", in.device_code = "dc", in.code = "c";
         in.refresh_token = "rt", in.redirect_uri = "http://127.0.0.1/cb", in.code_verifier = "cv";
         return ovx_fernix_types::erase_value(std::move(in));
       },
       {"clientId", "clientSecret", "grantType", "deviceCode", "code", "refreshToken", "scope", "redirectUri", "codeVerifier"},
       {{"clientId", "cid"}, {"grantType", "refresh_token"}, {"deviceCode", "dc"}, {"code", "c"}, {"redirectUri", "http://127.0.0.1/cb"}}},
  };
}

// Runs the operation's first interceptor before execution; the captured map, if one was stored.
std::optional<Captured> capture(const CaptureCase& c, std::optional<metrics::TelemetryInputCaptureSettings> settings,
                                ovx_fernix_types::TypeErasedBox input) {
  auto plugin = c.plugin();
  api::runtime_components::RuntimeComponentsBuilder unused("unused");
  auto components = plugin->runtime_components(unused);
  const auto& interceptors = components.get().interceptors();
  EXPECT_FALSE(interceptors.empty());
  if (interceptors.empty()) return std::nullopt;
  const api::interceptors::Interceptor& first = interceptors.front().value;
  EXPECT_EQ(first.name(), c.interceptor);
  ovx_fernix_types::ConfigBag bag;
  if (settings) {
    ovx_fernix_types::Layer layer("settings");
    layer.put(*settings);
    bag.push_layer(std::move(layer));
  }
  api::interceptors::InterceptorContext ctx(std::move(input));
  EXPECT_TRUE(first.read_before_execution(api::interceptors::BeforeSerializationView(ctx), bag));
  const auto* captured = bag.load<metrics::CapturedTelemetryAttributes>();
  if (captured == nullptr) return std::nullopt;
  return captured->values;
}

TEST(TelemetryInputCapture, EachOperationCapturesOnlyItsNamedPublicMembers) {
  for (const CaptureCase& c : capture_cases()) {
    SCOPED_TRACE(c.name);
    // Names split over both lists count alike; secret members are never copied.
    metrics::TelemetryInputCaptureSettings all;
    for (size_t i = 0; i < c.every_member.size(); ++i) (i % 2 ? all.trace_attributes : all.metric_attributes).push_back(c.every_member[i]);
    EXPECT_EQ(capture(c, all, c.full_input()), c.want);

    // One name: that member alone. A name in another letter case matches nothing.
    const auto& [one_name, one_value] = *c.want.begin();
    EXPECT_EQ(capture(c, metrics::TelemetryInputCaptureSettings{{one_name}, {}}, c.full_input()), (Captured{{one_name, one_value}}));
    std::string upper = one_name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(capture(c, metrics::TelemetryInputCaptureSettings{{upper}, {}}, c.full_input()), Captured{});

    // Another input type: nothing.
    EXPECT_EQ(capture(c, all, ovx_fernix_types::erase_value(std::string("not the input"))), std::nullopt);
    // No settings, or two empty lists: nothing stored at all.
    EXPECT_EQ(capture(c, std::nullopt, c.full_input()), std::nullopt);
    EXPECT_EQ(capture(c, metrics::TelemetryInputCaptureSettings{}, c.full_input()), std::nullopt);
  }
}

TEST(TelemetryInputCapture, AnInputWithoutTheNamedMembersStoresAnEmptyMap) {
  namespace grc = ovx_sdk_pellan::operation::get_role_credentials;
  const CaptureCase c = capture_cases()[2];
  EXPECT_EQ(capture(c, metrics::TelemetryInputCaptureSettings{{"roleName", "accountId"}, {}}, ovx_fernix_types::erase_value(grc::GetRoleCredentialsInput{})),
            Captured{});
}

}  // namespace

namespace {

// Stores the text of the endpoint parameters the operation built, once it has built them.
class ParamsRecorder final : public api::interceptors::Interceptor {
 public:
  explicit ParamsRecorder(std::shared_ptr<std::vector<std::string>> seen) : m_seen(std::move(seen)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("ParamsRecorder"); }
  std::string_view name() const override { return "ParamsRecorder"; }
  api::interceptors::HookResult read_before_serialization(api::interceptors::BeforeSerializationView&,
                                                          const api::runtime_components::RuntimeComponents&,
                                                          ovx_fernix_types::ConfigBag& bag) const override {
    const auto* erased = bag.load<ovx_fernix_types::endpoint::EndpointResolverParams>();
    const auto* params = erased == nullptr ? nullptr : erased->get<ovx_sdk_core::Params>();
    m_seen->push_back(params == nullptr ? "none" : ovx_fernix_types::diagnostic_text(*params));
    return {};
  }

 private:
  std::shared_ptr<std::vector<std::string>> m_seen;
};

// What a client sent over the in-memory connector for the requests `send` made: the bodies, and
// the texts of the endpoint parameters.
struct Sent {
  std::vector<std::string> bodies, params;
};

template <class Client, class Send>
Sent sent_by(const ovx_sdk_core::client::ServiceDescriptor& service, Send send) {
  ovx::runtime::Runtime runtime({.workers = 1});
  ovx_fernix_runtime::testing::ScriptedConnector connector;
  ovx_types::sdk_config::SdkConfigBuilder b;
  b.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  b.set_region(ovx_types::Region{"us-east-1"});
  b.set_http_client(ovx_fernix_runtime::testing::client_for(connector));
  b.set_credentials_provider(ovx_credential_types::SharedCredentialsProvider::make(ovx_credential_types::StaticCredentialsProvider(
      ovx_credential_types::Credentials("AKID", "SECRET", std::nullopt, std::nullopt, "test"))));
  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = 1;
  b.set_retry_config(retry);
  auto builder = ovx_sdk_core::client::Builder::from_sdk_config(b.build());
  auto params = std::make_shared<std::vector<std::string>>();
  builder.components_mut().push_interceptor(api::interceptors::SharedInterceptor::make(ParamsRecorder(params)));
  const Client client = Client::from_conf(std::move(builder).build(service));
  send(client, runtime);
  std::lock_guard lock(connector.state->mutex);
  return {connector.state->bodies, *params};
}

// The endpoint parameters each client's operation builds, in the text form of that client's
// rules: the security-token client's five fields, the portal's and OIDC's four, the console's six
// in its own order, with the console's request never one of the control plane.
TEST(GeneratedClients, EachClientsEndpointParamsInItsOwnText) {
  const std::string regional = R"(Params { region: Some("us-east-1"), use_dual_stack: false, use_fips: false, endpoint: None })";
  struct Case {
    std::string name;
    std::function<Sent()> send;
    std::string want;
  };
  const Case cases[] = {
      {"quarn",
       [] {
         return sent_by<ovx_sdk_quarn::Client>(ovx_sdk_quarn::service(), [](const ovx_sdk_quarn::Client& c, ovx::runtime::Runtime& rt) {
           (void)rt.block_on(c.get_caller_identity().send());
         });
       },
       R"(Params { region: Some("us-east-1"), use_dual_stack: false, use_fips: false, endpoint: None, use_global_endpoint: false })"},
      {"pellan",
       [] {
         return sent_by<ovx_sdk_pellan::Client>(ovx_sdk_pellan::service(), [](const ovx_sdk_pellan::Client& c, ovx::runtime::Runtime& rt) {
           (void)rt.block_on(c.get_role_credentials().role_name("r").account_id("1").access_token("t").send());
         });
       },
       regional},
      {"pellanoidc",
       [] {
         return sent_by<ovx_sdk_pellanoidc::Client>(ovx_sdk_pellanoidc::service(),
                                                    [](const ovx_sdk_pellanoidc::Client& c, ovx::runtime::Runtime& rt) {
                                                      (void)rt.block_on(c.create_token().client_id("c").send());
                                                    });
       },
       regional},
      {"lodare",
       [] {
         return sent_by<ovx_sdk_lodare::Client>(ovx_sdk_lodare::service(), [](const ovx_sdk_lodare::Client& c, ovx::runtime::Runtime& rt) {
           (void)rt.block_on(c.create_o_auth2_token().send());
         });
       },
       R"(Params { use_dual_stack: false, use_fips: false, endpoint: None, region: Some("us-east-1"), is_control_plane: Some(false), )"
       R"(is_o_auth_endpoint: None })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send().params, std::vector<std::string>{c.want});
  }
  // A region that is no host label fails building them, with the field and the kind.
  auto bad = ovx_sdk_core::ParamsBuilder().set_region("-east").build();
  ASSERT_FALSE(bad);
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(bad.error()),
            R"(InvalidParams { field: "region", kind: InvalidValue { message: "must be a valid host label" } })");
}

// Each input member has its setter and its optional `set_` form: a request with every member
// set by the one sends what the input with those values serializes to, and clearing every member
// by the other sends the empty input's body.
TEST(GeneratedClients, EveryInputMemberHasItsTwoSetters) {
  namespace ar = ovx_sdk_quarn::operation::assume_role;
  namespace web = ovx_sdk_quarn::operation::assume_role_with_web_identity;
  namespace ct = ovx_sdk_pellanoidc::operation::create_token;
  namespace qt = ovx_sdk_quarn::types;
  const std::vector<qt::PolicyDescriptorType> policies{{"p1"}, {"p2"}};

  ar::AssumeRoleInput role{"qrn:role", "s", policies, "{}", 900, std::vector<qt::Tag>{{"k", "v"}}, std::vector<std::string>{"k"},
                           "x", "sn", "123456", "me", std::vector<qt::ProvidedContext>{{"ctx", "assert"}}, 2048};
  auto role_bodies = sent_by<ovx_sdk_quarn::Client>(ovx_sdk_quarn::service(), [&](const ovx_sdk_quarn::Client& c, ovx::runtime::Runtime& rt) {
    (void)rt.block_on(c.assume_role()
                          .role_qrn(*role.role_qrn).role_session_name(*role.role_session_name).policy_qrns(*role.policy_qrns)
                          .policy(*role.policy).duration_seconds(*role.duration_seconds).tags(*role.tags)
                          .transitive_tag_keys(*role.transitive_tag_keys).external_id(*role.external_id)
                          .serial_number(*role.serial_number).token_code(*role.token_code).source_identity(*role.source_identity)
                          .provided_contexts(*role.provided_contexts).minimum_session_token_size(*role.minimum_session_token_size)
                          .send());
    (void)rt.block_on(c.assume_role()
                          .role_qrn("r").set_role_qrn({}).role_session_name("s").set_role_session_name({}).policy_qrns(policies)
                          .set_policy_qrns({}).policy("p").set_policy({}).duration_seconds(1).set_duration_seconds({}).tags({})
                          .set_tags({}).transitive_tag_keys({}).set_transitive_tag_keys({}).external_id("x").set_external_id({})
                          .serial_number("n").set_serial_number({}).token_code("c").set_token_code({}).source_identity("i")
                          .set_source_identity({}).provided_contexts({}).set_provided_contexts({}).minimum_session_token_size(1)
                          .set_minimum_session_token_size({})
                          .send());
  });
  EXPECT_EQ(role_bodies.bodies, (std::vector<std::string>{ar::serialize_assume_role_input(role), ar::serialize_assume_role_input({})}));

  web::AssumeRoleWithWebIdentityInput identity{"qrn:role", "s", "jwt", "idp", policies, "{}", 900, 2048};
  auto web_bodies = sent_by<ovx_sdk_quarn::Client>(ovx_sdk_quarn::service(), [&](const ovx_sdk_quarn::Client& c, ovx::runtime::Runtime& rt) {
    (void)rt.block_on(c.assume_role_with_web_identity()
                          .role_qrn(*identity.role_qrn).role_session_name(*identity.role_session_name)
                          .web_identity_token(*identity.web_identity_token).provider_id(*identity.provider_id)
                          .policy_qrns(*identity.policy_qrns).policy(*identity.policy).duration_seconds(*identity.duration_seconds)
                          .minimum_session_token_size(*identity.minimum_session_token_size)
                          .send());
    (void)rt.block_on(c.assume_role_with_web_identity()
                          .role_qrn("r").set_role_qrn({}).role_session_name("s").set_role_session_name({}).web_identity_token("t")
                          .set_web_identity_token({}).provider_id("p").set_provider_id({}).policy_qrns(policies).set_policy_qrns({})
                          .policy("p").set_policy({}).duration_seconds(1).set_duration_seconds({}).minimum_session_token_size(1)
                          .set_minimum_session_token_size({})
                          .send());
  });
  EXPECT_EQ(web_bodies.bodies, (std::vector<std::string>{web::serialize_assume_role_with_web_identity_input(identity),
                                                  web::serialize_assume_role_with_web_identity_input({})}));
  // The input builder alone builds the same input.
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(web::AssumeRoleWithWebIdentityInputBuilder().provider_id("idp").set_policy("{}").build()),
            ovx_fernix_types::diagnostic_text(web::AssumeRoleWithWebIdentityInput{{}, {}, {}, "idp", {}, "{}", {}, {}}));

  ct::CreateTokenInput token{"id", "secret", "refresh_token", "dc", "code", "rt", std::vector<std::string>{"a", "b"}, "https://r", "v"};
  auto token_bodies = sent_by<ovx_sdk_pellanoidc::Client>(ovx_sdk_pellanoidc::service(), [&](const ovx_sdk_pellanoidc::Client& c, ovx::runtime::Runtime& rt) {
    (void)rt.block_on(c.create_token()
                          .client_id(*token.client_id).client_secret(*token.client_secret).grant_type(*token.grant_type)
                          .device_code(*token.device_code).code(*token.code).refresh_token(*token.refresh_token).scope(*token.scope)
                          .redirect_uri(*token.redirect_uri).code_verifier(*token.code_verifier)
                          .send());
    (void)rt.block_on(c.create_token()
                          .client_id("i").set_client_id({}).client_secret("s").set_client_secret({}).grant_type("g")
                          .set_grant_type({}).device_code("d").set_device_code({}).code("c").set_code({}).refresh_token("r")
                          .set_refresh_token({}).scope({}).set_scope({}).redirect_uri("u").set_redirect_uri({}).code_verifier("v")
                          .set_code_verifier({})
                          .send());
  });
  EXPECT_EQ(token_bodies.bodies, (std::vector<std::string>{ct::serialize_create_token_body(token), ct::serialize_create_token_body({})}));
}

// What the service decides about signing and idempotency, client by client: only the
// security-token client signs with "sigv4a" (its scheme, its identity resolver, the region set);
// only the console client's service layer holds a random idempotency-token provider; an override
// with credentials but no cache gets one partition, except in the OIDC client (the defaults).
TEST(GeneratedClients, SigningSetsIdempotencyAndOverrideCachesFollowTheService) {
  struct ClientCase {
    std::string name;
    const ovx_sdk_core::client::ServiceDescriptor& service;
    bool sigv4a, idempotency;
    std::string override_partitions;
  };
  const ClientCase cases[] = {
      {"quarn", ovx_sdk_quarn::service(), true, false, "max_partitions: 1"},
      {"pellan", ovx_sdk_pellan::service(), false, false, "max_partitions: 1"},
      {"pellanoidc", ovx_sdk_pellanoidc::service(), false, false, "max_partitions: 64"},
      {"lodare", ovx_sdk_lodare::service(), false, true, "max_partitions: 1"},
  };
  ovx_types::sdk_config::SdkConfigBuilder shared;
  shared.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  shared.set_region(ovx_types::Region{"us-east-1"});
  shared.set_sigv4a_signing_region_set("us-east-1,us-west-2");
  auto provider = ovx_credential_types::SharedCredentialsProvider::make(ovx_credential_types::StaticCredentialsProvider(
      ovx_credential_types::Credentials("AKID", "SECRET", std::nullopt, std::nullopt, "test")));
  shared.set_credentials_provider(provider);
  const auto sdk = shared.build();
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto conf = std::move(ovx_sdk_core::client::Builder::from_sdk_config(sdk)).build(c.service);
    const auto& resolvers = conf.runtime_components().identity_resolvers();
    ASSERT_TRUE(resolvers);
    EXPECT_NE(resolvers->find("sigv4"), nullptr);
    EXPECT_EQ(resolvers->find("sigv4a") != nullptr, c.sigv4a);
    EXPECT_EQ(conf.config()->get<ovx_types::SigningRegionSet>() != nullptr, c.sigv4a);
    // The provider goes in for "sigv4a" first, and the region set right after the region.
    std::vector<std::string> resolver_ids;
    for (const auto& [id, resolver] : *resolvers) resolver_ids.push_back(id);
    const std::vector<std::string> want_ids = c.sigv4a ? std::vector<std::string>{"sigv4a", "sigv4"} : std::vector<std::string>{"sigv4"};
    EXPECT_EQ(resolver_ids, want_ids);
    const std::string layer = ovx_fernix_types::diagnostic_text(conf.config());
    const size_t region = layer.find("Region("), region_set = layer.find("SigningRegionSet"), fips = layer.find("UseFips");
    ASSERT_NE(region, std::string::npos) << layer;
    ASSERT_NE(fips, std::string::npos) << layer;
    if (c.sigv4a) {
      EXPECT_LT(region, region_set) << layer;
      EXPECT_LT(region_set, fips) << layer;
    }

    ovx_sdk_core::client::ServiceRuntimePlugin plugin(c.service);
    api::runtime_components::RuntimeComponentsBuilder unused("unused");
    auto components = plugin.runtime_components(unused);
    const auto& schemes = components.get().auth_schemes();
    ASSERT_TRUE(schemes);
    EXPECT_NE(schemes->find("sigv4"), nullptr);
    EXPECT_EQ(schemes->find("sigv4a") != nullptr, c.sigv4a);
    const auto service_layer = plugin.config();
    ASSERT_TRUE(service_layer);
    const auto* tokens = (*service_layer)->get<ovx_runtime::idempotency_token::IdempotencyTokenProvider>();
    EXPECT_EQ(tokens != nullptr, c.idempotency);
    if (tokens != nullptr) {
      const auto& p = *tokens->value();
      std::string a = p.make_idempotency_token(), b = p.make_idempotency_token();
      EXPECT_NE(a, b);
      EXPECT_EQ(a.size(), 36u);
      EXPECT_EQ(a[14], '4') << a;
      EXPECT_TRUE(ovx_fernix_types::diagnostic_text(p).starts_with("IdempotencyTokenProvider { inner: Random(")) << ovx_fernix_types::diagnostic_text(p);
    }

    ovx_sdk_core::client::Builder override;
    override.set_credentials_provider(provider);
    ovx_sdk_core::client::ConfigOverrideRuntimePlugin o(std::move(override), c.service);
    auto o_components = o.runtime_components(unused);
    EXPECT_EQ(o_components.get().identity_resolvers()->find("sigv4a") != nullptr, c.sigv4a);
    const auto& cache = o_components.get().identity_cache();
    ASSERT_TRUE(cache);
    EXPECT_NE(ovx_fernix_types::diagnostic_text(cache->value).find(c.override_partitions), std::string::npos)
        << ovx_fernix_types::diagnostic_text(cache->value);
  }
  EXPECT_EQ(ovx_runtime::idempotency_token::IdempotencyTokenProvider::fixed("t").make_idempotency_token(), "t");
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(ovx_runtime::idempotency_token::IdempotencyTokenProvider::fixed("t")),
            "IdempotencyTokenProvider { inner: Static(\"t\") }");
}

}  // namespace
