/*
 * Checks the values and attributes that reach an operation's telemetry instruments. One group of
 * tests calls the two hooks of TelemetryBytesInterceptor directly on a hand-made context and looks
 * at body sizes; another runs whole operations through the orchestrator on a manual clock and
 * looks at durations, attempt numbers and outcomes. Both put an OperationTelemetry of in-memory
 * histograms into the configuration, let the code under test record into it, and read the
 * histograms once the bodies have been dropped or the operation has ended. The last test covers
 * the plugin that builds such a set of instruments itself.
 */
#include "sdk/ovx_fernix_runtime/client/metrics.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/client/metadata.hpp"
#include "sdk/ovx_fernix_observability/noop.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"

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
  // The mutex and the list are mutable because record() is const. Only record() takes the lock;
  // the tests read `values` directly, so they must do it when nothing can still be recording.
  mutable std::mutex mutex;
  mutable std::vector<std::pair<double, std::vector<std::pair<std::string, std::string>>>> values;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("RecordingHistogram"); }
  void record(double v, const Attributes* a, const ovx_fernix_observability::Context*) const override {
    std::lock_guard lock(mutex);
    // A null attribute pointer is stored as an empty list, so a recording without attributes
    // compares equal to one with an empty set.
    values.emplace_back(v, a ? a->entries : decltype(a->entries){});
  }
};

// A poll context whose waker does nothing. It suits only bodies that make progress on every poll,
// since nobody would learn of a later wake-up.
struct NoWake final : PollContext {
  std::function<void()> waker() const override { return [] {}; }
};

// Reads a body to its end by polling in a tight loop and throwing the frames away. A body that
// stays pending would keep this loop spinning forever, so pass only bodies whose data is already
// there.
void drain(SdkBody& body) {
  NoWake cx;
  while (!body.poll_frame(cx).is_end()) {
  }
}

// A bag holding the instruments and the operation "things.GetThing".
ConfigBag bag_with(OperationTelemetry telemetry) {
  ConfigBag bag;
  ovx_fernix_types::Layer layer("metrics");
  layer.put(std::move(telemetry));
  // The operation name comes first and the service second: this pair shows up in the attributes as
  // rpc.service "things" and rpc.method "GetThing".
  layer.put(ovx_fernix_runtime_api::client::orchestrator::Metadata("GetThing", "things"));
  bag.push_layer(std::move(layer));
  return bag;
}

// Both hooks over the request "hello" and the response "0123456789"; `check` sees the context
// before it is dropped with its bodies.
void through_both_hooks(ConfigBag& bag, const std::function<void(InterceptorContext&)>& check) {
  // A failed ASSERT in this helper returns from the helper alone. The calling test goes on without
  // `check` having run, which is why callers assert the number of recorded values before they
  // index into them.
  auto components = complete_builder("test").build().value();
  TelemetryBytesInterceptor interceptor;
  InterceptorContext ctx(ovx_fernix_types::erase_value(0));
  ctx.set_request(ovx_fernix_runtime_api::http::HttpRequest(SdkBody::from_string("hello")));
  BeforeTransmitMutView tv(ctx);
  ASSERT_TRUE(interceptor.modify_before_transmit(tv, components, bag));
  // The response is set only after the transmit hook has run, following the order of a real call:
  // the request body is wrapped first, the response body once there is one.
  ctx.set_response(ovx_fernix_runtime_api::http::HttpResponse::from_received(200, {}, SdkBody::from_string("0123456789")));
  BeforeDeserializationMutView dv(ctx);
  ASSERT_TRUE(interceptor.modify_before_deserialization(dv, components, bag));
  // `ctx` is destroyed when this function returns, and the bodies go with it. Sizes recorded at
  // drop are therefore missing inside `check` and present once the helper is back.
  check(ctx);
}

