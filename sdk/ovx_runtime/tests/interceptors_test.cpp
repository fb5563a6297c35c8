#include "sdk/ovx_runtime/interceptors.hpp"

#include "sdk/ovx_runtime/auth/sigv4.hpp"

#include <gtest/gtest.h>

#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

using namespace ovx_runtime;
using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView;
using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_types::ConfigBag;

namespace {

struct Attempt {
  InterceptorContext ctx{ovx_fernix_types::erase_value(0)};
  Attempt() { ctx.set_request(ovx_fernix_runtime_api::http::HttpRequest()); }
  BeforeTransmitMutView view() { return BeforeTransmitMutView(ctx); }
  std::vector<std::string> values(std::string_view name) {
    std::vector<std::string> out;
    for (auto [n, v] : ctx.request()->headers().iter())
      if (n == name) out.emplace_back(v);
    return out;
  }
};

ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents components(bool with_time) {
  auto b = ovx_fernix_runtime_api::testing::complete_builder("test");
  if (with_time)
    b.set_time_source(ovx_fernix_async::time::SharedTimeSource::make(
        ovx_fernix_async::time::StaticTimeSource(ovx::base::parse_rfc3339("2025-03-01T08:15:42.6Z").value())));
  return std::move(b).build().value();
}

}  // namespace

TEST(Interceptors, InvocationIdIsSharedByAttemptsAndNewPerCall) {
  invocation_id::InvocationIdInterceptor interceptor;
  auto rc = components(false);
  std::vector<std::string> ids;
  for (int call = 0; call < 2; ++call) {
    ConfigBag bag;
    Attempt first;
    auto v = first.view();
    ASSERT_TRUE(interceptor.modify_before_retry_loop(v, rc, bag));
    for (int attempt = 0; attempt < 2; ++attempt) {
      Attempt a;
      if (attempt == 1) {
        ASSERT_TRUE(a.ctx.request_mut()->headers_mut().append(std::string("vqz-sdk-invocation-id"), "own"));
      }
      auto av = a.view();
      ASSERT_TRUE(interceptor.modify_before_transmit(av, rc, bag));
      auto values = a.values("vqz-sdk-invocation-id");
      ASSERT_EQ(values.size(), attempt == 1 ? 2u : 1u);
      ids.push_back(values.back());
    }
  }
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[2], ids[3]);
  EXPECT_NE(ids[0], ids[2]);
}

// A generator in the bag replaces the interceptor's own: its id, its "no id", or its error.
TEST(Interceptors, CallersOwnInvocationIdGenerator) {
  struct Fixed final : invocation_id::InvocationIdGenerator {
    explicit Fixed(std::expected<std::optional<invocation_id::InvocationId>, ovx_fernix_types::BoxError> a) : answer(std::move(a)) {}
    std::expected<std::optional<invocation_id::InvocationId>, ovx_fernix_types::BoxError> answer;
    std::expected<std::optional<invocation_id::InvocationId>, ovx_fernix_types::BoxError> generate() const override {
      return answer;
    }
  };
  invocation_id::InvocationIdInterceptor interceptor;
  auto rc = components(false);
  struct Row {
    std::expected<std::optional<invocation_id::InvocationId>, ovx_fernix_types::BoxError> answer;
    std::vector<std::string> sent;
    std::string error;
  };
  Row rows[] = {
      {std::optional(invocation_id::InvocationId{"mine"}), {"mine"}, ""},
      {std::optional<invocation_id::InvocationId>(), {}, ""},
      {std::unexpected(ovx_fernix_types::message_error("no ids left")), {}, "no ids left"},
  };
  for (Row& row : rows) {
    ConfigBag bag;
    bag.top_layer_mut().put(invocation_id::SharedInvocationIdGenerator{std::make_shared<Fixed>(row.answer)});
    Attempt a;
    auto v = a.view();
    auto r = interceptor.modify_before_retry_loop(v, rc, bag);
    EXPECT_EQ(r ? "" : r.error()->to_string(), row.error);
    ASSERT_TRUE(interceptor.modify_before_transmit(v, rc, bag));
    EXPECT_EQ(a.values("vqz-sdk-invocation-id"), row.sent);
  }
}

