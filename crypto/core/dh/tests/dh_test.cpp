// Diffie-Hellman against a GMP reference and certtool's parameters: agreement on the published RFC 7919 ffdhe2048 group
// (derived here from its definition and checked prime) with GMP computing the other side; the
// parameter and public-value checks, the degenerate secrets of small-order peers, padding, the
// private-value lengths, DHParameter and SPKI, safe-prime generation and the key-object method.
#include <gtest/gtest.h>
#include <gmp.h>

#include <random>
#include <vector>

#include "crypto/core/dh/internal.h"
#include "crypto/core/evp/internal.h"
#include "crypto/tests/support/pem.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/err.h"
#include "ovxlc/evp.h"

namespace {

using namespace OVX_LC_NAMESPACE;

// Owns one mpz_t for a scope. mpz_init sets it to 0, and several tests rely on that: a fresh Mpz
// serves as the value zero, as a sum to add into, or as an empty number for mpz_setbit. Copying is
// deleted because two destructors would clear the same limbs.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz &) = delete;
};

// Carries the magnitude across as big-endian bytes; the sign is lost because BN_bn2bin writes
// none. The extra byte keeps the buffer non-empty when bn is zero and len comes out as 0.
void to_mpz(mpz_t out, const BIGNUM *bn) {
  std::vector<uint8_t> bytes(BN_num_bytes(bn) + 1);
  const size_t len = BN_bn2bin(bn, bytes.data());
  mpz_import(out, len, 1, 1, 0, 0, bytes.data());
}

