/*
 * Binds the TLS code to the crypto library: key exchange, signature verification and random bytes,
 * gathered in one shared CryptoProvider. For a key exchange, find() picks the group, generate()
 * makes a one-time KeyShare, its public_key() goes to the peer, and agree() turns the peer's bytes
 * into the secret. For signatures, scheme_requirement() maps a TLS scheme to an algorithm and a
 * key type, and a SignatureVerifier does the check. Faults in the peer's share become
 * illegal_parameter alerts, while failures on our own side become internal errors.
 */
#include "platform/tls/provider.hpp"

#include "crypto/interface/agreement.hpp"
#include "crypto/interface/ecdsa.hpp"
#include "crypto/interface/ed25519.hpp"
#include "crypto/interface/kem.hpp"
#include "crypto/interface/random.hpp"
#include "crypto/interface/rsa.hpp"

namespace ovx::tls {

// Gives the algorithm to verify with and the key type the scheme demands. LibraryVerifier doesn't
// know the scheme, so the key type has to be compared by the caller. For ECDSA this ties the curve
// to the hash, such as P-384 with SHA-384, whereas ecdsa_algorithm below accepts any pairing of
// the two.
SchemeRequirement scheme_requirement(SignatureScheme scheme) {
  using K = SignatureAlgorithm::Kind;
  using H = lc::DigestAlgorithmId;
  switch (scheme) {
    case SignatureScheme::rsa_pkcs1_sha256:
      return {{K::rsa_pkcs1, H::sha256}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pkcs1_sha384:
      return {{K::rsa_pkcs1, H::sha384}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pkcs1_sha512:
      return {{K::rsa_pkcs1, H::sha512}, PublicKeyType::rsa};
    case SignatureScheme::ecdsa_secp256r1_sha256:
      return {{K::ecdsa, H::sha256}, PublicKeyType::ec_p256};
    case SignatureScheme::ecdsa_secp384r1_sha384:
      return {{K::ecdsa, H::sha384}, PublicKeyType::ec_p384};
    case SignatureScheme::ecdsa_secp521r1_sha512:
      return {{K::ecdsa, H::sha512}, PublicKeyType::ec_p521};
    // The rsae and pss schemes share the same algorithm and differ only in the key type: a plain
    // RSA key here, an RSASSA-PSS key in the group below.
    case SignatureScheme::rsa_pss_rsae_sha256:
      return {{K::rsa_pss, H::sha256}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pss_rsae_sha384:
      return {{K::rsa_pss, H::sha384}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pss_rsae_sha512:
      return {{K::rsa_pss, H::sha512}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pss_pss_sha256:
      return {{K::rsa_pss, H::sha256}, PublicKeyType::rsa_pss};
    case SignatureScheme::rsa_pss_pss_sha384:
      return {{K::rsa_pss, H::sha384}, PublicKeyType::rsa_pss};
    case SignatureScheme::rsa_pss_pss_sha512:
      return {{K::rsa_pss, H::sha512}, PublicKeyType::rsa_pss};
    // SHA-512 is the hash built into Ed25519; LibraryVerifier doesn't read the hash for this kind.
    case SignatureScheme::ed25519:
      return {{K::ed25519, H::sha512}, PublicKeyType::ed25519};
  }
  // Reached when the enum holds a number outside the listed schemes, as one cast from wire data
  // can. The unknown key type marks it as matching no supported key.
  return {{K::ed25519, H::sha512}, PublicKeyType::unknown};
}

// Returns the first entry for the group, or null when the provider doesn't have it. The pointer is
// borrowed and stays valid while the provider keeps that entry.
const KeyExchange* CryptoProvider::find(NamedGroup group) const {
  for (const auto& kx : key_exchanges)
    if (kx->group() == group) return kx.get();
  return nullptr;
}

namespace {

// Answers unsupported rather than invalid, so a caller can tell that no signature was checked from
// one that failed.
class NoBackend final : public SignatureVerifier {
 public:
  VerifyOutcome verify(SignatureAlgorithm, const PublicKeyInfo&, std::span<const uint8_t>,
                       std::span<const uint8_t>) const override {
    return VerifyOutcome::unsupported;
  }
};

// Used for the peer's mistakes only; failures to make our own key use internal_error.
Error bad_share(const char* what) { return protocol_error(AlertDescription::illegal_parameter, what); }

// One ephemeral key of the crypto library's key agreement.
class AgreementShare final : public KeyShare {
 public:
  // The two halves must belong together, as nothing here compares them;
  // AgreementExchange::generate derives pub from the same key.
  AgreementShare(NamedGroup group, lc::AgreementPrivateKey key, lc::AgreementPublicKey pub)
      : m_group(group), m_key(std::move(key)), m_public(std::move(pub)) {}
  NamedGroup group() const override { return m_group; }
  // The span borrows from this object, so the share must outlive its use.
  std::span<const uint8_t> public_key() const override { return m_public.bytes(); }
  std::expected<lc::WipedBytes, Error> agree(std::span<const uint8_t> peer) override {
    // TLS carries EC points uncompressed only and X25519 values raw; the library also takes a
    // SubjectPublicKeyInfo or a compressed point, which a peer must not send here.
    const lc::AgreementAlgorithm& alg = m_key.algorithm();
    // The length test comes first so that peer[0] below exists. An uncompressed point has a format
    // byte and two coordinates, 1 + 2 * 32 = 65 bytes for P-256 and 97 for P-384; an X25519 value
    // has 32.
    if (peer.size() != alg.public_key_len) return std::unexpected(bad_share("key share of the wrong length"));
    // X25519 is exempt because its values have no format byte, so the first byte may be anything.
    if (alg.id != lc::AgreementAlgorithmId::x25519 && peer[0] != 0x04)
      return std::unexpected(bad_share("key share is not an uncompressed point"));
    auto secret = m_key.agree(peer);
    if (!secret) return std::unexpected(bad_share("key share refused (not on the curve, or a small-order point)"));
    // The explicit move is needed because *secret is an lvalue; it hands the wiping buffer over
    // instead of asking for a second copy of the secret.
    return std::move(*secret);
  }

 private:
  NamedGroup m_group;
  lc::AgreementPrivateKey m_key;
  lc::AgreementPublicKey m_public;
};

// Holds no key material, only the group and a pointer to the library's descriptor, which must
// outlive it. Each generate() makes a new key, so one const object can serve many handshakes.
class AgreementExchange final : public KeyExchange {
 public:
  AgreementExchange(NamedGroup group, const lc::AgreementAlgorithm& algorithm)
      : m_group(group), m_algorithm(&algorithm) {}
  NamedGroup group() const override { return m_group; }
  std::expected<std::unique_ptr<KeyShare>, Error> generate() const override {
    auto key = lc::AgreementPrivateKey::generate(*m_algorithm);
    if (!key) return std::unexpected(internal_error("key generation failed"));
    auto pub = key->compute_public_key();
    if (!pub) return std::unexpected(internal_error("public key computation failed"));
    return std::make_unique<AgreementShare>(m_group, std::move(*key), std::move(*pub));
  }

 private:
  NamedGroup m_group;
  const lc::AgreementAlgorithm* m_algorithm;
};

// X25519MLKEM768: our share is the ML-KEM-768 encapsulation key then an X25519 public key, the
// server's the ML-KEM ciphertext then its X25519 public key, and the secret the ML-KEM secret then
// the X25519 one. A modified ciphertext still decapsulates (to the implicit-rejection secret), so
// only the lengths and the X25519 half can be refused here; the Finished catches the rest.
class HybridShare final : public KeyShare {
 public:
  HybridShare(lc::X25519MLKEM768PrivateKey key, lc::Bytes pub) : m_key(std::move(key)), m_public(std::move(pub)) {}
  NamedGroup group() const override { return NamedGroup::x25519mlkem768; }
  std::span<const uint8_t> public_key() const override { return m_public; }
  std::expected<lc::WipedBytes, Error> agree(std::span<const uint8_t> peer) override {
    // The two directions have different sizes. The server sends a 1088-byte ciphertext and 32
    // bytes of X25519, 1120 in all, while our own share is 1184 + 32 = 1216, so the length of
    // public_key() can't be used for this test.
    if (peer.size() != lc::x25519_mlkem768_server_share_len)
      return std::unexpected(bad_share("hybrid key share of the wrong length"));
    auto secret = m_key.agree(peer);
    if (!secret) return std::unexpected(bad_share("hybrid key share refused (a small-order X25519 point)"));
    return std::move(*secret);
  }

 private:
  lc::X25519MLKEM768PrivateKey m_key;
  lc::Bytes m_public;
};

// The group is fixed, so unlike AgreementExchange there is nothing to configure. The private key
// object holds both halves and key_share() returns both public parts already joined in wire order.
class HybridExchange final : public KeyExchange {
 public:
  NamedGroup group() const override { return NamedGroup::x25519mlkem768; }
  std::expected<std::unique_ptr<KeyShare>, Error> generate() const override {
    auto key = lc::X25519MLKEM768PrivateKey::generate();
    if (!key) return std::unexpected(internal_error("key generation failed"));
    auto pub = key->key_share();
    if (!pub) return std::unexpected(internal_error("public key computation failed"));
    return std::make_unique<HybridShare>(std::move(*key), std::move(*pub));
  }
};

// The DER ECDSA descriptor for a key's curve and a hash; TLS 1.2 lets any hash go with any curve.
const lc::EcdsaVerificationAlgorithm* ecdsa_algorithm(PublicKeyType key, lc::DigestAlgorithmId hash) {
  // Rows are curves and columns are hashes, in the order of the two switches below; a change to
  // one needs the same change in the other. A P-384 key with SHA-256 gives table[1][0].
  static const lc::EcdsaVerificationAlgorithm* const table[3][3] = {
      {&lc::ecdsa_p256_sha256_asn1, &lc::ecdsa_p256_sha384_asn1, &lc::ecdsa_p256_sha512_asn1},
      {&lc::ecdsa_p384_sha256_asn1, &lc::ecdsa_p384_sha384_asn1, &lc::ecdsa_p384_sha512_asn1},
      {&lc::ecdsa_p521_sha256_asn1, &lc::ecdsa_p521_sha384_asn1, &lc::ecdsa_p521_sha512_asn1}};
  int curve;
  switch (key) {
    case PublicKeyType::ec_p256: curve = 0; break;
    case PublicKeyType::ec_p384: curve = 1; break;
    case PublicKeyType::ec_p521: curve = 2; break;
    // Any other key type leaves here, so curve is set on each path that reaches the table. Null
    // means the pair isn't supported.
    default: return nullptr;
  }
  switch (hash) {
    case lc::DigestAlgorithmId::sha256: return table[curve][0];
    case lc::DigestAlgorithmId::sha384: return table[curve][1];
    case lc::DigestAlgorithmId::sha512: return table[curve][2];
    default: return nullptr;
  }
}

// RSA PKCS#1 v1.5 or PSS (salt of the hash length) on 2048- to 8192-bit keys.
const lc::RsaVerifyParameters* rsa_parameters(SignatureAlgorithm::Kind kind, lc::DigestAlgorithmId hash) {
  // Any kind other than rsa_pss gets the PKCS#1 parameters, so the caller must have settled that
  // the algorithm is RSA; LibraryVerifier does so in its switch.
  const bool pss = kind == SignatureAlgorithm::Kind::rsa_pss;
  switch (hash) {
    case lc::DigestAlgorithmId::sha256: return pss ? &lc::rsa_pss_2048_8192_sha256 : &lc::rsa_pkcs1_2048_8192_sha256;
    case lc::DigestAlgorithmId::sha384: return pss ? &lc::rsa_pss_2048_8192_sha384 : &lc::rsa_pkcs1_2048_8192_sha384;
    case lc::DigestAlgorithmId::sha512: return pss ? &lc::rsa_pss_2048_8192_sha512 : &lc::rsa_pkcs1_2048_8192_sha512;
    default: return nullptr;
  }
}

// ECDSA, Ed25519 and RSA through the crypto library.
class LibraryVerifier final : public SignatureVerifier {
 public:
  // The outcome separates two cases: unsupported means the algorithm, hash or key type isn't
  // handled and nothing was verified, invalid means the key bytes or the signature were refused.
  // The key type is checked in each branch, so a key of one family is not tried under the
  // algorithm of another.
  VerifyOutcome verify(SignatureAlgorithm alg, const PublicKeyInfo& key, std::span<const uint8_t> message,
                       std::span<const uint8_t> signature) const override {
    using K = SignatureAlgorithm::Kind;
    switch (alg.kind) {
      case K::ecdsa: {
        // Only the uncompressed point: the library would also take a SubjectPublicKeyInfo.
        const lc::EcdsaVerificationAlgorithm* ecdsa = ecdsa_algorithm(key.type, alg.hash);
        if (!ecdsa) return VerifyOutcome::unsupported;
        // The empty test must come first, as key[0] doesn't exist in an empty key.
        if (key.key.empty() || key.key[0] != 0x04) return VerifyOutcome::invalid;
        return lc::ecdsa_verify_fixed_public_key(*ecdsa, key.key, message, signature) ? VerifyOutcome::valid
                                                                                       : VerifyOutcome::invalid;
      }
      case K::ed25519:
        if (key.type != PublicKeyType::ed25519) return VerifyOutcome::unsupported;
        // A raw Ed25519 public key is exactly 32 bytes. The type already matched, so a wrong
        // length is a bad key and not an unsupported one.
        if (key.key.size() != 32) return VerifyOutcome::invalid;
        return lc::ed25519_verify(lc::ed25519, key.key, message, signature) ? VerifyOutcome::valid
                                                                              : VerifyOutcome::invalid;
      case K::rsa_pkcs1:
      case K::rsa_pss: {
        // An RSASSA-PSS key carries the same RSAPublicKey; the restrictions in its own parameters
        // are not enforced (the signature's parameters are checked by the certificate parser).
        if (key.type != PublicKeyType::rsa && key.type != PublicKeyType::rsa_pss) return VerifyOutcome::unsupported;
        const lc::RsaVerifyParameters* rsa = rsa_parameters(alg.kind, alg.hash);
        if (!rsa) return VerifyOutcome::unsupported;
        // The library gives a single yes or no, so a key it refuses is reported as invalid, just
        // like a wrong signature.
        return lc::rsa_verify(*rsa, key.key, message, signature) ? VerifyOutcome::valid : VerifyOutcome::invalid;
      }
    }
    // Reached only when alg.kind holds a value outside the cases above.
    return VerifyOutcome::unsupported;
  }
};

}  // namespace

// The static is built on the first call, which C++ makes thread-safe, and later calls share the
// same object.
std::shared_ptr<const SignatureVerifier> no_signature_backend() {
  static const auto verifier = std::make_shared<const NoBackend>();
  return verifier;
}

// Built once, on the first call, and shared by all callers. The lambda fills a mutable provider
// and gives it out only as a pointer to const, so its lists don't change through what callers
// receive. To add a group, append its KeyExchange here; find() then sees it without further
// changes.
std::shared_ptr<const CryptoProvider> default_provider() {
  static const auto provider = [] {
    auto p = std::make_shared<CryptoProvider>();
    p->key_exchanges = {std::make_shared<HybridExchange>(),
                        std::make_shared<AgreementExchange>(NamedGroup::x25519, lc::x25519),
                        std::make_shared<AgreementExchange>(NamedGroup::secp256r1, lc::ecdh_p256),
                        std::make_shared<AgreementExchange>(NamedGroup::secp384r1, lc::ecdh_p384)};
    p->verifier = std::make_shared<LibraryVerifier>();
    p->random = [](std::span<uint8_t> out) -> std::expected<void, Error> {
      // Turns the library's yes or no into an error, so a failed fill reaches the caller instead
      // of leaving it with a buffer it takes for random.
      if (!lc::rand_fill(out)) return std::unexpected(internal_error("random generator failed"));
      return {};
    };
    return std::shared_ptr<const CryptoProvider>(std::move(p));
  }();
  return provider;
}

}  // namespace ovx::tls
