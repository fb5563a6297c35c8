/*
 * Supplies a signature verifier that checks RSA with nettle and hands every other algorithm to the
 * default provider, plus a provider that uses it. The verifier hashes the message with the crypto
 * library, reads modulus and exponent from the DER key and lets nettle compare the signature with
 * the digest. An algorithm or key type it can't handle gives unsupported; a malformed key or a
 * wrong signature gives invalid.
 */
#include "platform/tls/tests/nettle_provider.hpp"

#include <gmp.h>
#include <nettle/rsa.h>

#include <vector>

#include "crypto/interface/digest.hpp"
#include "platform/tls/detail/der.hpp"

namespace ovx::tls::testing {

namespace {

using detail::DerReader;
namespace tag = detail::der_tag;

// Owns a GMP integer read from unsigned big-endian bytes. It must not be copied, as both copies
// would clear the same number.
struct Mpz {
  mpz_t v;
  explicit Mpz(std::span<const uint8_t> be) {
    mpz_init(v);
    mpz_import(v, be.size(), 1, 1, 1, 0, be.data());
  }
  ~Mpz() { mpz_clear(v); }
};

// Null means unsupported to the caller, which stops before verify_rsa; the hashes listed here must
// match the switch there.
const lc::DigestAlgorithm* digest_of(lc::DigestAlgorithmId id) {
  switch (id) {
    case lc::DigestAlgorithmId::sha256:
      return &lc::sha256;
    case lc::DigestAlgorithmId::sha384:
      return &lc::sha384;
    case lc::DigestAlgorithmId::sha512:
      return &lc::sha512;
    default:
      return nullptr;
  }
}

// RSA PKCS#1 v1.5 and PSS, the one family the crypto library has no backend for yet; every other
// algorithm goes to the library's own verifier.
class NettleRsaVerifier final : public SignatureVerifier {
 public:
  VerifyOutcome verify(SignatureAlgorithm alg, const PublicKeyInfo& key, std::span<const uint8_t> message,
                       std::span<const uint8_t> signature) const override {
    using K = SignatureAlgorithm::Kind;
    if (alg.kind != K::rsa_pkcs1 && alg.kind != K::rsa_pss)
      return default_provider()->verifier->verify(alg, key, message, signature);
    const lc::DigestAlgorithm* md = digest_of(alg.hash);
    if (!md) return VerifyOutcome::unsupported;
    lc::DigestValue digest = lc::digest(*md, message);
    return verify_rsa(alg, key, digest.bytes(), signature);
  }

 private:
  // nettle has no SHA-384 PKCS#1 helper: verify the DigestInfo (RFC 8017 section 9.2) directly.
  static int sha384_pkcs1(const rsa_public_key* pub, std::span<const uint8_t> digest, const mpz_t s) {
    std::vector<uint8_t> info = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    info.insert(info.end(), digest.begin(), digest.end());
    return rsa_pkcs1_verify(pub, info.size(), info.data(), s);
  }

  static VerifyOutcome verify_rsa(SignatureAlgorithm alg, const PublicKeyInfo& key, std::span<const uint8_t> digest,
                                  std::span<const uint8_t> sig) {
    // An RSASSA-PSS key carries the same RSAPublicKey; its parameters are not enforced here.
    if (key.type != PublicKeyType::rsa && key.type != PublicKeyType::rsa_pss) return VerifyOutcome::unsupported;
    DerReader outer(key.key);
    std::span<const uint8_t> seq, n, e;
    if (!outer.expect(tag::sequence, seq)) return VerifyOutcome::invalid;
    DerReader in(seq);
    if (!in.expect(tag::integer, n) || !in.expect(tag::integer, e)) return VerifyOutcome::invalid;
    rsa_public_key pub;
    rsa_public_key_init(&pub);
    // The import is unsigned, so a leading zero byte of a DER integer does not change the value.
    mpz_import(pub.n, n.size(), 1, 1, 1, 0, n.data());
    mpz_import(pub.e, e.size(), 1, 1, 1, 0, e.data());
    // Stays 0, and so invalid, when nettle refuses the key, for instance because the modulus is
    // too small.
    int ok = 0;
    if (rsa_public_key_prepare(&pub)) {
      Mpz s(sig);
      const bool pss = alg.kind == SignatureAlgorithm::Kind::rsa_pss;
      switch (alg.hash) {
        case lc::DigestAlgorithmId::sha256:
          // The salt length passed for PSS equals the digest length (32, 48 or 64 bytes), as TLS
          // requires; a signature made with another salt length fails.
          ok = pss ? rsa_pss_sha256_verify_digest(&pub, 32, digest.data(), s.v)
                   : rsa_sha256_verify_digest(&pub, digest.data(), s.v);
          break;
        case lc::DigestAlgorithmId::sha384:
          ok = pss ? rsa_pss_sha384_verify_digest(&pub, 48, digest.data(), s.v) : sha384_pkcs1(&pub, digest, s.v);
          break;
        case lc::DigestAlgorithmId::sha512:
          ok = pss ? rsa_pss_sha512_verify_digest(&pub, 64, digest.data(), s.v)
                   : rsa_sha512_verify_digest(&pub, digest.data(), s.v);
          break;
        default:
          break;
      }
    }
    // Every path after the init comes through here, so the key's numbers are freed; a return added
    // above would leak them.
    rsa_public_key_clear(&pub);
    return ok ? VerifyOutcome::valid : VerifyOutcome::invalid;
  }
};

}  // namespace

// The verifier has no state, so one instance, created on first use, serves all callers.
std::shared_ptr<const SignatureVerifier> verifier_with_nettle_rsa() {
  static const auto v = std::make_shared<const NettleRsaVerifier>();
  return v;
}

std::shared_ptr<const CryptoProvider> provider_with_nettle_rsa() {
  // Works on a copy of the default provider in which only the verifier is replaced, so the default
  // one stays as it is for other tests.
  static const auto p = [] {
    auto out = std::make_shared<CryptoProvider>(*default_provider());
    out->verifier = verifier_with_nettle_rsa();
    return std::shared_ptr<const CryptoProvider>(std::move(out));
  }();
  return p;
}

}  // namespace ovx::tls::testing