// The caller owns the result. Only the magnitude is carried over, so negative test values are
// built by hand instead. For v = 0 mpz_export reports a length of 0, which BN_bin2bn turns into
// zero.
BIGNUM *from_mpz(const mpz_t v) {
  std::vector<uint8_t> bytes((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  size_t len = 0;
  mpz_export(bytes.data(), &len, 1, 1, 0, 0, v);
  return BN_bin2bn(bytes.data(), len, nullptr);
}

// Writes v right-aligned in len bytes with zeros in front, the layout DH_compute_key_padded
// produces. The value must fit: with n above len the copy would start before the buffer.
std::vector<uint8_t> bytes_of(const mpz_t v, size_t len) {
  std::vector<uint8_t> out(len);
  size_t n = 0;
  std::vector<uint8_t> tmp((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  mpz_export(tmp.data(), &n, 1, 1, 0, 0, v);
  std::copy(tmp.begin(), tmp.begin() + n, out.end() - n);
  return out;
}

// Reads the newest queued error without removing it. Callers therefore clear the queue before the
// call under test, or an older reason could satisfy the comparison.
uint32_t dh_last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

// RFC 7919: p = 2^2048 - 2^1984 + (floor(2^1918 * e) + 560316) * 2^64 - 1, q = (p - 1) / 2, g = 2.
void ffdhe2048(mpz_t p) {
  Mpz e, term, one;
  // Flooring costs each term less than one unit. About 300 terms are summed before k! exceeds
  // 2^1982, so the total loss stays far below the 2^64 units shifted out afterwards.
  const unsigned guard = 64;
  // floor(2^(1918 + guard) * e) as the sum of floor(2^(1918 + guard) / k!).
  mpz_set_ui(one.v, 1);
  mpz_mul_2exp(term.v, one.v, 1918 + guard);
  // Adding comes before dividing, so the first pass contributes 1/0!, the second 1/1!, the third
  // 1/2!. The loop ends once the scaled term has been floored to 0.
  for (unsigned k = 1; mpz_sgn(term.v) != 0; k++) {
    mpz_add(e.v, e.v, term.v);
    mpz_fdiv_q_ui(term.v, term.v, k);
  }
  mpz_fdiv_q_2exp(e.v, e.v, guard);
  mpz_add_ui(e.v, e.v, 560316);
  mpz_mul_2exp(e.v, e.v, 64);
  // The output may already hold a number and mpz_setbit changes just one bit, so it is zeroed
  // first to make the next step yield exactly 2^2048.
  mpz_set_ui(p, 0);
  mpz_setbit(p, 2048);
  Mpz t;
  mpz_setbit(t.v, 1984);
  mpz_sub(p, p, t.v);
  mpz_add(p, p, e.v);
  // Everything summed so far is a multiple of 2^64, so subtracting 1 turns the low 64 bits into
  // ones.
  mpz_sub_ui(p, p, 1);
}

// Builds a record that the caller releases with DH_free. The BIGNUMs passed to DH_set0_pqg are
// fresh copies owned by the record, so the GMP values stay with the caller. q is a pointer so that
// null can mean that no subgroup order is known.
DH *dh_with(const mpz_t p, unsigned long g, const mpz_t *q) {
  DH *dh = DH_new();
  BIGNUM *gb = BN_new();
  BN_set_word(gb, g);
  EXPECT_TRUE(DH_set0_pqg(dh, from_mpz(p), q != nullptr ? from_mpz(*q) : nullptr, gb));
  return dh;
}

// A prime p = 1 (mod 12) of about 512 bits: Z_p* then has elements of order 3 and 4, whose powers
// make the degenerate secrets 1 and p - 1 that a group without q cannot rule out by the peer check.
void prime_1_mod_12(mpz_t p) {
  Mpz k;
  mpz_set_ui(k.v, 1);
  // Starting k at 2^508 puts p = 12k + 1 just above 1.5 * 2^511, which makes it exactly 512 bits
  // long. The 64-byte output buffer in the small-order test depends on this size.
  mpz_mul_2exp(k.v, k.v, 508);
  for (;; mpz_add_ui(k.v, k.v, 1)) {
    mpz_mul_ui(p, k.v, 12);
    mpz_add_ui(p, p, 1);
    if (mpz_probab_prime_p(p, 30)) return;
  }
}

// Derives the group anew for each test: p, and q = (p - 1) / 2, where the shift is exact because p
// is odd.
class Ffdhe : public ::testing::Test {
 protected:
  Ffdhe() {
    ffdhe2048(p.v);
    mpz_sub_ui(q.v, p.v, 1);
    mpz_fdiv_q_2exp(q.v, q.v, 1);
  }
  Mpz p, q;
};

TEST_F(Ffdhe, TheDerivedGroupIsTheSafePrimeOfTheRfc) {
  EXPECT_GT(mpz_probab_prime_p(p.v, 30), 0);
  EXPECT_GT(mpz_probab_prime_p(q.v, 30), 0);
  EXPECT_EQ(mpz_sizeinbase(p.v, 2), 2048u);
  // The RFC's last 64 bits are all ones.
  EXPECT_EQ(mpz_fdiv_ui(p.v, 1u << 31), (1u << 31) - 1);
}

TEST_F(Ffdhe, AgreementMatchesGmpOnBothSides) {
  std::mt19937_64 rng(7919);
  gmp_randstate_t state;
  gmp_randinit_default(state);
  // The fixed seed repeats GMP's private values from run to run. Our side's private value still
  // comes from DH_generate_key and differs.
  gmp_randseed_ui(state, 7919);
  for (bool with_q : {true, false}) {
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(std::to_string(with_q) + "/" + std::to_string(round));
      // Both settings draw x from the same range by different branches: with q the bound is q
      // itself, without it the bound is p shifted right by one, which equals q for this p.
      DH *ours = dh_with(p.v, 2, with_q ? &q.v : nullptr);
      ASSERT_TRUE(DH_generate_key(ours));
      // GMP's side: x_b below q, y_b = g^x_b.
      Mpz xb, yb, ya, xa, want, g;
      mpz_set_ui(g.v, 2);
      mpz_urandomm(xb.v, state, q.v);
      // mpz_urandomm can return 0, and the resulting public value 1 would be refused by our side
      // as too small.
      mpz_add_ui(xb.v, xb.v, 1);
      mpz_powm(yb.v, g.v, xb.v, p.v);
      to_mpz(ya.v, DH_get0_pub_key(ours));
      to_mpz(xa.v, ours->priv_key);
      Mpz check;
      // Recomputing y from our private value separates a key generation error from one in the
      // derivation tested next.
      mpz_powm(check.v, g.v, xa.v, p.v);
      EXPECT_EQ(mpz_cmp(check.v, ya.v), 0) << "y = g^x";
      mpz_powm(want.v, ya.v, xb.v, p.v);  // the other side's secret
      BIGNUM *peer = from_mpz(yb.v);
      std::vector<uint8_t> out(DH_size(ours));
      // The padded form always fills DH_size bytes, 2048 / 8 = 256 here, so the comparison also
      // holds for a secret that starts with zero bytes.
      ASSERT_EQ(DH_compute_key_padded(out.data(), peer, ours), 256);
      EXPECT_EQ(out, bytes_of(want.v, 256));
      BN_free(peer);
      DH_free(ours);
    }
  }
  gmp_randclear(state);
}

TEST_F(Ffdhe, ParameterChecks) {
  Mpz big, even, p1, zero, one;
  // Both low and high bit are set so that the number is odd and its length is the sole reason for
  // refusal. In the same way p - 1 below keeps the size of p and fails on parity alone.
  mpz_setbit(big.v, 10000);
  mpz_setbit(big.v, 0);  // 10001 bits, odd
  mpz_sub_ui(even.v, p.v, 1);
  // p + 2 is the q of the last case. DH_check compares q with p by size and does not test whether
  // q is prime or divides p - 1.
  mpz_add_ui(p1.v, p.v, 2);
  mpz_set_ui(one.v, 1);
  struct Case {
    const char *name;
    const mpz_t *p;
    unsigned long g;
    const mpz_t *q;
    bool ok;
  } cases[] = {
      {"ffdhe2048 with q", &p.v, 2, &q.v, true},
      {"g = 1 passes the fast check", &p.v, 1, nullptr, true},
      {"p of 10001 bits", &big.v, 2, nullptr, false},
      {"even p", &even.v, 2, nullptr, false},
      {"g = 0", &p.v, 0, nullptr, false},
      {"q above p", &p.v, 2, &p1.v, false},
  };
  for (const Case &c : cases) {
    DH *dh = dh_with(*c.p, c.g, c.q);
    ERR_clear_error();
    EXPECT_EQ(DH_check(dh) == 1, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(dh_last_reason(), uint32_t(DH_R_INVALID_PARAMETERS)) << c.name;
    }
    DH_free(dh);
  }
  // g = p.
  DH *dh = dh_with(p.v, 2, nullptr);
  // The null arguments keep the p and q already in the record; just g is replaced, and the record
  // takes the duplicate. DH_check needs g strictly below p, so equality is refused, and
  // DH_generate_key stops at that same check before drawing a key.
  ASSERT_TRUE(DH_set0_pqg(dh, nullptr, nullptr, BN_dup(dh->p)));
  EXPECT_FALSE(DH_check(dh));
  EXPECT_FALSE(DH_generate_key(dh));
  DH_free(dh);
}

TEST_F(Ffdhe, PublicValueFlags) {
  DH *dh = dh_with(p.v, 2, &q.v);
  // A quadratic non-residue lies outside the subgroup of order q.
  Mpz nonresidue;
  // For p = 2q + 1 the subgroup of order q is exactly the set of squares. A Legendre symbol of -1
  // therefore means that pub^q is p - 1 instead of 1, which raises the INVALID flag.
  for (mpz_set_ui(nonresidue.v, 2); mpz_legendre(nonresidue.v, p.v) != -1;) mpz_add_ui(nonresidue.v, nonresidue.v, 1);
  Mpz pm1;
  mpz_sub_ui(pm1.v, p.v, 1);
  Mpz zero, one, four;
  mpz_set_ui(one.v, 1);
  mpz_set_ui(four.v, 4);
  // The subgroup test runs on out-of-range values too (reduced modulo p): 1 lies in the subgroup,
  // while 0, p (which is 0) and p - 1 (of order 2) do not.
  struct Case {
    const char *name;
    const mpz_t *pub;
    int flags;
  } cases[] = {
      {"0", &zero.v, DH_CHECK_PUBKEY_TOO_SMALL | DH_CHECK_PUBKEY_INVALID},
      {"1", &one.v, DH_CHECK_PUBKEY_TOO_SMALL},
      {"p - 1", &pm1.v, DH_CHECK_PUBKEY_TOO_LARGE | DH_CHECK_PUBKEY_INVALID},
      {"p", &p.v, DH_CHECK_PUBKEY_TOO_LARGE | DH_CHECK_PUBKEY_INVALID},
      {"non-residue", &nonresidue.v, DH_CHECK_PUBKEY_INVALID},
      {"4 = 2^2, in the subgroup", &four.v, 0},
  };
  // Derivation looks for a private value before it examines the peer. Without a key the loop would
  // see DH_R_NO_PRIVATE_VALUE instead of DH_R_INVALID_PUBKEY.
  ASSERT_TRUE(DH_generate_key(dh));
  for (const Case &c : cases) {
    BIGNUM *pub = from_mpz(*c.pub);
    int flags = -1;
    // A return of 1 means that the check could be carried out, not that the value is acceptable;
    // the verdict is in flags. Starting flags at -1 shows that the function writes it even when
    // nothing is wrong.
    EXPECT_EQ(DH_check_pub_key(dh, pub, &flags), 1) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
    // Derivation refuses every flagged value.
    uint8_t out[256];
    ERR_clear_error();
    if (c.flags != 0) {
      EXPECT_EQ(DH_compute_key(out, pub, dh), -1) << c.name;
      EXPECT_EQ(dh_last_reason(), uint32_t(DH_R_INVALID_PUBKEY)) << c.name;
    }
    BN_free(pub);
  }
  // Negative values are too small, and -4 = p - 4 is outside the subgroup (-1 is a non-residue
  // since p = 3 mod 4), while -(non-residue) is inside it.
  for (const auto &[value, in_subgroup] : {std::pair{mpz_get_ui(four.v), false},
                                           std::pair{mpz_get_ui(nonresidue.v), true}}) {
    // Built directly because from_mpz drops signs. DH_check_pub_key reduces the value with
    // BN_nnmod, so -4 is tested as p - 4. Since q is odd, (-4)^q = -(4^q) = -1, which is not 1;
    // for a non-residue the two minus signs cancel.
    BIGNUM *neg = BN_new();
    BN_set_word(neg, value);
    BN_set_negative(neg, 1);
    int flags = -1;
    EXPECT_EQ(DH_check_pub_key(dh, neg, &flags), 1) << value;
    EXPECT_EQ(flags, DH_CHECK_PUBKEY_TOO_SMALL | (in_subgroup ? 0 : DH_CHECK_PUBKEY_INVALID)) << value;
    BN_free(neg);
  }
  // Without q there is no subgroup to test: p - 1 is only too large.
  DH *no_q = dh_with(p.v, 2, nullptr);
  BIGNUM *pub = from_mpz(pm1.v);
  int flags = -1;
  EXPECT_EQ(DH_check_pub_key(no_q, pub, &flags), 1);
  EXPECT_EQ(flags, DH_CHECK_PUBKEY_TOO_LARGE);
  BN_free(pub);
  DH_free(no_q);
  DH_free(dh);
}

TEST(DhSmallOrder, DegenerateSecretsAreRefused) {
  Mpz p, e, h, peer3, peer4;
  prime_1_mod_12(p.v);
  // Elements of order 3 and 4: h^((p-1)/3) and h^((p-1)/4) for an h that gives neither 1 nor p - 1.
  for (mpz_set_ui(h.v, 2);; mpz_add_ui(h.v, h.v, 1)) {
    // p - 1 = 12k is divisible by 3 and by 4, as mpz_divexact_ui requires. By Fermat peer3^3 =
    // h^(p-1) = 1 and peer4^4 = 1, so their orders divide 3 and 4.
    mpz_sub_ui(e.v, p.v, 1);
    mpz_divexact_ui(e.v, e.v, 3);
    mpz_powm(peer3.v, h.v, e.v, p.v);
    mpz_sub_ui(e.v, p.v, 1);
    mpz_divexact_ui(e.v, e.v, 4);
    mpz_powm(peer4.v, h.v, e.v, p.v);
    Mpz sq;
    mpz_powm_ui(sq.v, peer4.v, 2, p.v);
    // 3 is prime, so peer3 != 1 already proves order 3. For peer4 the square must be tested: an
    // order of 2 would make it p - 1, which the range check flags before any secret is computed.
    if (mpz_cmp_ui(peer3.v, 1) != 0 && mpz_cmp_ui(sq.v, 1) != 0) break;
  }
  struct Case {
    const char *name;
    const mpz_t *peer;
    unsigned long x;
  } cases[] = {
      {"order 3, x = 3: secret 1", &peer3.v, 3},
      {"order 4, x = 2: secret p - 1", &peer4.v, 2},
  };
  for (const Case &c : cases) {
    DH *dh = dh_with(p.v, 2, nullptr);
    // A chosen private value makes the secret predictable: peer3^3 = 1 and peer4^2 = p - 1. The
    // record owns the BIGNUM and DH_free releases it.
    dh->priv_key = BN_new();
    BN_set_word(dh->priv_key, c.x);
    BIGNUM *peer = from_mpz(*c.peer);
    int flags;
    ASSERT_EQ(DH_check_pub_key(dh, peer, &flags), 1);
    // A bad peer and a degenerate secret give the same reason code. Flags of 0 here prove that the
    // refusal below comes from the test of the secret.
    EXPECT_EQ(flags, 0) << c.name << ": the peer value itself passes";
    uint8_t out[64];
    ERR_clear_error();
    EXPECT_EQ(DH_compute_key(out, peer, dh), -1) << c.name;
    EXPECT_EQ(dh_last_reason(), uint32_t(DH_R_INVALID_PUBKEY)) << c.name;
    // The same peer with an x that is no multiple of its order agrees.
    BN_set_word(dh->priv_key, 5);
    // 5 leaves 2 modulo 3 and 1 modulo 4, so the secrets are peer3^2 and peer4, neither of them
    // degenerate. The length is only required to be positive because DH_compute_key strips leading
    // zeros.
    EXPECT_GT(DH_compute_key(out, peer, dh), 0) << c.name;
    BN_free(peer);
    DH_free(dh);
  }
}

TEST(DhSmallOrder, PrivateValueLengths) {
  Mpz p;
  prime_1_mod_12(p.v);
  // With a 512-bit p the length counts only below 511. So 160 bounds x by 2^160, while 0 and 600
  // both fall back to half of p.
  for (unsigned length : {0u, 160u, 600u}) {
    for (int i = 0; i < 4; i++) {
      DH *dh = dh_with(p.v, 2, nullptr);
      dh->priv_length = length;
      ASSERT_TRUE(DH_generate_key(dh));
      Mpz x, limit;
      to_mpz(x.v, dh->priv_key);
      if (length == 160) {
        mpz_setbit(limit.v, 160);
      } else {
        // 0, or a length not below bits(p) - 1: below (p - 1) / 2.
        mpz_sub_ui(limit.v, p.v, 1);
        mpz_fdiv_q_2exp(limit.v, limit.v, 1);
      }
      EXPECT_LT(mpz_cmp(x.v, limit.v), 0) << length;
      EXPECT_GT(mpz_sgn(x.v), 0);
      // A second call keeps x and recomputes y.
      BIGNUM *before = BN_dup(dh->priv_key);
      // With priv_key set, DH_generate_key skips the draw and reuses the same BIGNUM objects. The
      // comparison therefore needs the duplicate taken before the call; a saved pointer would
      // compare the value with itself.
      ASSERT_TRUE(DH_generate_key(dh));
      EXPECT_EQ(BN_cmp(before, dh->priv_key), 0);
      BN_free(before);
      DH_free(dh);
    }
  }
}

TEST(DhSmallOrder, PaddedAndMinimalSecretsAndTheDerivePadControl) {
  Mpz p;
  prime_1_mod_12(p.v);
  DH *a = dh_with(p.v, 2, nullptr);
  ASSERT_TRUE(DH_generate_key(a));
  const size_t size = size_t(DH_size(a));
  // Peers until one gives a secret with a leading zero byte (about 1 in 256).
  for (int tries = 0; tries < 4000; tries++) {
    // Even at a rate of 1 in 256, 4000 peers without a hit have odds of about 1 in 6 million, so
    // reaching the FAIL below points to a real error.
    DH *b = dh_with(p.v, 2, nullptr);
    ASSERT_TRUE(DH_generate_key(b));
    std::vector<uint8_t> padded(size), minimal(size);
    ASSERT_EQ(DH_compute_key_padded(padded.data(), DH_get0_pub_key(b), a), int(size));
    const int n = DH_compute_key(minimal.data(), DH_get0_pub_key(b), a);
    if (padded[0] != 0) {
      EXPECT_EQ(n, int(size));
      DH_free(b);
      continue;
    }
    ASSERT_EQ(n, int(size) - 1);
    // DH_compute_key moves the significant bytes to the front of the buffer, so the minimal form
    // matches the padded one from its second byte on.
    EXPECT_TRUE(std::equal(minimal.begin(), minimal.begin() + n, padded.begin() + 1));

    // Through the key object: "dh_pad" 1 writes DH_size bytes, the default one fewer.
    EVP_PKEY *ka = EVP_PKEY_new(), *kb = EVP_PKEY_new();
    // The key objects take over a and b. Freeing ka and kb releases both records, which is why the
    // test must return afterwards instead of trying another peer.
    ASSERT_TRUE(EVP_PKEY_assign_DH(ka, a));
    ASSERT_TRUE(EVP_PKEY_assign_DH(kb, b));
    for (bool pad : {true, false}) {
      EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(ka, nullptr);
      ASSERT_TRUE(EVP_PKEY_derive_init(ctx));
      ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx, kb));
      if (pad) {
        ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dh_pad", "1"), 1);
      }
      size_t len = 0;
      // A null buffer asks for the size. The answer is DH_size even without padding, since the
      // number of leading zeros is unknown until the secret has been computed.
      ASSERT_TRUE(EVP_PKEY_derive(ctx, nullptr, &len));
      EXPECT_EQ(len, size);
      std::vector<uint8_t> out(len);
      // One byte short is refused even in the unpadded case, where this secret would fit. len is
      // both capacity on entry and length on return, so it is set again before the next call.
      len = size - 1;
      EXPECT_FALSE(EVP_PKEY_derive(ctx, out.data(), &len)) << "a buffer below DH_size";
      len = out.size();
      ASSERT_TRUE(EVP_PKEY_derive(ctx, out.data(), &len));
      out.resize(len);
      EXPECT_EQ(out, pad ? padded : std::vector<uint8_t>(minimal.begin(), minimal.begin() + n));
      // A copied context keeps the padding.
      EVP_PKEY_CTX *copy = EVP_PKEY_CTX_dup(ctx);
      EXPECT_EQ(static_cast<DH_PKEY_CTX *>(copy->data)->pad, pad ? 1 : 0);
      EVP_PKEY_CTX_free(copy);
      EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(ka);
    EVP_PKEY_free(kb);
    return;
  }
  FAIL() << "no secret with a leading zero byte";
}

TEST_F(Ffdhe, DhParameterAndSpkiForms) {
  DH *dh = dh_with(p.v, 2, &q.v);
  dh->priv_length = 225;
  CBB cbb;
  uint8_t *der;
  size_t len;
  ASSERT_TRUE(CBB_init(&cbb, 0) && DH_marshal_parameters(&cbb, dh) && CBB_finish(&cbb, &der, &len));
  CBS cbs;
  CBS_init(&cbs, der, len);
  DH *back = DH_parse_parameters(&cbs);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(CBS_len(&cbs), 0u);
  EXPECT_EQ(BN_cmp(back->p, dh->p), 0);
  EXPECT_EQ(back->priv_length, 225u);
  EXPECT_EQ(back->q, nullptr) << "q is never written";
  DH_free(back);
  OPENSSL_free(der);

  // privateValueLength must fit 32 bits; nothing may follow it; p must pass the check.
  struct Case {
    const char *name;
    uint64_t length;
    bool extra, even_p, ok;
  } cases[] = {
      {"2^32 - 1", 0xffffffff, false, false, true},
      {"2^32", uint64_t(1) << 32, false, false, false},
      {"trailing INTEGER", 160, true, false, false},
      {"even p", 0, false, true, false},
  };
  for (const Case &c : cases) {
    CBB seq;
    ASSERT_TRUE(CBB_init(&cbb, 0) && CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE));
    BIGNUM *pp = from_mpz(p.v);
    if (c.even_p) BN_sub_word(pp, 1);
    ASSERT_TRUE(BN_marshal_asn1(&seq, pp) && BN_marshal_asn1(&seq, dh->g));
    // Length 0 stands for leaving the optional field out, so the even-p case encodes just p and g.
    if (c.length != 0) {
      ASSERT_TRUE(CBB_add_asn1_uint64(&seq, c.length));
    }
    if (c.extra) {
      ASSERT_TRUE(CBB_add_asn1_uint64(&seq, 1));
    }
    ASSERT_TRUE(CBB_finish(&cbb, &der, &len));
    CBS_init(&cbs, der, len);
    ERR_clear_error();
    DH *parsed = DH_parse_parameters(&cbs);
    EXPECT_EQ(parsed != nullptr, c.ok) << c.name;
    if (!c.ok) {
      // The newest reason is the decode error in each refused case, including the even p that
      // DH_check itself reports as DH_R_INVALID_PARAMETERS.
      EXPECT_EQ(dh_last_reason(), uint32_t(DH_R_DECODE_ERROR)) << c.name;
    }
    DH_free(parsed);
    BN_free(pp);
    OPENSSL_free(der);
  }

  // SPKI: our public key through the generic reader; the value 1 is refused there.
  ASSERT_TRUE(DH_generate_key(dh));
  EVP_PKEY *key = EVP_PKEY_new();
  // From here the key object owns dh, so the test ends with EVP_PKEY_free alone. The dh pointer
  // stays usable until then and is used below to change the public value.
  ASSERT_TRUE(EVP_PKEY_assign_DH(key, dh));
  ASSERT_TRUE(CBB_init(&cbb, 0) && key->ameth->pub_encode(&cbb, key) && CBB_finish(&cbb, &der, &len));
  CBS_init(&cbs, der, len);
  EVP_PKEY *pub = EVP_parse_public_key(&cbs);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pub), EVP_PKEY_DH);
  EXPECT_EQ(EVP_PKEY_bits(pub), 2048);
  EXPECT_EQ(EVP_PKEY_size(pub), 256);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(pub, key), 1);
  EXPECT_EQ(pub->ameth->pub_cmp(pub, key), 1);
  EVP_PKEY_free(pub);
  OPENSSL_free(der);
  // The real public value is set aside while 1 takes its place in the encoding. It has to be put
  // back before the key is freed, otherwise it would leak and the record would free a BIGNUM
  // already released.
  BIGNUM *saved = dh->pub_key;
  dh->pub_key = BN_new();
  BN_one(dh->pub_key);
  ASSERT_TRUE(CBB_init(&cbb, 0) && key->ameth->pub_encode(&cbb, key) && CBB_finish(&cbb, &der, &len));
  CBS_init(&cbs, der, len);
  ERR_clear_error();
  EXPECT_EQ(EVP_parse_public_key(&cbs), nullptr);
  EXPECT_EQ(dh_last_reason(), uint32_t(EVP_R_DECODE_ERROR));
  OPENSSL_free(der);
  BN_free(dh->pub_key);
  dh->pub_key = saved;
  // There is no private-key form.
  EXPECT_EQ(key->ameth->priv_encode, nullptr);
  EVP_PKEY_free(key);
}

