// Fuzzing entry point of the reader of a credential process's output (and of the JSON credentials
// documents it shares its reader with). Shared by the libFuzzer binary (scripts/fuzz) and the
// corpus-replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovx_config {
int fuzz_credential_process_output(const uint8_t* data, size_t size);
}  // namespace ovx_config
