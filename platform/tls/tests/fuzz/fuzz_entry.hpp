// Fuzzing entry points of the TLS client: the record reader, the handshake message parsers, the
// certificate parser and path building. Each checks what its parser promises (no read past the input, a result or an
// error value for every input, the reader staying failed after an error). Shared by the libFuzzer
// binaries (scripts/fuzz) and the corpus-replay tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovx::tls {
int fuzz_record_reader(const uint8_t* data, size_t size);
int fuzz_handshake_parser(const uint8_t* data, size_t size);
int fuzz_certificate_parser(const uint8_t* data, size_t size);
// The client past its ServerHello, with fixed keys and randomness: the input is the plaintext the
// server encrypts. A mode byte, a 16-bit length and that many bytes of handshake messages (sealed
// under the handshake keys, followed by a correct Finished when the mode's bit 0 is set); then
// records for the connection, each a content type, a 16-bit length and its plaintext (sealed under
// the application keys). Reaches the encrypted flight's checks and, with the Finished, the
// connected state: tickets, KeyUpdates, alerts and application data. With the mode's bit 1 the
// handshake is TLS 1.2 up to the server's ChangeCipherSpec, and the input's messages (or the
// correct Finished, with bit 0) and records are sealed under the server's TLS 1.2 keys.
int fuzz_encrypted_handshake(const uint8_t* data, size_t size);
// Path building: the input is a byte that says how many roots there are (1 or 2), then DER
// certificates, the roots first, then the leaf, then what the server presents. The search must
// stay within its budget of signature checks whatever the certificates are.
int fuzz_path_builder(const uint8_t* data, size_t size);
}  // namespace ovx::tls
