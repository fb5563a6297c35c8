/*
 * Checks the minimum-throughput protection of request and response bodies on a ManualExecutor,
 * whose clock decides when a stall counts. The download tests wrap a scripted body in
 * DownloadThroughputBody and read it to its end or to an error. The upload test puts one
 * UploadThroughput into the bag and gives it to the body wrapper too, so that the check around the
 * send can follow the body's progress. The last test goes through orchestrator::invoke and looks
 * at how a stall in each direction reaches the caller.
 */
#include <gtest/gtest.h>

#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_fernix_runtime/client/http/body/minimum_throughput.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime/client/stalled_stream_protection.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"
#include "sdk/ovx_fernix_runtime_api/http/body.hpp"

namespace ovx_fernix_runtime::client::http::body::minimum_throughput {
namespace {

using namespace ovx_fernix_runtime::testing;
using ovx_fernix_async::rt::sleep::RuntimeTimerSleep;
using ovx_fernix_runtime::client::orchestrator::SdkError;
using ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins;
using ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig;

using ovx_fernix_runtime::testing::display;

// Measures on the executor's clock, so start has to come from that clock too. It must not lie
// after the present, because the result of duration_since is dereferenced.
double secs_since(ovx::runtime::ManualExecutor& ex, SystemTime start) {
  return static_cast<double>(ex.clock().now().duration_since(start)->total_nanos()) / 1e9;
}

// Pairs a runtime timer sleep with a time source on the executor's clock, so that stalls are
// measured in the same time the timers use.
struct Tools {
  explicit Tools(ovx::runtime::ManualExecutor& ex)
      : sleep(SharedAsyncSleep::make(RuntimeTimerSleep{})),
        time(SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(ex.clock()))) {}
  SharedAsyncSleep sleep;
  SharedTimeSource time;
};

// Always has a frame ready: `frames` data frames of one byte, then the end.
struct SteadyBody final : ovx_fernix_types::body::HttpBody {
  explicit SteadyBody(int n) : frames(n) {}
  int frames;
  PollFrame poll_frame(const PollContext&) override {
    // frames counts what is left, so polls after the last frame keep answering end. No poll is
    // ever pending, which is why the context goes unused.
    if (frames == 0) return PollFrame::end();
    --frames;
    return PollFrame::ready(ovx_fernix_types::body::Frame::data(ovx_fernix_types::Bytes("x")));
  }
};

// Collects the text of the body but stops once, after the first data frame. The body is not polled
// during that pause, so the silence is the reader's own. The body is held by reference and must
// outlive the task.
ovx::runtime::Task<std::expected<std::string, std::string>> read_with_pause(ovx_fernix_types::body::HttpBody& body, Duration pause) {
  std::string seen;
  for (bool first = true;; first = false) {
    auto frame = co_await ovx_fernix_runtime_api::http::next_frame(body);
    // An error ends the read at once and discards the text gathered so far. It is passed on as its
    // display text.
    if (frame.is_error()) co_return std::unexpected(display(*frame.error()));
    if (frame.is_end()) co_return seen;
    seen += frame.value().data_ref()->view();
    if (first) co_await ovx::runtime::sleep(ovx::runtime::to_nanos(pause));
  }
}

// What matters is who causes the silence: a source that goes quiet while it is being polled breaks
// the minimum, a reader that does not poll does not.
TEST(StalledStream, DownloadFailsAfterTheGracePeriodButAReaderPauseNever) {
  {  // the server sends 4 bytes and then nothing: 1 s until the window shows it, then 5 s of grace
    ovx::runtime::ManualExecutor ex;
    Tools tools(ex);
    auto start = ex.clock().now();
    // The empty braces leave the options at their defaults; the expected message shows the
    // resulting minimum as 1 B/s.
    DownloadThroughputBody body(ovx_fernix_types::SdkBody::from_body(std::make_unique<StallingBody>("abcd")), {}, tools.sleep, tools.time);
    auto read = ex.block_on(ovx_fernix_runtime_api::http::collect(body));
    ASSERT_FALSE(read);
    EXPECT_EQ(display(*read.error()), "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
    // The margin is just over 100 ms either way, so an end at 5.9 s or 6.1 s passes and one at 5.8
    // s does not.
    EXPECT_NEAR(secs_since(ex, start), 6.0, 0.101);
  }
  {  // the reader stops for a minute: its own stall, never a violation
    ovx::runtime::ManualExecutor ex;
    Tools tools(ex);
    DownloadThroughputBody body(ovx_fernix_types::SdkBody::from_body(std::make_unique<SteadyBody>(3)), {}, tools.sleep, tools.time);
    auto read = ex.block_on(read_with_pause(body, Duration::seconds(60)));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "xxx");
  }
  {  // frames that are there whenever asked for: read through, the body never starts a timer
    ovx::runtime::ManualExecutor ex;
    Tools tools(ex);
    DownloadThroughputBody body(ovx_fernix_types::SdkBody::from_body(std::make_unique<SteadyBody>(3)), {}, tools.sleep, tools.time);
    auto read = ex.block_on(ovx_fernix_runtime_api::http::collect(body));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->view(), "xxx");
    ex.run_until_idle();
    EXPECT_EQ(ex.pending_timers(), 0u);
  }
}

