/*
 * Tests the hook runners, the timeout wrapper and the retry classification with fakes that write
 * into a shared journal, then checks the journal, the returned errors and the log records. Fixture
 * bundles the context, components, bag and interceptor list that a runner takes, and Probe is the
 * interceptor put into that list. The timeout tests run coroutines on a ManualExecutor, whose
 * clock a test can also move by hand. The classifier tests send fixed answers through
 * run_classifiers_on_ctx and check which one comes out.
 */
#include "sdk/ovx_fernix_runtime/client/interceptors.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/time.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/classifiers.hpp"
#include "sdk/ovx_fernix_runtime/client/timeout.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"

namespace ovx_fernix_runtime::client {
namespace {

using namespace ovx_fernix_runtime_api::testing;
using ovx::base::Duration;
using ovx_fernix_runtime_api::client::interceptors::BeforeSerializationView;
using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView;
using ovx_fernix_runtime_api::client::interceptors::DisableInterceptor;
using ovx_fernix_runtime_api::client::interceptors::HookResult;
using ovx_fernix_runtime_api::client::interceptors::Interceptor;
using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_runtime_api::client::interceptors::SharedInterceptor;
using ovx_fernix_runtime_api::client::orchestrator::OrchestratorError;
using ovx_fernix_runtime_api::client::retries::ErrorKind;
using ovx_fernix_runtime_api::client::retries::RetryAction;
using ovx_fernix_runtime_api::client::runtime_components::Tracked;
using ovx_fernix_types::diagnostic_text;
using ovx_fernix_types::message_error;
namespace log = ovx::base::log;

// Notes each call; fails with its own name when told to; claims the hooks of `mask`.
class Probe final : public Interceptor {
 public:
  // The default mask has all 32 bits set, so a probe built without one claims each hook. A test
  // passes a smaller mask such as 0x1 to claim bit 0, read_before_execution, alone.
  Probe(std::string name, Journal log, bool fail, uint32_t mask = 0xFFFFFFFFu)
      : m_name(std::move(name)), m_log(std::move(log)), m_fail(fail), m_mask(mask) {}
  ovx_fernix_types::WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("Probe"); }
  std::string_view name() const override { return m_name; }
  HookResult read_before_execution(const BeforeSerializationView&, ConfigBag&) const override { return note("rbe"); }
  HookResult read_before_attempt(BeforeTransmitView&, const RuntimeComponents&, ConfigBag&) const override { return note("rba"); }
  // Appends and does not replace, so two probes leave two x-seen entries in run order. The header
  // is added before note can fail, so a failing probe still leaves its mark on the request.
  HookResult modify_before_signing(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView& v, const RuntimeComponents&,
                                   ConfigBag&) const override {
    (void)v.request_mut().headers_mut().append(std::string("x-seen"), m_name);
    return note("mbs");
  }
  uint32_t overridden_hooks() const override { return m_mask; }

