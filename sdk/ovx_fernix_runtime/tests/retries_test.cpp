/*
 * Checks the retry parts from the bottom up: the token bucket, the rate limiter, and then the
 * standard strategy that uses both. The bucket and limiter tests call them directly with times of
 * their own choosing. The strategy tests go through Op, which puts config and partition into a
 * bag, lets TokenBucketProvider add the bucket and then asks for one decision per finished
 * attempt. No request is sent and nobody waits: delays are compared as returned values, and the
 * clock moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "platform/base/log.hpp"
#include "platform/runtime/time.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/client_rate_limiter.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/strategy/standard.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/token_bucket.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::retries {
namespace {

using namespace ovx_fernix_runtime_api::testing;
using ovx::base::Duration;
using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_runtime_api::client::orchestrator::OrchestratorError;
using ovx_fernix_runtime_api::client::retries::RequestAttempts;
using ovx_fernix_runtime_api::client::retries::RetryAction;
using ovx_fernix_runtime_api::client::retries::RetryReason;
using ovx_fernix_runtime_api::client::retries::SharedRetryClassifier;
using ovx_fernix_types::retry::RetryConfig;
using ovx_fernix_types::retry::RetrySpec;
using ovx_fernix_types::retry::RetrySpecVersion;
namespace log = ovx::base::log;

constexpr std::string_view strategy_target = "ovx_fernix_runtime::client::retries::strategy::standard";

// Time that a test sets directly.
struct Clock {
  // Shared, so copies of Clock and the sources made from it see the same time when a test advances
  // it.
  std::shared_ptr<ovx::runtime::FakeClock> clock = std::make_shared<ovx::runtime::FakeClock>();
  ovx_fernix_async::time::SharedTimeSource source() const {
    // The fake clock outlives the source because the source keeps a copy of the handle.
    struct Source final : ovx_fernix_async::time::TimeSource {
      std::shared_ptr<ovx::runtime::FakeClock> clock;
      WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("Clock"); }
      ovx::base::SystemTime now() const override { return clock->now(); }
    };
    Source s;
    s.clock = clock;
    return ovx_fernix_async::time::SharedTimeSource::make(std::move(s));
  }
  void advance_secs(int64_t s) const { clock->advance(ovx::runtime::to_nanos(Duration::seconds(s))); }
};

TEST(TokenBucket, CostsByKindUntilEmpty) {
  Clock clock;
  struct Case {
    ErrorKind kind;
    int granted;
  };
  // The bucket starts with 500 tokens. A transient error costs 10 and so allows 50 permits; the
  // other kinds cost 5 and allow 100.
  for (Case c : {Case{ErrorKind::transient_error, 50}, Case{ErrorKind::server_error, 100}, Case{ErrorKind::client_error, 100},
                 Case{ErrorKind::throttling_error, 100}}) {
    TokenBucket bucket;
    // Permits must be kept alive here. A dropped permit puts its tokens back, and the bucket would
    // then not run empty however long the loop was.
    std::vector<TokenBucket::Permit> held;
    for (int i = 0; i < c.granted; ++i) {
      auto p = bucket.acquire(c.kind, clock.source());
      ASSERT_TRUE(p) << i;
      held.push_back(std::move(*p));
    }
    EXPECT_FALSE(bucket.acquire(c.kind, clock.source()));
    EXPECT_EQ(bucket.available_permits(), 0u);
    held.clear();  // dropping permits gives their tokens back
    EXPECT_EQ(bucket.available_permits(), 500u);
  }
  // A cost above what is there takes nothing; a cost above the capacity never succeeds.
  TokenBucket tiny = TokenBucketBuilder().capacity(4).build();
  // A server error costs 5 and the capacity is 4, so this is refused even though the bucket is
  // full.
  EXPECT_FALSE(tiny.acquire(ErrorKind::server_error, clock.source()));
  EXPECT_EQ(tiny.available_permits(), 4u);
}

TEST(TokenBucket, RewardsRefillAndCorruptedFraction) {
  Clock clock;
  // Reward 0.5 on a full bucket: the whole token that accrues is discarded at conversion.
  TokenBucket rewarded = TokenBucketBuilder().success_reward(0.5f).build();
  rewarded.reward_success();
  rewarded.reward_success();
  EXPECT_EQ(rewarded.fractional_tokens(), 1.0f);
  // The accrued 1.0 is turned into a token before the cost is taken. The bucket is already full at
  // 500, so that token is lost, and the cost of 5 leaves 495.
  auto p = rewarded.acquire(ErrorKind::server_error, clock.source());
  ASSERT_TRUE(p);
  EXPECT_EQ(rewarded.fractional_tokens(), 0.0f);
  EXPECT_EQ(rewarded.available_permits(), 495u);
  // A forgotten permit doesn't return its tokens, unlike a dropped one. That is how a used retry
  // is paid for.
  std::move(*p).forget();
  EXPECT_EQ(rewarded.available_permits(), 495u);

  // Refill 2 tokens a second: once per second; three seconds later 6 tokens.
  TokenBucket refilled = TokenBucketBuilder().refill_rate(2.0f).capacity(20).build();
  auto a = refilled.acquire(ErrorKind::transient_error, clock.source());
  auto b = refilled.acquire(ErrorKind::transient_error, clock.source());
  ASSERT_TRUE(a && b);
  std::move(*a).forget();
  std::move(*b).forget();
  // The first refill counts from the epoch and fills the accumulator; the full bucket discards it.
  EXPECT_EQ(refilled.available_permits(), 0u);
  EXPECT_EQ(refilled.fractional_tokens(), 0.0f);
  clock.advance_secs(3);
  // Three seconds at 2 tokens give 6, which is short of the cost of 10. The refused call still
  // leaves the refilled tokens in the bucket.
  EXPECT_FALSE(refilled.acquire(ErrorKind::transient_error, clock.source()));
  EXPECT_EQ(refilled.available_permits(), 6u);

  // A corrupted accumulator is reset with one error line; the acquire goes on.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  TokenBucket corrupted;
  // Puts the accumulator into a state that can't be converted into whole tokens.
  corrupted.set_fractional_tokens(INFINITY);
  EXPECT_TRUE(corrupted.acquire(ErrorKind::server_error, clock.source()));
  EXPECT_EQ(corrupted.fractional_tokens(), 0.0f);
  EXPECT_TRUE(sink->contains(log::Level::error, "ovx_fernix_runtime::client::retries::token_bucket",
                             "Fractional tokens corrupted to: inf, resetting to 0.0"));
}

TEST(ClientRateLimiter, ThrottleEnablesAndDelays) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  ClientRateLimiter limiter(100.0);
  // Until the first throttle the limiter is off: it asks for no wait and records neither capacity
  // nor timestamp.
  EXPECT_FALSE(limiter.acquire_permission_to_send_a_request(100.0, RequestReason::initial_request));
  EXPECT_EQ(limiter.state().current_capacity, 0.0);
  EXPECT_FALSE(limiter.state().last_timestamp);

  // The update comes at the creation time, so no rate has been measured yet and the minimum of 0.5
  // applies. Scaling down would give 0.5 * 0.7 = 0.35, which is raised to 0.5 again.
  limiter.update_rate_limiter(100.0, true);
  auto s = limiter.state();
  EXPECT_EQ(s.measured_tx_rate, 0.5);
  EXPECT_EQ(s.last_max_rate, 0.5);
  EXPECT_EQ(s.fill_rate, 0.5);
  EXPECT_EQ(s.max_capacity, 1.0);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.request_count, 1u);
  limiter.update_rate_limiter(100.2, true);
  EXPECT_EQ(limiter.state().request_count, 2u);  // same half second: rate not recomputed
  EXPECT_EQ(limiter.state().measured_tx_rate, 0.5);
  size_t enabled_lines = 0;
  // Adds one for each matching record. Two throttled updates must give one line, since the limiter
  // is already on at the second.
  for (const auto& r : sink->records()) enabled_lines += r.message == "client rate limiting has been enabled";
  EXPECT_EQ(enabled_lines, 1u);

  ClientRateLimiter fresh(100.0);
  fresh.update_rate_limiter(100.0, true);
  // The bucket is empty and fills at 0.5 tokens a second. A retry costs 5 tokens, so the wait is 5
  // / 0.5 = 10 s.
  auto wait = fresh.acquire_permission_to_send_a_request(100.0, RequestReason::retry);
  ASSERT_TRUE(wait);
  EXPECT_EQ(*wait, Duration::seconds(10));
  EXPECT_EQ(fresh.state().current_capacity, 0.0);
  // An initial request costs 1 token, so this pays for it exactly: no wait, and nothing left over.
  fresh.set_current_capacity(1.0);
  EXPECT_FALSE(fresh.acquire_permission_to_send_a_request(100.0, RequestReason::initial_request));
  EXPECT_EQ(fresh.state().current_capacity, 0.0);

  // A scale-down cuts the bucket to the new capacity.
  fresh.set_current_capacity(50.0);
  fresh.update_rate_limiter(100.0, true);
  EXPECT_EQ(fresh.state().current_capacity, 1.0);
}

TEST(ClientRateLimiter, MeasuredRateAndCubicRecovery) {
  ClientRateLimiter limiter(10.0);
  limiter.update_rate_limiter(10.0, false);  // same bucket as the creation time
  limiter.update_rate_limiter(11.0, false);  // two requests in the one second since: rate 2
  auto s = limiter.state();
  // The new rate is smoothed with the old one: 2.0 * 0.8 + 0.5 * 0.2 = 1.7. The long constant is 1
  // - 0.8 as a double computes it.
  EXPECT_DOUBLE_EQ(s.measured_tx_rate, 2.0 * 0.8 + 0.5 * 0.19999999999999996);
  EXPECT_EQ(s.request_count, 0u);
  limiter.update_rate_limiter(11.0, true);
  double throttled_at = limiter.state().last_max_rate;
  // A throttle keeps 70 percent of the rate, but at least 0.5. From 1.7 that would be 1.19, so the
  // floor doesn't apply.
  EXPECT_DOUBLE_EQ(limiter.state().fill_rate, std::max(throttled_at * 0.7, 0.5));
  // One time window after the throttle the curve is back at the rate of the throttle.
  double window = std::pow(throttled_at * 0.30000000000000004 / 0.4, 0.3333333333333333);
  limiter.update_rate_limiter(11.0 + window, false);
  // The cubic term is zero at this point and the old rate is what remains. The tolerance allows
  // for rounding in the cube root.
  EXPECT_NEAR(limiter.state().fill_rate, std::max(throttled_at, 0.5), 1e-9);
}

// A classifier that answers what the test last told it.
struct Scripted final : ovx_fernix_runtime_api::client::retries::RetryClassifier {
  // Held by pointer, so the classifier registered in the components and the one in Op read the
  // same action. Op::after can change the answer after registration.
  std::shared_ptr<RetryAction> action = std::make_shared<RetryAction>(RetryAction::no_action_indicated());
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("Scripted"); }
  RetryAction classify(const InterceptorContext&) const override { return *action; }
  std::string_view name() const override { return "Scripted"; }
};

// One client's strategy with one operation's bag, context and components.
struct Op {
  Clock clock;
  Scripted classifier;
  StandardRetryStrategy strategy;
  // Must stay below clock and classifier. Members are initialised in declaration order, and
  // make_components() reads both of them.
  RuntimeComponents components;
  ConfigBag bag;
  InterceptorContext ctx{ovx_fernix_types::erase_value(0)};
  // The bag gets a copy that shares its state with this member, so a test can read here the
  // back-off that the strategy left behind.
  LongPollingBackoff long_polling;

  // The default partition has a bucket and limiter of its own, so one test's spending doesn't
  // reach another. Pass a named partition to test sharing.
  explicit Op(RetryConfig config, RetryPartition partition = RetryPartition::custom("test", TokenBucket(), ClientRateLimiter(0)))
      : components(make_components()) {
    ovx_fernix_types::Layer layer("test");
    layer.put(std::move(config));
    layer.put(std::move(partition));
    layer.put(long_polling);
    bag.push_layer(std::move(layer));
    // The name here is the fallback. The partition already in the bag goes first, and its bucket
    // is the one that modify_before_retry_loop stores.
    TokenBucketProvider provider(RetryPartition("client-default"));
    ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView view(ctx);
    EXPECT_TRUE(provider.modify_before_retry_loop(view, components, bag));
  }
  RuntimeComponents make_components() {
    auto b = complete_builder("test");
    b.push_retry_classifier(SharedRetryClassifier::make(classifier));
    b.set_time_source(clock.source());
    return std::move(b).build().value();
  }
  // Valid after construction, because the constructor has run the provider that puts the bucket
  // into the bag.
  const TokenBucket& bucket() const { return *bag.load<TokenBucket>(); }
  // The decision after attempt `n`, which failed with `action` (or succeeded when it is no action).
  AttemptDecision after(uint32_t n, RetryAction action) {
    *classifier.action = action;
    // The context must agree with the classifier: an output when no action is indicated, an error
    // otherwise. The strategy tells success from failure by it.
    if (action.is_no_action())
      ctx.set_output_or_error(ovx_fernix_types::erase_value(1));
    else
      ctx.set_output_or_error(std::unexpected(OrchestratorError::other(ovx_fernix_types::message_error("failed"))));
    // Replaces the earlier count, so a test may go back to attempt 1 and use the same bucket and
    // held permit for another round.
    bag.top_layer_mut().put(RequestAttempts{n});
    return strategy.retry_decision(ctx, components, bag).value();
  }
};

// max_attempts includes the first attempt. The static base replaces the random factor by 1, which
// makes the delays exact.
RetryConfig standard(uint32_t max_attempts, bool static_base = true) {
  RetryConfig c;
  c.max_attempts = max_attempts;
  c.use_static_exponential_base = static_base;
  return c;
}

TEST(StandardRetryStrategy, BackoffOnTheFakeClock) {
  Op op(standard(3));
  EXPECT_EQ(op.strategy.initial_request_decision(op.components, op.bag).value(), AttemptDecision::attempt());
  // With base 1 the delay is 1 s times two to the power of attempt minus one: 1 s after the first
  // attempt, 2 s after the second.
  EXPECT_EQ(op.after(1, RetryAction::server_error()), AttemptDecision::attempt_after_delay(Duration::seconds(1)));
  EXPECT_EQ(op.after(2, RetryAction::server_error()), AttemptDecision::attempt_after_delay(Duration::seconds(2)));
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  EXPECT_EQ(op.after(3, RetryAction::server_error()), AttemptDecision::do_not_attempt());
  EXPECT_TRUE(sink->contains(log::Level::debug, strategy_target, "not retrying because we are out of attempts"));
  // A classifier's veto ends the loop at attempt 1, although two attempts would remain.
  EXPECT_EQ(op.after(1, RetryAction::retry_forbidden()), AttemptDecision::do_not_attempt());
  EXPECT_TRUE(sink->contains(log::Level::debug, strategy_target, "attempt #1 classified as RetryForbidden, not retrying"));

  // With jitter the factor is random and below 1, so only an upper bound can be checked: under 1 s
  // after attempt 1, under 2 s after attempt 2.
  Op jittered(standard(3, false));
  for (uint32_t n : {1u, 2u}) {
    auto d = jittered.after(n, RetryAction::server_error()).delay();
    ASSERT_TRUE(d);
    EXPECT_LT(*d, Duration::seconds(n));
  }
  Op one(standard(1));
  EXPECT_EQ(one.after(1, RetryAction::transient_error()), AttemptDecision::do_not_attempt());

  // The power of two overflows after attempt 32; the cap applies from much earlier.
  EXPECT_EQ(calculate_exponential_backoff(1.0, Duration::seconds(1), 40, Duration::seconds(20)), Duration::seconds(20));
  // 50 ms doubled twice is 200 ms. The line below shows the factor: 0.5 * 1 s * 2 = 1 s.
  EXPECT_EQ(calculate_exponential_backoff(1.0, Duration::millis(50), 3, Duration::seconds(20)), Duration::millis(200));
  EXPECT_EQ(calculate_exponential_backoff(0.5, Duration::seconds(1), 2, Duration::seconds(20)), Duration::seconds(1));
}

TEST(StandardRetryStrategy, ServerHints) {
  auto hinted = [](Duration hint) { return RetryAction::retry_indicated(RetryReason{ErrorKind::server_error, hint}); };
  Op plain(standard(5));
  // The hint replaces the computed back-off but not the maximum, so 30 s becomes 20 s.
  EXPECT_EQ(plain.after(1, hinted(Duration::seconds(30))), AttemptDecision::attempt_after_delay(Duration::seconds(20)));
  RetryConfig v21 = standard(5);
  v21.retry_spec = RetrySpec{RetrySpecVersion::v2_1, Duration::seconds(1), std::nullopt};
  // Here the hint is held between the computed back-off and 5 s above it. After attempt 2 that is
  // 2 s to 7 s, so a hint of 30 s gives 7 s and one of 1 s gives 2 s.
  Op bounded(v21);
  // The v2.1 rules' non-throttling initial back-off applies: 1 s, 2 s after the second attempt.
  EXPECT_EQ(bounded.after(2, hinted(Duration::seconds(30))), AttemptDecision::attempt_after_delay(Duration::seconds(7)));
  EXPECT_EQ(bounded.after(2, hinted(Duration::seconds(1))), AttemptDecision::attempt_after_delay(Duration::seconds(2)));
}

TEST(StandardRetryStrategy, QuotaSpentReturnedAndExhausted) {
  // The limit of 1000 attempts is out of reach, so the decisions below depend on the tokens alone.
  Op op(standard(1000));
  EXPECT_EQ(op.bucket().available_permits(), 500u);
  // Two retries in a row: the first permit is spent when the second is taken.
  ASSERT_TRUE(op.after(1, RetryAction::transient_error()).is_attempt());
  ASSERT_TRUE(op.after(2, RetryAction::transient_error()).is_attempt());
  EXPECT_EQ(op.bucket().available_permits(), 480u);
  // A success returns the held permit's tokens; the next success earns one token.
  EXPECT_FALSE(op.after(3, RetryAction::no_action_indicated()).is_attempt());
  EXPECT_EQ(op.bucket().available_permits(), 490u);
  EXPECT_FALSE(op.after(1, RetryAction::no_action_indicated()).is_attempt());
  EXPECT_EQ(op.bucket().available_permits(), 491u);

  RetryConfig polling = standard(1000);
  polling.retry_spec = RetrySpec{RetrySpecVersion::v2_0, Duration::seconds(1), true};
  Op lp(polling);
  // Fifty retries at 10 tokens use up the 500, so attempt 51 is refused for lack of quota and not
  // for lack of attempts.
  for (uint32_t n = 1; n <= 50; ++n) ASSERT_TRUE(lp.after(n, RetryAction::transient_error()).is_attempt()) << n;
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  EXPECT_EQ(lp.after(51, RetryAction::transient_error()), AttemptDecision::do_not_attempt());
  EXPECT_TRUE(sink->contains(log::Level::debug, strategy_target, "attempt #51 failed with transient error; not enough retry quota."));
  // The strategy refuses the retry but leaves a back-off for the operation to wait before it
  // returns. Doubling up to attempt 51 is far past the limit, hence the 20 s.
  EXPECT_EQ(lp.long_polling.take(), Duration::seconds(20));
}

TEST(StandardRetryStrategy, PartitionsShareBucketsAndLimiters) {
  Op a(standard(3), RetryPartition("shared-partition"));
  Op b(standard(3), RetryPartition("shared-partition"));
  Op other(standard(3), RetryPartition("other-partition"));
  // Equal names lead to the same bucket even for separate clients and strategies, which is why the
  // names used here must not be reused by tests that count tokens.
  EXPECT_TRUE(a.bucket().same_bucket(b.bucket()));
  EXPECT_FALSE(a.bucket().same_bucket(other.bucket()));
  ASSERT_TRUE(a.after(1, RetryAction::transient_error()).is_attempt());
  EXPECT_EQ(b.bucket().available_permits(), 490u);  // quota spent by one client is missing for the other

  TokenBucket own = TokenBucketBuilder().capacity(7).build();
  // A custom partition keeps the bucket it was given, although its name is already taken by a
  // shared one.
  Op custom(standard(3), RetryPartition::custom("shared-partition", own, ClientRateLimiter(0)));
  EXPECT_TRUE(custom.bucket().same_bucket(own));

  RetryConfig v21 = standard(3);
  v21.retry_spec = RetrySpec{RetrySpecVersion::v2_1, Duration::seconds(1), std::nullopt};
  Op costly(v21, RetryPartition("v21-partition"));
  ASSERT_TRUE(costly.after(1, RetryAction::server_error()).is_attempt());
  // Under the v2.1 rules a server error costs 14 tokens, where the older rules take 5.
  EXPECT_EQ(costly.bucket().available_permits(), 486u);

  // Adaptive mode: the first throttle enables the partition's limiter, whose delay then wins.
  RetryConfig adaptive = standard(5);
  adaptive.mode = ovx_fernix_types::retry::RetryMode::adaptive;
  // The limiter needs a start time on the same scale as the strategy's clock, and a new FakeClock
  // gives the time at which Op's clock also starts.
  ClientRateLimiter limiter(seconds_since_unix_epoch(ovx::runtime::FakeClock().now()));
  Op paced(adaptive, RetryPartition::custom("paced", TokenBucket(), limiter));
  EXPECT_EQ(paced.strategy.initial_request_decision(paced.components, paced.bag).value(), AttemptDecision::attempt());
  // Throttled retry costs 10 tokens at 0.5 a second: 20 s, capped at max_backoff.
  EXPECT_EQ(paced.after(1, RetryAction::throttling_error()), AttemptDecision::attempt_after_delay(Duration::seconds(20)));
  // The test's own limiter shows the change, so the partition shares its state and doesn't work on
  // a separate one.
  EXPECT_TRUE(limiter.state().enabled);
  // An initial request costs 1 token at 0.5 a second, hence 2 s. The same call gave no delay
  // before the throttle.
  EXPECT_EQ(paced.strategy.initial_request_decision(paced.components, paced.bag).value(),
            AttemptDecision::attempt_after_delay(Duration::seconds(2)));
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::retries