// Calls the hook directly with components that lack a sleep. The runs that succeed with these same
// components show that body and config can rule protection out before a tool is demanded.
TEST(StalledStream, InterceptorChecksItsToolsAndSkipsEmptyBodies) {
  using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView;
  using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
  stalled_stream_protection::StalledStreamProtectionInterceptor interceptor;
  auto components = ovx_fernix_runtime_api::testing::complete_builder("no-sleep").build().value();
  // Builds a new context around the given body for each call, so the cases share no request. The
  // bag goes in by reference, which lets a case check afterwards what the interceptor left there.
  auto run = [&](ovx_fernix_types::SdkBody body, ConfigBag& bag) {
    InterceptorContext ctx(ovx_fernix_types::erase_value(ItemInput{"x"}));
    ctx.set_request(HttpRequest(std::move(body)));
    BeforeTransmitMutView view(ctx);
    return interceptor.modify_before_transmit(view, components, bag);
  };
  ConfigBag enabled;
  enabled.top_layer_mut().put(StalledStreamProtectionConfig::enabled());
  auto missing = run(ovx_fernix_types::SdkBody::from_string("data"), enabled);
  ASSERT_FALSE(missing);
  EXPECT_EQ(display(*missing.error()), "An async sleep implementation is required when stalled stream protection is enabled");
  EXPECT_TRUE(run(ovx_fernix_types::SdkBody::empty(), enabled));  // an empty body needs no protection
  // Neither the failed call nor the skipped empty body has left an upload record in the bag,
  // though both used it.
  EXPECT_EQ(enabled.load<UploadThroughput>(), nullptr);
  ConfigBag unset;  // explicitly unset: off, so no tools needed
  unset.top_layer_mut().unset<StalledStreamProtectionConfig>();
  // The same non-empty body that failed above passes here, so the unset config alone makes the
  // difference.
  EXPECT_TRUE(run(ovx_fernix_types::SdkBody::from_string("data"), unset));
}

// Counts the sleeps asked of it, on the executor's timers.
struct CountingSleep final : ovx_fernix_async::rt::sleep::AsyncSleep {
  // Copies of this object share the counter, so the test can read from its own object what the one
  // given to SharedAsyncSleep has counted. The pointer also lets the const sleep method count.
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("CountingSleep"); }
  ovx_fernix_async::rt::sleep::Sleep sleep(Duration d) const override {
    // Counted when the sleep is requested, so one that is dropped before it ends still adds a
    // tick.
    ++*count;
    return RuntimeTimerSleep{}.sleep(d);
  }
};

// A connection that takes the request body a frame every `pause`, then answers after `wait`.
ovx_fernix_runtime_api::client::runtime_components::ConnectorFuture take_then_answer(HttpRequest request, Duration pause, Duration wait) {
  for (;;) {
    auto frame = co_await ovx_fernix_runtime_api::http::next_frame(request.body_mut());
    if (frame.is_end()) break;
    // The pause follows each data frame, so three frames at 1 s make about 3 s of sending. The
    // wait for the answer starts after the body has ended.
    co_await ovx::runtime::sleep(ovx::runtime::to_nanos(pause));
  }
  co_await ovx::runtime::sleep(ovx::runtime::to_nanos(wait));
  co_return HttpResponse(ovx_fernix_runtime_api::http::StatusCode::try_from(200).value(), ovx_fernix_types::SdkBody::from_string("ok"));
}

