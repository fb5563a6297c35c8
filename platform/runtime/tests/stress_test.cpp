// Many tasks on many workers contending for every primitive at once, to let the thread sanitizer
// see the runtime's hand-offs: wake-ups racing cancellations, locks passed between workers,
// timers firing while their task is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/once_cell.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task_set.hpp"

namespace ovx::runtime {
namespace {

using namespace std::chrono_literals;

constexpr int task_count = 10'000;

struct Shared {
  Mutex mutex;
  long counter = 0;  // guarded by mutex, deliberately not atomic
  RwLock rw;
  long table = 0;  // guarded by rw
  Semaphore permits{3};
  OnceCell<int> once;
  std::atomic<int> inits{0};
};

Task<std::expected<int, int>> init_once(Shared* s) {
  s->inits.fetch_add(1);
  co_await sleep(10us);
  co_return 42;
}

Task<int> worker(Shared* s, Sender<int> tx, int i) {
  {
    auto guard = co_await s->mutex.lock();
    ++s->counter;
    if (i % 50 == 0) co_await sleep(1us);  // holding an async lock across a timer is allowed
  }
  if (i % 7 == 0) {
    auto w = co_await s->rw.write();
    ++s->table;
  } else {
    auto r = co_await s->rw.read();
    (void)s->table;
  }
  {
    auto permit = co_await s->permits.acquire(1 + i % 2);
    if (i % 3 == 0) co_await sleep(2us);
  }
  // A bound that usually runs out: the timer and the sleep race on different workers.
  auto bounded = co_await timeout(Nanos(i % 5 * 1000), sleep(3us));
  (void)bounded;
  auto init = [s] { return init_once(s); };
  auto value = co_await s->once.get_or_try_init(std::move(init));
  (void)co_await tx.send(i);
  co_return value ? **value : -1;
}

Task<long> consume(Receiver<int> rx) {
  long sum = 0;
  while (auto v = co_await rx.recv()) sum += *v;
  co_return sum;
}

Task<std::pair<long, long>> run_all(Executor* ex, Shared* s) {
  auto [tx, rx] = channel<int>(64);
  JoinHandle<long> consumer = ex->spawn(consume(std::move(rx)));
  TaskSet<int> set(*ex);
  for (int i = 0; i < task_count; ++i) set.spawn(worker(s, tx, i));
  // Tasks that are aborted wherever they happen to be.
  std::vector<JoinHandle<int>> doomed;
  for (int i = 0; i < 200; ++i) doomed.push_back(ex->spawn(worker(s, tx, -1)));
  { auto gone = std::move(tx); }
  for (auto& h : doomed) h.abort();
  long answers = 0;
  while (auto r = co_await set.join_next()) answers += r->value();
  for (auto& h : doomed) (void)co_await std::move(h);
  auto sum = co_await std::move(consumer);
  co_return std::pair<long, long>{answers, sum.value()};
}

TEST(Stress, TenThousandTasksOnEightWorkers) {
  Shared shared;
  long expected_sum = 0;
  for (int i = 0; i < task_count; ++i) expected_sum += i;
  std::pair<long, long> result;
  {
    Runtime rt({.workers = 8});
    result = rt.block_on(run_all(&rt, &shared));
  }
  EXPECT_EQ(result.first, 42L * task_count);
  // Aborted tasks may have sent -1 before they were stopped.
  EXPECT_LE(result.second, expected_sum);
  EXPECT_GE(result.second, expected_sum - 200);
  EXPECT_GE(shared.counter, task_count);
  EXPECT_LE(shared.counter, task_count + 200);
  EXPECT_EQ(shared.inits.load(), 1);
  EXPECT_EQ(shared.permits.available_permits(), 3u);
  EXPECT_TRUE(shared.mutex.try_lock().has_value());
  EXPECT_TRUE(shared.rw.try_write().has_value());
}

}  // namespace
}  // namespace ovx::runtime
