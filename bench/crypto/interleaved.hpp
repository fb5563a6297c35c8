// Start-up shared by the public-key benchmarks: run without arguments, each benchmark repeats five
// times in random interleaving, so that the fastest repetition of ours and of the peer come from
// the same stretch of a shared machine. Any argument leaves the choice to the command line.
#pragma once

#include <string>
#include <vector>

namespace ovx_lc_bench {

inline std::vector<std::string> interleaved_arguments() {
  return {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"};
}

}  // namespace ovx_lc_bench
