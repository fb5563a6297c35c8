// The post-quantum KEM of the interface layer and the hybrid X25519MLKEM768 TLS group built on it.
//
// The KEM calls wrap EVP_PKEY_encapsulate / EVP_PKEY_decapsulate on ML-KEM-768 keys (type 970). The
// hybrid group joins an ML-KEM-768 half and an X25519 half: the client's share is the encapsulation
// key followed by its X25519 public key, the server's share is the ciphertext followed by its X25519
// public key, and the shared secret is the ML-KEM secret followed by the X25519 secret.
//
// Every operation reports Unspecified; secrets live in WipedBytes; library objects are released on
// every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "crypto/interface/agreement.hpp"
#include "crypto/interface/pkey.hpp"
#include "crypto/interface/wiped_bytes.hpp"

namespace ovx::lc {

struct KemAlgorithm {
  size_t decapsulation_key_len;
  size_t encapsulation_key_len;
  size_t ciphertext_len;
  size_t shared_secret_len;
  uint8_t id;
  int nid;
};
extern const KemAlgorithm ml_kem_768;  // 2400, 1184, 1088, 32, id 1

struct KemEncapsulation {
  Bytes ciphertext;
  WipedBytes shared_secret;
};

// Encapsulation to a peer's encapsulation key of exactly the algorithm's length; a key of another
// length or one the KEM refuses (coefficients not below the modulus) fails.
std::expected<KemEncapsulation, Unspecified> kem_encapsulate(const KemAlgorithm &algorithm,
                                                             std::span<const uint8_t> encapsulation_key);

class KemPrivateKey {
 public:
  static std::expected<KemPrivateKey, Unspecified> generate(const KemAlgorithm &algorithm);

  const KemAlgorithm &algorithm() const { return *m_algorithm; }
  const PKey &pkey() const { return m_pkey; }
  std::expected<Bytes, Unspecified> encapsulation_key() const;
  // A ciphertext of exactly the algorithm's length; a modified one gives the implicit-rejection secret.
  std::expected<WipedBytes, Unspecified> decapsulate(std::span<const uint8_t> ciphertext) const;

 private:
  KemPrivateKey(const KemAlgorithm &algorithm, PKey pkey) : m_algorithm(&algorithm), m_pkey(std::move(pkey)) {}
  const KemAlgorithm *m_algorithm;
  PKey m_pkey;
};

// X25519MLKEM768 (TLS group 0x11EC).
inline constexpr uint16_t x25519_mlkem768_group = 0x11ec;
inline constexpr size_t x25519_mlkem768_client_share_len = 1184 + 32;
inline constexpr size_t x25519_mlkem768_server_share_len = 1088 + 32;
inline constexpr size_t x25519_mlkem768_secret_len = 32 + 32;

struct HybridServerResult {
  Bytes key_share;
  WipedBytes shared_secret;
};

// The client's half: its ephemeral ML-KEM-768 and X25519 keys.
class X25519MLKEM768PrivateKey {
 public:
  static std::expected<X25519MLKEM768PrivateKey, Unspecified> generate();

  // The encapsulation key followed by the X25519 public key.
  std::expected<Bytes, Unspecified> key_share() const;
  // The server's share of exactly 1120 bytes; an all-zero X25519 result fails.
  std::expected<WipedBytes, Unspecified> agree(std::span<const uint8_t> server_share) const;

 private:
  X25519MLKEM768PrivateKey(KemPrivateKey kem, AgreementPrivateKey ecdh)
      : m_kem(std::move(kem)), m_ecdh(std::move(ecdh)) {}
  KemPrivateKey m_kem;
  AgreementPrivateKey m_ecdh;
};

// The server's half for a client share of exactly 1216 bytes: an encapsulation to the client's key and
// a fresh X25519 key agreed with the client's; a refused encapsulation key or an all-zero X25519 result
// fails.
std::expected<HybridServerResult, Unspecified> x25519_mlkem768_server_respond(std::span<const uint8_t> client_share);

}  // namespace ovx::lc
