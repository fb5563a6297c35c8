/*
 * Runs whole client operations through invoke on a manual executor, with a scripted connector
 * answering, and checks results, requests, hook order, elapsed time and log records. A test fills
 * an OperationSetup, builds a Harness from it, scripts the answers and calls run(), or calls
 * build() and adds plugins to its own copy before invoking. The executor's clock also feeds the
 * time source given to operation_plugin, so back-offs and timeouts come out as exact figures.
 * Journals are shared handles: hooks and resolvers append during the run and the test reads them
 * afterwards. A component from a plugin added later replaces the earlier one, which is how single
 * parts are swapped.
 */
#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime/client/auth/no_auth.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator/auth.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator/operation.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"

namespace ovx_fernix_runtime::client::orchestrator {
namespace {

using namespace ovx_fernix_runtime::testing;
using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView;
using ovx_fernix_runtime_api::client::interceptors::FinalizerView;
using ovx_fernix_runtime_api::client::interceptors::HookResult;
using ovx_fernix_runtime_api::client::interceptors::Interceptor;
using ovx_fernix_runtime_api::client::interceptors::SharedInterceptor;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using ovx_fernix_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
using ovx_fernix_types::timeout::TimeoutConfig;
using ovx_fernix_types::timeout::TimeoutSetting;
namespace log = ovx::base::log;
namespace api_auth = ovx_fernix_runtime_api::client::auth;
namespace api_identity = ovx_fernix_runtime_api::client::identity;

// Notes the closing hooks and appends a header before each transmit, so that a request that was
// not restored from the checkpoint would carry it twice.
struct Recorder final : Interceptor {
  // A handle to a shared list, so the const hooks can append through it and the test can read the
  // same entries from h.recorder after the run.
  Journal journal = ovx_fernix_runtime_api::testing::journal();
  // When set, this text becomes the error of read_before_execution. Set this and the URI below
  // before build() runs, since that is where the recorder is registered.
  std::optional<std::string> fail_read_before_execution;
  std::optional<std::string> uri_before_transmit;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("Recorder"); }
  std::string_view name() const override { return "Recorder"; }
  HookResult read_before_execution(const ovx_fernix_runtime_api::client::interceptors::BeforeSerializationView&, ConfigBag&) const override {
    if (fail_read_before_execution) return std::unexpected(ovx_fernix_types::message_error(*fail_read_before_execution));
    return {};
  }
  HookResult modify_before_transmit(BeforeTransmitMutView& v, const RuntimeComponents&, ConfigBag& bag) const override {
    // The attempt number comes from the bag. If the bag holds none the entry reads "transmit #0",
    // which no expectation accepts, so a lost count shows up as a failed comparison.
    const auto* attempts = bag.load<ovx_fernix_runtime_api::client::retries::RequestAttempts>();
    journal->push_back("transmit #" + std::to_string(attempts ? attempts->attempts : 0));
    (void)v.request_mut().headers_mut().append(std::string("x-added"), "1");
    // Endpoint resolution has already run for this attempt, so the URI set here is the one that
    // reaches the transmit step and its trace.
    if (uri_before_transmit) (void)v.request_mut().set_uri(*uri_before_transmit);
    return {};
  }
  // Noted between one transmit and the next, whereas the two hooks below close the whole
  // operation. An attempt cut off by its own timeout leaves no entry here.
  HookResult read_after_attempt(FinalizerView&, const RuntimeComponents&, ConfigBag&) const override {
    journal->push_back("read_after_attempt");
    return {};
  }
  HookResult modify_before_completion(ovx_fernix_runtime_api::client::interceptors::FinalizerMutView&, const RuntimeComponents&,
                                      ConfigBag&) const override {
    journal->push_back("modify_before_completion");
    return {};
  }
  HookResult read_after_execution(FinalizerView&, const RuntimeComponents&, ConfigBag&) const override {
    journal->push_back("read_after_execution");
    return {};
  }
};

// Holds what one operation needs: executor, connector, recorder and plugins. Script the connector
// first, then call run(), or call build() and invoke by hand when more plugins are needed.
struct Harness {
  // Declared first and therefore destroyed last, after the plugins, which hold a time source made
  // from this executor's clock.
  ovx::runtime::ManualExecutor ex;
  ScriptedConnector connector;
  Recorder recorder;
  OperationSetup setup;
  RuntimePlugins plugins;

