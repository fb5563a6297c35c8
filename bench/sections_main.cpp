// The main of a benchmark executable built from several sources, each adding its own section.
#include "bench_main.hpp"

int main(int argc, char** argv) { return ovx_bench::run_sections(argc, argv); }