 private:
  // The journal entry is written before the failure is returned, so a failing hook still shows up
  // in the run order. A probe named A called for read_before_attempt writes "A:rba" and, when told
  // to fail, returns an error that reads "A failed".
  HookResult note(const char* hook) const {
    m_log->push_back(m_name + ":" + hook);
    if (m_fail) return std::unexpected(message_error(m_name + " failed"));
    return {};
  }
  std::string m_name;
  // A handle to a journal that the fixture also holds, so entries from several probes end up in
  // one ordered list. It also lets the const hooks append.
  Journal m_log;
  bool m_fail;
  uint32_t m_mask;
};

// Each fixture has its own journal, context and list, so a second one in the same test starts
// without entries or interceptors from the first.
struct Fixture {
  Journal log = journal();
  // The input is a type-erased int that no probe reads; the context just needs one to be built.
  InterceptorContext ctx{ovx_fernix_types::erase_value(0)};
  RuntimeComponents components = complete_builder("test").build().value();
  ConfigBag bag;
  interceptors::InterceptorList list;
  // A request is set at once because the attempt and signing hooks get a view of the transmit
  // phase, and modify_before_signing writes to the request's headers.
  Fixture() { ctx.set_request(ovx_fernix_runtime_api::http::HttpRequest()); }
  // Order matters: the tests expect interceptors to run in the order of the add calls.
  void add(SharedInterceptor i) { list.push_back(Tracked<SharedInterceptor>{"test", std::move(i)}); }
};

// A failing interceptor does not stop the ones after it. With A and C failing, all three run, A's
// error goes to the log when C's takes its place, and C's is returned.
TEST(HookRunners, EveryInterceptorRunsAndTheLastFailureIsReturned) {
  // The sink has to be in place before the runner is called, and at trace level it keeps the trace
  // and the debug records that are checked below.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  Fixture f;
  f.add(SharedInterceptor::permanent(Probe("A", f.log, true)));
  f.add(SharedInterceptor::permanent(Probe("B", f.log, false)));
  f.add(SharedInterceptor::permanent(Probe("C", f.log, true)));
  auto r = interceptors::run_read_before_attempt_interceptors(f.list, f.ctx, f.components, f.bag);
  EXPECT_EQ(*f.log, (std::vector<std::string>{"A:rba", "B:rba", "C:rba"}));
  ASSERT_FALSE(r);
  // The capital B belongs to the expected text of this hook, unlike in the log lines below, and
  // the match is exact. The probe's own error stays reachable as the source.
  EXPECT_EQ(r.error().to_string(), "C read_Before_attempt interceptor encountered an error");
  EXPECT_EQ(r.error().source()->to_string(), "C failed");
  constexpr std::string_view target = "ovx_fernix_runtime::client::interceptors";
  EXPECT_TRUE(sink->contains(log::Level::trace, target, "running `read_before_attempt` interceptors"));
  EXPECT_TRUE(sink->contains(log::Level::debug, target, "A::read_before_attempt: A failed (\"A failed\")"));
  size_t debug = 0;
  for (const auto& rec : sink->records()) debug += rec.level == log::Level::debug;
  EXPECT_EQ(debug, 1u);  // C's error is returned, not logged

  // A later success does not clear an earlier failure: "after" succeeds, yet the error of "first"
  // comes back and carries its name.
  Fixture g;
  g.add(SharedInterceptor::permanent(Probe("first", g.log, true)));
  g.add(SharedInterceptor::permanent(Probe("after", g.log, false)));
  auto one = interceptors::run_read_before_attempt_interceptors(g.list, g.ctx, g.components, g.bag);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().interceptor_name(), "first");
}

