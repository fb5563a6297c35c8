// The server's side of X25519MLKEM768 for the tests, put together from its two halves (the crypto
// library's ML-KEM-768 encapsulation and an X25519 key), so that a test sees each half's secret and
// can check how the client joins them.
#pragma once

#include <optional>
#include <span>

#include "crypto/interface/agreement.hpp"
#include "crypto/interface/kem.hpp"

namespace ovx::tls::testing {

struct HybridServerSide {
  lc::Bytes key_share;  // ciphertext then X25519 public key
  lc::WipedBytes kem_secret, x25519_secret;

  lc::WipedBytes shared_secret() const {
    lc::WipedBytes out(kem_secret.size() + x25519_secret.size());
    std::ranges::copy(kem_secret.span(), out.data());
    std::ranges::copy(x25519_secret.span(), out.data() + kem_secret.size());
    return out;
  }
};

// Answers a client share of ML-KEM-768 encapsulation key then X25519 public key.
inline std::optional<HybridServerSide> hybrid_server_respond(std::span<const uint8_t> client_share) {
  const size_t ek_len = lc::ml_kem_768.encapsulation_key_len;
  if (client_share.size() != ek_len + 32) return std::nullopt;
  auto kem = lc::kem_encapsulate(lc::ml_kem_768, client_share.first(ek_len));
  auto ecdh = lc::AgreementPrivateKey::generate(lc::x25519);
  if (!kem || !ecdh) return std::nullopt;
  auto pub = ecdh->compute_public_key();
  auto x = ecdh->agree(client_share.subspan(ek_len));
  if (!pub || !x) return std::nullopt;
  HybridServerSide out{std::move(kem->ciphertext), std::move(kem->shared_secret), std::move(*x)};
  out.key_share.insert(out.key_share.end(), pub->bytes().begin(), pub->bytes().end());
  return out;
}

}  // namespace ovx::tls::testing