  explicit Harness(OperationSetup s = {}) : setup(std::move(s)) {}
  // Replaces the whole script. An Answer gives the status, the body, a delay and optionally a
  // connector failure. A lone answer also serves repeated requests: one scripted 500 with two
  // attempts gives two recorded requests.
  void script(std::vector<Answer> answers) { connector.state->script.assign(answers.begin(), answers.end()); }
  // Returns a reference to the member, which the next build() overwrites. Tests that add plugins
  // therefore copy the result and leave the member as it was.
  const RuntimePlugins& build() {
    // The strategy and the timeouts must read the same clock that the executor runs on. With a
    // separate clock, the waits and the elapsed times checked below would not agree.
    auto time_source = ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(ex.clock()));
    // Starting from an empty set keeps a second build() from registering the recorder twice, which
    // would double each journal entry and the x-added header.
    plugins = RuntimePlugins();
    plugins.with_client_plugin(operation_plugin(setup, client_for(connector), time_source));
    RuntimeComponentsBuilder b("recorder");
    b.push_interceptor(SharedInterceptor::permanent(recorder));
    plugins.with_operation_plugin(StaticRuntimePlugin().with_runtime_components(std::move(b)));
    return plugins;
  }
  // The text becomes the item input. "unserializable" is the one value used here that makes the
  // serialiser fail; other texts only fill the request.
  std::expected<Output, SdkError> run(std::string text = "hello") {
    const RuntimePlugins& p = build();
    return ex.block_on(invoke("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{std::move(text)}), p));
  }
  std::vector<std::string> requests() const { return connector.state->requests; }
  // The start must be read from this same clock before the run, so that the difference is the
  // virtual time spent on back-offs, delays and timeouts.
  double elapsed_s(ovx::base::SystemTime start) { return h_secs(ex.clock().now().duration_since(start).value()); }
  static double h_secs(Duration d) { return static_cast<double>(d.total_nanos()) / 1e9; }
};

using ovx_fernix_runtime::testing::display;
std::string source_text(const SdkError& e) { return e.source() ? display(*e.source()) : std::string("<none>"); }

// The plain path with one attempt. The journal fixes the order of the closing hooks: the attempt's
// own hook first, then the two of the operation.
TEST(Orchestrator, SuccessAppliesEndpointSignsAndDeserialises) {
  Harness h;
  h.script({Answer{200, "stored", {}, {}}});
  auto out = h.run();
  ASSERT_TRUE(out) << display(out.error());
  EXPECT_EQ(out->downcast_ref<ItemOutput>()->body, "stored");
  ASSERT_EQ(h.requests().size(), 1u);
  // The recorded line carries method, URI and the x- headers. It shows in one comparison that the
  // endpoint was applied, the signer ran and the recorder's hook ran once.
  EXPECT_EQ(h.requests()[0], "POST https://items.example/items | x-signed=yes x-added=1");
  EXPECT_EQ(*h.recorder.journal, (std::vector<std::string>{"transmit #1", "read_after_attempt", "modify_before_completion",
                                                           "read_after_execution"}));
}

TEST(Orchestrator, ThreeAttemptsEachStartFromTheCheckpointWithBackOffOnTheFakeClock) {
  OperationSetup setup;
  setup.max_attempts = 3;
  // Retry quota is shared through the partition name, so a test that retries takes a name of its
  // own. Otherwise the tokens it spends would be missing from another test's bucket.
  setup.partition = "three-attempts";
  Harness h(setup);
  h.script({Answer{503, "busy", {}, {}}, Answer{503, "busy", {}, {}}, Answer{200, "done", {}, {}}});
  auto start = h.ex.clock().now();
  auto out = h.run();
  ASSERT_TRUE(out) << display(out.error());
  EXPECT_EQ(out->downcast_ref<ItemOutput>()->body, "done");
  std::vector<std::string> same(3, "POST https://items.example/items | x-signed=yes x-added=1");
  EXPECT_EQ(h.requests(), same);  // restored each time: no second x-added
  EXPECT_DOUBLE_EQ(h.elapsed_s(start), 3.0);  // static base: 1 s, then 2 s
  // A failed attempt leaves two entries, its transmit and its read_after_attempt, so the transmits
  // of the three attempts stand at indices 0, 2 and 4.
  EXPECT_EQ((*h.recorder.journal)[0], "transmit #1");
  EXPECT_EQ((*h.recorder.journal)[2], "transmit #2");
  EXPECT_EQ((*h.recorder.journal)[4], "transmit #3");
}

TEST(Orchestrator, OutOfAttemptsGivesTheServiceErrorWithTheResponse) {
  OperationSetup setup;
  setup.max_attempts = 2;
  setup.partition = "out-of-attempts";
  Harness h(setup);
  // One answer is enough for both attempts because the connector repeats it. Two attempts then
  // give two requests, and the second 500 is the one reported.
  h.script({Answer{500, "broken", {}, {}}});
  auto out = h.run();
  ASSERT_FALSE(out);
  const auto* service = out.error().as<SdkError::ServiceError>();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(display(out.error()), "service error");
  // The error has two views of the same failure: the deserialised ItemError, kept type-erased and
  // read back by downcast, and the raw response with its own status.
  EXPECT_EQ(service->source.downcast_ref<ItemError>()->status, 500);
  EXPECT_EQ(service->raw.status().as_u16(), 500);
  EXPECT_EQ(h.requests().size(), 2u);
}

TEST(Orchestrator, StopPointReturnsTheSignedRequestUnsent) {
  Harness h;
  const RuntimePlugins& p = h.build();
  // Stopping before transmit returns the context in place of an output. Endpoint resolution and
  // signing have run by then, so the request is complete and can be taken out for use elsewhere.
  auto ctx = h.ex.block_on(invoke_with_stop_point("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"x"}), p,
                                                  StopPoint::before_transmit));
  ASSERT_TRUE(ctx);
  ASSERT_NE(ctx->request(), nullptr);
  EXPECT_EQ(ctx->request()->uri().as_string(), "https://items.example/items");
  EXPECT_EQ(ctx->request()->headers().get("x-signed"), "yes");
  // The phase stays at before_transmit because the step to the transmit phase is not taken, which
  // agrees with the connector having recorded no request.
  EXPECT_EQ(ctx->phase(), ovx_fernix_runtime_api::client::interceptors::context::Phase::before_transmit);
  EXPECT_TRUE(h.requests().empty());
  // The closing hooks run on this path too, although nothing was sent. Interceptors that release
  // something at the end can count on being called.
  EXPECT_EQ(h.recorder.journal->back(), "read_after_execution");
}

TEST(Orchestrator, OperationTimeoutAbandonsEverythingIncludingClosingHooks) {
  OperationSetup setup;
  setup.timeouts.operation_timeout = TimeoutSetting::set(Duration::seconds(2));
  Harness h(setup);
  // The answer needs 10 s and the operation may take 2 s, so the timeout comes first and the clock
  // stands at 2 s when the call returns.
  h.script({Answer{200, "late", Duration::seconds(10), {}}});
  auto start = h.ex.clock().now();
  auto out = h.run();
  ASSERT_FALSE(out);
  ASSERT_NE(out.error().as<SdkError::TimeoutError>(), nullptr);
  EXPECT_EQ(source_text(out.error()), "operation timeout (all attempts including retries) occurred after 2s");
  EXPECT_DOUBLE_EQ(h.elapsed_s(start), 2.0);
  // The operation timeout wraps the closing hooks as well, so "transmit #1" stays the sole entry.
  // An interceptor can't rely on read_after_execution when this timeout fires.
  EXPECT_EQ(*h.recorder.journal, std::vector<std::string>{"transmit #1"});
}

TEST(Orchestrator, AttemptTimeoutSkipsThatAttemptsClosingHooksAndIsDecidedByTheStrategy) {
  OperationSetup setup;
  // The limit covers a single attempt and not the operation. Its expiry becomes that attempt's
  // error, which then goes to the retry strategy like other failures.
  setup.timeouts.operation_attempt_timeout = TimeoutSetting::set(Duration::seconds(1));
  Harness h(setup);
  h.script({Answer{200, "late", Duration::seconds(5), {}}});
  // The sink has to be in place before the run, because the records are captured while it happens.
  // Debug level is enough for the two messages checked below.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::debug);
  log::ScopedSink scoped(sink);
  auto out = h.run();
  ASSERT_FALSE(out);
  ASSERT_NE(out.error().as<SdkError::TimeoutError>(), nullptr);
  EXPECT_EQ(source_text(out.error()), "operation attempt timeout (single attempt) occurred after 1s");
  // read_after_attempt is missing because the timeout dropped the attempt while it waited for the
  // answer. The two operation hooks lie outside the attempt and still run.
  EXPECT_EQ(*h.recorder.journal, (std::vector<std::string>{"transmit #1", "modify_before_completion", "read_after_execution"}));
  EXPECT_TRUE(sink->contains(log::Level::debug, "ovx_fernix_runtime::client::orchestrator", "encountered orchestrator error; continuing"));
  EXPECT_TRUE(sink->contains(log::Level::debug, "ovx_fernix_runtime::client::retries::strategy::standard", "not retrying"));
}

TEST(Orchestrator, FailuresBeforeTransmitAreConstructionOrDispatchFailures) {
  {  // a read_before_execution failure: nothing is serialised, the closing hooks run
    Harness h;
    // The refusal comes before serialisation, so no request exists yet. That is why the result is
    // a construction failure and the journal holds no transmit entry.
    h.recorder.fail_read_before_execution = "refused";
    auto out = h.run();
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().as<SdkError::ConstructionFailure>(), nullptr);
    EXPECT_TRUE(h.requests().empty());
    EXPECT_EQ(*h.recorder.journal, (std::vector<std::string>{"modify_before_completion", "read_after_execution"}));
  }
  {  // a serialiser error
    Harness h;
    auto out = h.run("unserializable");
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().as<SdkError::ConstructionFailure>(), nullptr);
    EXPECT_EQ(source_text(out.error()), "cannot serialise");
    // The prefix is 40 characters: "ConstructionFailure" twice at 19 each, one bracket and one
    // space. The rest of the diagnostic text is left out of the comparison.
    EXPECT_EQ(diagnostic_text(out.error()).substr(0, 40), "ConstructionFailure(ConstructionFailure ");
  }
  {  // a connector failure is passed on unchanged
    Harness h;
    // The fourth field turns the answer into a connector failure, so status 0 is not read as a
    // response. The result is a dispatch failure and not a service error.
    h.script({Answer{0, "", {}, ConnectorError::Kind::io}});
    auto out = h.run();
    ASSERT_FALSE(out);
    const auto* dispatch = out.error().as<SdkError::DispatchFailure>();
    ASSERT_NE(dispatch, nullptr);
    EXPECT_TRUE(dispatch->source.is_io());
    EXPECT_EQ(display(dispatch->source), "io error");
  }
}

