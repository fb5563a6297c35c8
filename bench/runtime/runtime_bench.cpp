// Spawn+join and timer throughput of the runtime, each beside plain Asio doing the same work on the
// same number of threads (the floor any runtime on this reactor pays).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task_set.hpp"
#include "platform/runtime/time.hpp"

namespace {

using namespace ovx::runtime;
using namespace std::chrono_literals;

constexpr int batch = 1000;

Task<int> trivial(int i) { co_return i; }

Task<long> spawn_and_join(Executor* ex) {
  std::vector<JoinHandle<int>> handles;
  handles.reserve(batch);
  for (int i = 0; i < batch; ++i) handles.push_back(ex->spawn(trivial(i)));
  long sum = 0;
  for (auto& h : handles) sum += (co_await std::move(h)).value();
  co_return sum;
}

void BM_SpawnJoin(benchmark::State& state) {
  Runtime rt({.workers = static_cast<size_t>(state.range(0))});
  for (auto _ : state) benchmark::DoNotOptimize(rt.block_on(spawn_and_join(&rt)));
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SpawnJoin)->Arg(1)->Arg(4)->UseRealTime();

// A pool of threads on one io_context, for the peer figures.
struct AsioPool {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{io.get_executor()};
  std::vector<std::thread> threads;
  explicit AsioPool(int n) {
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~AsioPool() {
    guard.reset();
    for (auto& t : threads) t.join();
  }
};

void wait_for_zero(std::atomic<int>& left) {
  for (int n = left.load(); n != 0; n = left.load()) left.wait(n);
}

void BM_AsioPostPeer(benchmark::State& state) {
  AsioPool pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::atomic<int> left{batch};
    for (int i = 0; i < batch; ++i) {
      boost::asio::post(pool.io, [&left] {
        if (left.fetch_sub(1) == 1) left.notify_all();
      });
    }
    wait_for_zero(left);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AsioPostPeer)->Arg(1)->Arg(4)->UseRealTime();

Task<void> short_sleep() { co_await sleep(1us); }

Task<int> many_timers(Executor* ex) {
  TaskSet<void> set(*ex);
  for (int i = 0; i < batch; ++i) set.spawn(short_sleep());
  int done = 0;
  while (co_await set.join_next()) ++done;
  co_return done;
}

void BM_Timers(benchmark::State& state) {
  Runtime rt({.workers = static_cast<size_t>(state.range(0))});
  for (auto _ : state) benchmark::DoNotOptimize(rt.block_on(many_timers(&rt)));
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Timers)->Arg(1)->Arg(4)->UseRealTime();

void BM_AsioTimerPeer(benchmark::State& state) {
  AsioPool pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::atomic<int> left{batch};
    std::vector<std::unique_ptr<boost::asio::steady_timer>> timers;
    timers.reserve(batch);
    for (int i = 0; i < batch; ++i) {
      timers.push_back(std::make_unique<boost::asio::steady_timer>(pool.io, 1us));
      timers.back()->async_wait([&left](boost::system::error_code) {
        if (left.fetch_sub(1) == 1) left.notify_all();
      });
    }
    wait_for_zero(left);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AsioTimerPeer)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
