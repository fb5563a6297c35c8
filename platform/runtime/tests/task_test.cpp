#include "platform/runtime/task.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/log.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/main_thread.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

namespace ovx::runtime {
namespace {

using namespace std::chrono_literals;

// Counts live instances, so a test sees when a cancelled task's locals were destroyed.
struct Tracked {
  int* live;
  explicit Tracked(int* l) : live(l) { ++*live; }
  Tracked(const Tracked&) = delete;
  ~Tracked() { --*live; }
};

Task<int> add(int a, int b) { co_return a + b; }

Task<int64_t> nested_sum(int depth) {
  int64_t total = 0;
  for (int i = 0; i < depth; ++i) total += co_await add(i, 1);
  co_return total;
}

// The cell's wake-up queue against std::deque over random pushes at both ends, pops and erasures:
// across the inline room, its spill and growth, and the wrap-around of its ring.
TEST(ReadyQueue, BehavesAsADequeAcrossItsInlineRoomAndGrowth) {
  std::vector<int> slots(12);
  auto handle = [&](size_t k) { return std::coroutine_handle<>::from_address(&slots[k]); };
  std::mt19937 random(52);
  for (int round = 0; round < 200; ++round) {
    detail::ReadyQueue queue;
    std::deque<std::coroutine_handle<>> model;
    const int ops = 1 + static_cast<int>(random() % 60);
    for (int op = 0; op < ops; ++op) {
      const auto h = handle(random() % slots.size());
      switch (random() % 5) {
        case 0: queue.push_back(h); model.push_back(h); break;
        case 1: queue.push_front(h); model.push_front(h); break;
        case 2:
          if (!model.empty()) {
            ASSERT_EQ(queue.pop_front(), model.front());
            model.pop_front();
          }
          break;
        case 3: queue.erase(h); std::erase(model, h); break;
        default:
          if (random() % 8 == 0) {
            queue.clear();
            model.clear();
          } else {
            queue.push_back(h);
            model.push_back(h);
          }
      }
      ASSERT_EQ(queue.size(), model.size());
    }
    while (!model.empty()) {
      ASSERT_EQ(queue.pop_front(), model.front());
      model.pop_front();
    }
    EXPECT_TRUE(queue.empty());
  }
}

TEST(Task, IsLazyAndRunsInlineWhenAwaited) {
  ManualExecutor ex;
  int started = 0;
  auto body = [](int* s) -> Task<int> {
    ++*s;
    co_return 7;
  };
  Task<int> task = body(&started);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(ex.block_on(std::move(task)), 7);
  EXPECT_EQ(started, 1);
  // Deep chains of awaits complete by symmetric transfer, without growing the stack.
  EXPECT_EQ(ex.block_on(nested_sum(200'000)), 200'000LL * 199'999 / 2 + 200'000);
}

// Counts the moves a value goes through on its way to the awaiter.
struct Moved {
  int moves = 0;
  std::string text;
  Moved() = default;
  Moved(Moved&& o) noexcept : moves(o.moves + 1), text(std::move(o.text)) {}
};

Task<Moved> returned_local() {
  Moved local;
  local.text = "local";
  co_return std::move(local);
}

Task<Moved> built_in_place(bool* started) {
  *started = true;
  Moved& out = co_await own_result<Moved>();
  co_await sleep(1s);  // the result is kept across a suspension
  out.text = "in place";
  co_return result_built;
}

TEST(Task, AResultBuiltInPlaceIsMovedOnlyToItsAwaiter) {
  ManualExecutor ex;
  bool started = false;
  Task<Moved> task = built_in_place(&started);
  EXPECT_FALSE(started);  // still lazy
  auto both = [](Task<Moved> in_place) -> Task<std::pair<int, int>> {
    Moved local = co_await returned_local();
    Moved built = co_await std::move(in_place);
    EXPECT_EQ(local.text, "local");
    EXPECT_EQ(built.text, "in place");
    co_return std::pair{local.moves, built.moves};
  };
  // Into the result and out to the awaiter, against out to the awaiter only.
  EXPECT_EQ(ex.block_on(both(std::move(task))), std::pair(2, 1));
}

TEST(Task, DestroyingUnstartedTaskRunsNothing) {
  int started = 0;
  auto body = [](int* s) -> Task<void> {
    ++*s;
    co_return;
  };
  { Task<void> t = body(&started); }
  EXPECT_EQ(started, 0);
}

Task<void> sleep_holding(int* live, Nanos d, bool* woke) {
  Tracked held(live);
  co_await sleep(d);
  *woke = true;
}

TEST(Spawn, JoinYieldsValueAndAbortCancelsAtSuspension) {
  ManualExecutor ex;
  JoinHandle<int> h = ex.spawn(add(2, 3));
  EXPECT_FALSE(h.is_finished());
  ex.run_until_idle();
  EXPECT_TRUE(h.is_finished());
  auto joined = [](JoinHandle<int> h) -> Task<std::expected<int, JoinError>> { co_return co_await std::move(h); };
  EXPECT_EQ(ex.block_on(joined(std::move(h))), 5);

  int live = 0;
  bool woke = false;
  JoinHandle<void> sleeper = ex.spawn(sleep_holding(&live, 10s, &woke));
  ex.run_until_idle();
  EXPECT_EQ(live, 1);
  EXPECT_EQ(ex.pending_timers(), 1u);
  sleeper.abort();
  ex.run_until_idle();
  EXPECT_EQ(live, 0);
  EXPECT_EQ(ex.pending_timers(), 0u);
  EXPECT_FALSE(woke);
  auto joined_void = [](JoinHandle<void> h) -> Task<std::expected<void, JoinError>> { co_return co_await std::move(h); };
  auto r = ex.block_on(joined_void(std::move(sleeper)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), JoinError::cancelled);
}

TEST(Spawn, DetachedTaskRunsOnAndExecutorDestructionCancelsTheRest) {
  int live = 0;
  bool woke_short = false, woke_long = false;
  {
    ManualExecutor ex;
    ex.spawn(sleep_holding(&live, 1s, &woke_short)).detach();
    ex.spawn(sleep_holding(&live, 1h, &woke_long)).detach();
    ex.run_until_idle();
    EXPECT_EQ(live, 2);
    ex.advance(1s);
    EXPECT_TRUE(woke_short);
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
  EXPECT_FALSE(woke_long);
}

TEST(Time, FakeClockMovesWallAndTimersTogether) {
  ManualExecutor ex;
  base::SystemTime start = ex.clock().now();
  auto body = []() -> Task<Nanos> {
    Instant before = monotonic_now();
    co_await sleep(90s);
    co_return monotonic_now() - before;
  };
  EXPECT_EQ(ex.block_on(body()), 90s);
  EXPECT_EQ(ex.clock().now().unix_seconds() - start.unix_seconds(), 90);
}

TEST(Time, IntervalSkipsMissedTicks) {
  ManualExecutor ex;
  auto body = []() -> Task<std::vector<Nanos>> {
    Instant start = monotonic_now();
    Interval interval(start, 10s);
    std::vector<Nanos> ticks;
    ticks.push_back(co_await interval.tick() - start);
    ticks.push_back(co_await interval.tick() - start);
    co_await sleep(25s);  // at 35 s: the tick of 20 s is late, the one of 30 s is missed
    ticks.push_back(co_await interval.tick() - start);
    ticks.push_back(co_await interval.tick() - start);
    co_return ticks;
  };
  EXPECT_EQ(ex.block_on(body()), (std::vector<Nanos>{0s, 10s, 20s, 40s}));
}

TEST(MainThread, RunOnMainRunsOnThePumpingThreadAndSkipsWhenDropped) {
  Runtime rt({.workers = 2});
  PumpedMainThread main;
  std::thread::id main_id = std::this_thread::get_id();
  auto body = [](MainThread* m) -> Task<std::thread::id> {
    co_return co_await run_on_main(*m, [] { return std::this_thread::get_id(); });
  };
  JoinHandle<std::thread::id> h = rt.spawn(body(&main));
  while (!h.is_finished()) main.pump();
  auto joined = [](JoinHandle<std::thread::id> h) -> Task<std::expected<std::thread::id, JoinError>> {
    co_return co_await std::move(h);
  };
  EXPECT_EQ(rt.block_on(joined(std::move(h))), main_id);

  ManualExecutor ex;
  bool ran = false;
  auto post_only = [](MainThread* m, bool* r) -> Task<void> { co_await run_on_main(*m, [r] { *r = true; }); };
  JoinHandle<void> dropped = ex.spawn(post_only(&main, &ran));
  ex.run_until_idle();
  EXPECT_EQ(main.pending(), 1u);
  dropped.abort();
  ex.run_until_idle();
  main.pump();
  EXPECT_FALSE(ran);
}

TEST(Runtime, BlockingPoolAndTimersOnWorkers) {
  Runtime rt({.workers = 2, .max_blocking_threads = 2});
  EXPECT_EQ(rt.worker_count(), 2u);
  auto body = []() -> Task<std::string> {
    std::string s = co_await spawn_blocking([] { return std::string("from the pool"); });
    co_await sleep(1ms);
    co_return s;
  };
  EXPECT_EQ(rt.block_on(body()), "from the pool");
}

Task<void> lock_and_mark(Mutex* mutex, bool* got) {
  auto guard = co_await mutex->lock();
  *got = true;
}

// On a worker, a task woken by another is run right after the waker, bypassing the queue; if the
// waker aborts it first, it must still be destroyed where it waits and never run past the await.
Task<bool> wake_then_abort(bool* got) {
  Mutex mutex;
  std::optional<Mutex::Guard> held = co_await mutex.lock();
  JoinHandle<void> waiter = Executor::current()->spawn(lock_and_mark(&mutex, got));
  co_await sleep(2ms);  // the waiter queues on the lock
  held.reset();         // hands the lock to the waiter and wakes it
  waiter.abort();
  bool cancelled = !(co_await std::move(waiter)).has_value();
  co_return cancelled && mutex.try_lock().has_value();  // the lock it was handed was passed on
}

TEST(Runtime, AWokenTaskAbortedBeforeItRanIsDestroyedWhereItWaits) {
  Runtime rt({.workers = 1});
  bool got = false;
  EXPECT_TRUE(rt.block_on(wake_then_abort(&got)));
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace ovx::runtime

namespace ovx::runtime {
namespace {

Task<int> block_on_itself(Runtime* rt) { co_return rt->block_on(add(1, 2)); }

TEST(RuntimeDeathTest, BlockOnFromAWorkerIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Runtime rt({.workers = 1});
        rt.block_on(block_on_itself(&rt));
      },
      "block_on called from a worker");
}

// A span held across an await is current only while its own task runs: another task resumed on
// the same thread in between neither sees it nor leaves its own behind.
Task<void> in_span(std::string name, Nanos pause, int rounds) {
  base::log::Span span(base::log::Level::debug, "ovx_runtime", name);
  for (int i = 0; i < rounds; ++i) {
    co_await sleep(pause);
    OVX_LOG_DEBUG("ovx_runtime", "{} woke", name);
  }
}

Task<void> without_span() {
  co_await sleep(5ms);
  OVX_LOG_DEBUG("ovx_runtime", "bare woke");
}

TEST(Task, LogSpansFollowTheirTask) {
  auto sink = std::make_shared<base::log::CaptureSink>(base::log::Level::debug);
  base::log::ScopedSink scoped(sink);
  ManualExecutor ex;
  ex.spawn(in_span("a", 10ms, 2)).detach();
  ex.spawn(in_span("b", 15ms, 2)).detach();
  ex.spawn(without_span()).detach();
  ex.run_until_idle();
  ex.advance(40ms);
  OVX_LOG_DEBUG("ovx_runtime", "after");
  std::vector<std::string> seen;
  for (const auto& r : sink->records()) seen.push_back(r.message + " @" + r.spans);
  EXPECT_EQ(seen, (std::vector<std::string>{"bare woke @", "a woke @a", "b woke @b", "a woke @a", "b woke @b", "after @"}));
}

}  // namespace
}  // namespace ovx::runtime