TEST(Interceptors, RequestInfoHeader) {
  request_info::RequestInfoInterceptor interceptor;
  auto rc = components(true);
  ConfigBag bag;
  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = 3;
  ovx_fernix_types::timeout::TimeoutConfig timeouts;
  timeouts.read_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::seconds(5));
  bag.top_layer_mut().put(retry).put(timeouts).put(ovx_fernix_runtime_api::client::retries::RequestAttempts{1});
  Attempt a;
  ASSERT_TRUE(a.ctx.request_mut()->headers_mut().append(std::string("vqz-sdk-request"), "stale"));
  auto v = a.view();
  ASSERT_TRUE(interceptor.modify_before_transmit(v, rc, bag));
  EXPECT_EQ(a.values("vqz-sdk-request"), std::vector<std::string>{"attempt=1; max=3"});
  bag.top_layer_mut().put(ovx_fernix_runtime_api::client::retries::RequestAttempts{2});
  bag.top_layer_mut().put(AttemptSkew{{-2000}});
  ASSERT_TRUE(interceptor.modify_before_transmit(v, rc, bag));
  EXPECT_EQ(a.values("vqz-sdk-request"), std::vector<std::string>{"ttl=20250301T081545Z; attempt=2; max=3"});

  auto no_time = components(false);
  auto r = interceptor.modify_before_transmit(v, no_time, bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->to_string(), "A timesource must be provided");
}

TEST(Interceptors, RecursionDetectionKeepsAnExistingTraceHeader) {
  ovx::base::FixedEnvironment env{{"OVX_QUILLET_FUNCTION_NAME", "fn"}, {"_X_VLQE_TRACE_ID", "Root=1"}};
  recursion_detection::RecursionDetectionInterceptor interceptor(env);
  auto rc = components(false);
  ConfigBag bag;
  Attempt fresh, own;
  ASSERT_TRUE(own.ctx.request_mut()->headers_mut().append(std::string("x-vlqe-trace-id"), "mine"));
  auto fv = fresh.view(), ov = own.view();
  ASSERT_TRUE(interceptor.modify_before_signing(fv, rc, bag));
  ASSERT_TRUE(interceptor.modify_before_signing(ov, rc, bag));
  EXPECT_EQ(fresh.values("x-vlqe-trace-id"), std::vector<std::string>{"Root=1"});
  EXPECT_EQ(own.values("x-vlqe-trace-id"), std::vector<std::string>{"mine"});
}

// A +10 s skew measured from a shifted Date reaches the next operation's attempt and its signing
// time; a second client starts from zero; the switch turns everything off.
TEST(Interceptors, ClockSkewMeasuredAndOffered) {
  auto client_skew = service_clock_skew::new_shared_client_skew();
  service_clock_skew::ServiceClockSkewInterceptor interceptor(client_skew);
  auto rc = components(true);  // the clock reads 2025-03-01T08:15:42.6Z
  ConfigBag bag;
  Attempt a;
  auto v = a.view();
  ASSERT_TRUE(interceptor.modify_before_retry_loop(v, rc, bag));
  EXPECT_EQ(bag.load<AttemptSkew>()->skew.millis, 0);
  ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView rv(a.ctx);
  ASSERT_TRUE(interceptor.read_before_transmit(rv, rc, bag));

  ovx_fernix_runtime_api::http::HttpResponse response(ovx_fernix_runtime_api::http::StatusCode::try_from(200).value(),
                                                     ovx_fernix_runtime_api::http::SdkBody::empty());
  response.headers_mut().append_received("date", {"Sat, 01 Mar 2025 08:15:52 GMT", false});
  a.ctx.set_response(std::move(response));
  ovx_fernix_runtime_api::client::interceptors::BeforeDeserializationMutView dv(a.ctx);
  ASSERT_TRUE(interceptor.modify_before_deserialization(dv, rc, bag));
  EXPECT_EQ(bag.load<AttemptSkew>()->skew.millis, 9400);  // the date has whole seconds: 52.0 - 42.6
  ASSERT_NE(a.ctx.response()->extensions().get<service_clock_skew::ResponseClockSkew>(), nullptr);

  ConfigBag next;
  ASSERT_TRUE(interceptor.modify_before_retry_loop(v, rc, next));
  EXPECT_EQ(next.load<AttemptSkew>()->skew.millis, 9400);
  auto now = ovx::base::parse_rfc3339("2025-03-01T08:15:42.6Z").value();
  EXPECT_EQ(ovx_runtime::auth::sigv4::signing_time(now, next.load<AttemptSkew>()->skew,
                                                   ovx_runtime::auth::sigv4::SignaturePlacement::HttpRequestHeaders),
            ovx::base::parse_rfc3339("2025-03-01T08:15:52Z").value());

  service_clock_skew::ServiceClockSkewInterceptor other;
  ConfigBag fresh;
  ASSERT_TRUE(other.modify_before_retry_loop(v, rc, fresh));
  EXPECT_EQ(fresh.load<AttemptSkew>()->skew.millis, 0);

  ConfigBag off;
  off.top_layer_mut().put(service_clock_skew::DisableClockSkewCorrection{true});
  auto no_time = components(false);
  ASSERT_TRUE(interceptor.read_before_transmit(rv, no_time, off));
  ASSERT_TRUE(interceptor.modify_before_retry_loop(v, no_time, off));
  EXPECT_EQ(off.load<AttemptSkew>(), nullptr);
  auto err = interceptor.read_before_transmit(rv, no_time, bag);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error()->to_string(), "a time source is required (clock skew)");
}