TEST_F(Ffdhe, KeyObjectKeygenAndDerive) {
  EVP_PKEY *params = EVP_PKEY_new();
  ASSERT_TRUE(EVP_PKEY_assign(params, EVP_PKEY_DH, dh_with(p.v, 2, &q.v)));
  EVP_PKEY *keys[2] = {nullptr, nullptr};
  // Each slot starts as null, so keygen creates the key object, and the reference stores it in the
  // array. Both keys come from the same parameters, which agreement requires.
  for (EVP_PKEY *&k : keys) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(params, nullptr);
    ASSERT_TRUE(EVP_PKEY_keygen_init(ctx));
    ASSERT_TRUE(EVP_PKEY_keygen(ctx, &k));
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(BN_cmp(static_cast<DH *>(k->pkey)->q, static_cast<DH *>(params->pkey)->q), 0) << "q is copied";
  }
  std::vector<uint8_t> secrets[2];
  for (int i = 0; i < 2; i++) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(keys[i], nullptr);
    ASSERT_TRUE(EVP_PKEY_derive_init(ctx));
    ERR_clear_error();
    size_t len = 256;
    secrets[i].resize(len);
    EXPECT_FALSE(EVP_PKEY_derive(ctx, secrets[i].data(), &len)) << "no peer";
    EXPECT_EQ(dh_last_reason(), uint32_t(EVP_R_KEYS_NOT_SET));
    ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx, keys[1 - i]));
    // Padding fixes both outputs at 256 bytes, so the final comparison does not depend on whether
    // the secret begins with zeros.
    ASSERT_TRUE(EVP_PKEY_CTX_set_dh_pad(ctx, 1));
    ASSERT_TRUE(EVP_PKEY_derive(ctx, secrets[i].data(), &len));
    EXPECT_EQ(len, 256u);
    EVP_PKEY_CTX_free(ctx);
  }
  EXPECT_EQ(secrets[0], secrets[1]);
  // From the type alone there are no parameters to generate on.
  EVP_PKEY_CTX *bare = EVP_PKEY_CTX_new_id(EVP_PKEY_DH, nullptr);
  EVP_PKEY *none = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen_init(bare));
  ERR_clear_error();
  EXPECT_FALSE(EVP_PKEY_keygen(bare, &none));
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), uint32_t(ERR_LIB_CRYPTO));
  EVP_PKEY_CTX_free(bare);
  for (EVP_PKEY *k : keys) EVP_PKEY_free(k);
  EVP_PKEY_free(params);
}

