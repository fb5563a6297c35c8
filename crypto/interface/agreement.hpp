// Key agreement of the interface layer, for the TLS client's key exchange: ephemeral ECDH keys on
// P-256, P-384 and P-521 and X25519 keys, the own public key in the form sent to the peer, the peer's
// public key checked against the private key's algorithm, and the shared secret.
//
// The hybrid X25519MLKEM768 group is built from two halves: the X25519 agreement here and the ML-KEM-768
// encapsulation; both are joined in crypto/interface/kem.hpp.
//
// Secrets live in WipedBytes; every library object is released on every path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "crypto/interface/pkey.hpp"
#include "crypto/interface/wiped_bytes.hpp"

namespace ovx::lc {

enum class AgreementAlgorithmId : uint8_t { ecdh_p256 = 0, ecdh_p384 = 1, ecdh_p521 = 2, x25519 = 3 };

struct AgreementAlgorithm {
  AgreementAlgorithmId id;
  int curve_nid;          // the curve, or 948 for X25519
  size_t public_key_len;  // 65, 97, 133 (uncompressed points), 32
};
extern const AgreementAlgorithm ecdh_p256, ecdh_p384, ecdh_p521, x25519;

// The algorithm of a parsed key's NID (a curve NID or 948); any other NID is fatal.
const AgreementAlgorithm &ecdh_algorithm_for_nid(int nid);

// The own public key as handed to the peer: an uncompressed point or the 32-byte X25519 value.
class AgreementPublicKey {
 public:
  static constexpr size_t capacity = 133;  // a P-521 point
  const AgreementAlgorithm &algorithm() const { return *m_algorithm; }
  std::span<const uint8_t> bytes() const { return {m_bytes.data(), m_len}; }
  const PKey &pkey() const { return m_pkey; }

 private:
  friend class AgreementPrivateKey;
  AgreementPublicKey(const AgreementAlgorithm &algorithm, PKey pkey)
      : m_algorithm(&algorithm), m_pkey(std::move(pkey)) {}
  const AgreementAlgorithm *m_algorithm;
  PKey m_pkey;
  size_t m_len = 0;
  std::array<uint8_t, capacity> m_bytes{};
};

// How a peer's public key arrived.
enum class PeerKeyForm : uint8_t {
  spki = 0,
  uncompressed = 1,
  compressed = 2,
  hybrid = 3,
  raw_x25519 = 4,
  unknown = 5,
};

struct PeerPublicKey {
  Bytes bytes;  // as received
  PKey pkey;
  int nid;  // curve NID, or 948
  PeerKeyForm form;
};

// A peer key for algorithm: ECDH accepts SubjectPublicKeyInfo or an encoded point on the same curve
// that passes the key check; X25519 accepts SubjectPublicKeyInfo or the raw 32 bytes.
std::expected<PeerPublicKey, KeyRejected> parse_peer_public_key(const AgreementAlgorithm &algorithm,
                                                                std::span<const uint8_t> bytes);
// Exactly 32 bytes ("InvalidEncoding" otherwise).
std::expected<PKey, KeyRejected> x25519_public_key_from_bytes(std::span<const uint8_t> bytes);

class AgreementPrivateKey {
 public:
  static std::expected<AgreementPrivateKey, Unspecified> generate(const AgreementAlgorithm &algorithm);

  const AgreementAlgorithm &algorithm() const { return *m_algorithm; }
  const PKey &pkey() const { return m_pkey; }
  std::expected<AgreementPublicKey, Unspecified> compute_public_key() const;

  // The shared secret with a peer key of the same algorithm: the x-coordinate of the shared point
  // (32, 48 or 66 bytes) or the 32-byte X25519 output. An unparsable or foreign peer key, a point off
  // the curve and an all-zero X25519 result fail.
  std::expected<WipedBytes, Unspecified> agree(std::span<const uint8_t> peer_public_key) const;
  std::expected<WipedBytes, Unspecified> agree(const PeerPublicKey &peer) const;

 private:
  AgreementPrivateKey(const AgreementAlgorithm &algorithm, PKey pkey)
      : m_algorithm(&algorithm), m_pkey(std::move(pkey)) {}
  const AgreementAlgorithm *m_algorithm;
  PKey m_pkey;
};

// The written bytes of EVP_PKEY_derive between private and peer.
std::expected<WipedBytes, Unspecified> evp_pkey_derive_shared_secret(const PKey &private_key, const PKey &peer);

}  // namespace ovx::lc