// A body that streams "streamed" once and cannot be rebuilt.
struct StreamingSerializer final : ser_de::SerializeRequest {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("StreamingSerializer"); }
  // Lets ItemSerializer build the method, URI and headers, then swaps the body, so that the two
  // serialisers differ only in whether a retry can repeat the body.
  std::expected<HttpRequest, BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input, ConfigBag& bag) const override {
    auto request = ItemSerializer().serialize_input(std::move(input), bag);
    struct Once final : ovx_fernix_types::body::HttpBody {
      bool sent = false;
      ovx_fernix_types::body::PollFrame poll_frame(const ovx_fernix_types::body::PollContext&) override {
        // exchange returns the old value and sets the flag in one step: the first poll sees false
        // and yields the data, the second sees true and ends the stream.
        if (std::exchange(sent, true)) return ovx_fernix_types::body::PollFrame::end();
        return ovx_fernix_types::body::PollFrame::ready(ovx_fernix_types::body::Frame::data(ovx_fernix_types::Bytes("streamed")));
      }
    };
    // A body made from a polled object has no bytes to copy. The orchestrator therefore can't save
    // a request checkpoint, which is what limits the operation to one attempt.
    request->body_mut() = ovx_fernix_types::SdkBody::from_body(std::make_unique<Once>());
    return request;
  }
};