TEST(DhParamgen, SafePrimesWithTheGeneratorsResidue) {
  struct Case {
    int generator;
    // Residue of p expected for each generator. 11 modulo 24 gives p = 3 modulo 8, where 2 is a
    // non-residue; 3 modulo 10 gives p = 3 modulo 5, where 5 is one. In a safe-prime group such a
    // g has order p - 1. For generator 3 the pair 2, 1 only says that p is odd.
    unsigned long modulus, residue;
  } cases[] = {{2, 24, 11}, {5, 10, 3}, {3, 2, 1}};
  for (const Case &c : cases) {
    DH *dh = DH_new();
    ASSERT_TRUE(DH_generate_parameters_ex(dh, 256, c.generator, nullptr)) << c.generator;
    Mpz p, half;
    to_mpz(p.v, dh->p);
    mpz_sub_ui(half.v, p.v, 1);
    mpz_fdiv_q_2exp(half.v, half.v, 1);
    EXPECT_EQ(mpz_sizeinbase(p.v, 2), 256u);
    EXPECT_GT(mpz_probab_prime_p(p.v, 30), 0);
    EXPECT_GT(mpz_probab_prime_p(half.v, 30), 0) << "safe prime";
    EXPECT_EQ(mpz_fdiv_ui(p.v, c.modulus), c.residue);
    EXPECT_TRUE(BN_is_word(dh->g, BN_ULONG(c.generator)));
    EXPECT_EQ(dh->q, nullptr);
    DH_free(dh);
  }
  DH *dh = DH_new();
  ERR_clear_error();
  // A size of 0 is refused with the same reason as one above the maximum. The queue is not cleared
  // between these calls, which works because the helper reads the newest entry.
  EXPECT_FALSE(DH_generate_parameters_ex(dh, 0, 2, nullptr));
  EXPECT_EQ(dh_last_reason(), uint32_t(DH_R_MODULUS_TOO_LARGE));
  EXPECT_FALSE(DH_generate_parameters_ex(dh, 10001, 2, nullptr));
  EXPECT_EQ(dh_last_reason(), uint32_t(DH_R_MODULUS_TOO_LARGE));
  EXPECT_FALSE(DH_generate_parameters_ex(dh, 256, 1, nullptr));
  EXPECT_EQ(dh_last_reason(), uint32_t(DH_R_BAD_GENERATOR));
  DH_free(dh);

  // Through the key object's hook with its controls; a copied context is back to the defaults.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DH, nullptr);
  // The operation is set directly, without an init call, so that the controls and the paramgen
  // hook can be exercised on this context.
  ctx->operation = EVP_PKEY_OP_PARAMGEN;
  // The expected results differ by kind: -2 for a value out of range or an unknown control name, 0
  // for text that is not a number. 255 is refused while 256 is accepted below.
  EXPECT_EQ(EVP_PKEY_CTX_set_dh_paramgen_prime_len(ctx, 255), -2);
  EXPECT_EQ(EVP_PKEY_CTX_set_dh_paramgen_generator(ctx, 1), -2);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dh_paramgen_prime_len", "abc"), 0);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dh_other", "1"), -2);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dh_paramgen_prime_len", "256"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dh_paramgen_generator", "5"), 1);
  EVP_PKEY_CTX *copy = EVP_PKEY_CTX_dup(ctx);
  EXPECT_EQ(static_cast<DH_PKEY_CTX *>(copy->data)->prime_len, 2048);
  EXPECT_EQ(static_cast<DH_PKEY_CTX *>(copy->data)->generator, 2);
  EVP_PKEY_CTX_free(copy);
  EVP_PKEY *pkey = EVP_PKEY_new();
  ASSERT_TRUE(ctx->pmeth->paramgen(ctx, pkey));
  EXPECT_EQ(EVP_PKEY_bits(pkey), 256);
  EXPECT_TRUE(BN_is_word(static_cast<DH *>(pkey->pkey)->g, 5));
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
}

