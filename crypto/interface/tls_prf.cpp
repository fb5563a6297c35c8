/*
 * Derives TLS 1.2 PRF output through the library's CRYPTO_tls1_prf. An owned secret is made by
 * vec_from_slice_copy, which refuses empty input, and moved into tls_prf_secret_derive, which
 * passes its bytes on to tls_prf_derive. That function also serves callers with a borrowed secret
 * and refuses a zero output length.
 */
#include "crypto/interface/tls_prf.hpp"

#include "ovxlc/tls1_prf.h"

namespace ovx::lc {

std::expected<TlsPrfSecret, Unspecified> vec_from_slice_copy(DigestAlgorithmId algorithm,
                                                             std::span<const uint8_t> secret) {
  if (secret.empty()) return std::unexpected(Unspecified{});
  return TlsPrfSecret{algorithm, WipedBytes(secret)};
}

std::expected<WipedBytes, Unspecified> tls_prf_derive(DigestAlgorithmId algorithm,
                                                      std::span<const uint8_t> secret,
                                                      std::string_view label,
                                                      std::span<const uint8_t> seed1,
                                                      std::optional<std::span<const uint8_t>> seed2,
                                                      size_t out_len) {
  if (out_len == 0) return std::unexpected(Unspecified{});
  WipedBytes out(out_len);
  // An absent second seed becomes an empty span, which adds nothing to the seed.
  std::span<const uint8_t> second = seed2.value_or(std::span<const uint8_t>());
  if (!CRYPTO_tls1_prf(digest_algorithm_md(algorithm), out.data(), out.size(), secret.data(), secret.size(), label.data(),
                       label.size(), seed1.data(), seed1.size(), second.data(), second.size())) {
    // The output buffer is destroyed on this path, so no partial result reaches the caller.
    return std::unexpected(Unspecified{});
  }
  return out;
}

std::expected<WipedBytes, Unspecified> tls_prf_secret_derive(TlsPrfSecret secret,
                                                             std::string_view label,
                                                             std::span<const uint8_t> seed,
                                                             size_t out_len) {
  // Taking the secret into a local ends its life when this function returns, after the derivation
  // has finished reading it.
  TlsPrfSecret consumed = std::move(secret);
  return tls_prf_derive(consumed.algorithm, consumed.bytes.span(), label, seed, std::nullopt, out_len);
}

}  // namespace ovx::lc
