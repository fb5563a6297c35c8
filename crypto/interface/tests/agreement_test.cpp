// Key agreement of the interface layer: two of our instances agree on every algorithm, libsodium
// (X25519) and nettle (P-256) agree with us, the peer-key forms are accepted, bad peer shares refused.
#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "crypto/interface/agreement.hpp"
#include "crypto/interface/ecdsa.hpp"
#include "crypto/interface/random.hpp"
#include "crypto/tests/support/hex.h"
#include "ovxlc/err.h"

namespace ovx::lc {
namespace {

Bytes concat(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A failed agreement becomes an empty vector, so a comparison with a real secret fails cleanly
// instead of reading a value that is not there.
Bytes secret_of(const std::expected<WipedBytes, Unspecified> &secret) {
  if (!secret) return {};
  return Bytes(secret->span().begin(), secret->span().end());
}

AgreementPrivateKey generate(const AgreementAlgorithm &algorithm) {
  auto key = AgreementPrivateKey::generate(algorithm);
  // ASSERT macros need a function that returns void, so a helper that returns a key stops through
  // fatal_error instead.
  if (!key) fatal_error("test key generation");
  return std::move(*key);
}

Bytes public_bytes(const AgreementPrivateKey &key) {
  auto pub = key.compute_public_key();
  if (!pub) return {};
  return Bytes(pub->bytes().begin(), pub->bytes().end());
}

TEST(Agreement, TwoInstancesAgreeOnEveryAlgorithm) {
  struct Case {
    const AgreementAlgorithm *algorithm;
    // NIST public keys are uncompressed points, one format byte and two coordinates: P-256 has 1 +
    // 2 * 32 = 65 bytes. A P-521 coordinate takes 66 bytes, since 521 bits round up, which gives
    // 133 for the point and 66 for the secret. X25519 values are 32 bytes without a format byte.
    size_t public_len, secret_len;
  } cases[] = {{&ecdh_p256, 65, 32}, {&ecdh_p384, 97, 48}, {&ecdh_p521, 133, 66}, {&x25519, 32, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.public_len);
    AgreementPrivateKey a = generate(*c.algorithm), b = generate(*c.algorithm);
    const Bytes a_pub = public_bytes(a), b_pub = public_bytes(b);
    EXPECT_EQ(a_pub.size(), c.public_len);
    const Bytes ab = secret_of(a.agree(b_pub)), ba = secret_of(b.agree(a_pub));
    // The size is checked as well as equality, because two failed agreements would both be empty
    // and so equal.
    EXPECT_EQ(ab.size(), c.secret_len);
    EXPECT_EQ(ab, ba);
    EXPECT_NE(ab, Bytes(c.secret_len, 0));
  }
}

TEST(Agreement, X25519AgreesWithSodiumInBothPeerForms) {
  AgreementPrivateKey ours = generate(x25519);
  uint8_t sk[32], pk[32], expected[32];
  randombytes_buf(sk, sizeof(sk));
  // Any 32 random bytes serve as a private key here, as X25519 clamps the scalar inside the
  // multiplication.
  ASSERT_EQ(crypto_scalarmult_base(pk, sk), 0);
  ASSERT_EQ(crypto_scalarmult(expected, sk, public_bytes(ours).data()), 0);
  const Bytes want(expected, expected + 32);

  auto raw = parse_peer_public_key(x25519, pk);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->form, PeerKeyForm::raw_x25519);
  EXPECT_EQ(secret_of(ours.agree(*raw)), want);

  // The prefix is followed by the same 32 bytes that were parsed raw above, so both forms carry
  // one key and must lead to one secret.
  const Bytes spki = concat({ovx_lc_test::unhex("302a300506032b656e032100"), pk});
  auto wrapped = parse_peer_public_key(x25519, spki);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->form, PeerKeyForm::spki);
  EXPECT_EQ(secret_of(ours.agree(*wrapped)), want);
}

// nettle's k * point on P-256, as x-coordinate bytes; point and result as 32-byte big-endian x, y.
Bytes nettle_p256_mul(const Bytes &k, const Bytes &x, const Bytes &y, Bytes *out_kg) {
  const ecc_curve *curve = nettle_get_secp_256r1();
  mpz_t mk, mx, my;
  mpz_inits(mk, mx, my, nullptr);
  // The arguments mean most significant word first, in words of one byte: k is read as a
  // big-endian number.
  mpz_import(mk, k.size(), 1, 1, 1, 0, k.data());
  ecc_scalar scalar;
  ecc_scalar_init(&scalar, curve);
  // nettle returns 1 only for a scalar from 1 to the group order less one, so this also checks the
  // caller's k.
  EXPECT_EQ(ecc_scalar_set(&scalar, mk), 1);
  ecc_point point, result;
  ecc_point_init(&point, curve);
  ecc_point_init(&result, curve);
  Bytes out(32), kg(64);
  size_t n;
  // k * G: the peer's public point.
  ecc_point_mul_g(&result, &scalar);
  ecc_point_get(&result, mx, my);
  // mpz_export writes no leading zeros, so the start is moved to right-align the number. An x of
  // 31 bytes starts at kg[1] and leaves kg[0] zero; y likewise ends at kg[63].
  mpz_export(kg.data() + 32 - (mpz_sizeinbase(mx, 256)), &n, 1, 1, 1, 0, mx);
  mpz_export(kg.data() + 64 - (mpz_sizeinbase(my, 256)), &n, 1, 1, 1, 0, my);
  *out_kg = kg;
  // k * our point: the shared x-coordinate.
  mpz_import(mx, 32, 1, 1, 1, 0, x.data());
  mpz_import(my, 32, 1, 1, 1, 0, y.data());
  // The result is 1 only for a point on the curve, so a malformed public key of ours would show up
  // here.
  EXPECT_EQ(ecc_point_set(&point, mx, my), 1);
  ecc_point_mul(&result, &scalar, &point);
  // The ECDH secret is the x-coordinate alone, so y is not asked for.
  ecc_point_get(&result, mx, nullptr);
  mpz_export(out.data() + 32 - mpz_sizeinbase(mx, 256), &n, 1, 1, 1, 0, mx);
  ecc_point_clear(&point);
  ecc_point_clear(&result);
  ecc_scalar_clear(&scalar);
  mpz_clears(mk, mx, my, nullptr);
  return out;
}

TEST(Agreement, P256AgreesWithNettleInEveryPointForm) {
  AgreementPrivateKey ours = generate(ecdh_p256);
  const Bytes pub = public_bytes(ours);
  Bytes k(32);
  ASSERT_TRUE(rand_fill(k));
  k[0] &= 0x7f;  // below the group order
  Bytes kg;
  // Byte 0 of pub is the format byte; x is bytes 1 to 32 and y bytes 33 to 64.
  const Bytes want = nettle_p256_mul(k, Bytes(pub.begin() + 1, pub.begin() + 33), Bytes(pub.begin() + 33, pub.end()),
                                     &kg);
  // The lowest bit of y picks the format byte. For an odd y the compressed form starts with 03 and
  // the hybrid form with 07; for an even y they are 02 and 06. The hybrid form still carries y in
  // full.
  const uint8_t odd = kg.back() & 1;
  const Bytes uncompressed = concat({Bytes{0x04}, kg});
  const Bytes compressed = concat({Bytes{uint8_t(0x02 | odd)}, std::span(kg).first(32)});
  const Bytes hybrid = concat({Bytes{uint8_t(0x06 | odd)}, kg});
  const Bytes spki = concat({ovx_lc_test::unhex("3059301306072a8648ce3d020106082a8648ce3d030107034200"), uncompressed});
  const std::pair<Bytes, PeerKeyForm> forms[] = {{uncompressed, PeerKeyForm::uncompressed},
                                                 {compressed, PeerKeyForm::compressed},
                                                 {hybrid, PeerKeyForm::hybrid},
                                                 {spki, PeerKeyForm::spki}};
  for (const auto &[bytes, form] : forms) {
    SCOPED_TRACE(int(form));
    auto peer = parse_peer_public_key(ecdh_p256, bytes);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->form, form);
    EXPECT_EQ(secret_of(ours.agree(*peer)), want);
  }
}

