// Timing of request rounds for the HTTP benchmarks: each iteration runs one round of `count`
// requests, timed by hand, and the result is the rate over all rounds.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace ovx::bench {

// Requests per second over every round; 0 when a round failed (the benchmark then reports it).
template <class F>
double run_rounds(benchmark::State& state, int count, F round) {
  double seconds = 0;
  int64_t done = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!round()) {
      state.SkipWithError("request failed");
      return 0;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    seconds += s;
    done += count;
  }
  state.SetItemsProcessed(done);
  return seconds > 0 ? static_cast<double>(done) / seconds : 0;
}

}  // namespace ovx::bench
