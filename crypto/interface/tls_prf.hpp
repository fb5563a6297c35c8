// The TLS 1.2 PRF for the TLS client. Outputs and secrets are wiped before they are released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/interface/error.hpp"
#include "crypto/interface/wiped_bytes.hpp"
#include "crypto/interface/digest.hpp"

namespace ovx::lc {

// A PRF secret: the digest algorithm and an owned copy of the bytes.
struct TlsPrfSecret {
  DigestAlgorithmId algorithm;
  WipedBytes bytes;
};

// Unspecified for an empty secret (nothing is allocated then).
[[nodiscard]] std::expected<TlsPrfSecret, Unspecified> vec_from_slice_copy(
    DigestAlgorithmId algorithm, std::span<const uint8_t> secret);

// PRF(secret, label, seed1 || seed2) of out_len bytes; out_len 0 is an error that never reaches the
// library.
[[nodiscard]] std::expected<WipedBytes, Unspecified> tls_prf_derive(
    DigestAlgorithmId algorithm, std::span<const uint8_t> secret, std::string_view label,
    std::span<const uint8_t> seed1, std::optional<std::span<const uint8_t>> seed2, size_t out_len);

// Consumes the secret, which is wiped on every path.
[[nodiscard]] std::expected<WipedBytes, Unspecified> tls_prf_secret_derive(
    TlsPrfSecret secret, std::string_view label, std::span<const uint8_t> seed, size_t out_len);

}  // namespace ovx::lc