// The number of sleeps tells how long the watcher ran. If it went on through the 30 s wait, ticks
// of 100 ms would add about 300, far above the 35 allowed.
TEST(StalledStream, UploadWatcherTicksOnlyWhileTheBodyIsBeingSent) {
  struct Case {
    const char* name;
    int frames;
    Duration pause;
    int min_ticks, max_ticks;  // 100 ms ticks; the 30 s wait for the answer adds none
  };
  // Three frames with 1 s after each give about 3 s, or 30 ticks, and the bounds of 25 and 35
  // leave room on both sides. With no pause the frames are gone before a first tick is asked for.
  for (const Case& c : {Case{"sent before the send first waits", 2, Duration(), 0, 0},
                        Case{"sent over about 3 s", 3, Duration::seconds(1), 25, 35}}) {
    SCOPED_TRACE(c.name);
    ovx::runtime::ManualExecutor ex;
    CountingSleep counting;
    auto builder = ovx_fernix_runtime_api::testing::complete_builder("upload");
    builder.set_sleep_impl(SharedAsyncSleep::make(counting));
    builder.set_time_source(SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(ex.clock())));
    auto components = std::move(builder).build().value();
    ConfigBag bag;
    bag.top_layer_mut().put(StalledStreamProtectionConfig::enabled());
    // The same record goes into the bag for the check and into the body wrapper below; this is
    // what links the two.
    UploadThroughput upload(Duration::seconds(1), ex.clock().now());
    bag.top_layer_mut().put(upload);
    HttpRequest request(ovx_fernix_types::SdkBody::from_body(std::make_unique<UploadThroughputBody>(
        ovx_fernix_types::SdkBody::from_body(std::make_unique<SteadyBody>(c.frames)), *components.time_source(), upload)));
    // The check wraps the connection's future and, when it finds no stall, hands on its answer,
    // here the 200.
    auto out = ex.block_on(upload_throughput_check(take_then_answer(std::move(request), c.pause, Duration::seconds(30)), bag, components));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status().as_u16(), 200);
    EXPECT_GE(counting.count->load(), c.min_ticks);
    EXPECT_LE(counting.count->load(), c.max_ticks);
    // The watcher's last sleep has to go away with the send, so no timer may be left once the
    // answer is in.
    ex.run_until_idle();
    EXPECT_EQ(ex.pending_timers(), 0u);
  }
}

// The stall text is the same in both directions but the error kind differs: a stalled upload has
// no response yet and becomes a dispatch failure, a stalled download already has one and becomes a
// response error.
TEST(StalledStream, ThroughTheOrchestrator) {
  {  // a connection that stops taking the request body: a timeout-kind connector error
    OperationSetup setup;
    setup.stalled_stream_protection = true;
    ovx::runtime::ManualExecutor ex;
    ScriptedConnector connector;
    // The values are positional: the sixth makes the connection stop taking the request, and the
    // fifth, set in the block below, makes the response body stall. The 30 s delay keeps the
    // answer from arriving before the stall is reported.
    connector.state->script = {Answer{200, "late", Duration::seconds(30), {}, false, true}};
    RuntimePlugins plugins;
    plugins.with_client_plugin(operation_plugin(setup, client_for(connector),
                                                SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(ex.clock()))));
    auto start = ex.clock().now();
    auto out = ex.block_on(orchestrator::invoke("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"payload"}), plugins));
    ASSERT_FALSE(out);
    const auto* dispatch = out.error().as<SdkError::DispatchFailure>();
    ASSERT_NE(dispatch, nullptr);
    EXPECT_TRUE(dispatch->source.is_timeout());
    // Asserted first because the next line dereferences it. The throughput error sits one level
    // down, as the source of the connector error.
    ASSERT_NE(dispatch->source.source(), nullptr);
    EXPECT_EQ(display(*dispatch->source.source()), "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
    // With this margin the upload stall has to be reported between about 5.8 s and 6.0 s after the
    // start.
    EXPECT_NEAR(secs_since(ex, start), 5.9, 0.101);
  }
  {  // a response body that stops arriving: the read fails, so the caller gets a response error
    OperationSetup setup;
    setup.stalled_stream_protection = true;
    ovx::runtime::ManualExecutor ex;
    ScriptedConnector connector;
    connector.state->script = {Answer{200, "par", {}, {}, true}};
    RuntimePlugins plugins;
    plugins.with_client_plugin(operation_plugin(setup, client_for(connector),
                                                SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(ex.clock()))));
    auto out = ex.block_on(orchestrator::invoke("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"payload"}), plugins));
    ASSERT_FALSE(out);
    // The status was 200, but the body is read as part of the call, so the stall makes invoke fail
    // and the caller does not get a shortened "par".
    ASSERT_NE(out.error().as<SdkError::ResponseError>(), nullptr);
    EXPECT_EQ(display(*out.error().source()), "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
  }
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::http::body::minimum_throughput
