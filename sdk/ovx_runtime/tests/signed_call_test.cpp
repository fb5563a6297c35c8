// One signed call that is retried, sent over the HTTP client to the loopback origin fake. The test
// plays the orchestrator's part (hook order, request checkpoint, two attempts); everything the
// server sees comes from the interceptors, the auth scheme and its identity resolver.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"
#include "sdk/ovx_runtime/auth/sigv4.hpp"
#include "sdk/ovx_runtime/interceptors.hpp"
#include "sdk/ovx_runtime/user_agent/interceptor.hpp"
#include "sdk/ovx_runtime/user_agent/metrics.hpp"
#include "testing/peer_process.hpp"

namespace {

namespace ic = ovx_fernix_runtime_api::client::interceptors;
namespace http = ovx_fernix_runtime_api::http;
using nlohmann::json;
using ovx::runtime::Task;
using ovx_fernix_types::ConfigBag;

constexpr std::string_view clock_text = "2025-03-01T08:15:42Z";
constexpr std::string_view server_date = "Sat, 01 Mar 2025 08:15:52 GMT";  // ten seconds ahead

// The client's interceptors in registration order.
struct Interceptors {
  ovx::base::FixedEnvironment ua_env;
  ovx::base::FixedEnvironment lambda_env{{"OVX_QUILLET_FUNCTION_NAME", "render"}, {"_X_VLQE_TRACE_ID", "Root=1-abc"}};
  ovx_runtime::user_agent::interceptor::UserAgentInterceptor user_agent{ua_env};
  ovx_runtime::invocation_id::InvocationIdInterceptor invocation_id;
  ovx_runtime::recursion_detection::RecursionDetectionInterceptor recursion{lambda_env};
  ovx_runtime::request_info::RequestInfoInterceptor request_info;
  ovx_runtime::service_clock_skew::ServiceClockSkewInterceptor clock_skew;
};

ovx::http::Request to_wire(const http::HttpRequest& r) {
  ovx::http::Headers headers;
  for (auto [name, value] : r.headers().iter()) headers.add(std::string(name), std::string(value));
  const auto* bytes = r.body().bytes();
  return ovx::http::Request(std::string(r.method().as_str()), ovx::http::parse_uri(r.uri().as_string()).value(),
                            std::move(headers), ovx::http::body_from_string(bytes ? std::string(bytes->view()) : ""));
}

// Runs the hooks of one call around at most two attempts; answers the last status, or a failure.
Task<std::expected<uint16_t, std::string>> call(Interceptors& i, const http::HttpRequest& checkpoint,
                                                const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents& rc,
                                                ConfigBag& bag) {
  auto check = [](const ic::HookResult& r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error()->to_string());
    return {};
  };
  ic::InterceptorContext ctx{ovx_fernix_types::erase_value(0)};
  ctx.set_request(*checkpoint.try_clone());
  {
    ic::BeforeTransmitView read(ctx);
    ic::BeforeTransmitMutView mut(ctx);
    if (auto r = check(i.user_agent.read_after_serialization(read, rc, bag)); !r) co_return std::unexpected(r.error());
    if (auto r = check(i.invocation_id.modify_before_retry_loop(mut, rc, bag)); !r) co_return std::unexpected(r.error());
    if (auto r = check(i.clock_skew.modify_before_retry_loop(mut, rc, bag)); !r) co_return std::unexpected(r.error());
  }
  ovx_runtime::auth::sigv4::SigV4AuthScheme scheme;
  ovx::http::Client client;
  uint16_t status = 0;
  for (uint32_t attempt = 1; attempt <= 2; ++attempt) {
    bag.top_layer_mut().put(ovx_fernix_runtime_api::client::retries::RequestAttempts{attempt});
    ctx.set_request(*checkpoint.try_clone());
    ic::BeforeTransmitMutView mut(ctx);
    ic::BeforeTransmitView read(ctx);
    if (auto r = check(i.recursion.modify_before_signing(mut, rc, bag)); !r) co_return std::unexpected(r.error());
    if (auto r = check(i.user_agent.modify_before_signing(mut, rc, bag)); !r) co_return std::unexpected(r.error());

    auto resolver = scheme.identity_resolver(rc);
    if (!resolver) co_return std::unexpected("no identity resolver");
    auto pending = resolver->resolve(rc, bag);
    auto identity = co_await pending;
    if (!identity) co_return std::unexpected(identity.error()->to_string());
    if (auto r = scheme.signer().sign_request(*ctx.request_mut(), *identity, {}, rc, bag); !r)
      co_return std::unexpected(r.error()->to_string());

    if (auto r = check(i.invocation_id.modify_before_transmit(mut, rc, bag)); !r) co_return std::unexpected(r.error());
    if (auto r = check(i.request_info.modify_before_transmit(mut, rc, bag)); !r) co_return std::unexpected(r.error());
    if (auto r = check(i.clock_skew.read_before_transmit(read, rc, bag)); !r) co_return std::unexpected(r.error());

    auto response = co_await client.send(to_wire(*ctx.request()));
    if (!response) co_return std::unexpected(response.error().display());
    status = response->status;
    auto body = co_await response->body.read_all();
    http::Headers headers;
    for (const auto& h : response->headers) {
      std::string name = h.name;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers.append_received(name, {h.value, false});
    }
    ctx.set_response(http::HttpResponse::from_received(status, std::move(headers),
                                                       ovx_fernix_types::SdkBody::from_string(body.value_or(""))));
    ic::BeforeDeserializationMutView deser(ctx);
    if (auto r = check(i.clock_skew.modify_before_deserialization(deser, rc, bag)); !r) co_return std::unexpected(r.error());
    if (status < 500) break;
  }
  co_return status;
}