// data/dh2048_certtool.pem: certtool 3.7.9 --generate-dh-params --bits 2048, a DHParameter with a
// privateValueLength.
TEST(DhCerttool, ParametersReadAndWriteBackByteForByte) {
  const std::vector<uint8_t> der = ovx_lc_test::pem_decode(
      ovx_lc_test::read_file(std::string(OVX_SOURCE_DIR) + "/crypto/core/dh/tests/data/dh2048_certtool.pem"), "DH PARAMETERS");
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  DH *dh = DH_parse_parameters(&cbs);
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(CBS_len(&cbs), 0u);
  EXPECT_EQ(DH_bits(dh), 2048u);
  EXPECT_EQ(dh->priv_length, 256u);
  Mpz p;
  to_mpz(p.v, dh->p);
  EXPECT_GT(mpz_probab_prime_p(p.v, 30), 0);
  CBB cbb;
  uint8_t *out;
  size_t len;
  ASSERT_TRUE(CBB_init(&cbb, 0) && DH_marshal_parameters(&cbb, dh) && CBB_finish(&cbb, &out, &len));
  // Equality of the whole encoding shows that the private-value length is kept along with p and g.
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), der);
  OPENSSL_free(out);
  // Keys on these parameters draw 256-bit private values and agree.
  DH *peer = DH_new();
  // The duplicates are needed because DH_set0_pqg takes ownership; sharing the BIGNUMs would free
  // them twice. priv_length is not carried over, so the peer draws from the range derived from p
  // and the 256-bit bound is checked on dh alone.
  ASSERT_TRUE(DH_set0_pqg(peer, BN_dup(dh->p), nullptr, BN_dup(dh->g)));
  ASSERT_TRUE(DH_generate_key(dh) && DH_generate_key(peer));
  EXPECT_LE(BN_num_bits(dh->priv_key), 256u);
  std::vector<uint8_t> a(DH_size(dh)), b(DH_size(dh));
  ASSERT_EQ(DH_compute_key_padded(a.data(), DH_get0_pub_key(peer), dh), 256);
  ASSERT_EQ(DH_compute_key_padded(b.data(), DH_get0_pub_key(dh), peer), 256);
  EXPECT_EQ(a, b);
  DH_free(peer);
  DH_free(dh);
}

}  // namespace
