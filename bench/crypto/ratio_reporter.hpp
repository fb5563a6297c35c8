// The console reporter of the crypto benchmarks: it keeps every run's throughput and prints, after
// the table, the ratio of each "<name>/ovx_lc" run to its "<name>/nettle" and "<name>/libsodium"
// peers from the same run (the fastest repetition of each when the run repeats them), with our
// cycles per byte at the clock rate the benchmark library measured.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ovx_lc_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Repetitions (--benchmark_repetitions) keep their fastest run; aggregates are left out.
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Aggregate) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      double &rate = m_rate[run.benchmark_name()];
      rate = std::max(rate, double(it->second.value));
    }
  }

  void print_ratios() const {
    const double hz = benchmark::CPUInfo::Get().cycles_per_second;
    std::printf("\nthroughput ratio ovx_lc / peer (same run), cycles per byte at %.0f MHz:\n", hz / 1e6);
    for (const auto &[name, rate] : m_rate) {
      auto slash = name.find("/ovx_lc");
      if (slash == std::string::npos) continue;
      for (const char *peer_name : {"nettle", "libsodium"}) {
        // "ovx_lc.<path>" names one dispatch path; its peer carries no path.
        std::string rest = name.substr(slash + 7);
        if (!rest.empty() && rest[0] == '.') rest = rest.substr(std::min(rest.size(), rest.find('/')));
        std::string peer = name.substr(0, slash) + "/" + peer_name + rest;
        auto p = m_rate.find(peer);
        if (p == m_rate.end() || p->second == 0) continue;
        std::printf("  %-22s %8.1f MB/s (%5.2f c/B) vs %8.1f MB/s %-9s ratio %.2f\n",
                    (name.substr(0, slash) + name.substr(slash + 7)).c_str(), rate / 1e6, hz / rate, p->second / 1e6,
                    peer_name, rate / p->second);
      }
    }
  }

 private:
  std::map<std::string, double> m_rate;
};

}  // namespace ovx_lc_bench
