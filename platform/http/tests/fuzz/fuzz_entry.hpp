// Fuzzing entry points of the HTTP client: the HTTP/1.1 parsers (the response head, chunked bodies
// and the proxy's answer to CONNECT), the client's body loop, and the HTTP/2 session. Each feeds the input whole and split at a point the input chooses,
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
// The request URI parser: a parsed URI's text parses again, to the same text.
int fuzz_uri(const uint8_t* data, size_t size);
// The client's own body loop (ResponseBody over a scripted stream, reads cut where the input's
// first bytes say): the body it hands out must be what the parser alone makes of the same bytes.
int fuzz_client_body(const uint8_t* data, size_t size);
// A client HTTP/2 session fed the input as the server's bytes, in pieces, with two streams open
// (one with a body to send): events stay consistent and a failed session stays failed.
int fuzz_h2_session(const uint8_t* data, size_t size);
}  // namespace ovx::http
