// One signed call that the orchestrator retries, sent over the default HTTP client to the loopback
// origin fake. Everything the server sees comes from the interceptors, the auth scheme and its
// identity resolver, run in the orchestrator's own hook order.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"
#include "sdk/ovx_runtime/auth/sigv4.hpp"
#include "sdk/ovx_runtime/interceptors.hpp"
#include "sdk/ovx_runtime/user_agent/interceptor.hpp"
#include "sdk/ovx_runtime/user_agent/metrics.hpp"
#include "testing/peer_process.hpp"

namespace {

using namespace ovx_fernix_runtime::testing;
using nlohmann::json;
using ovx_fernix_runtime_api::client::interceptors::SharedInterceptor;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins;
using ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin;

// The client's clock stands still at this time, so a later date on the second attempt can come
// only from the measured skew.
constexpr std::string_view clock_text = "2025-03-01T08:15:42Z";
constexpr std::string_view server_date = "Sat, 01 Mar 2025 08:15:52 GMT";  // ten seconds ahead

// Joins the values of all headers with exactly this name, separated by a bar. A header sent twice
// thus reads "a|b" and fails an equality check, and a missing one reads as an empty string.
std::string header(const json& request, std::string_view name) {
  std::string out;
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) out += (out.empty() ? "" : "|") + h[1].get<std::string>();
  return out;
}

}  // namespace

