#include "platform/runtime/combinators.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/task_set.hpp"

namespace ovx::runtime {
namespace {

using namespace std::chrono_literals;

Task<std::string> after(Nanos d, std::string value) {
  co_await sleep(d);
  co_return value;
}

// Waits for a lock that its caller holds for the whole test: never finishes by itself.
Task<int> never(Mutex* held, int* live) {
  ++*live;
  struct Leave {
    int* live;
    ~Leave() { --*live; }
  } leave{live};
  auto guard = co_await held->lock();
  co_return 1;
}

Task<std::string> receive(Receiver<std::string>* rx) {
  auto v = co_await rx->recv();
  co_return v.value_or("closed");
}

Task<void> send_after(Nanos d, Sender<std::string> tx, std::string v) {
  co_await sleep(d);
  (void)co_await tx.send(std::move(v));
}

// The work's wake-up arrives in the same turn as the timer but after it (the sender's own timer
// fires first and the send then wakes the receive), so a select that took whichever branch
// finished first would pick the timer.
TEST(SelectBiased, WorkReadyInTheTimersTurnWins) {
  auto race = [](bool work_first) {
    ManualExecutor ex;
    auto [tx, rx] = channel<std::string>(1);
    ex.spawn(send_after(1s, tx, "work")).detach();
    ex.run_until_idle();
    auto body = [](Receiver<std::string>* r, bool wf) -> Task<std::string> {
      if (wf) {
        auto v = co_await select_biased(receive(r), sleep(1s));
        co_return v.index() == 0 ? "work" : "timer";
      }
      auto v = co_await select_biased(sleep(1s), receive(r));
      co_return v.index() == 0 ? "timer" : "work";
    };
    std::string winner = ex.block_on(body(&rx, work_first));
    EXPECT_EQ(ex.pending_timers(), 0u);
    return winner;
  };
  EXPECT_EQ(race(true), "work");
  EXPECT_EQ(race(false), "timer");  // the bias is the argument order
}

TEST(SelectBiased, ReadyBranchKeepsLaterOnesFromStarting) {
  ManualExecutor ex;
  auto body = [](int* started) -> Task<std::string> {
    auto count = [](int* s) -> Task<std::string> {
      ++*s;
      co_return "late";
    };
    auto r = co_await select_biased(after(0s, "ready"), count(started));
    co_return std::get<0>(r);
  };
  int started = 0;
  EXPECT_EQ(ex.block_on(body(&started)), "ready");
  EXPECT_EQ(started, 0);
}

TEST(Timeout, NeverReadyTaskTimesOutAndIsCancelled) {
  ManualExecutor ex;
  Mutex held;
  auto guard = held.try_lock();
  int live = 0;
  auto body = [](Mutex* m, int* l) -> Task<std::expected<int, TimedOut>> { co_return co_await timeout(30s, never(m, l)); };
  Instant start = ex.now();
  auto r = ex.block_on(body(&held, &live));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(display_text(r.error()), "timed out");
  EXPECT_EQ(ex.now() - start, 30s);
  EXPECT_EQ(live, 0);
  guard.reset();
  EXPECT_TRUE(held.try_lock().has_value());  // the cancelled waiter left the queue

  // Work that ends in the same turn as its bound returns its own result.
  auto on_the_bound = []() -> Task<std::expected<std::string, TimedOut>> { co_return co_await timeout(5s, after(5s, "done")); };
  EXPECT_EQ(ex.block_on(on_the_bound()), "done");
}

TEST(Join, RunsBranchesConcurrentlyAndKeepsArgumentOrder) {
  ManualExecutor ex;
  auto body = []() -> Task<std::tuple<std::string, std::string, std::monostate>> {
    co_return co_await join(after(3s, "slow"), after(1s, "fast"), sleep(2s));
  };
  Instant start = ex.now();
  auto [a, b, c] = ex.block_on(body());
  EXPECT_EQ(a, "slow");
  EXPECT_EQ(b, "fast");
  EXPECT_EQ(ex.now() - start, 3s);
}

TEST(TaskSet, JoinsInFinishingOrderAndAbortsOnRequestAndDrop) {
  ManualExecutor ex;
  auto body = [](ManualExecutor* e) -> Task<std::vector<std::string>> {
    TaskSet<std::string> set(*e);
    set.spawn(after(3s, "c"));
    set.spawn(after(1s, "a"));
    set.spawn(after(2s, "b"));
    std::vector<std::string> order;
    while (auto r = co_await set.join_next()) order.push_back(r->value());
    set.spawn(after(1h, "never"));
    set.abort_all();
    auto aborted = co_await set.join_next();
    order.push_back(aborted && !aborted->has_value() ? "cancelled" : "?");
    set.spawn(after(1h, "dropped with the set"));
    co_return order;
  };
  EXPECT_EQ(ex.block_on(body(&ex)), (std::vector<std::string>{"a", "b", "c", "cancelled"}));
  ex.run_until_idle();
  EXPECT_EQ(ex.live_tasks(), 0u);
  EXPECT_EQ(ex.pending_timers(), 0u);
}

}  // namespace
}  // namespace ovx::runtime
