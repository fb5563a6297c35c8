#include "platform/tls/tests/nettle_provider.hpp"

#include <gmp.h>
#include <nettle/curve25519.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/eddsa.h>
#include <nettle/rsa.h>

#include <vector>

#include "crypto/interface/digest.hpp"
#include "crypto/interface/random.hpp"
#include "platform/tls/detail/der.hpp"

namespace ovx::tls::testing {

namespace {

using detail::DerReader;
namespace tag = detail::der_tag;

void random_cb(void*, size_t n, uint8_t* out) {
  if (!lc::rand_fill(std::span<uint8_t>(out, n))) std::abort();
}

struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  explicit Mpz(std::span<const uint8_t> be) {
    mpz_init(v);
    mpz_import(v, be.size(), 1, 1, 1, 0, be.data());
  }
  ~Mpz() { mpz_clear(v); }
};

class X25519Share final : public KeyShare {
 public:
  X25519Share() {
    random_cb(nullptr, 32, m_secret);
    curve25519_mul_g(m_public, m_secret);
  }
  NamedGroup group() const override { return NamedGroup::x25519; }
  std::span<const uint8_t> public_key() const override { return m_public; }
  std::expected<lc::WipedBytes, Error> agree(std::span<const uint8_t> peer) override {
    if (peer.size() != 32)
      return std::unexpected(protocol_error(AlertDescription::illegal_parameter, "bad X25519 share"));
    lc::WipedBytes out(32);
    curve25519_mul(out.data(), m_secret, peer.data());
    uint8_t acc = 0;
    for (uint8_t b : out.span()) acc |= b;
    if (acc == 0)
      return std::unexpected(protocol_error(AlertDescription::illegal_parameter, "X25519 small-order point"));
    return out;
  }

 private:
  uint8_t m_secret[32];
  uint8_t m_public[32];
};

const ecc_curve* curve_of(NamedGroup g) {
  return g == NamedGroup::secp256r1 ? nettle_get_secp_256r1() : nettle_get_secp_384r1();
}
size_t field_len(NamedGroup g) { return g == NamedGroup::secp256r1 ? 32 : 48; }

void export_fixed(const mpz_t v, uint8_t* out, size_t len) {
  std::vector<uint8_t> tmp(len + 1, 0);
  size_t n = 0;
  mpz_export(tmp.data(), &n, 1, 1, 1, 0, v);
  std::fill(out, out + len, 0);
  std::copy(tmp.begin(), tmp.begin() + long(n), out + (len - n));
}

class EcdhShare final : public KeyShare {
 public:
  explicit EcdhShare(NamedGroup g) : m_group(g) {
    const ecc_curve* c = curve_of(g);
    ecc_scalar_init(&m_scalar, c);
    ecc_scalar_random(&m_scalar, nullptr, random_cb);
    ecc_point p;
    ecc_point_init(&p, c);
    ecc_point_mul_g(&p, &m_scalar);
    Mpz x, y;
    ecc_point_get(&p, x.v, y.v);
    ecc_point_clear(&p);
    const size_t n = field_len(g);
    m_public.resize(1 + 2 * n);
    m_public[0] = 4;
    export_fixed(x.v, m_public.data() + 1, n);
    export_fixed(y.v, m_public.data() + 1 + n, n);
  }
  ~EcdhShare() override { ecc_scalar_clear(&m_scalar); }
  NamedGroup group() const override { return m_group; }
  std::span<const uint8_t> public_key() const override { return m_public; }
  std::expected<lc::WipedBytes, Error> agree(std::span<const uint8_t> peer) override {
    const size_t n = field_len(m_group);
    auto bad = std::unexpected(protocol_error(AlertDescription::illegal_parameter, "bad EC share"));
    if (peer.size() != 1 + 2 * n || peer[0] != 4) return bad;
    const ecc_curve* c = curve_of(m_group);
    Mpz x(peer.subspan(1, n)), y(peer.subspan(1 + n, n));
    ecc_point p, r;
    ecc_point_init(&p, c);
    if (!ecc_point_set(&p, x.v, y.v)) {
      ecc_point_clear(&p);
      return bad;
    }
    ecc_point_init(&r, c);
    ecc_point_mul(&r, &m_scalar, &p);
    Mpz rx, ry;
    ecc_point_get(&r, rx.v, ry.v);
    ecc_point_clear(&p);
    ecc_point_clear(&r);
    lc::WipedBytes out(n);
    export_fixed(rx.v, out.data(), n);
    return out;
  }

