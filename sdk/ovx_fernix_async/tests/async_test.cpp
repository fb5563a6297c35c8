/*
 * Checks the time sources, the timer sleep and the now-or-later result, using a manual executor
 * wherever something is awaited.
 */
#include "sdk/ovx_fernix_async/future/now_or_later.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"
#include "sdk/ovx_fernix_async/time.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/manual_executor.hpp"

namespace ovx_fernix_async {
namespace {

using ovx::runtime::Task;
using ovx_fernix_types::diagnostic_text;

TEST(TimeSources, StaticAndShared) {
  auto t = ovx::base::SystemTime::from_unix(1'700'000'000, 5);
  time::SharedTimeSource fixed = time::static_time_source(t);
  EXPECT_EQ(fixed.now(), t);
  EXPECT_EQ(fixed.now(), t);
  EXPECT_EQ(diagnostic_text(fixed),
            "SharedTimeSource(StaticTimeSource { time: SystemTime { tv_sec: 1700000000, tv_nsec: 5 } })");
  EXPECT_EQ(diagnostic_text(time::default_time_source()), "SharedTimeSource(SystemTimeSource)");
  EXPECT_EQ(diagnostic_text(rt::sleep::default_async_sleep()), "SharedAsyncSleep(RuntimeTimerSleep)");
  EXPECT_EQ(rt::sleep::TimedOutError().to_string(), "timed out");
  EXPECT_EQ(diagnostic_text(rt::sleep::TimedOutError()), "TimedOutError");
}

Task<int> sleep_then(rt::sleep::SharedAsyncSleep sleep, int value) {
  co_await sleep.sleep(ovx::base::Duration::seconds(30));
  co_return value;
}

TEST(RuntimeTimerSleep, WaitsOnTheExecutorClock) {
  ovx::runtime::ManualExecutor ex;
  // The source keeps only a pointer to the executor's clock, so the executor is declared first and
  // destroyed last.
  time::SharedTimeSource clock = time::SharedTimeSource::make(time::RuntimeTimeSource(ex.clock()));
  auto before = clock.now();
  EXPECT_EQ(ex.block_on(sleep_then(rt::sleep::default_async_sleep(), 7)), 7);
  // The 30 seconds of sleep_then must show on this same clock.
  EXPECT_EQ(clock.now().duration_since(before)->whole_seconds(), 30);
}

// Takes the result by reference so that both awaits meet the same finished flag; the second one
// stops the program.
Task<int> await_twice(NowOrLater<int>& f) {
  int a = co_await f;
  int b = co_await f;
  co_return a + b;
}

Task<int> await_once(NowOrLater<int>& f) { co_return co_await f; }

TEST(NowOrLater, ReadyOnceThenStops) {
  ovx::runtime::ManualExecutor ex;
  NowOrLater<int> now = NowOrLater<int>::ready(4);
  EXPECT_TRUE(now.is_ready());
  EXPECT_EQ(ex.block_on(await_once(now)), 4);

  // Covers the other state: the value comes from a task that sleeps before it returns 9.
  NowOrLater<int> later(sleep_then(rt::sleep::default_async_sleep(), 9));
  EXPECT_EQ(ex.block_on(await_once(later)), 9);

  // The executor and the result are created inside the statement, so they exist only in the child
  // process that dies.
  EXPECT_DEATH(
      {
        ovx::runtime::ManualExecutor ex2;
        NowOrLater<int> twice = NowOrLater<int>::ready(1);
        (void)ex2.block_on(await_twice(twice));
      },
      "cannot be called twice");
}

}  // namespace
}  // namespace ovx_fernix_async
