// Start-up shared by the public-key benchmarks: run without arguments, each benchmark repeats five
// times in random interleaving, so that the fastest repetition of ours and of the peer come from
// the same stretch of a shared machine. Any argument leaves the choice to the command line.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace ovx_lc_bench {

inline std::vector<std::string> interleaved_arguments() {
  return {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"};
}

// Keeps each row's fastest CPU time per iteration over its repetitions in `ns`, by the row's
// function name and, where it has them, its arguments ("sign_ovx/2048").
inline void keep_fastest(const std::vector<benchmark::BenchmarkReporter::Run> &runs, std::map<std::string, double> &ns) {
  for (const auto &run : runs) {
    if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration || run.iterations == 0) continue;
    const std::string name =
        run.run_name.args.empty() ? run.run_name.function_name : run.run_name.function_name + "/" + run.run_name.args;
    const double t = run.GetAdjustedCPUTime();
    auto it = ns.find(name);
    if (it == ns.end() || t < it->second) ns[name] = t;
  }
}

}  // namespace ovx_lc_bench
