// What the benchmark executables share: the processor's model, which every figure is recorded
// with, and the plain main of a benchmark that names its dispatch path in the report. Header-only:
// the benchmarks are no library, so they include it by its relative path.
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace ovx_bench {

// The "model name" of the first processor in /proc/cpuinfo, or "unknown".
inline std::string cpu_model() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  return "unknown";
}

// Runs the registered benchmarks with the processor's model and `dispatch` (the code paths the
// run takes) in the report's context.
inline int run_benchmarks(int argc, char** argv, const std::string& dispatch) {
  benchmark::AddCustomContext("cpu_model", cpu_model());
  benchmark::AddCustomContext("dispatch", dispatch);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ovx_bench
