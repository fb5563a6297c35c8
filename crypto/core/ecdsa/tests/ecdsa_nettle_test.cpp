// Interoperability with nettle on P-256, P-384 and P-521: our signatures verify in nettle, nettle's
// verify in ours, and ECDH agrees, for random keys and messages. Keys cross between the libraries as
// plain integers.
#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>

#include <random>
#include <vector>

#include "ovxlc/bn.h"
#include "ovxlc/ec_key.h"
#include "ovxlc/ecdh.h"
#include "ovxlc/err.h"
#include "ovxlc/ecdsa.h"
#include "ovxlc/nid.h"
#include "ovxlc/rand.h"

namespace {

// Runs each test once per curve in the list at the end, with fresh random keys in every round. The
// fixture pairs nettle's curve with our group for the same curve and keeps three mpz integers as
// scratch; nettle_pub_of and our_key_of both overwrite them while carrying keys across. Signatures
// cross as the bare integers r and s, without DER, and each side must also refuse a digest with
// one flipped bit.
struct Curve {
  int nid;
  const struct ecc_curve *(*nettle)();
};

// nettle's callback returns void, so a failure can only be recorded through the assertion; nettle
// itself carries on. The unused first argument is the context pointer, passed as nullptr by the
// callers.
void nettle_random(void *, size_t len, uint8_t *out) { ASSERT_TRUE(RAND_bytes(out, len)); }

void to_mpz(mpz_t out, const BIGNUM *bn) {
  std::vector<uint8_t> bytes(BN_num_bytes(bn));
  BN_bn2bin(bn, bytes.data());
  mpz_import(out, bytes.size(), 1, 1, 1, 0, bytes.data());
}

BIGNUM *to_bn(const mpz_t v) {
  // Bits rounded up to bytes plus one spare: 521 bits give 66 + 1 = 67. mpz_export stores the real
  // count in n, which is 0 for zero, so only written bytes are read back.
  std::vector<uint8_t> bytes((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  size_t n = 0;
  mpz_export(bytes.data(), &n, 1, 1, 1, 0, v);
  return BN_bin2bn(bytes.data(), n, nullptr);
}

class Nettle : public ::testing::TestWithParam<Curve> {
 protected:
  void SetUp() override {
    curve = GetParam().nettle();
    group = EC_GROUP_new_by_curve_name(GetParam().nid);
    mpz_inits(x, y, d, nullptr);
  }
  void TearDown() override { mpz_clears(x, y, d, nullptr); }

  // A nettle public key holding our key's point.
  void nettle_pub_of(const EC_KEY *key, struct ecc_point *pub) {
    BIGNUM *bx = BN_new(), *by = BN_new();
    ASSERT_TRUE(EC_POINT_get_affine_coordinates_GFp(group, EC_KEY_get0_public_key(key), bx, by, nullptr));
    to_mpz(x, bx);
    to_mpz(y, by);
    // This allocates inside pub, so the caller must call ecc_point_clear. ecc_point_set then fails
    // if the coordinates are not on the curve.
    ecc_point_init(pub, curve);
    ASSERT_TRUE(ecc_point_set(pub, x, y));
    BN_free(bx);
    BN_free(by);
  }
  // Our key holding a nettle key pair.
  EC_KEY *our_key_of(const struct ecc_point *pub, const struct ecc_scalar *priv) {
    ecc_point_get(pub, x, y);
    ecc_scalar_get(priv, d);
    BIGNUM *bx = to_bn(x), *by = to_bn(y), *bd = to_bn(d);
    EC_KEY *key = EC_KEY_new();
    EC_POINT *point = EC_POINT_new(group);
    // The group goes in first because the other setters depend on it, and EC_KEY_check_key runs
    // last, once both halves are present, to confirm that they match.
    bool ok = EC_KEY_set_group(key, group) && EC_KEY_set_private_key(key, bd) &&
              EC_POINT_set_affine_coordinates_GFp(group, point, bx, by, nullptr) &&
              EC_KEY_set_public_key(key, point) && EC_KEY_check_key(key);
    EXPECT_TRUE(ok);
    EC_POINT_free(point);
    BN_free(bx);
    BN_free(by);
    BN_free(bd);
    return key;
  }

  const struct ecc_curve *curve;
  const EC_GROUP *group;
  mpz_t x, y, d;
};

TEST_P(Nettle, SignaturesVerifyBothWays) {
  for (int i = 0; i < 16; i++) {
    uint8_t digest[80];
    ASSERT_TRUE(RAND_bytes(digest, sizeof(digest)));
    // Truncation starts at i = 3 for the 28-byte P-224 order (29 bytes), i = 5 for P-256 (35) and
    // i = 10 for P-384 (50); the 66-byte P-521 order is never exceeded.
    const size_t digest_len = 20 + i * 3;  // shorter and longer than the order (20 to 65 bytes)

    // Ours signs, nettle verifies.
    EC_KEY *key = EC_KEY_new();
    ASSERT_TRUE(EC_KEY_set_group(key, group) && EC_KEY_generate_key(key));
    ECDSA_SIG *sig = ECDSA_do_sign(digest, digest_len, key);
    ASSERT_NE(sig, nullptr);
    struct ecc_point pub;
    nettle_pub_of(key, &pub);
    struct dsa_signature nsig;
    dsa_signature_init(&nsig);
    to_mpz(nsig.r, ECDSA_SIG_get0_r(sig));
    to_mpz(nsig.s, ECDSA_SIG_get0_s(sig));
    EXPECT_EQ(ecdsa_verify(&pub, digest_len, digest, &nsig), 1) << "case " << i;
    // Byte 0 is among the leftmost bits that truncation keeps, so the flip reaches the scalar. It
    // is undone below because nettle signs the same digest next.
    digest[0] ^= 1;
    EXPECT_EQ(ecdsa_verify(&pub, digest_len, digest, &nsig), 0);
    digest[0] ^= 1;
    ecc_point_clear(&pub);
    ECDSA_SIG_free(sig);
    EC_KEY_free(key);

    // Nettle signs, ours verifies.
    struct ecc_point npub;
    struct ecc_scalar npriv;
    ecc_point_init(&npub, curve);
    ecc_scalar_init(&npriv, curve);
    ecdsa_generate_keypair(&npub, &npriv, nullptr, nettle_random);
    ecdsa_sign(&npriv, nullptr, nettle_random, digest_len, digest, &nsig);
    key = our_key_of(&npub, &npriv);
    sig = ECDSA_SIG_new();
    // The signature takes ownership of both new BIGNUMs, so ECDSA_SIG_free releases them.
    ASSERT_TRUE(ECDSA_SIG_set0(sig, to_bn(nsig.r), to_bn(nsig.s)));
    EXPECT_EQ(ECDSA_do_verify(digest, digest_len, sig, key), 1) << "case " << i;
    digest[1] ^= 0x80;
    EXPECT_EQ(ECDSA_do_verify(digest, digest_len, sig, key), 0);
    ERR_clear_error();
    ECDSA_SIG_free(sig);
    EC_KEY_free(key);
    ecc_point_clear(&npub);
    ecc_scalar_clear(&npriv);
    dsa_signature_clear(&nsig);
  }
}

TEST_P(Nettle, EcdhAgrees) {
  for (int i = 0; i < 8; i++) {
    struct ecc_point npub, shared;
    struct ecc_scalar npriv;
    ecc_point_init(&npub, curve);
    ecc_point_init(&shared, curve);
    ecc_scalar_init(&npriv, curve);
    ecdsa_generate_keypair(&npub, &npriv, nullptr, nettle_random);
    EC_KEY *theirs = our_key_of(&npub, &npriv);
    EC_KEY *ours = EC_KEY_new();
    ASSERT_TRUE(EC_KEY_set_group(ours, group) && EC_KEY_generate_key(ours));
    struct ecc_point our_pub;
    nettle_pub_of(ours, &our_pub);
    // nettle: their scalar times our point; ours: our scalar times their point.
    ecc_point_mul(&shared, &npriv, &our_pub);
    ecc_point_get(&shared, x, y);
    uint8_t out[66];
    size_t len = sizeof(out);
    ASSERT_TRUE(ECDH_compute_key_fips(out, &len, EC_KEY_get0_public_key(theirs), ours));
    std::vector<uint8_t> want(len);
    size_t n = 0;
    // mpz_export drops leading zeros while our ECDH output has a fixed width, so x is aligned to
    // the right: a 31-byte x in a 32-byte secret starts at offset 1 and byte 0 stays zero.
    mpz_export(want.data() + len - (mpz_sizeinbase(x, 2) + 7) / 8, &n, 1, 1, 1, 0, x);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), want) << "case " << i;
    EC_KEY_free(ours);
    EC_KEY_free(theirs);
    ecc_point_clear(&our_pub);
    ecc_point_clear(&npub);
    ecc_point_clear(&shared);
    ecc_scalar_clear(&npriv);
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, Nettle,
                         ::testing::Values(Curve{NID_secp224r1, nettle_get_secp_224r1},
                                           Curve{NID_X9_62_prime256v1, nettle_get_secp_256r1},
                                           Curve{NID_secp384r1, nettle_get_secp_384r1},
                                           Curve{NID_secp521r1, nettle_get_secp_521r1}),
                         [](const auto &info) { return std::to_string(info.param.nid); });

}  // namespace
