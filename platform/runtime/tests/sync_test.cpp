/*
 * Exercises the mutex, reader-writer lock, once cell, semaphore and channel on a ManualExecutor,
 * where time moves only when a test drives it. The tests spawn small coroutines that take a guard,
 * permit or turn, let them reach their waiting points with run_until_idle, then drop, abort or
 * advance something to see who goes next. Coroutines report through a log, counter or flag in the
 * test body. The order of spawns and runs fixes the order of the queues, so moving a
 * run_until_idle changes what a test shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/once_cell.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/semaphore.hpp"

namespace ovx::runtime {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Logs only once the lock is held, so the log gives the order of acquisition. The guard lives in
// the coroutine frame and is released when the sleep ends or when an abort destroys the frame.
// `name` is taken by value because a Task starts lazily, after the caller's temporary is gone.
Task<void> hold_mutex(Mutex* m, Nanos d, Log* log, std::string name) {
  auto guard = co_await m->lock();
  log->push_back(name);
  co_await sleep(d);
}

TEST(Mutex, CancellationReleasesAHeldLockAndItsTimer) {
  ManualExecutor ex;
  Mutex m;
  Log log;
  // The holder would sleep for an hour and the waiter for one second, so the later advance of 1s
  // can finish only the waiter. A free lock and no timer at the end therefore show that the abort
  // removed both of the holder's.
  JoinHandle<void> holder = ex.spawn(hold_mutex(&m, 1h, &log, "holder"));
  JoinHandle<void> waiter = ex.spawn(hold_mutex(&m, 1s, &log, "waiter"));
  ex.run_until_idle();
  EXPECT_EQ(log, Log{"holder"});
  EXPECT_FALSE(m.try_lock());
  EXPECT_EQ(ex.pending_timers(), 1u);

  holder.abort();
  ex.run_until_idle();
  EXPECT_EQ(log, (Log{"holder", "waiter"}));  // the lock passed to the next waiter
  ex.advance(1s);
  EXPECT_TRUE(m.try_lock().has_value());
  EXPECT_EQ(ex.pending_timers(), 0u);
}

TEST(Mutex, LockHandedToACancelledWaiterPassesOn) {
  ManualExecutor ex;
  Mutex m;
  Log log;
  // The test body holds this guard itself, so it can release the lock at an exact point between
  // two runs of the executor.
  auto first = m.try_lock();
  JoinHandle<void> doomed = ex.spawn(hold_mutex(&m, 1s, &log, "doomed"));
  JoinHandle<void> next = ex.spawn(hold_mutex(&m, 1s, &log, "next"));
  ex.run_until_idle();
  first.reset();    // hands the lock to `doomed`, whose wake-up is now queued...
  doomed.abort();   // ...but it is cancelled before it runs
  ex.run_until_idle();
  EXPECT_EQ(log, Log{"next"});
  ex.advance(1s);
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST(Mutex, AWaiterThatLeftTheQueueLeavesTheLockToBeFreed) {
  // The waiter told the holder it waits; gone again, the holder's release must free the lock, so
  // that the next task takes it without waiting.
  ManualExecutor ex;
  Mutex m;
  Log log;
  auto first = m.try_lock();
  JoinHandle<void> leaving = ex.spawn(hold_mutex(&m, 1s, &log, "leaving"));
  ex.run_until_idle();
  leaving.abort();
  // This run lets the aborted waiter leave before the release; in the previous test the release
  // comes first.
  ex.run_until_idle();
  first.reset();
  // With a sleep of 0s the task takes and frees the lock within one run, with no advance of the
  // clock.
  JoinHandle<void> later = ex.spawn(hold_mutex(&m, 0s, &log, "later"));
  ex.run_until_idle();
  EXPECT_EQ(log, Log{"later"});
  EXPECT_TRUE(m.try_lock().has_value());
}

// The "-" entry is written while the guard is still held, so a conflicting task's "+" can only
// follow it.
Task<void> reader(RwLock* l, Log* log, std::string name, Nanos hold) {
  auto guard = co_await l->read();
  log->push_back(name + "+");
  co_await sleep(hold);
  log->push_back(name + "-");
}

Task<void> writer(RwLock* l, Log* log, std::string name, Nanos hold) {
  auto guard = co_await l->write();
  log->push_back(name + "+");
  co_await sleep(hold);
  log->push_back(name + "-");
}

TEST(RwLock, WaitingWriterBlocksLaterReadersWhoThenEnterTogether) {
  ManualExecutor ex;
  RwLock l;
  Log log;
  ex.spawn(reader(&l, &log, "r1", 2s)).detach();
  ex.run_until_idle();
  ex.spawn(writer(&l, &log, "w", 1s)).detach();
  ex.run_until_idle();
  ex.spawn(reader(&l, &log, "r2", 1s)).detach();
  ex.spawn(reader(&l, &log, "r3", 1s)).detach();
  ex.run_until_idle();
  EXPECT_FALSE(l.try_read());  // a writer waits: no reader jumps the queue
  ex.advance(10s);
  // r1 holds from 0 to 2 s, w from 2 to 3 s, r2 and r3 together from 3 to 4 s. Had the last two
  // entered in turn, "r2-" would stand before "r3+".
  EXPECT_EQ(log, (Log{"r1+", "r1-", "w+", "w-", "r2+", "r3+", "r2-", "r3-"}));
  EXPECT_TRUE(l.try_write().has_value());
}

TEST(RwLock, CancelledWaitingWriterLetsTheReadersBehindItIn) {
  ManualExecutor ex;
  RwLock l;
  Log log;
  auto held = l.try_read();
  JoinHandle<void> w = ex.spawn(writer(&l, &log, "w", 1s));
  ex.run_until_idle();
  ex.spawn(reader(&l, &log, "r", 1s)).detach();
  ex.run_until_idle();
  EXPECT_TRUE(log.empty());
  w.abort();
  ex.run_until_idle();
  // `held` is still alive here, so r entered beside another reader rather than after it.
  EXPECT_EQ(log, Log{"r+"});
}

enum class InitError { refused };

struct Attempt {
  Nanos takes;
  bool succeeds;
};

// The count goes up before the sleep, so it covers runs that later fail or are cancelled.
Task<std::expected<std::string, InitError>> initialise(Attempt a, std::string value, int* runs) {
  ++*runs;
  co_await sleep(a.takes);
  if (!a.succeeds) co_return std::unexpected(InitError::refused);
  co_return value;
}

Task<std::string> get_cell(OnceCell<std::string>* cell, Attempt a, std::string value, int* runs) {
  // The Task is made only when the cell calls the lambda, so a waiter whose turn never comes does
  // not raise `runs`.
  auto init = [a, value, runs] { return initialise(a, value, runs); };
  auto r = co_await cell->get_or_try_init(std::move(init));
  co_return r ? **r : std::string("error");
}

TEST(OnceCell, FailedInitialiserHandsTheTurnToTheNextWaiterOnly) {
  ManualExecutor ex;
  OnceCell<std::string> cell;
  int runs = 0;
  JoinHandle<std::string> a = ex.spawn(get_cell(&cell, {1s, false}, "a", &runs));
  JoinHandle<std::string> b = ex.spawn(get_cell(&cell, {1s, true}, "b", &runs));
  JoinHandle<std::string> c = ex.spawn(get_cell(&cell, {1s, true}, "c", &runs));
  ex.run_until_idle();
  EXPECT_EQ(runs, 1);  // single flight: b and c wait
  ex.advance(1s);
  EXPECT_EQ(runs, 2);  // a failed; b has the turn, c still waits
  EXPECT_EQ(cell.get(), nullptr);
  ex.advance(1s);
  EXPECT_EQ(runs, 2);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "b");
  // Awaiting a handle consumes it, so the three are moved in as parameters. The outer value()
  // opens the join result and throws if the task was cancelled.
  auto results = [](JoinHandle<std::string> a, JoinHandle<std::string> b, JoinHandle<std::string> c) -> Task<Log> {
    Log got;
    got.push_back((co_await std::move(a)).value());
    got.push_back((co_await std::move(b)).value());
    got.push_back((co_await std::move(c)).value());
    co_return got;
  };
  EXPECT_EQ(ex.block_on(results(std::move(a), std::move(b), std::move(c))), (Log{"error", "b", "b"}));
}

TEST(OnceCell, CancelledInitialiserHandsTheTurnOn) {
  ManualExecutor ex;
  OnceCell<std::string> cell;
  int runs = 0;
  JoinHandle<std::string> a = ex.spawn(get_cell(&cell, {1h, true}, "a", &runs));
  JoinHandle<std::string> b = ex.spawn(get_cell(&cell, {1s, true}, "b", &runs));
  ex.run_until_idle();
  a.abort();
  // No run_until_idle follows the abort: the checks below hold only if advance runs ready tasks
  // before it moves the clock, so that b starts its sleep at 0 s and ends it at 1 s.
  ex.advance(1s);
  EXPECT_EQ(runs, 2);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "b");
}

TEST(Semaphore, PermitAccounting) {
  ManualExecutor ex;
  Semaphore sem(5);
  std::optional<Semaphore::Permit> three = sem.try_acquire(3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->count(), 3u);
  EXPECT_EQ(sem.available_permits(), 2u);
  EXPECT_FALSE(sem.try_acquire(3));

  // A waiter for 4 blocks a later try_acquire(1) even though 2 are free.
  auto take = [](Semaphore* s, size_t n, bool* got) -> Task<void> {
    auto permit = co_await s->acquire(n);
    *got = true;
    co_await sleep(1s);
  };
  bool got_four = false;
  JoinHandle<void> four = ex.spawn(take(&sem, 4, &got_four));
  ex.run_until_idle();
  EXPECT_FALSE(got_four);
  EXPECT_FALSE(sem.try_acquire(1));

  // Forgetting drops permits for good; add_permits puts some back and serves the waiter.
  std::move(*three).forget();
  // Destroying a forgotten permit gives nothing back: 2 stay available, and the total has shrunk
  // from 5 to 2.
  three.reset();
  EXPECT_EQ(sem.available_permits(), 2u);
  // 2 + 2 = 4 serves the waiter exactly and leaves 0; its permit returns 4 after the sleep, not
  // the original 5.
  sem.add_permits(2);
  ex.run_until_idle();
  EXPECT_TRUE(got_four);
  EXPECT_EQ(sem.available_permits(), 0u);
  ex.advance(1s);
  EXPECT_EQ(sem.available_permits(), 4u);

  // Permits handed to a waiter that is cancelled before it runs go back.
  auto hold = sem.try_acquire(4);
  bool got = false;
  JoinHandle<void> cancelled = ex.spawn(take(&sem, 2, &got));
  ex.run_until_idle();
  hold.reset();
  cancelled.abort();
  ex.run_until_idle();
  EXPECT_FALSE(got);
  EXPECT_EQ(sem.available_permits(), 4u);
}

TEST(Channel, BoundedQueueOrderAndClosing) {
  ManualExecutor ex;
  auto [tx, rx] = channel<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  auto full = tx.try_send(3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().failure, TrySendFailure::full);

  // A sender waiting for room gets in when the receiver takes a value.
  bool sent = false;
  auto send = [](Sender<int> s, int v, bool* done) -> Task<void> {
    *done = (co_await s.send(v)).has_value();
  };
  // The task's copy of `tx` dies with it, which leaves the test's own `tx` as the last sender.
  ex.spawn(send(tx, 3, &sent)).detach();
  ex.run_until_idle();
  EXPECT_FALSE(sent);
  EXPECT_EQ(rx.try_recv(), 1);
  ex.run_until_idle();
  EXPECT_TRUE(sent);

  // The receiver drains what is queued after the last sender is gone, then sees the end.
  auto drain = [](Receiver<int>* r) -> Task<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await r->recv()) got.push_back(*v);
    co_return got;
  };
  JoinHandle<std::vector<int>> drained = ex.spawn(drain(&rx));
  // The drain takes 2 and 3 in this run and then waits for more. Moving `tx` into a scope that
  // ends at once wakes it with an empty optional, which ends its loop.
  ex.run_until_idle();
  { auto gone = std::move(tx); }
  auto result = [](JoinHandle<std::vector<int>> h) -> Task<std::vector<int>> { co_return (co_await std::move(h)).value(); };
  EXPECT_EQ(ex.block_on(result(std::move(drained))), (std::vector<int>{2, 3}));

  // Senders learn that the receiver is gone and get their value back.
  auto [tx2, rx2] = channel<std::string>(1);
  { auto gone = std::move(rx2); }
  auto closed = [](Sender<std::string> s) -> Task<std::string> {
    auto r = co_await s.send("kept");
    co_return r ? "sent" : r.error().value;
  };
  EXPECT_EQ(ex.block_on(closed(tx2)), "kept");
}

}  // namespace
}  // namespace ovx::runtime