// The first response is a 500 and the second a 200, so with two attempts allowed the call succeeds
// on its retry. The test then reads the origin's log to compare what each attempt sent.
TEST(SignedCall, RetriedCallCarriesTheRequestMetadata) {
  ovx::runtime::Runtime runtime({.workers = 1});  // first: the client's pooled sockets close before it goes
  // The route lists its responses in the order they are given out. The first must carry the Date
  // header, since the skew used by the second attempt is measured from it.
  json config = {{"origin",
                  {{"routes",
                    {{"POST /items",
                      json::array({{{"status", 500}, {"reason", "Busy"}, {"headers", {{"Date", server_date}}}, {"body", "busy"}},
                                   {{"status", 200}, {"headers", {{"Date", server_date}}}, {"body", "{}"}}})}}}}}};
  auto fakes = ovx::testing::FakeHttp::start(config);
  ASSERT_TRUE(fakes) << fakes.error();

  OperationSetup setup;
  // The fake reports the port it listens on, so the address can be built only after it has
  // started.
  setup.base_url = fmt::format("http://127.0.0.1:{}", fakes->port("origin"));
  setup.max_attempts = 2;
  setup.initial_backoff = Duration::millis(10);
  setup.partition = "signed-call";
  // This limit supplies the 5 s in the ttl of the second attempt.
  setup.timeouts.read_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(Duration::seconds(5));
  // Sending and receiving both read 08:15:42, so their midpoint is that same time and the skew is
  // exactly 10,000 ms, however long the exchange really takes.
  auto clock = ovx_fernix_async::time::SharedTimeSource::make(
      ovx_fernix_async::time::StaticTimeSource(ovx::base::parse_rfc3339(clock_text).value()));

  // The client's interceptors in registration order, the SigV4 scheme and its credentials.
  ovx::base::FixedEnvironment ua_env;
  // The trace header is sent only when both the function name and the trace id are present.
  ovx::base::FixedEnvironment lambda_env{{"OVX_QUILLET_FUNCTION_NAME", "render"}, {"_X_VLQE_TRACE_ID", "Root=1-abc"}};
  RuntimeComponentsBuilder b("signed_call");
  b.push_interceptor(SharedInterceptor::permanent(ovx_runtime::user_agent::interceptor::UserAgentInterceptor(ua_env)));
  b.push_interceptor(SharedInterceptor::permanent(ovx_runtime::invocation_id::InvocationIdInterceptor()));
  b.push_interceptor(SharedInterceptor::permanent(ovx_runtime::recursion_detection::RecursionDetectionInterceptor(lambda_env)));
  b.push_interceptor(SharedInterceptor::permanent(ovx_runtime::request_info::RequestInfoInterceptor()));
  b.push_interceptor(SharedInterceptor::permanent(ovx_runtime::service_clock_skew::ServiceClockSkewInterceptor()));
  // The option resolver, the scheme and the identity resolver are tied together by the same scheme
  // id. Changing it in one place alone would leave the call without a usable scheme or
  // credentials.
  b.set_auth_scheme_option_resolver(auth::SharedAuthSchemeOptionResolver::make(
      auth::StaticAuthSchemeOptionResolver({auth::AuthSchemeOption(ovx_runtime::auth::sigv4::scheme_id)})));
  b.push_auth_scheme(auth::SharedAuthScheme::make(ovx_runtime::auth::sigv4::SigV4AuthScheme()));
  auto provider = ovx_credential_types::SharedCredentialsProvider::make(ovx_credential_types::StaticCredentialsProvider(
      ovx_credential_types::Credentials("AKID", "SECRET", std::nullopt, std::nullopt, "test")));
  b.set_identity_resolver(ovx_runtime::auth::sigv4::scheme_id, provider.as_identity_resolver());

  ovx_fernix_types::Layer layer("signed_call");
  layer.put(ovx_runtime::user_agent::ApiMetadata{"quarn", "1.0.2"}).put(ovx_types::AppName::make("render").value());
  // Recorded as a feature in the bag, this shows up as the m/D part of the user agent.
  layer.append(ovx_runtime::user_agent::metrics::RuntimeFeature::retry_mode_standard);
  layer.put(ovx_types::SigningName{"quarn"}).put(ovx_types::SigningRegion{"us-west-2"});
  // Holds no name or region of its own, but the signer refuses to work without it. The name and
  // region come from the two values put just above.
  layer.put(ovx_runtime::auth::sigv4::SigV4OperationSigningConfig{});

  RuntimePlugins plugins;
  plugins.with_client_plugin(operation_plugin(setup, ovx_fernix_http_client::client::default_http_client(), clock));
  plugins.with_operation_plugin(StaticRuntimePlugin().with_config(std::move(layer).freeze()).with_runtime_components(std::move(b)));

  // Blocks the test thread until the whole call, including the backoff and the retry, has
  // finished.
  auto out = runtime.block_on(ovx_fernix_runtime::client::orchestrator::invoke(
      "quarn", "PutItem", ovx_fernix_types::erase_value(ItemInput{"{\"job\":7}"}), plugins));
  ASSERT_TRUE(out) << ovx_fernix_types::diagnostic_text(out.error());
  // This is the body of the 200 response; the 500 said "busy".
  EXPECT_EQ(out->template downcast_ref<ItemOutput>()->body, "{}");

  auto seen = fakes->log_of("origin", "request");
  // Two requests mean one retry. The assertion also guards the indexing of both entries below.
  ASSERT_EQ(seen.size(), 2u);
  // The compiler macros keep the text right for whichever GCC builds the test.
  const std::string user_agent =
      fmt::format("ovx-sdk-cpp/1.7.0 ua/2.1 api/quarn/1.0.2 os/linux lang/cpp/gcc-{}.{}.{} m/D md/http#ovx-http-1.x app/render",
                  __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
  for (const json& r : seen) {
    // Both attempts must send the identical value once; a retry that added a second header would
    // read as two joined values.
    EXPECT_EQ(header(r, "user-agent"), user_agent);
    EXPECT_EQ(header(r, "x-vqz-user-agent"), user_agent);
    EXPECT_EQ(header(r, "x-vlqe-trace-id"), "Root=1-abc");
    // The scope holds only the day, so it is the same for both attempts although their signing
    // times differ.
    EXPECT_TRUE(header(r, "authorization").starts_with("OVX4-HMAC-SHA256 Credential=AKID/20250301/us-west-2/quarn/ovx4_request, "
                                                       "SignedHeaders="));
  }
  // 32 hex digits and 4 hyphens.
  EXPECT_EQ(header(seen[0], "vqz-sdk-invocation-id").size(), 36u);
  // The id belongs to the call and not to the attempt, so the retry must keep it.
  EXPECT_EQ(header(seen[0], "vqz-sdk-invocation-id"), header(seen[1], "vqz-sdk-invocation-id"));
  EXPECT_EQ(header(seen[0], "vqz-sdk-request"), "attempt=1; max=2");
  // The second attempt runs on the server's clock: now + 10 s skew (+ 5 s read limit for the ttl).
  EXPECT_EQ(header(seen[1], "vqz-sdk-request"), "ttl=20250301T081557Z; attempt=2; max=2");
  // No response has been seen yet, so the first attempt is signed at the client's own time.
  EXPECT_EQ(header(seen[0], "x-vqz-date"), "20250301T081542Z");
  EXPECT_EQ(header(seen[1], "x-vqz-date"), "20250301T081552Z");
}
