// Fuzzing entry points of the HTTP/1.1 client's parsers: the response head, chunked bodies and the
// proxy's answer to CONNECT. Each feeds the input whole and split at a point the input chooses,
// and requires both runs to agree, and checks what the parser promises (body bytes are input
// bytes, a failed parser stays failed). Shared by the libFuzzer binaries (scripts/fuzz) and the
// corpus-replay tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovx::http {
int fuzz_h1_head(const uint8_t* data, size_t size);
int fuzz_h1_chunked(const uint8_t* data, size_t size);
int fuzz_connect_answer(const uint8_t* data, size_t size);
}  // namespace ovx::http