TEST(Agreement, BadPeerSharesAreRefused) {
  AgreementPrivateKey p256 = generate(ecdh_p256), p384 = generate(ecdh_p384), x = generate(x25519);
  Bytes off_curve = public_bytes(p256);
  // This changes the lowest bit of y. For one x only y and p - y lie on the curve, so the altered
  // point misses it but for a negligible chance.
  off_curve.back() ^= 1;
  const Bytes p384_pub = public_bytes(p384);
  Bytes x_pub = public_bytes(generate(x25519));
  struct Case {
    const char *name;
    const AgreementPrivateKey *key;
    Bytes peer;
  } cases[] = {
      {"empty", &p256, {}},
      {"P-256 point off the curve", &p256, off_curve},
      {"P-256 point cut short", &p256, Bytes(off_curve.begin(), off_curve.end() - 1)},
      {"P-384 point for P-256", &p256, p384_pub},
      {"X25519 value for P-256", &p256, x_pub},
      {"X25519 31 bytes", &x, Bytes(x_pub.begin(), x_pub.end() - 1)},
      {"X25519 33 bytes", &x, concat({x_pub, Bytes{0}})},
      // Small-order points give the all-zero result.
      {"X25519 zero", &x, Bytes(32, 0)},
      {"X25519 order 8", &x, ovx_lc_test::unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The peer goes in as bytes, so a refusal may come from parsing the share or from the
    // agreement itself; the test accepts either.
    EXPECT_FALSE(c.key->agree(c.peer));
  }
  EXPECT_EQ(parse_peer_public_key(x25519, Bytes(31, 1)).error(), KeyRejected::invalid_encoding());
  // A key parsed for one algorithm is refused by a private key of another.
  auto p384_peer = parse_peer_public_key(ecdh_p384, p384_pub);
  ASSERT_TRUE(p384_peer);
  // Here parsing has succeeded, so the refusal comes from agree comparing the peer with its own
  // algorithm.
  EXPECT_FALSE(p256.agree(*p384_peer));
  // Refused inputs can leave entries in the library's per-thread error queue; they are dropped so
  // that later tests start with an empty one.
  ERR_clear_error();
}

}  // namespace
}  // namespace ovx::lc
