// Fuzzing entry point of the application's URL parser. Shared by the libFuzzer binary
// (scripts/fuzz) and the corpus-replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::network {
int fuzz_url(const uint8_t* data, size_t size);
}  // namespace zarn::network