TEST(Orchestrator, StreamingBodyGetsOneAttemptUnlessLoadedIntoMemory) {
  // Both rounds allow three attempts and get 503, then 200. Without loading, the 503 is final and
  // the second answer stays unused. With loading, the retry reaches the 200.
  for (bool load : {false, true}) {
    OperationSetup setup;
    setup.max_attempts = 3;
    setup.partition = load ? "loaded-body" : "streaming-body";
    Harness h(setup);
    h.script({Answer{503, "busy", {}, {}}, Answer{200, "ok", {}, {}}});
    auto sink = std::make_shared<log::CaptureSink>(log::Level::debug);
    log::ScopedSink scoped(sink);
    RuntimePlugins plugins = h.build();
    ovx_fernix_types::Layer layer("streaming");
    // This operation plugin is added after those of build(), so its serialiser takes the place of
    // the one that came with the setup.
    layer.put(ser_de::SharedRequestSerializer::make(StreamingSerializer{}));
    // The request for loading travels in the config bag. The body is then read into memory once,
    // before the checkpoint is taken, so that the copy can be sent again.
    if (load) layer.put(ovx_fernix_runtime_api::client::interceptors::context::RequestBodyLoading::requested());
    plugins.with_operation_plugin(StaticRuntimePlugin().with_config(std::move(layer).freeze()));
    auto out = h.ex.block_on(invoke("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"x"}), plugins));
    if (load) {
      ASSERT_TRUE(out);  // the retry resends the in-memory copy
      EXPECT_EQ(h.connector.state->bodies, (std::vector<std::string>{"streamed", "streamed"}));
      EXPECT_TRUE(sink->contains(log::Level::debug, "ovx_fernix_runtime::client::orchestrator", "loading request body into memory"));
    } else {
      ASSERT_FALSE(out);
      EXPECT_NE(out.error().as<SdkError::ServiceError>(), nullptr);
      EXPECT_EQ(h.connector.state->bodies, std::vector<std::string>{"streamed"});
      EXPECT_TRUE(sink->contains(log::Level::debug, "ovx_fernix_runtime::client::orchestrator",
                                 "request cannot be retried since the request body cannot be cloned"));
    }
  }
}

// Counts the resolver calls of one operation, to tell the two auth and endpoint orders apart.
struct OrderJournal {
  // Both resolvers get a handle to this one list, so their calls are noted in the order in which
  // they happen relative to each other.
  Journal journal = ovx_fernix_runtime_api::testing::journal();
  struct Endpoints final : ovx_fernix_runtime_api::client::runtime_components::EndpointResolver {
    // The host differs from the one in operation_plugin, so the recorded request also proves that
    // this resolver was the one used.
    explicit Endpoints(Journal j) : journal(std::move(j)) { fixed.url = "https://ordered.example"; }
    Journal journal;
    FixedEndpoint fixed;
    WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("Endpoints"); }
    ovx_fernix_runtime_api::client::runtime_components::EndpointFuture resolve(
        const ovx_fernix_types::endpoint::EndpointResolverParams& params) const override {
      // The identity is among the endpoint parameters only when auth ran first. Noting its
      // presence tells the two orders apart even if the sequence of calls were misread.
      bool with_identity = params.get_property<api_identity::Identity>() != nullptr;
      journal->push_back(with_identity ? "resolve endpoint with identity" : "resolve endpoint");
      return fixed.resolve(params);
    }
    // Called in the auth-first order only, between identity and endpoint resolution. It leaves the
    // parameters unchanged and reports success.
    ovx_fernix_runtime_api::client::runtime_components::CheckResult prepare_params(ovx_fernix_types::endpoint::EndpointResolverParams&) const override {
      journal->push_back("prepare params");
      return {};
    }
  };
  struct Identities final : api_identity::IdentityResolver {
    explicit Identities(Journal j) : journal(std::move(j)) {}
    Journal journal;
    WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("Identities"); }
    // Answers at once with a ready future. The identity's content doesn't matter here, since the
    // test looks at when it is asked for.
    api_identity::IdentityFuture resolve(const RuntimeComponents&, const ConfigBag&) const override {
      journal->push_back("resolve identity");
      return api_identity::IdentityFuture::ready(api_identity::Identity::make(api_identity::NoAuthIdentity{}, std::nullopt));
    }
  };
  StaticRuntimePlugin plugin() const {
    RuntimeComponentsBuilder b("ordered");
    b.set_endpoint_resolver(ovx_fernix_runtime_api::client::runtime_components::SharedEndpointResolver::make(Endpoints(journal)));
    // The scheme id has to match the scheme that the operation selects. Under another id this
    // resolver would not be called and "resolve identity" would be missing from the journal.
    b.set_identity_resolver(api_auth::AuthSchemeId("test"), api_identity::SharedIdentityResolver::make(Identities(journal)));
    return StaticRuntimePlugin().with_runtime_components(std::move(b));
  }
};