 private:
  NamedGroup m_group;
  ecc_scalar m_scalar;
  std::vector<uint8_t> m_public;
};

class NettleKx final : public KeyExchange {
 public:
  explicit NettleKx(NamedGroup g) : m_group(g) {}
  NamedGroup group() const override { return m_group; }
  std::expected<std::unique_ptr<KeyShare>, Error> generate() const override {
    if (m_group == NamedGroup::x25519) return std::make_unique<X25519Share>();
    return std::make_unique<EcdhShare>(m_group);
  }

 private:
  NamedGroup m_group;
};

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

class NettleVerifier final : public SignatureVerifier {
 public:
  VerifyOutcome verify(SignatureAlgorithm alg, const PublicKeyInfo& key, std::span<const uint8_t> message,
                       std::span<const uint8_t> signature) const override {
    using K = SignatureAlgorithm::Kind;
    if (alg.kind == K::ed25519) {
      if (key.type != PublicKeyType::ed25519 || signature.size() != 64) return VerifyOutcome::invalid;
      return ed25519_sha512_verify(key.key.data(), message.size(), message.data(), signature.data())
                 ? VerifyOutcome::valid
                 : VerifyOutcome::invalid;
    }
    const lc::DigestAlgorithm* md = digest_of(alg.hash);
    if (!md) return VerifyOutcome::unsupported;
    lc::DigestValue digest = lc::digest(*md, message);
    if (alg.kind == K::ecdsa) return verify_ecdsa(key, digest.bytes(), signature);
    return verify_rsa(alg, key, digest.bytes(), signature);
  }

 private:
  static VerifyOutcome verify_ecdsa(const PublicKeyInfo& key, std::span<const uint8_t> digest,
                                    std::span<const uint8_t> sig) {
    NamedGroup g;
    if (key.type == PublicKeyType::ec_p256)
      g = NamedGroup::secp256r1;
    else if (key.type == PublicKeyType::ec_p384)
      g = NamedGroup::secp384r1;
    else
      return VerifyOutcome::unsupported;
    const size_t n = field_len(g);
    if (key.key.size() != 1 + 2 * n) return VerifyOutcome::invalid;
    DerReader outer(sig);
    std::span<const uint8_t> seq, r, s;
    if (!outer.expect(tag::sequence, seq) || !outer.empty()) return VerifyOutcome::invalid;
    DerReader in(seq);
    if (!in.expect(tag::integer, r) || !in.expect(tag::integer, s) || !in.empty()) return VerifyOutcome::invalid;
    const ecc_curve* c = curve_of(g);
    Mpz x(key.key.subspan(1, n)), y(key.key.subspan(1 + n, n));
    ecc_point pub;
    ecc_point_init(&pub, c);
    if (!ecc_point_set(&pub, x.v, y.v)) {
      ecc_point_clear(&pub);
      return VerifyOutcome::invalid;
    }
    dsa_signature ds;
    dsa_signature_init(&ds);
    mpz_import(ds.r, r.size(), 1, 1, 1, 0, r.data());
    mpz_import(ds.s, s.size(), 1, 1, 1, 0, s.data());
    const int ok = ecdsa_verify(&pub, digest.size(), digest.data(), &ds);
    dsa_signature_clear(&ds);
    ecc_point_clear(&pub);
    return ok ? VerifyOutcome::valid : VerifyOutcome::invalid;
  }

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
    mpz_import(pub.n, n.size(), 1, 1, 1, 0, n.data());
    mpz_import(pub.e, e.size(), 1, 1, 1, 0, e.data());
    int ok = 0;
    if (rsa_public_key_prepare(&pub)) {
      Mpz s(sig);
      const bool pss = alg.kind == SignatureAlgorithm::Kind::rsa_pss;
      switch (alg.hash) {
        case lc::DigestAlgorithmId::sha256:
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
    rsa_public_key_clear(&pub);
    return ok ? VerifyOutcome::valid : VerifyOutcome::invalid;
  }
};

}  // namespace

std::shared_ptr<const SignatureVerifier> nettle_verifier() {
  static const auto v = std::make_shared<const NettleVerifier>();
  return v;
}

std::shared_ptr<const CryptoProvider> nettle_provider() {
  static const auto p = [] {
    auto out = std::make_shared<CryptoProvider>(*default_provider());
    for (NamedGroup g : {NamedGroup::x25519, NamedGroup::secp256r1, NamedGroup::secp384r1})
      out->key_exchanges.push_back(std::make_shared<NettleKx>(g));
    out->verifier = nettle_verifier();
    return std::shared_ptr<const CryptoProvider>(std::move(out));
  }();
  return p;
}

}  // namespace ovx::tls::testing
