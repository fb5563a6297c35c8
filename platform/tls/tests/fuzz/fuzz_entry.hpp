// Fuzzing entry points of the TLS client: the record reader, the handshake message parsers and the
// certificate parser. Each checks what its parser promises (no read past the input, a result or an
// error value for every input, the reader staying failed after an error). Shared by the libFuzzer
// binaries (scripts/fuzz) and the corpus-replay tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovx::tls {
int fuzz_record_reader(const uint8_t* data, size_t size);
int fuzz_handshake_parser(const uint8_t* data, size_t size);
int fuzz_certificate_parser(const uint8_t* data, size_t size);
}  // namespace ovx::tls