TEST(Orchestrator, LegacyAndAuthFirstOrders) {
  // The legacy order resolves the endpoint before the identity. Auth-first resolves the identity,
  // prepares the endpoint parameters and then resolves the endpoint with the identity at hand.
  for (bool auth_first : {false, true}) {
    OperationSetup setup;
    setup.auth_first = auth_first;
    Harness h(setup);
    OrderJournal order;
    RuntimePlugins plugins = h.build();
    plugins.with_operation_plugin(order.plugin());
    auto out = h.ex.block_on(invoke("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"x"}), plugins));
    ASSERT_TRUE(out) << display(out.error());
    // The first 36 characters are "POST " (5), the URI (29) and " |" (2), which leaves the headers
    // out of the comparison.
    EXPECT_EQ(h.requests().at(0).substr(0, 36), "POST https://ordered.example/items |");
    if (auth_first)
      EXPECT_EQ(*order.journal, (std::vector<std::string>{"resolve identity", "prepare params", "resolve endpoint with identity"}));
    else
      EXPECT_EQ(*order.journal, (std::vector<std::string>{"resolve endpoint", "resolve identity"}));
  }
}

TEST(Orchestrator, NoMatchingAuthSchemeIsADispatchFailureListingTheCandidates) {
  Harness h;
  RuntimePlugins plugins = h.build();
  RuntimeComponentsBuilder b("unmatched");
  // The two candidates fail for different reasons: "unregistered" has no scheme at all, while
  // "noAuth" gets a scheme below but no identity resolver. The message lists both, in candidate
  // order.
  b.set_auth_scheme_option_resolver(api_auth::SharedAuthSchemeOptionResolver::make(
      api_auth::StaticAuthSchemeOptionResolver({api_auth::AuthSchemeOption("unregistered"), api_auth::AuthSchemeOption("noAuth")})));
  b.push_auth_scheme(api_auth::SharedAuthScheme::make(MarkingScheme("noAuth")));
  plugins.with_operation_plugin(StaticRuntimePlugin().with_runtime_components(std::move(b)));
  auto out = h.ex.block_on(invoke("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"x"}), plugins));
  ASSERT_FALSE(out);
  const auto* dispatch = out.error().as<SdkError::DispatchFailure>();
  ASSERT_NE(dispatch, nullptr);
  // Scheme selection takes place inside the attempt, so its failure counts as a dispatch failure.
  // The kind is just "other", and the explanation has to be read from the nested source.
  EXPECT_EQ(display(dispatch->source), "other");
  ASSERT_NE(dispatch->source.source(), nullptr);
  EXPECT_EQ(display(*dispatch->source.source()),
            "failed to select an auth scheme to sign the request with. \"unregistered\" wasn't a valid option because no auth "
            "scheme was registered for it. \"noAuth\" wasn't a valid option because there was no identity resolver for it. Be "
            "sure to set an identity, such as credentials, auth token, or other identity type that is required for this service.");
  EXPECT_TRUE(h.requests().empty());
}

TEST(Orchestrator, RetryStrategyDecidesTransientThrottlingAndLongPolling) {
  {  // transient failures until the bucket (500 tokens, 10 per retry) is empty
    OperationSetup setup;
    // Far above what the quota permits: 500 tokens at 10 each pay for 50 retries, and with the
    // first attempt that makes 51 requests. The bucket ends the loop, not this limit.
    setup.max_attempts = 100;
    setup.partition = "drained";
    Harness h(setup);
    h.script({Answer{0, "", {}, ConnectorError::Kind::io}});
    auto sink = std::make_shared<log::CaptureSink>(log::Level::debug);
    log::ScopedSink scoped(sink);
    auto out = h.run();
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().as<SdkError::DispatchFailure>(), nullptr);
    EXPECT_EQ(h.requests().size(), 51u);
    EXPECT_TRUE(sink->contains(log::Level::debug, "ovx_fernix_runtime::client::retries::strategy::standard",
                               "attempt #51 failed with transient error; not enough retry quota."));
    // An ordinary operation returns at once when the quota is gone. The long-polling case further
    // down differs in just this point.
    EXPECT_FALSE(sink->contains(log::Level::debug, "ovx_fernix_runtime::client::orchestrator", "backing off"));
  }
  {  // throttling: retried, then the answer that follows wins
    OperationSetup setup;
    setup.max_attempts = 3;
    setup.partition = "throttled";
    Harness h(setup);
    h.script({Answer{429, "slow down", {}, {}}, Answer{200, "ok", {}, {}}});
    auto start = h.ex.clock().now();
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.requests().size(), 2u);
    // One retry after one throttled answer waits the first back-off step, 1 s times two to the
    // power 0.
    EXPECT_DOUBLE_EQ(h.elapsed_s(start), 1.0);
  }
  {  // long polling: out of quota, the operation backs off before it returns
    OperationSetup setup;
    setup.max_attempts = 100;
    setup.partition = "long-polling";
    ovx_fernix_types::retry::RetrySpec spec;
    // Marks the operation as long polling. Running out of quota still ends it after 51 requests,
    // but it waits before it returns, so a caller that polls in a loop is slowed down.
    spec.long_polling = true;
    setup.retry_spec = spec;
    Harness h(setup);
    h.script({Answer{0, "", {}, ConnectorError::Kind::io}});
    auto sink = std::make_shared<log::CaptureSink>(log::Level::debug);
    log::ScopedSink scoped(sink);
    ASSERT_FALSE(h.run());
    EXPECT_EQ(h.requests().size(), 51u);
    EXPECT_TRUE(sink->contains(log::Level::debug, "ovx_fernix_runtime::client::orchestrator",
                               "before returning (no retry quota available)"));
  }
}

// The records of one successful operation, spans included, in order. An event shows the spans
// around it, its level, its target (the last name of the path) and its message, or the one field
// of a record without message; a span shows as "{ name" where it opens and "} name" where it closes.
TEST(Orchestrator, LogSequenceOfOneOperation) {
  Harness h;
  // Spans are wanted here as well as events, hence the second argument. Trace level is needed
  // because many of the expected lines are below debug.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace, true);
  {
    // The sink is active for the run alone, so records from later code can't get into the sequence
    // that is compared.
    log::ScopedSink scoped(sink);
    ASSERT_TRUE(h.run());
  }
  std::vector<std::string> seen;
  for (const auto& r : sink->records()) {
    // Keeps records whose target begins with one of four module paths. Lines from elsewhere, such
    // as the retry strategy, can change without touching the expected list.
    std::string_view t = r.target;
    if (!t.starts_with("ovx_fernix_runtime::client::orchestrator") && !t.starts_with("ovx_fernix_runtime_api::client::interceptors::context") &&
        !t.starts_with("ovx_fernix_runtime::client::http") && !t.starts_with("ovx_fernix_runtime::client::identity"))
      continue;
    if (r.kind != log::RecordKind::event) {
      EXPECT_EQ(r.level, log::Level::debug) << r.message;
      std::string fields;
      for (const auto& f : r.fields) fields += " " + f.name + "=" + f.value;
      seen.push_back((r.kind == log::RecordKind::span_open ? "{ " : "} ") + r.message + fields);
      continue;
    }
    // Cuts a message at its first colon, so variable text after it is not compared. Without a
    // colon, find gives npos and the whole message stays. A record without a message shows its
    // first field's name.
    std::string msg = r.message.empty() ? "[" + r.fields.at(0).name + "]" : r.message.substr(0, r.message.find(':'));
    // The endpoint follows this prefix directly, so the cut is made by hand to keep the URL out of
    // the comparison.
    if (msg.starts_with("will apply endpoint ")) msg = "will apply endpoint";
    // Events outside a span begin with " | ", as their span text is empty. The target is cut after
    // its last colon: "ovx_fernix_runtime::client::orchestrator" becomes "orchestrator".
    seen.push_back(r.spans + " | " + std::string(log::level_name(r.level)) + " " + std::string(t.substr(t.rfind(':') + 1)) + " " + msg);
  }
  // An event's span text includes the span fields, so the attempt number is part of it. Open and
  // close lines show their own span and not the ones around it.
  const std::string attempt = "try_op:try_attempt{attempt=1}";
  std::vector<std::string> expected = {
      "{ apply_configuration",
      "apply_configuration | DEBUG orchestrator timeout settings for this operation",
      "apply_configuration | DEBUG orchestrator retry settings for this operation",
      "} apply_configuration",
      " | TRACE orchestrator [runtime_components]",
      " | TRACE orchestrator [operation_timeout_config]",
      "{ try_op",
      "try_op | DEBUG context entering 'serialization' phase",
      "{ serialization",
      "} serialization",
      "try_op | DEBUG context entering 'before transmit' phase",
      "try_op | DEBUG orchestrator retry strategy has OKed initial request",
      "try_op | TRACE context saving request checkpoint...",
      "try_op | TRACE context successfully saved request checkpoint",
      "try_op | TRACE orchestrator checking if context can be rewound for attempt #1",
      "try_op | TRACE orchestrator [attempt_timeout_config]",
      "try_op | DEBUG orchestrator beginning attempt #1",
      "{ try_attempt attempt=1",
      attempt + " | TRACE auth orchestrating auth",
      attempt + " | TRACE auth resolving identity",
      attempt + " | TRACE auth resolved identity",
      "{ orchestrate_endpoint",
      attempt + ":orchestrate_endpoint | TRACE endpoints orchestrating endpoint resolution",
      attempt + ":orchestrate_endpoint | DEBUG endpoints resolving endpoint",
      attempt + ":orchestrate_endpoint | DEBUG endpoints will apply endpoint",
      "} orchestrate_endpoint",
      attempt + " | TRACE auth signing request",
      attempt + " | TRACE auth signing implementation",
      attempt + " | DEBUG context entering 'transmit' phase",
      attempt + " | TRACE orchestrator transmitting request",
      attempt + " | DEBUG minimum_throughput no minimum upload throughput checks",
      attempt + " | TRACE orchestrator received response from service",
      attempt + " | DEBUG context entering 'before deserialization' phase",
      attempt + " | DEBUG context entering 'deserialization' phase",
      "{ deserialization",
      "{ deserialize_streaming",
      "} deserialize_streaming",
      "{ read_body",
      "} read_body",
      "{ deserialize_nonstreaming",
      attempt + ":deserialization:deserialize_nonstreaming | TRACE http read HTTP response body",
      "} deserialize_nonstreaming",
      attempt + ":deserialization | TRACE orchestrator [output_or_error]",
      "} deserialization",
      attempt + " | DEBUG context entering 'after deserialization' phase",
      "} try_attempt attempt=1",
      "{ finally_attempt attempt=1",
      "} finally_attempt attempt=1",
      "try_op | DEBUG orchestrator a retry is either unnecessary or not possible, exiting attempt loop",
      "} try_op",
      "{ finally_op",
      "} finally_op",
  };
  // Compares order and number as well as text. A log line added, dropped or moved in one of the
  // four modules needs the same change in the expected list.
  EXPECT_EQ(seen, expected);
}

// A presigned URI carries its signature and token in the query: the transmit trace shows the
// names only, as the connector's own log line does.
TEST(Orchestrator, TransmitTraceHidesQueryValues) {
  Harness h;
  // Covers both forms of a query part: two names with a value, which is replaced by "<redacted>",
  // and the bare "flag", which has nothing to hide and stays as it is.
  h.recorder.uri_before_transmit = "https://items.example/items?X-Vqz-Signature=SECRET-SIG&X-Vqz-Security-Token=SECRET-TOKEN&flag";
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  {
    log::ScopedSink scoped(sink);
    ASSERT_TRUE(h.run());
  }
  // The checks sit inside a loop with a filter. Without this flag the test would pass even if the
  // record were missing or its message had been reworded.
  bool traced = false;
  for (const auto& r : sink->records()) {
    if (r.message != "transmitting request") continue;
    traced = true;
    ASSERT_FALSE(r.fields.empty());
    const std::string& request = r.fields.at(0).value;
    EXPECT_EQ(request.find("SECRET"), std::string::npos) << request;
    EXPECT_NE(request.find("items?X-Vqz-Signature=<redacted>&X-Vqz-Security-Token=<redacted>&flag"), std::string::npos)
        << request;
  }
  EXPECT_TRUE(traced);
}

TEST(Orchestrator, NoAuthPluginSignsNothing) {
  Harness h;
  RuntimePlugins plugins = h.build();
  // Supplies what the noAuth option lacked in the test of unmatched schemes, so that here the same
  // option can be selected.
  plugins.with_client_plugin(ovx_fernix_runtime::client::auth::no_auth::NoAuthRuntimePlugin());
  RuntimeComponentsBuilder b("no-auth-only");
  // Offers noAuth as the sole candidate. Otherwise the scheme from operation_plugin could still be
  // chosen, and its signer would add x-signed.
  b.set_auth_scheme_option_resolver(api_auth::SharedAuthSchemeOptionResolver::make(
      api_auth::StaticAuthSchemeOptionResolver({api_auth::AuthSchemeOption("noAuth")})));
  plugins.with_operation_plugin(StaticRuntimePlugin().with_runtime_components(std::move(b)));
  auto out = h.ex.block_on(invoke("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"x"}), plugins));
  ASSERT_TRUE(out) << display(out.error());
  EXPECT_EQ(h.requests().at(0), "POST https://items.example/items | x-added=1");  // no x-signed
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(ovx_fernix_runtime::client::auth::no_auth::NoAuthScheme()), "NoAuthScheme { signer: NoAuthSigner }");
}

// Notes the operation names the bag holds when the operation ends.
struct MetadataReader final : Interceptor {
  Journal journal = ovx_fernix_runtime_api::testing::journal();
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("MetadataReader"); }
  std::string_view name() const override { return "MetadataReader"; }
  HookResult read_after_execution(FinalizerView&, const RuntimeComponents&, ConfigBag& bag) const override {
    // The names must still be in the bag when the last hook runs. If they are gone the entry is
    // "none", and the test fails without a null access.
    const auto* m = bag.load<ovx_fernix_runtime_api::client::orchestrator::Metadata>();
    journal->push_back(m ? m->service() + "." + m->name() : "none");
    return {};
  }
};

TEST(Operation, BuiltByHandRunsTypedInsideItsInvokeSpan) {
  using ItemOperation = operation::Operation<ItemInput, ItemOutput, ItemError>;
  ovx::runtime::ManualExecutor ex;
  ScriptedConnector connector;
  // The two answers serve the two invocations of the same built operation in turn: 200 for the
  // first, 404 for the second.
  connector.state->script = {Answer{200, "stored", {}, {}}, Answer{404, "missing", {}, {}}};
  auto time_source = ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(ex.clock()));
  MetadataReader reader;
  RuntimeComponentsBuilder components("reader");
  components.push_interceptor(SharedInterceptor::permanent(reader));
  // Gives a fresh builder on each call, since build() consumes the one it is called on. The
  // components are passed as a copy, so the second call finds them intact.
  auto builder = [&] {
    auto b = ItemOperation::builder();
    b.serializer(ser_de::SharedRequestSerializer::make(ItemSerializer{}))
        .deserializer(ser_de::SharedResponseDeserializer::make(ItemDeserializer{}))
        .runtime_plugin(SharedRuntimePlugin::make(operation_plugin(OperationSetup{}, client_for(connector), time_source)))
        .runtime_plugin(SharedRuntimePlugin::make(StaticRuntimePlugin().with_runtime_components(components)));
    return b;
  };
  // Leaving out the metadata is reported by build() as an error value, before an operation exists
  // that could be invoked.
  auto unnamed = builder().build();
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(display(unnamed.error()), "metadata was missing: the service and operation names are required");

  auto named = builder();
  // The second call replaces both names of the first, so "first" and "Replaced" must not turn up
  // in the journal or in the span fields.
  named.metadata("first", "Replaced").metadata("items", "PutItem");
  auto built = std::move(named).build();
  ASSERT_TRUE(built);
  auto sink = std::make_shared<log::CaptureSink>(log::Level::debug, true);
  // The result is declared outside the block so that it outlives the sink. It has to be optional
  // because it is filled only inside.
  std::optional<ItemOperation::Result> out;
  {
    log::ScopedSink scoped(sink);
    out = ex.block_on(built->invoke(ItemInput{"hello"}));
  }
  ASSERT_TRUE(*out) << display(out->error());
  EXPECT_EQ((*out)->body, "stored");
  EXPECT_EQ(*reader.journal, (std::vector<std::string>{"items.PutItem"}));
  auto records = sink->records();
  // Guards front(), back() and at(1) below, which need at least two records.
  ASSERT_GE(records.size(), 2u);
  // First and last record belong to the same span, so everything else captured during the call
  // lies inside it. Both carry the service and method names as fields.
  for (const auto* r : {&records.front(), &records.back()}) {
    EXPECT_EQ(r->message, "invoke");
    EXPECT_EQ(r->target, "ovx_fernix_runtime::client::orchestrator::operation");
    EXPECT_EQ(r->fields, (std::vector<log::Field>{{"rpc.service", "items"}, {"rpc.method", "PutItem"}}));
  }
  EXPECT_EQ(records.front().kind, log::RecordKind::span_open);
  EXPECT_EQ(records.back().kind, log::RecordKind::span_close);
  EXPECT_EQ(records.at(1).spans, "invoke{rpc.service=items rpc.method=PutItem}");

  // Invoking the same object again shows that the first call did not use it up.
  auto failed = ex.block_on(built->invoke(ItemInput{"again"}));
  ASSERT_FALSE(failed);
  // The typed operation gives its error as an ItemError directly, without the downcast that the
  // untyped invoke needs.
  const auto* service_error = failed.error().as<operation::OperationError<ItemError>::ServiceError>();
  ASSERT_NE(service_error, nullptr);
  EXPECT_EQ(service_error->source.status, 404);
  EXPECT_EQ(service_error->raw.status().as_u16(), 404);
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::orchestrator