// Two filters decide whether a hook is called: the mask first, then the enable check. Probes built
// with make can be switched off through the bag, while those given counting_check answer to that
// function instead.
TEST(HookRunners, MaskAndEnableCheckDecideWhoRuns) {
  Fixture f;
  int checks = 0;
  // Answers yes each time, so a probe with this check that does not run must have been stopped by
  // its mask. The count shows whether the check was asked at all.
  auto counting_check = std::make_shared<const ovx_fernix_runtime_api::client::interceptors::EnableCheck>([&checks](const ConfigBag&) {
    ++checks;
    return true;
  });
  // Mask without bit 5 (read_before_attempt): never called, its check never evaluated.
  f.add(SharedInterceptor(std::make_shared<const Probe>("masked", f.log, false, 0x1), counting_check));
  // An empty mask claims no hook, so this check stays unasked for read_before_execution as well.
  // That is why the count ends at 1 and not at 2.
  f.add(SharedInterceptor(std::make_shared<const Probe>("zero", f.log, false, 0), counting_check));
  // Told to fail, so a call to it while switched off would turn the run into an error and not just
  // add a journal entry.
  f.add(SharedInterceptor::make(Probe("off", f.log, true)));
  f.add(SharedInterceptor::make(Probe("on", f.log, false)));
  ovx_fernix_types::Layer layer("switches");
  // The switch goes by interceptor type and not by name, so this one entry covers both "off" and
  // "on".
  layer.put(DisableInterceptor<Probe>{false});
  ConfigBag off_bag;
  off_bag.push_layer(std::move(layer));

  ASSERT_TRUE(interceptors::run_read_before_attempt_interceptors(f.list, f.ctx, f.components, off_bag));
  EXPECT_TRUE(f.log->empty());  // both switchable probes are off
  EXPECT_EQ(checks, 0);
  ASSERT_TRUE(interceptors::run_read_before_execution_interceptors(f.list, true, f.ctx, off_bag));
  EXPECT_EQ(*f.log, std::vector<std::string>{"masked:rbe"});  // bit 0 set; the switched-off ones skipped here too
  EXPECT_EQ(checks, 1);

  f.log->clear();
  // f.bag holds no switch, so both switchable probes run by default. "off" fails first, and its
  // error is returned although "on" succeeds after it.
  auto r = interceptors::run_read_before_attempt_interceptors(f.list, f.ctx, f.components, f.bag);
  EXPECT_EQ(*f.log, (std::vector<std::string>{"off:rba", "on:rba"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "off read_Before_attempt interceptor encountered an error");
}

// An empty list counts as success. In a filled list the hooks work on one request in turn, so the
// second header lands behind the first.
TEST(HookRunners, ModifyHooksSeeEarlierChangesAndEmptyListsSucceed) {
  Fixture f;
  ASSERT_TRUE(interceptors::run_modify_before_signing_interceptors(f.list, f.ctx, f.components, f.bag));
  f.add(SharedInterceptor::permanent(Probe("one", f.log, false)));
  f.add(SharedInterceptor::permanent(Probe("two", f.log, false)));
  ASSERT_TRUE(interceptors::run_modify_before_signing_interceptors(f.list, f.ctx, f.components, f.bag));
  using P = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(f.ctx.request()->headers().iter(), (std::vector<P>{{"x-seen", "one"}, {"x-seen", "two"}}));

  Fixture g;
  // An empty name gets no placeholder, so the expected text begins with the space that would
  // follow the name.
  g.add(SharedInterceptor::permanent(Probe("", g.log, true)));
  auto r = interceptors::run_read_before_execution_interceptors(g.list, false, g.ctx, g.bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), " read_before_execution interceptor encountered an error");
}

// Timeouts.

using Result = std::expected<int, OrchestratorError>;

// Work of a known length. The flag is set after the sleep, so it stays false if the task is
// dropped while waiting. finished may be null; otherwise it must point to a flag that outlives the
// task.
ovx::runtime::Task<Result> work_for(Duration d, int value, bool* finished) {
  co_await ovx::runtime::sleep(std::chrono::nanoseconds(d.total_nanos()));
  if (finished) *finished = true;
  co_return value;
}

RuntimeComponents components_with_sleep(bool sleep) {
  auto b = complete_builder("t");
  if (sleep) b.set_sleep_impl(ovx_fernix_async::rt::sleep::default_async_sleep());
  // The builder is a named object here, so it is moved to call build on an rvalue, as happens with
  // the temporary in Fixture.
  return std::move(b).build().value();
}

// Builds a bag from up to two layers. The unset goes into the later layer, which takes precedence,
// so it hides the config below it.
ConfigBag bag_with(std::optional<ovx_fernix_types::timeout::TimeoutConfig> config, bool unset_after = false) {
  ConfigBag bag;
  if (config) {
    ovx_fernix_types::Layer layer("timeouts");
    layer.put(*config);
    bag.push_layer(std::move(layer));
  }
  if (unset_after) {
    ovx_fernix_types::Layer layer("unset");
    // Records the absence in this layer. If the layer merely left the type out, the config beneath
    // would show through.
    layer.unset<ovx_fernix_types::timeout::TimeoutConfig>();
    bag.push_layer(std::move(layer));
  }
  return bag;
}

// A timeout needs both a duration for the requested kind and a sleep to measure it with. Without a
// sleep, even the 2 s setting gives no timeout.
TEST(Timeouts, ConfigFollowsTheBagAndTheSleep) {
  using ovx_fernix_types::timeout::TimeoutConfig;
  using ovx_fernix_types::timeout::TimeoutSetting;
  TimeoutConfig attempt_only;
  attempt_only.operation_attempt_timeout = TimeoutSetting::set(Duration::seconds(2));
  // Disabled is not the same as unset: the operation kind below comes back with a sleep but no
  // duration, while the unset config gives neither.
  attempt_only.operation_timeout = TimeoutSetting::disabled();
  auto with_sleep = components_with_sleep(true);

  auto a = timeout::maybe_timeout_config(with_sleep, bag_with(attempt_only), timeout::TimeoutKind::operation_attempt);
  EXPECT_EQ(a.timeout, Duration::seconds(2));
  auto o = timeout::maybe_timeout_config(with_sleep, bag_with(attempt_only), timeout::TimeoutKind::operation);
  EXPECT_EQ(o.timeout, std::nullopt);
  EXPECT_TRUE(o.sleep_impl);
  auto unset = timeout::maybe_timeout_config(with_sleep, bag_with(attempt_only, true), timeout::TimeoutKind::operation_attempt);
  EXPECT_FALSE(unset.timeout);
  EXPECT_FALSE(unset.sleep_impl);
  auto no_sleep = timeout::maybe_timeout_config(components_with_sleep(false), bag_with(attempt_only), timeout::TimeoutKind::operation_attempt);
  EXPECT_FALSE(no_sleep.timeout);
  // The printed name of the default sleep is part of this text, so exchanging that default changes
  // the expected string.
  EXPECT_EQ(diagnostic_text(a),
            "MaybeTimeoutConfig { sleep_impl: Some(SharedAsyncSleep(RuntimeTimerSleep)), timeout: Some(2s), timeout_kind: OperationAttempt }");
}

// The wrapper starts its sleep when made, so it is made inside the task.
ovx::runtime::Task<Result> bounded(Duration work, std::optional<Duration> bound, bool* finished, bool with_sleep = true) {
  // Stays empty when with_sleep is false, which gives the wrapper a bound but nothing to measure
  // it with.
  std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep> sleep;
  if (with_sleep) sleep = ovx_fernix_async::rt::sleep::default_async_sleep();
  timeout::MaybeTimeoutConfig cfg{sleep, bound, timeout::TimeoutKind::operation_attempt};
  // The value 7 lets a test tell the work's own result from a timeout. cfg is a local of this
  // coroutine, so it lives until the awaited wrapper has ended.
  co_return co_await timeout::maybe_timeout<int>(work_for(work, 7, finished), cfg);
}

// When work and bound both end at 2 s, the work's value is taken. With 3 s of work against the
// same bound, the timeout is returned.
TEST(Timeouts, WorkPolledBeforeTheSleepWinsATie) {
  ovx::runtime::ManualExecutor ex;
  Result tie = ex.block_on(bounded(Duration::seconds(2), Duration::seconds(2), nullptr));
  ASSERT_TRUE(tie);
  EXPECT_EQ(*tie, 7);

  bool finished = false;
  Result late = ex.block_on(bounded(Duration::seconds(3), Duration::seconds(2), &finished));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is_timeout_error());
  // The text names the kind and the bound, not the length of the work: 2s, although the work would
  // have taken 3 s.
  EXPECT_EQ(late.error().boxed()->to_string(), "operation attempt timeout (single attempt) occurred after 2s");
  EXPECT_EQ(diagnostic_text(*late.error().boxed()), "MaybeTimeoutError { kind: OperationAttempt, duration: 2s }");
  // Moves the clock past the moment the 3 s work would have ended, so a task still alive would set
  // the flag here.
  ex.advance(std::chrono::seconds(5));
  EXPECT_FALSE(finished);  // the work was dropped, not left running
  EXPECT_EQ(ex.pending_timers(), 0u);

  EXPECT_TRUE(ex.block_on(bounded(Duration::seconds(9), Duration::seconds(1), nullptr, false)));  // no sleep: no bound
  // A sleep without a duration also means no bound, so the 9 s of work runs to its end.
  EXPECT_TRUE(ex.block_on(bounded(Duration::seconds(9), std::nullopt, nullptr)));
  EXPECT_EQ(timeout::MaybeTimeoutError(timeout::TimeoutKind::operation, Duration::millis(1500)).to_string(),
            "operation timeout (all attempts including retries) occurred after 1.5s");
}