TEST(TelemetryBytesInterceptor, RecordsTransferredBodySizesAtDrop) {
  auto request_sizes = std::make_shared<RecordingHistogram>();
  auto response_sizes = std::make_shared<RecordingHistogram>();
  OperationTelemetry telemetry;
  telemetry.request_body_size = request_sizes;
  telemetry.response_body_size = response_sizes;
  // The bag gets a copy of the telemetry, but the copy points to the same two histograms, so the
  // test sees what the interceptor records.
  ConfigBag bag = bag_with(telemetry);
  auto components = complete_builder("test").build().value();
  TelemetryBytesInterceptor interceptor;
  through_both_hooks(bag, [&](InterceptorContext& ctx) {
    drain(ctx.request_mut()->body_mut());
    EXPECT_TRUE(request_sizes->values.empty());  // recorded when dropped, not at the end
    // The response is dropped unread: it records 0.
  });
  // The context is gone by now, so both bodies have reported: 5 for the drained "hello", and 0 for
  // the response, whose ten bytes nobody read. What counts is the bytes that passed through, not
  // the length of the body.
  ASSERT_EQ(request_sizes->values.size(), 1u);
  EXPECT_EQ(request_sizes->values[0].first, 5.0);
  EXPECT_EQ(request_sizes->values[0].second,
            (std::vector<std::pair<std::string, std::string>>{{"rpc.service", "things"}, {"rpc.method", "GetThing"}}));
  ASSERT_EQ(response_sizes->values.size(), 1u);
  EXPECT_EQ(response_sizes->values[0].first, 0.0);

  // Without metadata the attribute set is empty; without telemetry nothing is wrapped.
  auto h = std::make_shared<RecordingHistogram>();
  { SdkBody b = byte_counting(SdkBody::from_string("abc"), h, operation_attributes(ConfigBag())); drain(b); }
  // The braces above end the life of `b`, and its drop is what records the 3 bytes of "abc".
  // Without that inner scope the list would still be empty here.
  ASSERT_EQ(h->values.size(), 1u);
  EXPECT_EQ(h->values[0], std::make_pair(3.0, std::vector<std::pair<std::string, std::string>>{}));
  InterceptorContext plain(ovx_fernix_types::erase_value(0));
  plain.set_request(ovx_fernix_runtime_api::http::HttpRequest(SdkBody::from_string("x")));
  BeforeTransmitMutView pv(plain);
  ConfigBag empty;
  ASSERT_TRUE(interceptor.modify_before_transmit(pv, components, empty));
  EXPECT_NE(plain.request()->body().bytes(), nullptr);  // still the in-memory body
}

// The default provider's instruments keep nothing: a body whose size would go to one is left as
// it is, while one going to a recording instrument is still counted.
TEST(TelemetryBytesInterceptor, WrapsOnlyBodiesWhoseInstrumentKeepsValues) {
  auto noop = ovx_fernix_observability::NoopMeter().create_histogram({});
  EXPECT_TRUE(noop->discards_values());
  auto response_sizes = std::make_shared<RecordingHistogram>();
  // RecordingHistogram does not override discards_values(), so this pins the answer it inherits:
  // an instrument counts as keeping its values unless it says otherwise.
  EXPECT_FALSE(response_sizes->discards_values());
  // The instruments are given by position: call, attempt, acquire, request size, response size.
  // Only the last one records, so only the response body should be wrapped.
  ConfigBag bag = bag_with(OperationTelemetry{noop, noop, noop, noop, response_sizes});
  through_both_hooks(bag, [](InterceptorContext& ctx) {
    EXPECT_NE(ctx.request()->body().bytes(), nullptr);  // still the in-memory body
    // bytes() gives a pointer for a body held in memory and null for a wrapped one, which makes it
    // the test for whether the interceptor touched the body.
    EXPECT_EQ(ctx.response()->body().bytes(), nullptr);  // wrapped
    drain(ctx.response_mut()->body_mut());
  });
  ASSERT_EQ(response_sizes->values.size(), 1u);
  EXPECT_EQ(response_sizes->values[0].first, 10.0);
}

// The call metrics of whole operations on the fake clock: the same instruments the plugin makes,
// recording into memory.
struct RecordedCall {
  // Values pile up over several calls of run(), so each case in the tests uses a RecordedCall of
  // its own to keep counts and indexes simple.
  std::shared_ptr<RecordingHistogram> call = std::make_shared<RecordingHistogram>();
  std::shared_ptr<RecordingHistogram> attempt = std::make_shared<RecordingHistogram>();
  std::shared_ptr<RecordingHistogram> acquire = std::make_shared<RecordingHistogram>();
  std::shared_ptr<RecordingHistogram> request = std::make_shared<RecordingHistogram>();
  std::shared_ptr<RecordingHistogram> response = std::make_shared<RecordingHistogram>();