std::string header(const json& request, std::string_view name) {
  std::string out;
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) out += (out.empty() ? "" : "|") + h[1].get<std::string>();
  return out;
}

}  // namespace

TEST(SignedCall, RetriedCallCarriesTheRequestMetadata) {
  json config = {{"origin",
                  {{"routes",
                    {{"POST /op",
                      json::array({{{"status", 500}, {"reason", "Busy"}, {"headers", {{"Date", server_date}}}, {"body", "busy"}},
                                   {{"status", 200}, {"headers", {{"Date", server_date}}}, {"body", "{}"}}})}}}}}};
  auto fakes = ovx::testing::FakeHttp::start(config);
  ASSERT_TRUE(fakes) << fakes.error();

  auto builder = ovx_fernix_runtime_api::testing::complete_builder("client");
  builder.set_time_source(ovx_fernix_async::time::SharedTimeSource::make(
      ovx_fernix_async::time::StaticTimeSource(ovx::base::parse_rfc3339(clock_text).value())));
  builder.push_auth_scheme(
      ovx_fernix_runtime_api::client::auth::SharedAuthScheme::make(ovx_runtime::auth::sigv4::SigV4AuthScheme()));
  auto provider = ovx_credential_types::SharedCredentialsProvider::make(ovx_credential_types::StaticCredentialsProvider(
      ovx_credential_types::Credentials("AKID", "SECRET", std::nullopt, std::nullopt, "test")));
  builder.set_identity_resolver(ovx_runtime::auth::sigv4::scheme_id, provider.as_identity_resolver());
  auto rc = std::move(builder).build().value();

  ConfigBag bag;
  ovx_fernix_types::Layer client("client");
  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = 2;
  ovx_fernix_types::timeout::TimeoutConfig timeouts;
  timeouts.read_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::seconds(5));
  client.put(retry).put(timeouts);
  client.put(ovx_runtime::user_agent::ApiMetadata{"quarn", "1.0.2"}).put(ovx_types::AppName::make("render").value());
  client.append(ovx_runtime::user_agent::metrics::RuntimeFeature::retry_mode_standard);
  client.put(ovx_types::SigningName{"quarn"}).put(ovx_types::SigningRegion{"us-west-2"});
  client.put(ovx_runtime::auth::sigv4::SigV4OperationSigningConfig{});
  bag.push_layer(std::move(client));

  http::HttpRequest request(ovx_fernix_types::SdkBody::from_string("{\"job\":7}"));
  request.set_method(http::Method::from_text("POST").value());
  ASSERT_TRUE(request.set_uri(fmt::format("http://127.0.0.1:{}/op", fakes->port("origin"))));

  Interceptors interceptors;
  ovx::runtime::Runtime runtime({.workers = 1});
  auto status = runtime.block_on(call(interceptors, request, rc, bag));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200);

  auto seen = fakes->log_of("origin", "request");
  ASSERT_EQ(seen.size(), 2u);
  const std::string user_agent = fmt::format("ovx-sdk-cpp/1.7.0 ua/2.1 api/quarn/1.0.2 os/linux lang/cpp/gcc-{}.{}.{} m/D app/render",
                                             __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
  for (const json& r : seen) {
    EXPECT_EQ(header(r, "user-agent"), user_agent);
    EXPECT_EQ(header(r, "x-vqz-user-agent"), user_agent);
    EXPECT_EQ(header(r, "x-vlqe-trace-id"), "Root=1-abc");
    EXPECT_TRUE(header(r, "authorization").starts_with("OVX4-HMAC-SHA256 Credential=AKID/20250301/us-west-2/quarn/ovx4_request, "
                                                       "SignedHeaders="));
  }
  EXPECT_EQ(header(seen[0], "vqz-sdk-invocation-id").size(), 36u);
  EXPECT_EQ(header(seen[0], "vqz-sdk-invocation-id"), header(seen[1], "vqz-sdk-invocation-id"));
  EXPECT_EQ(header(seen[0], "vqz-sdk-request"), "attempt=1; max=2");
  // The second attempt runs on the server's clock: now + 10 s skew (+ 5 s read limit for the ttl).
  EXPECT_EQ(header(seen[1], "vqz-sdk-request"), "ttl=20250301T081557Z; attempt=2; max=2");
  EXPECT_EQ(header(seen[0], "x-vqz-date"), "20250301T081542Z");
  EXPECT_EQ(header(seen[1], "x-vqz-date"), "20250301T081552Z");
  EXPECT_EQ(bag.load<ovx_runtime::AttemptSkew>()->skew.millis, 10'000);
}