// Classification.

TEST(RetryClassifiers, RunOrderAndEarlyStop) {
  using ovx_fernix_runtime_api::client::retries::SharedRetryClassifier;
  auto entry = [](FixedClassifier c) { return Tracked<SharedRetryClassifier>{"t", SharedRetryClassifier::make(std::move(c))}; };
  InterceptorContext ctx(ovx_fernix_types::erase_value(0));
  // With no classifiers to ask, the answer is no action and not an error.
  EXPECT_TRUE(retries::classifiers::run_classifiers_on_ctx({}, ctx).is_no_action());

  Journal log = journal();
  // An answer of no action does not overwrite an earlier one: B has nothing to say, so A's server
  // error stands.
  auto retry = retries::classifiers::run_classifiers_on_ctx(
      {entry(FixedClassifier("A", 0, RetryAction::server_error(), log)), entry(FixedClassifier("B", 20, RetryAction::no_action_indicated(), log))},
      ctx);
  EXPECT_EQ(retry, RetryAction::server_error());

  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  // The run above wrote to the same journal, so it is emptied before the check that A alone was
  // asked.
  log->clear();
  // A forbidden retry is final. The run stops there, so B's throttling error cannot replace it and
  // B leaves no journal entry.
  auto forbidden = retries::classifiers::run_classifiers_on_ctx(
      {entry(FixedClassifier("A", 0, RetryAction::retry_forbidden(), log)), entry(FixedClassifier("B", 20, RetryAction::throttling_error(), log))},
      ctx);
  EXPECT_TRUE(forbidden.is_forbidden());
  EXPECT_EQ(*log, std::vector<std::string>{"A"});
  constexpr std::string_view target = "ovx_fernix_runtime::client::retries::classifiers";
  EXPECT_TRUE(sink->contains(log::Level::trace, target, "Classifier 'A' set the result of classification to 'retry forbidden'"));
  EXPECT_TRUE(sink->contains(log::Level::trace, target, "retry classification ending early because a `RetryAction::RetryForbidden` was emitted"));

  // Both answers ask for a retry, and the later one replaces the earlier: transient from "status",
  // then throttling from "modeled".
  auto later_wins = retries::classifiers::run_classifiers_on_ctx(
      {entry(FixedClassifier("status", 0, RetryAction::transient_error())), entry(FixedClassifier("modeled", 10, RetryAction::throttling_error()))},
      ctx);
  EXPECT_EQ(later_wins, RetryAction::throttling_error());
}

