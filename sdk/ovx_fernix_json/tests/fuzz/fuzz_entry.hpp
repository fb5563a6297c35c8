// The fuzzing entry point of the token reader: reads every token of the input and checks what the
// reader promises (offsets inside the input, strings that are valid UTF-8 and that unescape or fail
// cleanly, the end of stream after the first error). Shared by the libFuzzer binary and the corpus
// replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovx_fernix_json {
int fuzz_json_token_reader(const uint8_t* data, size_t size);
}
