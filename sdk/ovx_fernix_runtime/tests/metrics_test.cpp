#include "sdk/ovx_fernix_runtime/client/metrics.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/client/metadata.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"

namespace ovx_fernix_runtime::client::metrics {
namespace {

using namespace ovx_fernix_runtime_api::testing;
using ovx_fernix_observability::Attributes;
using ovx_fernix_runtime_api::client::interceptors::BeforeDeserializationMutView;
using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView;
using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_types::SdkBody;
using ovx_fernix_types::body::PollContext;

// Keeps every recorded value with its attributes.
struct RecordingHistogram final : ovx_fernix_observability::Histogram {
  mutable std::mutex mutex;
  mutable std::vector<std::pair<double, std::vector<std::pair<std::string, std::string>>>> values;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("RecordingHistogram"); }
  void record(double v, const Attributes* a, const ovx_fernix_observability::Context*) const override {
    std::lock_guard lock(mutex);
    values.emplace_back(v, a ? a->entries : decltype(a->entries){});
  }
};

struct NoWake final : PollContext {
  std::function<void()> waker() const override { return [] {}; }
};

void drain(SdkBody& body) {
  NoWake cx;
  while (!body.poll_frame(cx).is_end()) {
  }
}

TEST(TelemetryBytesInterceptor, RecordsTransferredBodySizesAtDrop) {
  auto request_sizes = std::make_shared<RecordingHistogram>();
  auto response_sizes = std::make_shared<RecordingHistogram>();
  ConfigBag bag;
  ovx_fernix_types::Layer layer("metrics");
  OperationTelemetry telemetry;
  telemetry.request_body_size = request_sizes;
  telemetry.response_body_size = response_sizes;
  layer.put(telemetry);
  layer.put(ovx_fernix_runtime_api::client::orchestrator::Metadata("GetThing", "things"));
  bag.push_layer(std::move(layer));
  auto components = complete_builder("test").build().value();
  TelemetryBytesInterceptor interceptor;
  {
    InterceptorContext ctx(ovx_fernix_types::erase_value(0));
    ctx.set_request(ovx_fernix_runtime_api::http::HttpRequest(SdkBody::from_string("hello")));
    BeforeTransmitMutView tv(ctx);
    ASSERT_TRUE(interceptor.modify_before_transmit(tv, components, bag));
    ctx.set_response(ovx_fernix_runtime_api::http::HttpResponse::from_received(200, {}, SdkBody::from_string("0123456789")));
    BeforeDeserializationMutView dv(ctx);
    ASSERT_TRUE(interceptor.modify_before_deserialization(dv, components, bag));
    drain(ctx.request_mut()->body_mut());
    EXPECT_TRUE(request_sizes->values.empty());  // recorded when dropped, not at the end
    // The response is dropped unread: it records 0.
  }
  ASSERT_EQ(request_sizes->values.size(), 1u);
  EXPECT_EQ(request_sizes->values[0].first, 5.0);
  EXPECT_EQ(request_sizes->values[0].second,
            (std::vector<std::pair<std::string, std::string>>{{"rpc.service", "things"}, {"rpc.method", "GetThing"}}));
  ASSERT_EQ(response_sizes->values.size(), 1u);
  EXPECT_EQ(response_sizes->values[0].first, 0.0);

  // Without metadata the attribute set is empty; without telemetry nothing is wrapped.
  auto h = std::make_shared<RecordingHistogram>();
  { SdkBody b = byte_counting(SdkBody::from_string("abc"), h, operation_attributes(ConfigBag())); drain(b); }
  ASSERT_EQ(h->values.size(), 1u);
  EXPECT_EQ(h->values[0], std::make_pair(3.0, std::vector<std::pair<std::string, std::string>>{}));
  InterceptorContext plain(ovx_fernix_types::erase_value(0));
  plain.set_request(ovx_fernix_runtime_api::http::HttpRequest(SdkBody::from_string("x")));
  BeforeTransmitMutView pv(plain);
  ConfigBag empty;
  ASSERT_TRUE(interceptor.modify_before_transmit(pv, components, empty));
  EXPECT_NE(plain.request()->body().bytes(), nullptr);  // still the in-memory body
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::metrics
