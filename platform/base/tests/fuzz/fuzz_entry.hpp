// Fuzzing entry point of the JSON value reader (the one the updater reads its answers with).
// Shared by the libFuzzer binary (scripts/fuzz) and the corpus-replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovx::base::json {
int fuzz_json_value(const uint8_t* data, size_t size);
}  // namespace ovx::base::json
