// Fuzzing entry point of the INI reader and writers: both text forms, from the first byte. Shared
// by the libFuzzer binary (scripts/fuzz) and the corpus-replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::profiles {
int fuzz_ini(const uint8_t* data, size_t size);
}  // namespace zarn::profiles
