/*
 * Tests a generic one-value expiring cache and the lazy identity cache. Most tests run coroutines
 * on a manual executor with a fake clock, so load times, expiries and timeouts come out exact; one
 * uses real worker threads to check the same sharing under true concurrency. The fake loaders and
 * resolvers count their calls, and the identities carry the call number, so a returned value tells
 * which load made it. Two rules run through the tests: concurrent callers share one successful
 * load, and a failed or timed-out load leaves nothing cached.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/log.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"
#include "sdk/ovx_fernix_runtime/expiring_cache.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::identity {
namespace {

using namespace ovx_fernix_runtime_api::testing;
using ovx::base::SystemTime;
using ovx::runtime::Task;
using ovx_fernix_runtime_api::client::identity::IdentityResolver;
namespace log = ovx::base::log;

constexpr std::string_view lazy_target = "ovx_fernix_runtime::client::identity::cache::lazy";

// --- the expiring cache ---

using Cache = expiring_cache::ExpiringCache<int, std::string>;

// Counts the call before it sleeps. The 10 ms pause keeps the load open while the other tasks
// arrive; without it the first load could finish before anyone had to wait.
Task<std::expected<Cache::Entry, std::string>> ready(std::shared_ptr<int> calls, int value, SystemTime expiry, bool fail) {
  ++*calls;
  co_await ovx::runtime::sleep(std::chrono::milliseconds(10));
  if (fail) co_return std::unexpected(std::string("load failed"));
  co_return Cache::Entry(value, expiry);
}

// The parameters are taken by value and so live in the coroutine frame. That is why the loader may
// capture them by reference: the frame stays alive until the awaited load is done. The cache copy
// shares its stored value with the caller's cache.
Task<std::expected<int, std::string>> load(Cache cache, std::shared_ptr<int> calls, int value, SystemTime expiry, bool fail) {
  auto loader = [&] { return ready(calls, value, expiry, fail); };
  co_return co_await cache.get_or_load(std::move(loader));
}

TEST(ExpiringCache, OneLoaderForConcurrentCallersAndFailurePassesTheTurn) {
  ovx::runtime::ManualExecutor ex;
  Cache cache(Duration::seconds(10));
  auto calls = std::make_shared<int>(0);
  SystemTime expiry = SystemTime::from_unix(1000);
  std::vector<ovx::runtime::JoinHandle<std::expected<int, std::string>>> waiting;
  waiting.push_back(ex.spawn(load(cache, calls, 1, expiry, true)));  // the first loader fails
  // These nine tasks would load the values 2 to 10, so the value found in the cache names the task
  // whose loader ran.
  for (int i = 0; i < 9; ++i) waiting.push_back(ex.spawn(load(cache, calls, 2 + i, expiry, false)));
  // Awaiting uses up a JoinHandle, hence the move. The results are dropped, as the first task is
  // meant to fail; what counts is that all ten have finished.
  ex.block_on([](auto& hs) -> Task<void> {
    for (auto& h : hs) (void)co_await std::move(h);
  }(waiting));
  EXPECT_EQ(*calls, 2);  // the failure, then one waiter's own loader
  // get_or_load ignores the expiry.
  auto late = ex.block_on(load(cache, calls, 99, expiry, false));
  // Value 2 belongs to the first task spawned after the failing one, so the turn went to the
  // longest waiter. A 99 would mean that this late call had run its own loader.
  EXPECT_EQ(late.value(), 2);
  EXPECT_EQ(*calls, 2);
}

TEST(ExpiringCache, DiagnosticText) {
  ovx::runtime::ManualExecutor ex;
  Cache cache(Duration::seconds(10));
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(cache),
            "ExpiringCache { buffer_time: 10s, value: RwLock { data: OnceCell { value: None } }, _phantom: PhantomData }");
  auto calls = std::make_shared<int>(0);
  ASSERT_TRUE(ex.block_on(load(cache, calls, 7, SystemTime::from_unix(1000), false)));
  // The match stops after the value, because the text of the expiry that follows is not fixed
  // here.
  EXPECT_TRUE(ovx_fernix_types::diagnostic_text(cache).find("OnceCell { value: Some((7, ") != std::string::npos)
      << ovx_fernix_types::diagnostic_text(cache);
  std::string lazy = ovx_fernix_types::diagnostic_text(LazyCacheBuilder().build());
  EXPECT_TRUE(lazy.find("buffer_time_jitter_fraction: 0x") != std::string::npos) << lazy;
}

TEST(ExpiringCache, ExpiresBufferTimeBeforeTheStoredExpiry) {
  ovx::runtime::ManualExecutor ex;
  auto calls = std::make_shared<int>(0);
  SystemTime expiry = SystemTime::from_unix(1000);
  for (Duration buffer : {Duration::seconds(10), Duration()}) {
    Cache cache(buffer);
    ASSERT_TRUE(ex.block_on(load(cache, calls, 7, expiry, false)));
    // With a 10 s buffer and an expiry at 1000 s, the value counts as stale from 990 s on. One
    // nanosecond earlier it is still handed out, and at exactly 990 s it is gone, so the bound
    // itself counts as expired. Without a buffer the same holds at 1000 s.
    SystemTime stale_from = *expiry.checked_sub(buffer);
    EXPECT_EQ(ex.block_on(cache.yield_or_clear_if_expired(*stale_from.checked_sub(Duration::nanos(1)))), 7);
    auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
    log::ScopedSink scoped(sink);
    EXPECT_EQ(ex.block_on(cache.yield_or_clear_if_expired(stale_from)), std::nullopt);
    EXPECT_TRUE(sink->contains(log::Level::debug, "ovx_fernix_runtime::expiring_cache", "An item existed but it expired."));
    // Time 0 lies far before the expiry, so an empty answer here means that the previous call
    // removed the value and did not merely hide it.
    EXPECT_EQ(ex.block_on(cache.yield_or_clear_if_expired(SystemTime::from_unix(0))), std::nullopt);  // cleared
  }
}

// --- the lazy identity cache ---

struct Token {
  int serial;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("Token").value(serial).finish(); }
};

// Answers after `delay` with identity number n (n = calls so far), expiring `lifetime` after the
// clock's time; never answers when `hang`; fails when `fail`.
struct CountingResolver final : IdentityResolver {
  // The counter sits behind a shared pointer because resolve is const and because a resolver may
  // be moved into a shared wrapper. It is atomic for the test with worker threads.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  const ovx::runtime::FakeClock* clock = nullptr;
  std::optional<Duration> lifetime;
  Duration delay = Duration::seconds(1);
  bool hang = false;
  bool fail = false;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("CountingResolver"); }
  // A static coroutine that holds a plain pointer to its resolver, which must therefore outlive
  // the future. The flags are read when the coroutine runs, not when the resolver is wrapped, so a
  // test can switch them between requests.
  static Task<std::expected<Identity, BoxError>> answer(const CountingResolver* self, int n) {
    // The long sleep stands for a resolver that never answers: it is far beyond the load timeouts
    // used with it here, 21.6 s at most.
    co_await ovx::runtime::sleep(ovx::runtime::to_nanos(self->hang ? Duration::seconds(100000) : self->delay));
    if (self->fail) co_return std::unexpected(ovx_fernix_types::message_error("resolver failed"));
    std::optional<SystemTime> expiration;
    // The clock is read after the sleep, so the lifetime starts when the load ends. Without a
    // lifetime the clock pointer is not touched and may stay null.
    if (self->lifetime) expiration = self->clock->now().checked_add(*self->lifetime);
    co_return Identity::make(Token{n}, expiration);
  }
  // The call number is taken when resolve is called, so it follows the order of the requests even
  // if their futures overlap.
  IdentityFuture resolve(const RuntimeComponents&, const ConfigBag&) const override { return IdentityFuture(answer(this, ++*calls)); }
};

// Bundles an executor, a counting resolver, components and a lazy cache that all go by one fake
// clock. Members are built in the order they are declared, and that order matters: the resolver
// and the components both take the executor's clock, so the executor has to come first.
struct Lazy {
  ovx::runtime::ManualExecutor ex;
  CountingResolver resolver_impl;
  SharedIdentityResolver resolver;
  RuntimeComponents components;
  ConfigBag bag;
  SharedIdentityCache cache;

  explicit Lazy(LazyCacheBuilder builder, std::optional<Duration> lifetime = Duration::seconds(3600))
      : resolver(make_resolver(lifetime)), components(make_components()), cache(builder.build()) {}
  SharedIdentityResolver make_resolver(std::optional<Duration> lifetime) {
    resolver_impl.clock = &ex.clock();
    resolver_impl.lifetime = lifetime;
    // A shared pointer without an owner: it points at resolver_impl but does not delete it. Tests
    // can thus change the resolver through the member after it is wrapped. It also means that a
    // Lazy must stay where it was built, as a copy would still point into the first one.
    return SharedIdentityResolver(std::shared_ptr<const IdentityResolver>(std::shared_ptr<void>(), &resolver_impl));
  }
  RuntimeComponents make_components() {
    auto b = complete_builder("test");
    // The cache and the resolver must read the same clock, or the expiries of one would mean
    // nothing to the other.
    b.set_time_source(ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(ex.clock())));
    b.set_sleep_impl(ovx_fernix_async::rt::sleep::default_async_sleep());
    return std::move(b).build().value();
  }
  static Task<std::expected<Identity, BoxError>> one(const Lazy* self) {
    // The future is kept in a local so that it lives in the coroutine frame while it is awaited.
    auto future = self->cache->resolve_cached(self->resolver, self->components, self->bag);
    co_return co_await future;
  }
  std::expected<Identity, BoxError> get() { return ex.block_on(one(this)); }
  // Throws when the load failed, so it suits requests that are expected to succeed; the others use
  // get().
  int serial() { return get().value().data<Token>()->serial; }
  int calls() const { return *resolver_impl.calls; }
};

TEST(LazyCache, EightConcurrentMissesCallTheResolverOnce) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  Lazy lazy{LazyCacheBuilder()};
  std::vector<ovx::runtime::JoinHandle<std::expected<Identity, BoxError>>> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(lazy.ex.spawn(Lazy::one(&lazy)));
  using Handles = std::vector<ovx::runtime::JoinHandle<std::expected<Identity, BoxError>>>;
  auto serials = lazy.ex.block_on([](Handles& hs) -> Task<std::vector<int>> {
    std::vector<int> out;
    for (auto& h : hs) {
      auto r = co_await std::move(h);
      out.push_back(r.value().value().data<Token>()->serial);
    }
    co_return out;
  }(handles));
  EXPECT_EQ(serials, std::vector<int>(8, 1));
  EXPECT_EQ(lazy.calls(), 1);
  size_t misses = 0;
  // Each record adds 0 or 1. The 1 s in the text is the resolver's delay on the fake clock, and a
  // count of one shows that the seven waiters do not report a miss of their own.
  for (const auto& r : sink->records()) misses += r.message.starts_with("identity cache miss occurred; added new identity (took 1s)");
  EXPECT_EQ(misses, 1u);
}

TEST(LazyCache, EightWorkerThreadsMissingAtOnceCallTheResolverOnce) {
  ovx::runtime::Runtime rt({.workers = 8});
  CountingResolver impl;
  // These are real milliseconds: long enough for the eight tasks to meet inside a single load.
  impl.delay = Duration::millis(50);  // no expiration: the clock is not read
  SharedIdentityResolver resolver = SharedIdentityResolver::make(std::move(impl));
  auto b = complete_builder("threads");
  b.set_time_source(ovx_fernix_async::time::default_time_source());
  b.set_sleep_impl(ovx_fernix_async::rt::sleep::default_async_sleep());
  RuntimeComponents components = std::move(b).build().value();
  ConfigBag bag;
  SharedIdentityCache cache = LazyCacheBuilder().build();
  // Takes pointers to the test's locals and captures nothing, so the coroutine does not depend on
  // the lambda object. The locals outlive the tasks, since every handle is awaited before the test
  // ends.
  auto one = [](const SharedIdentityCache* c, const SharedIdentityResolver* r, const RuntimeComponents* rc,
                const ConfigBag* bg) -> Task<int> {
    auto f = (*c)->resolve_cached(*r, *rc, *bg);
    auto identity = co_await f;
    co_return identity.value().data<Token>()->serial;
  };
  std::vector<ovx::runtime::JoinHandle<int>> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(rt.spawn(one(&cache, &resolver, &components, &bag)));
  using Handles = std::vector<ovx::runtime::JoinHandle<int>>;
  auto serials = rt.block_on([](Handles& hs) -> Task<std::vector<int>> {
    std::vector<int> out;
    for (auto& h : hs) {
      auto r = co_await std::move(h);
      out.push_back(r.value());
    }
    co_return out;
  }(handles));
  EXPECT_EQ(serials, std::vector<int>(8, 1));
  // The resolver was moved into the shared wrapper, so the count is read from the object inside
  // it.
  EXPECT_EQ(*static_cast<const CountingResolver&>(resolver.inner()).calls, 1);
}

TEST(LazyCache, ExpiryWithBufferAndJitter) {
  // Buffer 10 s, jitter fraction 0.5: an identity valid for 100 s is stored until 105 s and counts
  // as expired from 95 s (the resolver takes 1 s, so the identity expires 101 s after the start).
  Lazy lazy{LazyCacheBuilder().buffer_time_jitter_fraction([] { return 0.5; }), Duration::seconds(100)};
  EXPECT_EQ(lazy.serial(), 1);
  // The first load left the clock at 1 s, so this reaches 95.999 s. The identity expires at 101 s,
  // the jitter of 0.5 × 10 s moves that to 106 s, and the buffer takes 10 s off again: stale from
  // 96 s, which the next millisecond reaches.
  lazy.ex.advance(ovx::runtime::to_nanos(Duration::millis(94999)));
  EXPECT_EQ(lazy.serial(), 1);
  lazy.ex.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(lazy.serial(), 2);

  // No expiration: now + 900 s (of the request) + jitter; zero jitter here.
  Lazy forever{LazyCacheBuilder().buffer_time_jitter_fraction([] { return 0.0; }), std::nullopt};
  EXPECT_EQ(forever.serial(), 1);
  forever.ex.advance(ovx::runtime::to_nanos(Duration::seconds(889)));  // 1 s load + 889 s: 890 s since the request
  // The assumed expiry is 900 s after the request, and the 10 s buffer makes the identity stale at
  // 890 s. Had the 900 s counted from the end of the load, it would still be fresh here.
  EXPECT_EQ(forever.serial(), 2);
}

TEST(LazyCache, LoadTimeouts) {
  struct Case {
    std::optional<uint32_t> attempts;
    std::optional<Duration> connect;
    std::optional<Duration> attempt_timeout;
    Duration expected;
  };
  // The expected values fit attempts times the length of one attempt, plus 0, 1 or 3 s for one,
  // two or three attempts. One attempt lasts as long as its own timeout if that is set, otherwise
  // twice the connect timeout, 3.1 s if unset. So 3 × 6.2 + 3 = 21.6 s, 1 × 6.2 = 6.2 s, 3 × 10 +
  // 3 = 33 s and 2 × 30 + 1 = 61 s.
  for (const Case& c : {Case{std::nullopt, std::nullopt, std::nullopt, Duration::millis(21600)},
                        Case{1, std::nullopt, std::nullopt, Duration::millis(6200)},
                        Case{3, Duration::seconds(5), std::nullopt, Duration::seconds(33)},
                        Case{2, std::nullopt, Duration::seconds(30), Duration::seconds(61)}}) {
    ConfigBag bag;
    ovx_fernix_types::Layer layer("settings");
    // A config is stored only when the case sets a value, so the first case tests a bag that holds
    // neither of the two.
    if (c.attempts) {
      ovx_fernix_types::retry::RetryConfig r;
      r.max_attempts = *c.attempts;
      layer.put(r);
    }
    if (c.connect || c.attempt_timeout) {
      ovx_fernix_types::timeout::TimeoutConfig t;
      if (c.connect) t.connect_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(*c.connect);
      if (c.attempt_timeout) t.operation_attempt_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(*c.attempt_timeout);
      layer.put(t);
    }
    bag.push_layer(std::move(layer));
    EXPECT_EQ(load_timeout_for(bag), c.expected);
  }

  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  Lazy hung{LazyCacheBuilder()};
  hung.resolver_impl.hang = true;
  auto r = hung.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->to_string(), "identity resolver timed out after 21.6s");
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*r.error()), "TimedOutError(21.6s)");
  bool logged = false;
  // The message and the full field list must match in the same record. The second field is false
  // here because the timeout was derived and not set on the builder.
  for (const auto& rec : sink->records())
    logged |= rec.message == "identity cache load timeout" &&
              rec.fields == std::vector<log::Field>{{"load_timeout", "21.6s"}, {"explicitly_configured", "false"}};
  EXPECT_TRUE(logged);
  hung.resolver_impl.hang = false;
  EXPECT_EQ(hung.serial(), 2);  // nothing was cached: the next request loads again

  // The resolver behaves normally here, but its 1 s delay is longer than the 500 ms set on the
  // builder, so the load still times out.
  Lazy configured{LazyCacheBuilder().load_timeout(Duration::millis(500))};
  auto quick = configured.get();
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error()->to_string(), "identity resolver timed out after 500ms");
  EXPECT_TRUE(sink->contains(log::Level::debug, lazy_target, "identity cache load timeout"));
}

TEST(LazyCache, FailuresPartitionsAndChecks) {
  Lazy failing{LazyCacheBuilder()};
  failing.resolver_impl.fail = true;
  auto r = failing.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->to_string(), "resolver failed");
  failing.resolver_impl.fail = false;
  // The failed call was number 1. Getting number 2 shows that the error was not cached and that
  // the resolver was asked again.
  EXPECT_EQ(failing.serial(), 2);

  // One partition: a second resolver pushes the first one's identity out.
  Lazy one{LazyCacheBuilder().max_partitions(1)};
  EXPECT_EQ(one.serial(), 1);
  CountingResolver second;
  // The second resolver has a lifetime and so reads a clock; it has to be the executor's, which
  // this cache goes by.
  second.clock = &one.ex.clock();
  second.lifetime = Duration::seconds(3600);
  SharedIdentityResolver other = SharedIdentityResolver::make(std::move(second));
  auto fetch_other = [](const Lazy* l, SharedIdentityResolver res) -> Task<std::expected<Identity, BoxError>> {
    auto f = l->cache->resolve_cached(res, l->components, l->bag);
    co_return co_await f;
  };
  ASSERT_TRUE(one.ex.block_on(fetch_other(&one, other)));
  // With the first identity still cached this would be 1 again. Both resolvers count on their own,
  // so the 2 comes from a new call to the first one.
  EXPECT_EQ(one.serial(), 2);

  auto b = complete_builder("checks");
  auto cache = LazyCacheBuilder().build();
  // The builder lacks the time source and the sleep implementation at first. The time source is
  // reported first, and adding it brings up the complaint about sleep.
  auto missing_time = cache->check_base_config(b, ConfigBag());
  ASSERT_FALSE(missing_time);
  EXPECT_TRUE(missing_time.error()->to_string().starts_with("Lazy identity caching requires a time source to be configured."));
  b.set_time_source(ovx_fernix_async::time::default_time_source());
  auto missing_sleep = cache->check_base_config(b, ConfigBag());
  ASSERT_FALSE(missing_sleep);
  EXPECT_TRUE(missing_sleep.error()->to_string().ends_with("by calling the `identity_cache` method on config with `IdentityCache::no_cache()`"));
  b.set_sleep_impl(ovx_fernix_async::rt::sleep::default_async_sleep());
  EXPECT_TRUE(cache->check_final_config(std::move(b).build().value(), ConfigBag()));
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*no_cache()), "NoCache");
}

TEST(LazyCacheDeathTest, BuilderLimits) {
  // A partition count of 0 dies in the setter itself, while a default expiration that is too short
  // dies in build(). 899 s is one second below the limit of 15 minutes, 900 s.
  EXPECT_DEATH(LazyCacheBuilder().max_partitions(0), "max_partitions must be greater than 0");
  EXPECT_DEATH((void)LazyCacheBuilder().default_expiration(Duration::seconds(899)).build(), "default_expiration must be at least 15 minutes");
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::identity