  // Runs one "PutItem" call to its end with the scripted answers. The result of the call is thrown
  // away, so success and failure show only in the histograms.
  void run(std::vector<ovx_fernix_runtime::testing::Answer> script, uint32_t max_attempts, bool with_metadata) {
    using namespace ovx_fernix_runtime::testing;
    ovx::runtime::ManualExecutor ex;
    // The interceptor and the operation plugin share this time source, which reads the executor's
    // manual clock. Scripted delays and back-offs thus appear in the durations as exact numbers,
    // free of real time passing.
    auto time = ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(ex.clock()));
    ScriptedConnector connector;
    connector.state->script.assign(script.begin(), script.end());
    OperationSetup setup;
    setup.max_attempts = max_attempts;
    // The retry partition is named after the attempt limit, for example "metrics-3", so runs with
    // different limits use different partitions.
    setup.partition = "metrics-" + std::to_string(max_attempts);
    ovx_fernix_types::Layer layer("Metrics");
    layer.put(OperationTelemetry{call, attempt, acquire, request, response});
    // Leaving the metadata out is the one difference of the anonymous case; the instruments are
    // still in the layer.
    if (with_metadata) layer.put(ovx_fernix_runtime_api::client::orchestrator::Metadata("PutItem", "items"));
    RuntimeComponentsBuilder b("Metrics");
    b.push_interceptor(ovx_fernix_runtime_api::client::interceptors::SharedInterceptor::permanent(MetricsInterceptor(time)));
    b.push_interceptor(ovx_fernix_runtime_api::client::interceptors::SharedInterceptor::permanent(TelemetryBytesInterceptor()));
    ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins plugins;
    plugins.with_client_plugin(operation_plugin(setup, client_for(connector), time));
    plugins.with_operation_plugin(ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
                                      .with_config(std::move(layer).freeze())
                                      .with_runtime_components(std::move(b)));
    (void)ex.block_on(ovx_fernix_runtime::client::orchestrator::invoke("items", "PutItem",
                                                                       ovx_fernix_types::erase_value(ItemInput{"hello"}), plugins));
  }
};

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(MetricsInterceptor, DurationsSizesAndAttemptCounts) {
  using ovx_fernix_runtime::testing::Answer;
  RecordedCall three;
  // Two 503 answers and then a 200 use up all three attempts. Only the first answer has a delay,
  // so it alone gives its attempt a duration above zero.
  three.run({Answer{503, "busy", ovx::base::Duration::millis(250), {}}, Answer{503, "busy", {}, {}}, Answer{200, "stored", {}, {}}}, 3, true);
  ASSERT_EQ(three.attempt->values.size(), 3u);
  // The attempt attribute counts from 1, while the recorded values are indexed from 0.
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(three.attempt->values[i].second, (Entries{{"rpc.service", "items"}, {"rpc.method", "PutItem"}, {"attempt", std::to_string(i + 1)}}));
  // An attempt's duration leaves out the back-off that follows it: 0.25 s is the scripted delay
  // alone.
  EXPECT_DOUBLE_EQ(three.attempt->values[0].first, 0.25);
  ASSERT_EQ(three.call->values.size(), 1u);
  EXPECT_DOUBLE_EQ(three.call->values[0].first, 3.25);  // 0.25 s, then back-offs of 1 s and 2 s
  EXPECT_EQ(three.call->values[0].second, (Entries{{"rpc.service", "items"}, {"rpc.method", "PutItem"}, {"http.status_code", "200"}}));
  ASSERT_EQ(three.request->values.size(), 3u);
  EXPECT_DOUBLE_EQ(three.request->values[0].first, 5.0);
  EXPECT_TRUE(three.acquire->values.empty());  // nothing fills the capture's connection part

  RecordedCall failed;
  // Status 0 is never turned into a status code here, because the connector returns the scripted
  // io failure before it looks at the status. The call is then recorded with error.type in place
  // of http.status_code.
  failed.run({Answer{0, "", {}, ovx_fernix_runtime_api::client::orchestrator::ConnectorError::Kind::io}}, 1, true);
  ASSERT_EQ(failed.call->values.size(), 1u);
  EXPECT_EQ(failed.call->values[0].second, (Entries{{"rpc.service", "items"}, {"rpc.method", "PutItem"}, {"error.type", "connector"}}));

  RecordedCall anonymous;  // without operation metadata neither duration is recorded
  anonymous.run({Answer{}}, 1, false);
  EXPECT_TRUE(anonymous.call->values.empty());
  EXPECT_TRUE(anonymous.attempt->values.empty());
}

TEST(MetricsRuntimePlugin, NeedsAScopeAndMakesTheInstruments) {
  auto missing = MetricsRuntimePluginBuilder().build();
  // The scope is the one thing missing here, and build() reports that as an error value whose text
  // the test pins word for word.
  ASSERT_FALSE(missing);
  std::string text;
  missing.error()->display(text);
  EXPECT_EQ(text, "Scope is required for MetricsRuntimePlugin.");
  auto plugin = MetricsRuntimePluginBuilder().scope("items").metadata({"PutItem", "items"}).build();
  ASSERT_TRUE(plugin);
  auto layer = plugin->config();
  ASSERT_TRUE(layer);
  EXPECT_EQ((*layer)->name(), "Metrics");
  EXPECT_NE((*layer)->get<OperationTelemetry>(), nullptr);
  // Applied again for the next operation, it hands out the same instruments.
  auto again = plugin->config();
  ASSERT_TRUE(again);
  // Comparing addresses shows that the second call returns the very same layer and not an equal
  // copy, so operations sharing the plugin record into one set of instruments.
  EXPECT_EQ(&again->layer(), &layer->layer());
  EXPECT_EQ(plugin->runtime_components(RuntimeComponentsBuilder::empty()).get().interceptors().size(), 2u);
  EXPECT_EQ(plugin->order(), ovx_fernix_runtime_api::client::runtime_plugin::Order::overrides);
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::metrics