// The codes form a list and not a range: 501 lies between 500 and 502 but is not retried. A 429
// gets no action from this classifier either.
TEST(HttpStatusCodeClassifier, RetriesOnlyTheListedServerErrors) {
  retries::classifiers::HttpStatusCodeClassifier classifier;
  InterceptorContext ctx(ovx_fernix_types::erase_value(0));
  EXPECT_TRUE(classifier.classify(ctx).is_no_action());  // no response yet
  std::pair<uint16_t, bool> cases[] = {{500, true}, {502, true}, {503, true}, {504, true}, {501, false}, {429, false}, {200, false}};
  for (auto [code, retried] : cases) {
    SCOPED_TRACE(code);
    // Each pass puts a new response into the same context, so the classifier has to judge the
    // current one and keep nothing from the pass before.
    ctx.set_response(ovx_fernix_runtime_api::http::HttpResponse(*ovx_fernix_runtime_api::http::StatusCode::try_from(code),
                                                                 ovx_fernix_runtime_api::http::SdkBody::empty()));
    RetryAction action = classifier.classify_v2(ctx);
    EXPECT_EQ(action, retried ? RetryAction::transient_error() : RetryAction::no_action_indicated());
  }
  EXPECT_EQ(classifier.name(), "HTTP Status Code");
  EXPECT_EQ(classifier.priority().value, 0);
  EXPECT_EQ(diagnostic_text(classifier), "HttpStatusCodeClassifier { retryable_status_codes: [500, 502, 503, 504] }");
}

// The texts are matched in full because other output embeds them: the classifier log line checked
// above quotes 'retry forbidden'.
TEST(RetryAction, Texts) {
  using ovx_fernix_runtime_api::client::retries::RetryReason;
  EXPECT_EQ(RetryAction::server_error().to_string(), "retry server error");
  // A delay adds an "after" part, with 1500 ms shown as 1.5s. Without a delay the text ends at the
  // kind.
  EXPECT_EQ(RetryAction::retry_indicated(RetryReason{ErrorKind::server_error, Duration::millis(1500)}).to_string(),
            "retry server error after 1.5s");
  EXPECT_EQ(RetryAction::no_action_indicated().to_string(), "no action indicated");
  EXPECT_EQ(RetryAction::retry_forbidden().to_string(), "retry forbidden");
  EXPECT_EQ((RetryReason{ErrorKind::throttling_error, Duration::seconds(2)}).to_string(), "throttling error after 2s");
  // Equality includes the delay: the same kind with 1 s and with none are two different actions.
  EXPECT_NE(RetryAction::retry_indicated(RetryReason{ErrorKind::server_error, Duration::seconds(1)}), RetryAction::server_error());
  // The diagnostic form is separate from to_string: it shows the nested types and prints a missing
  // delay as None.
  EXPECT_EQ(diagnostic_text(RetryAction::throttling_error()),
            "RetryIndicated(RetryableError(RetryableError { kind: ThrottlingError, retry_after: None }))");
}

}  // namespace
}  // namespace ovx_fernix_runtime::client
