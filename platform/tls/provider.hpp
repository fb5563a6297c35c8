// The public-key operations the TLS client and the certificate verifier need, behind small
// interfaces: key exchange per named group and signature verification per algorithm.
// `default_provider` has the crypto library's key agreement (the hybrid X25519MLKEM768 among it) and
// its ECDSA, Ed25519 and RSA verification. A verifier answers `unsupported` for an algorithm it has no backend for, which the
// handshake and the certificate verifier report as a clear error.
//
// Implementations are immutable and shared between connections and threads; a KeyShare belongs to
// one handshake.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "crypto/interface/digest.hpp"
#include "crypto/interface/wiped_bytes.hpp"
#include "platform/tls/error.hpp"
#include "platform/tls/suites.hpp"

namespace ovx::tls {

// One ephemeral key pair of a handshake.
class KeyShare {
 public:
  virtual ~KeyShare() = default;
  virtual NamedGroup group() const = 0;
  // The key_exchange bytes sent in the ClientHello (or ClientKeyExchange).
  virtual std::span<const uint8_t> public_key() const = 0;
  // The shared secret with the peer's key_exchange bytes; an invalid peer value is
  // illegal_parameter.
  [[nodiscard]] virtual std::expected<lc::WipedBytes, Error> agree(std::span<const uint8_t> peer) = 0;
};

class KeyExchange {
 public:
  virtual ~KeyExchange() = default;
  virtual NamedGroup group() const = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<KeyShare>, Error> generate() const = 0;
};

enum class PublicKeyType { rsa, rsa_pss, ec_p256, ec_p384, ec_p521, ed25519, unknown };

// The parameters an RSASSA-PSS key may carry: then every signature it makes uses exactly this
// hash and MGF1 hash and a salt of at least this length (RFC 4055 section 3.1).
struct PssKeyParameters {
  lc::DigestAlgorithmId hash;
  lc::DigestAlgorithmId mgf1_hash;
  size_t min_salt;
};

// A subjectPublicKeyInfo, parsed (x509.hpp). The views borrow from the certificate.
struct PublicKeyInfo {
  PublicKeyType type = PublicKeyType::unknown;
  std::span<const uint8_t> key;   // RSA: the RSAPublicKey DER; EC: the uncompressed point; Ed25519: 32 bytes
  std::span<const uint8_t> spki;  // the whole SubjectPublicKeyInfo DER
  std::optional<PssKeyParameters> pss;  // an RSASSA-PSS key's restriction, when it has one
  size_t rsa_modulus_bits = 0;          // RSA keys: the size of the modulus; 0 for other keys
};

struct SignatureAlgorithm {
  enum class Kind { rsa_pkcs1, rsa_pss, ecdsa, ed25519 } kind;
  lc::DigestAlgorithmId hash;  // for RSA-PSS also the MGF1 hash; the salt is the hash length
};

enum class VerifyOutcome { valid, invalid, unsupported };

class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // `signature` over `message` (the message itself, not its hash) under `key`. ECDSA signatures
  // are DER (r, s).
  virtual VerifyOutcome verify(SignatureAlgorithm algorithm, const PublicKeyInfo& key, std::span<const uint8_t> message,
                               std::span<const uint8_t> signature) const = 0;
};

// What a TLS signature scheme means: the algorithm and the key type it needs (RFC 8446 section
// 4.2.3; ECDSA schemes bind the curve in TLS 1.3).
struct SchemeRequirement {
  SignatureAlgorithm algorithm;
  PublicKeyType key_type;
};
SchemeRequirement scheme_requirement(SignatureScheme scheme);

struct CryptoProvider {
  // Key exchanges in the client's preference order.
  std::vector<std::shared_ptr<const KeyExchange>> key_exchanges;
  std::shared_ptr<const SignatureVerifier> verifier;
  // Fills the buffer with random bytes (client randoms, session ids).
  std::function<std::expected<void, Error>(std::span<uint8_t>)> random;

  const KeyExchange* find(NamedGroup group) const;
};

// The crypto library's provider: the system random generator, X25519MLKEM768, X25519, P-256 and
// P-384 key exchange (uncompressed points only), ECDSA (P-256/384/521, DER), Ed25519 and RSA PKCS#1 / PSS
// (2048 to 8192 bits) verification.
std::shared_ptr<const CryptoProvider> default_provider();

// A verifier that answers `unsupported` for every algorithm.
std::shared_ptr<const SignatureVerifier> no_signature_backend();

}  // namespace ovx::tls
