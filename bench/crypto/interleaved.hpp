// Start-up shared by the public-key benchmarks: run without arguments, each benchmark repeats five
// times in random interleaving, so that the fastest repetition of ours and of the peer come from
// the same stretch of a shared machine. Any argument leaves the choice to the command line.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace ovx_lc_bench {

inline void initialize_interleaved(int argc, char **argv) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static std::vector<char *> args;
  args.assign(argv, argv + argc);
  if (argc == 1) {
    args.push_back(repetitions);
    args.push_back(interleave);
  }
  int n = (int)args.size();
  benchmark::Initialize(&n, args.data());
}

}  // namespace ovx_lc_bench
