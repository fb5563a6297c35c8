// ML-KEM: round trips of the three sets through their records, the FIPS 203 input checks, implicit
// rejection, the capacity checks of the operation tables, and the polynomial edge cases that the
// published vectors reach only by chance.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/core/kem/internal.h"
#include "crypto/core/mlkem/internal.h"
#include "ovxlc/nid.h"
#include "ovxlc/sha.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using Bytes = std::vector<uint8_t>;

struct KeyPair {
  Bytes ek, dk;
};

// The same fill gives the same key pair, which the tests rely on. A failure is recorded with
// EXPECT because ASSERT cannot be used in a function that returns a value.
KeyPair keygen(const KEM *kem, uint8_t fill) {
  const Bytes seed(64, fill);
  KeyPair kp{Bytes(kem->public_key_len), Bytes(kem->secret_key_len)};
  size_t ek_len = kp.ek.size(), dk_len = kp.dk.size();
  EXPECT_EQ(1, kem->method->keygen_deterministic(kp.ek.data(), &ek_len, kp.dk.data(), &dk_len, seed.data()));
  return kp;
}

class MlkemSets : public testing::TestWithParam<int> {
 protected:
  const KEM *kem() const { return KEM_find_kem_by_nid(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(All, MlkemSets, testing::Values(NID_MLKEM512, NID_MLKEM768, NID_MLKEM1024),
                         [](const auto &info) { return std::to_string(info.param); });

TEST_P(MlkemSets, RecordsAreFilledOnceWithTheSetsSizes) {
  const KEM *k = kem();
  ASSERT_NE(k, nullptr);
  // The second lookup must give the same pointer, not merely an equal record.
  EXPECT_EQ(k, KEM_find_kem_by_nid(GetParam()));
  ASSERT_NE(k->method, nullptr);
  // The integer division drops the 32 bytes of rho: 800 / 384 = 2 for ML-KEM-512. The next line
  // then confirms that exactly 32 bytes were left over.
  const size_t rank = k->public_key_len / 384;
  EXPECT_EQ(k->public_key_len, 384 * rank + 32);
  // 768k + 96 is 384k for the secret vector, 384k + 32 for the embedded encapsulation key, and 32
  // each for its hash and z.
  EXPECT_EQ(k->secret_key_len, 768 * rank + 96);
  EXPECT_EQ(k->oid_len, 9);
  // The last OID byte counts the sets from 1, and the subtraction works only while the three NIDs
  // are consecutive and in this order.
  EXPECT_EQ(k->oid[8], uint8_t(GetParam() - NID_MLKEM512 + 1));
}

TEST(MlkemRecords, UnknownNidsAndNames) {
  EXPECT_EQ(KEM_find_kem_by_nid(0), nullptr);
  // This NID is defined but names a signature scheme, so the lookup must tell KEMs from other
  // algorithms.
  EXPECT_EQ(KEM_find_kem_by_nid(NID_MLDSA65), nullptr);
  // The trailing space is part of the name and the comparison is exact.
  EXPECT_STREQ(KEM_find_kem_by_nid(NID_MLKEM1024)->name, "MLKEM1024 ");
}

TEST_P(MlkemSets, DecapsulationKeyEmbedsTheEncapsulationKeyItsHashAndZ) {
  const KEM *k = kem();
  const KeyPair kp = keygen(k, 0x5A);
  const size_t at = k->public_key_len - 32;  // 384k
  EXPECT_TRUE(std::equal(kp.ek.begin(), kp.ek.end(), kp.dk.begin() + at));
  uint8_t h[32];
  SHA3_256(kp.ek.data(), kp.ek.size(), h);
  // The hash takes the 32 bytes before the final 32, which are z.
  EXPECT_TRUE(std::equal(h, h + 32, kp.dk.end() - 64));
  // z is copied from the seed unchanged, so it shows the seed's fill byte.
  EXPECT_TRUE(std::all_of(kp.dk.end() - 32, kp.dk.end(), [](uint8_t b) { return b == 0x5A; }));
  EXPECT_EQ(keygen(k, 0x5A).dk, kp.dk);
}

TEST_P(MlkemSets, EncapsulateDecapsulateAndImplicitRejection) {
  const KEM *k = kem();
  const KeyPair kp = keygen(k, 1);
  // The buffer is 7 bytes longer than the ciphertext, so the code below must index from
  // ciphertext_len and not from ct.size().
  Bytes ct(k->ciphertext_len + 7);  // larger capacities are fine and come back exact
  uint8_t ss[40], ss2[32];
  size_t ct_len = ct.size(), ss_len = sizeof(ss);
  ASSERT_EQ(1, k->method->encaps(ct.data(), &ct_len, ss, &ss_len, kp.ek.data()));
  EXPECT_EQ(ct_len, k->ciphertext_len);
  EXPECT_EQ(ss_len, 32u);
  size_t ss2_len = sizeof(ss2);
  ASSERT_EQ(1, k->method->decaps(ss2, &ss2_len, ct.data(), kp.dk.data()));
  EXPECT_EQ(0, memcmp(ss, ss2, 32));

  // One flipped bit: success, with SHAKE256(z || c') as the secret.
  ct[k->ciphertext_len - 1] ^= 0x01;
  // The return value is still 1: a caller cannot tell a rejected ciphertext from a good one by the
  // status, only by the secret not matching.
  ASSERT_EQ(1, k->method->decaps(ss2, &ss2_len, ct.data(), kp.dk.data()));
  Bytes zc(kp.dk.end() - 32, kp.dk.end());
  // Only the real ciphertext is hashed, after the flip and without the 7 spare bytes.
  zc.insert(zc.end(), ct.begin(), ct.begin() + k->ciphertext_len);
  uint8_t want[32];
  SHAKE256(zc.data(), zc.size(), want, 32);
  EXPECT_EQ(0, memcmp(ss2, want, 32));
}

TEST_P(MlkemSets, DeterministicEncapsulationIsReproducible) {
  const KEM *k = kem();
  const KeyPair kp = keygen(k, 2);
  const Bytes coins(32, 0x33);
  Bytes c1(k->ciphertext_len), c2(k->ciphertext_len);
  uint8_t s1[32], s2[32];
  size_t c_len = c1.size(), s_len = 32;
  ASSERT_EQ(1, k->method->encaps_deterministic(c1.data(), &c_len, s1, &s_len, kp.ek.data(), coins.data()));
  // c_len and s_len now hold the sizes the first call reported, and these serve as capacities for
  // the second.
  ASSERT_EQ(1, k->method->encaps_deterministic(c2.data(), &c_len, s2, &s_len, kp.ek.data(), coins.data()));
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(0, memcmp(s1, s2, 32));
}

TEST_P(MlkemSets, ModulusCheckRefusesExactlyFieldsOfQOrMore) {
  const KEM *k = kem();
  KeyPair kp = keygen(k, 3);
  Bytes ct(k->ciphertext_len);
  uint8_t ss[32] = {};
  size_t ct_len = ct.size(), ss_len = 32;
  // The first 12-bit field: 3328 passes, 3329 fails; rho is not examined.
  kp.ek[0] = 0x00;
  // The field is ek[0] plus the low nibble of ek[1] shifted by 8, so this makes 0xD00 = 3328. The
  // high nibble belongs to the second field and is kept.
  kp.ek[1] = uint8_t((kp.ek[1] & 0xF0) | 0x0D);
  EXPECT_EQ(1, k->method->encaps(ct.data(), &ct_len, ss, &ss_len, kp.ek.data()));
  // The field is now 0xD01 = 3329, exactly q.
  kp.ek[0] = 0x01;
  // The fill shows whether the refused call wrote anything into the ciphertext.
  std::fill(ct.begin(), ct.end(), 0xEE);
  ct_len = ct.size();
  EXPECT_EQ(0, k->method->encaps(ct.data(), &ct_len, ss, &ss_len, kp.ek.data()));
  EXPECT_TRUE(std::all_of(ct.begin(), ct.end(), [](uint8_t b) { return b == 0xEE; }));
  kp.ek[0] = 0x00;
  // The last byte belongs to rho, which is a seed and not a packed field, so any value passes the
  // check.
  kp.ek.back() ^= 0xFF;
  EXPECT_EQ(1, k->method->encaps(ct.data(), &ct_len, ss, &ss_len, kp.ek.data()));
}

TEST_P(MlkemSets, BrokenStoredHashIsRefusedWithoutOutput) {
  const KEM *k = kem();
  KeyPair kp = keygen(k, 4);
  Bytes ct(k->ciphertext_len);
  uint8_t ss[32];
  size_t ct_len = ct.size(), ss_len = 32;
  // The ciphertext is made while the key is intact, so the refusal below can only come from the
  // damaged hash.
  ASSERT_EQ(1, k->method->encaps(ct.data(), &ct_len, ss, &ss_len, kp.ek.data()));
  // This is the first byte of the stored hash. Unlike an altered ciphertext, which decapsulates
  // with status 1, this must return 0 and leave the output as it was.
  kp.dk[kp.dk.size() - 64] ^= 0x01;
  uint8_t out[32];
  memset(out, 0xAB, sizeof(out));
  EXPECT_EQ(0, k->method->decaps(out, &ss_len, ct.data(), kp.dk.data()));
  EXPECT_TRUE(std::all_of(out, out + 32, [](uint8_t b) { return b == 0xAB; }));
}

TEST_P(MlkemSets, SmallCapacitiesAndNullOutputsAreRefusedLeavingLengths) {
  const KEM *k = kem();
  const KeyPair kp = keygen(k, 5);
  Bytes ek(k->public_key_len), dk(k->secret_key_len), ct(k->ciphertext_len), seed(64);
  uint8_t ss[32];
  struct Capacities {
    // Each case is one byte short in one buffer and exact in the other, so both checks have to
    // exist on their own.
    size_t ek, dk;
  } keygen_cases[] = {{k->public_key_len - 1, k->secret_key_len}, {k->public_key_len, k->secret_key_len - 1}};
  for (const Capacities &c : keygen_cases) {
    size_t ek_len = c.ek, dk_len = c.dk;
    EXPECT_EQ(0, k->method->keygen_deterministic(ek.data(), &ek_len, dk.data(), &dk_len, seed.data()));
    EXPECT_EQ(ek_len, c.ek);
    EXPECT_EQ(dk_len, c.dk);
  }
  size_t ek_len = ek.size(), dk_len = dk.size();
  // Both capacities are exact here, which leaves the null pointer as the only reason to refuse.
  EXPECT_EQ(0, k->method->keygen_deterministic(nullptr, &ek_len, dk.data(), &dk_len, seed.data()));

  size_t ct_len = k->ciphertext_len - 1, ss_len = 32;
  EXPECT_EQ(0, k->method->encaps(ct.data(), &ct_len, ss, &ss_len, kp.ek.data()));
  EXPECT_EQ(ct_len, k->ciphertext_len - 1);
  ct_len = ct.size();
  ss_len = 31;
  // The 64-byte seed buffer doubles as the 32 bytes of coins.
  EXPECT_EQ(0, k->method->encaps_deterministic(ct.data(), &ct_len, ss, &ss_len, kp.ek.data(), seed.data()));
  // This relies on the refused call above having left ss_len at 31; the check after it covers both
  // calls.
  EXPECT_EQ(0, k->method->decaps(ss, &ss_len, ct.data(), kp.dk.data()));
  EXPECT_EQ(ss_len, 31u);
  ss_len = 32;
  EXPECT_EQ(0, k->method->decaps(nullptr, &ss_len, ct.data(), kp.dk.data()));
}

TEST(MlkemPoly, ReductionAndTwelveBitEncoding) {
  mlkem_poly p{};
  p.coeffs[0] = -32768;
  p.coeffs[1] = 3328;
  p.coeffs[2] = 3329;
  mlkem_poly_reduce(&p);
  // In C++ -32768 % 3329 is -2807, so q is added to reach 522. The reduction must return the
  // representative in 0..q-1, which is also why 3329 gives 0.
  EXPECT_EQ(p.coeffs[0], ((-32768 % 3329) + 3329) % 3329);
  EXPECT_EQ(p.coeffs[1], 3328);
  EXPECT_EQ(p.coeffs[2], 0);
  EXPECT_EQ(p.coeffs[3], 0);

  uint8_t ff[384], back[384];
  memset(ff, 0xFF, sizeof(ff));
  mlkem_poly_frombytes(&p, ff);
  EXPECT_TRUE(std::all_of(std::begin(p.coeffs), std::end(p.coeffs), [](int16_t c) { return c == 4095; }));
  mlkem_poly_tobytes(back, &p);
  EXPECT_EQ(0, memcmp(ff, back, sizeof(ff)));
}

TEST(MlkemPoly, CompressionRoundsAndWraps) {
  // Compression is round(2^d * x / q) mod 2^d. For d = 4, 1664 gives 7.998, so 8, and 8 * 3329 /
  // 16 = 1664.5 rounds up to 1665. 3328 rounds to 16 and wraps to 0, while for d = 11 it gives
  // 2047 and does not wrap. For d = 1 the switches lie between 832 and 833 and between 2496 and
  // 2497.
  struct Case {
    int d;
    int16_t x;
    int16_t after;  // decompress(compress(x))
  } cases[] = {{4, 0, 0},     {4, 3328, 0},    {4, 1664, 1665}, {4, 1665, 1665}, {4, 3120, 3121},
               {10, 3328, 0}, {10, 1664, 1665}, {11, 3328, 3327}, {5, 3328, 0},  {1, 832, 0},
               {1, 833, 1665}, {1, 2496, 1665}, {1, 2497, 0}};
  for (const Case &c : cases) {
    mlkem_poly p{}, q;
    std::fill(std::begin(p.coeffs), std::end(p.coeffs), c.x);
    // 352 = 32 * 11 bytes, enough for the widest d in the table.
    uint8_t buf[352];
    mlkem_poly_compress(buf, &p, c.d);
    mlkem_poly_decompress(&q, buf, c.d);
    // The last coefficient depends on the final bytes of the packing, so an error in the layout
    // would reach it.
    EXPECT_EQ(q.coeffs[255], c.after) << "d=" << c.d << " x=" << c.x;
  }
  // d = 10 packs four values into five bytes, least significant bit first.
  mlkem_poly p{};
  p.coeffs[0] = 1664;  // compresses to 512 = 0x200
  uint8_t buf[320];
  mlkem_poly_compress(buf, &p, 10);
  EXPECT_EQ(buf[0], 0x00);
  // The low eight bits of 0x200 fill the first byte, and its upper two bits, binary 10, start the
  // second. The other coefficients compress to 0.
  EXPECT_EQ(buf[1], 0x02);
}

TEST(MlkemPoly, MessageAndBinomialSamplers) {
  uint8_t msg[32];
  memset(msg, 0xFF, sizeof(msg));
  mlkem_poly p;
  mlkem_poly_frommsg(&p, msg);
  // A message bit of 1 becomes q / 2 rounded up, (3329 + 1) / 2 = 1665.
  EXPECT_TRUE(std::all_of(std::begin(p.coeffs), std::end(p.coeffs), [](int16_t c) { return c == 1665; }));

  // Each coefficient takes four bits: the sum of the lower two minus the sum of the upper two. The
  // even one uses the low nibble, so 0x03 gives 2 - 0 = 2, 0x0C gives 0 - 2 = -2 and 0xFF cancels
  // to 0. Results stay signed and are not brought into 0..q-1.
  struct Cbd2 {
    uint8_t fill;
    int16_t even, odd;
  } cbd2[] = {{0x00, 0, 0}, {0xFF, 0, 0}, {0x03, 2, 0}, {0x0C, -2, 0}};
  for (const Cbd2 &c : cbd2) {
    uint8_t buf[128];
    memset(buf, c.fill, sizeof(buf));
    mlkem_poly_cbd2(&p, buf);
    EXPECT_EQ(p.coeffs[254], c.even) << int(c.fill);
    EXPECT_EQ(p.coeffs[255], c.odd) << int(c.fill);
  }
  // Here a coefficient takes six bits, three minus three, so 0x07 gives 3 and 0x38 gives -3.
  // Coefficient 1 starts at bit 6 and stays 0.
  uint8_t buf3[192] = {0x07};
  mlkem_poly_cbd3(&p, buf3);
  EXPECT_EQ(p.coeffs[0], 3);
  buf3[0] = 0x38;
  mlkem_poly_cbd3(&p, buf3);
  EXPECT_EQ(p.coeffs[0], -3);
  EXPECT_EQ(p.coeffs[1], 0);
}

TEST(MlkemPoly, NttThenInverseScalesByTwoToTheSixteen) {
  mlkem_poly p, orig;
  // The inputs are centred, from -1664 to 1664, so both signs go through the transform.
  for (int i = 0; i < 256; i++) orig.coeffs[i] = int16_t((i * 37 + 11) % 3329 - 1664);
  p = orig;
  mlkem_poly_ntt(&p);
  mlkem_poly_invntt_tomont(&p);
  // The inverse may leave any representative of the residue, so it is reduced before the exact
  // comparison.
  mlkem_poly_reduce(&p);
  for (int i = 0; i < 256; i++) {
    // 65536 mod 3329 is 2285, the factor left on each coefficient. For i = 0, -1653 * 2285 has
    // remainder -2019, and adding q gives 1310.
    const int want = int((int64_t(orig.coeffs[i]) * 65536 % 3329 + 3329) % 3329);
    ASSERT_EQ(p.coeffs[i], want) << i;
  }
}

TEST(MlkemSampling, RejectionKeepsCandidateOrderAndStopsAt256) {
  int16_t coeffs[256];
  uint8_t ff[168];
  memset(ff, 0xFF, sizeof(ff));
  // The return value is the running total including the starting count, so a buffer of refused
  // candidates gives back 10, not 0.
  EXPECT_EQ(10u, mlkem_rej_uniform(coeffs, 10, ff, sizeof(ff)));
  // 128 triples of (1, 2): 256 values in the first 384 bytes; the tail is ignored.
  uint8_t buf[390];
  for (int i = 0; i < 130; i++) {
    // The first candidate is 0x01 plus the low nibble of 0x20 shifted by 8, so 1; the second is
    // the high nibble of 0x20, so 2.
    buf[3 * i] = 0x01;
    buf[3 * i + 1] = 0x20;
    buf[3 * i + 2] = 0x00;
  }
  EXPECT_EQ(256u, mlkem_rej_uniform(coeffs, 0, buf, sizeof(buf)));
  EXPECT_EQ(coeffs[0], 1);
  EXPECT_EQ(coeffs[1], 2);
  // Starting at 255, only the first candidate of the triple is taken.
  coeffs[255] = -1;
  // The second candidate would go to index 256, past the array. The earlier call left 2 in the
  // last slot, hence the -1 before this one.
  EXPECT_EQ(256u, mlkem_rej_uniform(coeffs, 255, buf, sizeof(buf)));
  EXPECT_EQ(coeffs[255], 1);
}

TEST(MlkemSampling, TransposedMatrixAndFourLanePrf) {
  uint8_t rho[32];
  for (int i = 0; i < 32; i++) rho[i] = uint8_t(i * 7);
  mlkem_poly a[9], at[9];
  mlkem_gen_matrix(a, rho, false, 3);
  // Entries are stored row by row, so entry (i, j) at 3 * i + j must equal the transposed one at 3
  // * j + i.
  mlkem_gen_matrix(at, rho, true, 3);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(0, memcmp(&a[3 * i + j], &at[3 * j + i], sizeof(mlkem_poly)));

  uint8_t in[4][33];
  // Each lane gets a different fill, so swapped lanes would show.
  for (int l = 0; l < 4; l++) memset(in[l], 0x40 + l, sizeof(in[l]));
  // 128 and 192 bytes are the amounts the two binomial samplers above read.
  for (size_t outlen : {size_t(128), size_t(192)}) {
    uint8_t out[4][192], want[192];
    mlkem_prf_x4(in[0], in[1], in[2], in[3], 33, out[0], out[1], out[2], out[3], outlen);
    for (int l = 0; l < 4; l++) {
      SHAKE256(in[l], 33, want, outlen);
      EXPECT_EQ(0, memcmp(out[l], want, outlen)) << outlen << " lane " << l;
    }
  }
}

TEST(MlkemSampling, LastEntryContinuesFromTheStreamState) {
  // A buffer that accepts nothing sends the sampler to the state, which here is the entry's sponge
  // padded but not yet permuted: the whole entry then comes from there and must equal the matrix
  // generator's.
  uint8_t rho[32], block[SHAKE128_BLOCKSIZE] = {}, none[3 * SHAKE128_BLOCKSIZE];
  for (int i = 0; i < 32; i++) rho[i] = uint8_t(i * 11 + 3);
  // Each candidate is 0xFFF = 4095 and is refused, so nothing from this buffer reaches the result.
  memset(none, 0xFF, sizeof(none));
  mlkem_matrix_last_seed(block, rho);
  // The seed takes bytes 0 to 33, rho and two index bytes. 0x1F right after it and 0x80 in the
  // last byte of the block are the SHAKE padding, which must be in place before the first
  // permutation.
  block[34] = 0x1F;
  block[SHAKE128_BLOCKSIZE - 1] = 0x80;
  uint64_t state[25] = {};
  // The state is zero, so the XOR simply loads the block; the sampler has to permute before it
  // reads any output.
  KeccakF1600_XORBytes(state, block, sizeof(block));
  mlkem_poly got, a[9];
  mlkem_poly_rej_uniform_stream(&got, none, sizeof(none), state);
  mlkem_gen_matrix(a, rho, false, 3);
  // Index 8 is row 2, column 2, the last entry of the 3 by 3 matrix.
  EXPECT_EQ(0, memcmp(&got, &a[8], sizeof(got)));
}

}  // namespace
