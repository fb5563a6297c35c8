// What the benchmark executables share: the processor's model, which every figure is recorded
// with, the plain main of a benchmark that names its dispatch path in the report, and the main of
// an executable that runs the benchmarks of several sources. Header-only: the benchmarks are no
// library, so they include it by its relative path.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// One source's share of an executable that runs the benchmarks of several: what it adds to the
// report's context before the run, what it keeps of the runs, and the lines it prints after the
// table. Each step is optional. A source defines one at namespace scope (`const Section s{...}`)
// and leaves `main` to run_sections. A summary prints nothing when none of its benchmarks ran (a
// filtered run), so each row's figure still comes out of a run filtered down to it.
struct Section {
  using Runs = std::vector<benchmark::BenchmarkReporter::Run>;
  void (*describe)() = nullptr;
  void (*observe)(const Runs&) = nullptr;
  void (*summarise)() = nullptr;

  Section(void (*describe_)(), void (*observe_)(const Runs&), void (*summarise_)())
      : describe(describe_), observe(observe_), summarise(summarise_) {
    all().push_back(this);
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  // In the order of their definition (the sources' order within the executable).
  static std::vector<const Section*>& all() {
    static std::vector<const Section*> sections;
    return sections;
  }
};

// The table the command line asks for (--benchmark_format, --benchmark_counters_tabular), handing
// every run to each section as it is reported.
class SectionReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    m_table->SetOutputStream(&GetOutputStream());
    m_table->SetErrorStream(&GetErrorStream());
    return m_table->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    m_table->ReportRuns(runs);
    for (const Section* s : Section::all())
      if (s->observe) s->observe(runs);
  }
  void Finalize() override { m_table->Finalize(); }

 private:
  // The library's own, which it keeps.
  benchmark::BenchmarkReporter* m_table = benchmark::CreateDefaultDisplayReporter();
};

// Keeps, per benchmark name, the highest value of `counter` (a rate: bytes or operations per
// second) over the iteration runs reported, so that a ratio compares the fastest repetition of
// each side; aggregates and runs that failed are left out.
inline void keep_fastest_rate(std::map<std::string, double>& rates, const std::vector<benchmark::BenchmarkReporter::Run>& runs,
                              const char* counter) {
  for (const auto& run : runs) {
    if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration || run.error_occurred) continue;
    auto it = run.counters.find(counter);
    if (it == run.counters.end()) continue;
    double& rate = rates[run.benchmark_name()];
    rate = std::max(rate, double(it->second.value));
  }
}

// The main of an executable of several sources: the processor's model once, each section's
// context, the table, then each section's summary in turn. `bare` holds the arguments a run without
// any takes (its sources' own way of running); any argument leaves the choice to the command line.
inline int run_sections(int argc, char** argv, std::vector<std::string> bare = {}) {
  benchmark::AddCustomContext("cpu_model", cpu_model());
  for (const Section* s : Section::all())
    if (s->describe) s->describe();
  std::vector<char*> args(argv, argv + argc);
  if (argc == 1)
    for (std::string& arg : bare) args.push_back(arg.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SectionReporter reporter;  // after Initialize: its table follows the flags
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Section* s : Section::all())
    if (s->summarise) s->summarise();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ovx_bench
