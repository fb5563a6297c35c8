// What a benchmark prints before its table: the processor's model name and, for each routine it
// measures, the dispatch path the library takes on this processor (the first usable kernel in
// dispatch order, else the portable code). OPENSSL_ia32cap narrows the paths as it does for callers.
#pragma once

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

#include "crypto/internal.h"

namespace ovx_lc_bench {

inline std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
  return "unknown";
}

struct Routine {
  const char *name;
  std::initializer_list<const OVX_LC_NAMESPACE::Kernel *> kernels;  // in dispatch order
};

inline void print_machine(std::initializer_list<Routine> routines) {
  std::printf("cpu: %s\n", cpu_model().c_str());
  for (const Routine &r : routines) {
    const char *path = "portable";
    for (const OVX_LC_NAMESPACE::Kernel *k : r.kernels) {
      if (OVX_LC_NAMESPACE::usable(*k)) {
        path = k->name;
        break;
      }
    }
    std::printf("dispatch path of %s: %s\n", r.name, path);
  }
  std::fflush(stdout);
}

}  // namespace ovx_lc_bench
