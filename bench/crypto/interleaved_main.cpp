// The main of the public-key benchmarks that run interleaved (interleaved.hpp): each source adds
// its own section.
#include "../bench_main.hpp"
#include "interleaved.hpp"

int main(int argc, char **argv) { return ovx_bench::run_sections(argc, argv, ovx_lc_bench::interleaved_arguments()); }
