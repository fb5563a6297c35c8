// X25519 and Ed25519: the RFC 7748 and RFC 8032 vectors on every dispatch path, refusals, and the
// two routine forms compared word for word on random and edge inputs.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "crypto/core/curve25519/field.h"
#include "crypto/core/curve25519/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/hex.h"
#include "ovxlc/curve25519.h"
#include "ovxlc/err.h"
#include "ovxlc/sha.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using ovx_lc_test::PathTest;
using Bytes = std::vector<uint8_t>;
using Fe = std::array<uint64_t, 4>;

// Most callers pass hexb(...).data() straight into a call. The temporary vector lives until the
// end of that full expression, so the pointer is good for the call but must not be kept.
Bytes hexb(const char *text) { return ovx_lc_test::unhex(text); }
std::string hexs(const uint8_t *p, size_t n) { return ovx_lc_test::hex(p, n); }

// Limbs run least significant first. The tests build neighbours by changing limb 0 only: kP[0] +
// 1, kP[0] + 2, kN[0] + 1 and the two minus ones neither carry nor borrow, so the other limbs can
// be copied as they are.
constexpr Fe kP = {0xffffffffffffffed, 0xffffffffffffffff, 0xffffffffffffffff, 0x7fffffffffffffff};
constexpr Fe kN = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};

// Each TEST_P body runs once per dispatch path. The public entries follow the path by themselves;
// tests that call a _mulx or _plain routine directly have to choose with usable(kCurve25519Mulx).
class Curve25519Paths : public PathTest {};
INSTANTIATE_TEST_SUITE_P(P, Curve25519Paths, testing::ValuesIn(ovx_lc_test::dispatch_paths({&kCurve25519Mulx})),
                         ovx_lc_test::path_name);

// ---- X25519 ----

TEST_P(Curve25519Paths, X25519Rfc7748Vectors) {
  struct Case {
    const char *scalar, *u, *out;
  };
  // The vectors also exercise the ignored bits. The first scalar starts with byte a5 and ends with
  // c4, so clamping changes both ends, and the second u ends in 93, which has bit 255 set.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case &c : cases) {
    uint8_t out[32];
    ASSERT_EQ(1, X25519(out, hexb(c.scalar).data(), hexb(c.u).data()));
    EXPECT_EQ(c.out, hexs(out, 32));
  }
}

TEST_P(Curve25519Paths, X25519Rfc7748Iterated) {
  uint8_t k[32] = {9}, u[32] = {9}, out[32];
  for (int i = 1; i <= 1000; i++) {
    X25519(out, k, u);
    // u must take the old k before the next line overwrites k with the output; swapped, both would
    // hold the new value and the chain would leave the RFC sequence.
    std::memcpy(u, k, 32);
    std::memcpy(k, out, 32);
    // The value after one round tells a wrong single multiplication from an error that only shows
    // up along the chain.
    if (i == 1) {
      EXPECT_EQ("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079", hexs(k, 32));
    }
  }
  EXPECT_EQ("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51", hexs(k, 32));
}

TEST_P(Curve25519Paths, X25519Rfc7748KeyAgreement) {
  const Bytes alice = hexb("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = hexb("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  uint8_t alice_pub[32], bob_pub[32], s1[32], s2[32];
  X25519_public_from_private(alice_pub, alice.data());
  X25519_public_from_private(bob_pub, bob.data());
  EXPECT_EQ("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a", hexs(alice_pub, 32));
  EXPECT_EQ("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f", hexs(bob_pub, 32));
  // Both sides reach the same point because a(bB) = b(aB), so each private key is combined with
  // the other party's public key.
  ASSERT_EQ(1, X25519(s1, alice.data(), bob_pub));
  ASSERT_EQ(1, X25519(s2, bob.data(), alice_pub));
  EXPECT_EQ("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742", hexs(s1, 32));
  EXPECT_EQ(hexs(s1, 32), hexs(s2, 32));
}

// Points of small order (and their non-canonical aliases, bit 255 set or u + p) give the all-zero
// secret, which X25519 refuses while still writing it.
TEST_P(Curve25519Paths, X25519RefusesSmallOrderPeers) {
  const char *peers[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p (= 0)
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1 (= 1)
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
      "0000000000000000000000000000000000000000000000000000000000000080",  // 0 with bit 255
  };
  // Clamping clears the low three bits, so the scalar used is a multiple of 8 and sends any point
  // of order 1, 2, 4 or 8 to the neutral element, whatever the other bits are.
  const Bytes scalar = hexb("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  for (const char *peer : peers) {
    uint8_t out[32];
    // The non-zero fill makes the check for zeros meaningful: they can only be there if the
    // refusing call wrote them.
    std::memset(out, 0xaa, sizeof(out));
    EXPECT_EQ(0, X25519(out, scalar.data(), hexb(peer).data())) << peer;
    EXPECT_EQ(std::string(64, '0'), hexs(out, 32)) << peer;
  }
}

TEST_P(Curve25519Paths, X25519IgnoresClampedBitsAndBit255) {
  Bytes scalar = hexb("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  Bytes u = hexb("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  uint8_t want[32], got[32];
  X25519(want, scalar.data(), u.data());
  // Flips exactly the five bits that clamping fixes: bits 0-2 here, bits 254 and 255 in the next
  // line (byte 31 goes from c4 to 04). The line after that flips bit 255 of u.
  scalar[0] ^= 7;
  scalar[31] ^= 0xc0;
  u[31] ^= 0x80;
  X25519(got, scalar.data(), u.data());
  EXPECT_EQ(hexs(want, 32), hexs(got, 32));
}

// The fixed-base table walk and the ladder on u = 9 are independent computations of the same value;
// the scalars hit the carry edges of the signed windows (all 15s: d = 16 selects the neutral entry).
TEST_P(Curve25519Paths, X25519BaseMatchesLadderOnEdgeScalars) {
  // After clamping, the zero scalar is 2^254 and the all-ones one is 2^255 - 8, the same as the
  // third entry. The last two already have the clamped form, so their repeated digits reach the
  // table walk unchanged.
  const char *scalars[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "f8ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0800000000000000000000000000000000000000000000000000000000000000",
      "08f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f040",
      "7877777777777777777777777777777777777777777777777777777777777777",
  };
  const uint8_t nine[32] = {9};
  for (const char *k : scalars) {
    uint8_t base[32], ladder[32];
    X25519_public_from_private(base, hexb(k).data());
    X25519(ladder, hexb(k).data(), nine);
    EXPECT_EQ(hexs(ladder, 32), hexs(base, 32)) << k;
  }
}

TEST_P(Curve25519Paths, X25519KeypairStoredForm) {
  uint8_t pub[32], priv[32], again[32];
  X25519_keypair(pub, priv);
  // The stored key carries the opposite of the clamped bits: bits 0-2 are set, bit 255 is set and
  // bit 254 is clear. The public key must still come out the same below, since the multiplication
  // never reads these five bits.
  EXPECT_EQ(7, priv[0] & 7);
  EXPECT_EQ(0x80, priv[31] & 0xc0);
  X25519_public_from_private(again, priv);
  EXPECT_EQ(hexs(pub, 32), hexs(again, 32));
}

// ---- Ed25519 ----

struct SignCase {
  // All strings are hex, ctx included (666f6f is "foo"). For the ph variant msg is the message
  // before hashing, not the digest.
  const char *seed, *pub, *msg, *ctx, *sig;
  Ed25519Variant variant;
};
// Other tests pick rows by index: row 0 for its signature and row 4 for its seed. Append new
// vectors at the end, or adjust those uses.
const SignCase kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b",
     Ed25519Variant::pure},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72", "",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00",
     Ed25519Variant::pure},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82", "",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a",
     Ed25519Variant::pure},
    {"0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
     "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "f726936d19c800494e3fdaff20b276a8", "666f6f",
     "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a8b36950b95130022907a7fb7c4e9b2d5f6cca685a587b4b2"
     "1f4b888e4e7edb0d",
     Ed25519Variant::ctx},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", "616263", "",
     "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062adf5aaa10b8c61e636062a"
     "aad11c2a26083406",
     Ed25519Variant::ph},
};

TEST_P(Curve25519Paths, Ed25519Rfc8032Vectors) {
  for (const SignCase &c : kRfc8032) {
    SCOPED_TRACE(c.sig);
    uint8_t pub[32], priv[64], sig[64];
    ED25519_keypair_from_seed(pub, priv, hexb(c.seed).data());
    EXPECT_EQ(c.pub, hexs(pub, 32));
    Bytes msg = hexb(c.msg);
    const Bytes ctx = hexb(c.ctx);
    // The ph variant takes the 64-byte SHA-512 digest as its message. The text is decoded again
    // for the hash because msg has become the output buffer.
    if (c.variant == Ed25519Variant::ph) {
      msg.resize(64);
      SHA512(hexb(c.msg).data(), hexb(c.msg).size(), msg.data());
    }
    // An empty vector may return a null data(), so rows without a context also require that a null
    // pointer with length 0 is accepted. Signing is deterministic, which is why the signature can
    // be compared byte for byte.
    ASSERT_EQ(1, ed25519_sign_internal(c.variant, sig, msg.data(), msg.size(), priv, ctx.data(), ctx.size()));
    EXPECT_EQ(c.sig, hexs(sig, 64));
    EXPECT_EQ(1, ed25519_verify_internal(c.variant, msg.data(), msg.size(), sig, pub, ctx.data(), ctx.size()));
    // Byte 5 lies in the first half of the signature, the encoded point R, so the change leaves S
    // in range and the refusal has to come from the verification itself.
    sig[5] ^= 1;
    EXPECT_EQ(0, ed25519_verify_internal(c.variant, msg.data(), msg.size(), sig, pub, ctx.data(), ctx.size()));
  }
}

// The pre-hashed entries with a context: the context binds the signature.
TEST_P(Curve25519Paths, Ed25519phWithContext) {
  uint8_t pub[32], priv[64], sig[64], digest[64];
  ED25519_keypair_from_seed(pub, priv, hexb(kRfc8032[4].seed).data());
  SHA512(reinterpret_cast<const uint8_t *>("abc"), 3, digest);
  const uint8_t ctx[] = {'f', 'o', 'o'};
  ASSERT_EQ(1, ED25519ph_sign_digest(sig, digest, priv, ctx, sizeof(ctx)));
  EXPECT_EQ(1, ED25519ph_verify_digest(digest, sig, pub, ctx, sizeof(ctx)));
  // The same bytes with length 2 give the context "fo", so the length passed must count and not
  // just the pointer.
  EXPECT_EQ(0, ED25519ph_verify_digest(digest, sig, pub, ctx, 2));
  EXPECT_EQ(0, ED25519ph_verify_digest(digest, sig, pub, nullptr, 0));
  // An empty context still carries the prefix, so it differs from the pure signature of the digest.
  uint8_t pure[64];
  ASSERT_EQ(1, ED25519ph_sign_digest(sig, digest, priv, nullptr, 0));
  // Signs the 64 digest bytes as an ordinary message, so both signatures cover the same input
  // under the same key and differ only through the variant.
  ASSERT_EQ(1, ED25519_sign(pure, digest, 64, priv));
  EXPECT_NE(hexs(sig, 64), hexs(pure, 64));
}

TEST(Curve25519, Ed25519ContextErrors) {
  uint8_t pub[32], priv[64], sig[64] = {0}, digest[64] = {0};
  ED25519_keypair(pub, priv);
  // 256 bytes is one more than the longest context allowed.
  const std::vector<uint8_t> long_ctx(256, 1);
  struct Case {
    Ed25519Variant variant;
    const uint8_t *ctx;
    size_t len, msg_len;
    int null_error;  // a null context with a length queues ERR_R_PASSED_NULL_PARAMETER first
  };
  // In order: a context that is too long, a null context with a length, the ctx variant with an
  // empty context, the pure variant with a context, and a ph message of 63 bytes where a digest
  // has 64.
  const Case cases[] = {
      {Ed25519Variant::ph, long_ctx.data(), 256, 64, 0},   {Ed25519Variant::ph, nullptr, 3, 64, 1},
      {Ed25519Variant::ctx, long_ctx.data(), 0, 64, 0},    {Ed25519Variant::pure, long_ctx.data(), 1, 64, 0},
      {Ed25519Variant::ph, long_ctx.data(), 1, 63, 0},
  };
  for (const Case &c : cases) {
    // The queue is emptied first so that the peeks below see only what this call added.
    ERR_clear_error();
    EXPECT_EQ(0, ed25519_sign_internal(c.variant, sig, digest, c.msg_len, priv, c.ctx, c.len));
    EXPECT_EQ(ERR_LIB_CRYPTO, ERR_GET_LIB(ERR_peek_last_error()));
    // The last entry carries the same number as library and as reason, so both fields are compared
    // with ERR_LIB_CRYPTO.
    EXPECT_EQ(ERR_LIB_CRYPTO, ERR_GET_REASON(ERR_peek_last_error()));
    if (c.null_error) {
      // ERR_peek_error returns the oldest entry and ERR_peek_last_error the newest. The null case
      // queues two, so the specific reason is found at the front and the general one at the back.
      EXPECT_EQ(ERR_R_PASSED_NULL_PARAMETER, ERR_GET_REASON(ERR_peek_error()));
    }
    ERR_clear_error();
    EXPECT_EQ(0, ed25519_verify_internal(c.variant, digest, c.msg_len, sig, pub, c.ctx, c.len));
  }
  ERR_clear_error();
}

// S = n is refused without an error entry, as is byte 63 at 0x20; S + n of a valid signature too.
TEST_P(Curve25519Paths, Ed25519RefusesNonCanonicalS) {
  uint8_t pub[32], priv[64], sig[64];
  ED25519_keypair(pub, priv);
  const uint8_t msg[] = "message";
  ASSERT_EQ(1, ED25519_sign(sig, msg, sizeof(msg), priv));
  ASSERT_EQ(1, ED25519_verify(msg, sizeof(msg), sig, pub));
  uint8_t bad[64];
  std::memcpy(bad, sig, 64);
  uint64_t s[4], c = 0;
  std::memcpy(s, sig + 32, 32);
  // Adds n to S, the second half of the signature, with carries. S is below n, so the sum stays
  // below 2n < 2^254 and nothing is lost from the top limb. As nB is the neutral point, S + n
  // satisfies the same equation as S, and only a range check can refuse it.
  for (int i = 0; i < 4; i++) {
    unsigned __int128 t = (unsigned __int128)s[i] + kN[i] + c;
    s[i] = (uint64_t)t;
    c = (uint64_t)(t >> 64);
  }
  std::memcpy(bad + 32, s, 32);
  ERR_clear_error();
  EXPECT_EQ(0, ED25519_verify(msg, sizeof(msg), bad, pub));
  // S = n is the smallest value out of range, so this catches a comparison that is off by one.
  std::memcpy(bad + 32, kN.data(), 32);
  EXPECT_EQ(0, ED25519_verify(msg, sizeof(msg), bad, pub));
  // The top byte of n is 0x10, so this makes S = n + 2^252, clearly above the range.
  bad[63] = 0x20;
  EXPECT_EQ(0, ED25519_verify(msg, sizeof(msg), bad, pub));
  // Covers all three refusals, since the queue was cleared before the first and not touched
  // between them.
  EXPECT_EQ(0u, ERR_peek_error());
}

// A public key whose y is written as y + p, and one for which no x exists, fail verification.
TEST_P(Curve25519Paths, Ed25519RefusesNonCanonicalPoints) {
  const Bytes msg = hexb("");
  const Bytes sig = hexb(kRfc8032[0].sig);
  // y = 1 (the neutral point) as y + p, and y = 2, which is on no point.
  for (const char *pub : {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "0200000000000000000000000000000000000000000000000000000000000000",
                          "0100000000000000000000000000000000000000000000000000000000000080"}) {
    // The third key is y = 1 with the sign bit set. Its x is 0, which has no odd counterpart, so
    // that encoding is invalid although y itself is canonical.
    EXPECT_EQ(0, ED25519_verify(msg.data(), 0, sig.data(), hexb(pub).data())) << pub;
  }
}

// ---- The routines themselves ----

TEST_P(Curve25519Paths, DecodeEdges) {
  struct Case {
    Fe y;
    uint64_t sign;
    uint64_t result;
  };
  const Fe pm1 = {kP[0] - 1, kP[1], kP[2], kP[3]};
  // For y = 1 and y = p - 1 the only x is 0, so the sign bit must be clear. For y = 0 there are
  // two roots and both signs decode. No x exists for 2, 7, 8 and 11. The last three are p, p + 1
  // and 2^255 - 1, refused because y is not below p.
  const Case cases[] = {
      {{1, 0, 0, 0}, 0, 0}, {{1, 0, 0, 0}, 1, 1}, {pm1, 0, 0}, {pm1, 1, 1}, {{0, 0, 0, 0}, 0, 0}, {{0, 0, 0, 0}, 1, 0},
      {{2, 0, 0, 0}, 0, 1}, {{7, 0, 0, 0}, 1, 1}, {{8, 0, 0, 0}, 0, 1}, {{11, 0, 0, 0}, 1, 1}, {kP, 0, 1},
      {{kP[0] + 1, kP[1], kP[2], kP[3]}, 1, 1}, {{~0ull, ~0ull, ~0ull, kP[3]}, 0, 1},
  };
  const bool mulx = usable(kCurve25519Mulx);
  for (const Case &c : cases) {
    Fe enc = c.y;
    // Bit 63 of limb 3 is bit 255 of the encoding. It is free in every case here because each y is
    // below 2^255.
    enc[3] |= c.sign << 63;
    uint64_t pt[8];
    uint64_t r = mulx ? edwards25519_decode_mulx(pt, enc.data()) : edwards25519_decode_plain(pt, enc.data());
    EXPECT_EQ(c.result, r) << c.y[0] << " sign " << c.sign;
    // Checked for refused encodings too: the decoder leaves y in limbs 4-7 as given, without
    // reducing it, so p comes back as p and not as 0.
    EXPECT_EQ(c.y, (Fe{pt[4], pt[5], pt[6], pt[7]}));
    // Only a valid encoding has a point to encode again; getting the same bytes back shows that
    // the chosen x has the requested sign.
    if (r == 0) {
      uint64_t again[4];
      edwards25519_encode(again, pt);
      EXPECT_EQ(enc, (Fe{again[0], again[1], again[2], again[3]}));
    }
  }
  // y = 0: x = +-sqrt(-1).
  const Fe zero_enc = {0, 0, 0, 0};
  uint64_t pt[8];
  edwards25519_decode_plain(pt, zero_enc.data());
  // The sign bit is clear, so the even root is expected, and limb 0 ends in b0.
  EXPECT_EQ((Fe{0xc4ee1b274a0ea0b0, 0x2f431806ad2fe478, 0x2b4d00993dfbd7a7, 0x2b8324804fc1df0b}),
            (Fe{pt[0], pt[1], pt[2], pt[3]}));
}

TEST_P(Curve25519Paths, ScalarMulBaseEdges) {
  const bool mulx = usable(kCurve25519Mulx);
  // Returns the encoding as hex. On the curve, y and the low bit of x determine the point, so
  // comparing strings compares points.
  auto mulbase = [&](const Fe &s) {
    uint64_t pt[8];
    if (mulx) {
      edwards25519_scalarmulbase_mulx(pt, s.data());
    } else {
      edwards25519_scalarmulbase_plain(pt, s.data());
    }
    uint64_t enc[4];
    edwards25519_encode(enc, pt);
    return hexs(reinterpret_cast<const uint8_t *>(enc), 32);
  };
  // The neutral point is (0, 1): y = 1 gives byte 01 followed by 31 zero bytes.
  const std::string neutral = "01" + std::string(62, '0');
  // B has y = 4/5, which is byte 58 followed by 31 bytes of 66, and an even x, so the sign bit is
  // clear.
  const std::string base = "58" + std::string(62, '6');
  EXPECT_EQ(neutral, mulbase({0, 0, 0, 0}));
  EXPECT_EQ(neutral, mulbase(kN));
  EXPECT_EQ(base, mulbase({1, 0, 0, 0}));
  EXPECT_EQ(base, mulbase({kN[0] + 1, kN[1], kN[2], kN[3]}));
  // -B has the same y and the other sign.
  EXPECT_EQ("58666666666666666666666666666666666666666666666666666666666666e6",
            mulbase({kN[0] - 1, kN[1], kN[2], kN[3]}));
  // 2^256 - 1 and its residue mod n; 2^252 (negative path) and 2^252 - n.
  uint64_t r[4];
  const Fe ones = {~0ull, ~0ull, ~0ull, ~0ull};
  // Reduces 2^256 - 1 by the separate routine, so both multiplications must land on the same point
  // although one of them has to handle a scalar far above n.
  bignum_mod_n25519(r, 4, ones.data());
  EXPECT_EQ(mulbase({r[0], r[1], r[2], r[3]}), mulbase(ones));
  const Fe two252 = {0, 0, 0, 1ull << 60};
  bignum_mod_n25519(r, 4, two252.data());
  EXPECT_EQ(mulbase({r[0], r[1], r[2], r[3]}), mulbase(two252));
}

TEST_P(Curve25519Paths, ScalarMulDoubleEdges) {
  const bool mulx = usable(kCurve25519Mulx);
  auto dbl = [&](const Fe &a, const std::array<uint64_t, 8> &p, const Fe &b) {
    uint64_t out[8], enc[4];
    if (mulx) {
      edwards25519_scalarmuldouble_mulx(out, a.data(), p.data(), b.data());
    } else {
      edwards25519_scalarmuldouble_plain(out, a.data(), p.data(), b.data());
    }
    edwards25519_encode(enc, out);
    return hexs(reinterpret_cast<const uint8_t *>(enc), 32);
  };
  const std::string neutral = "01" + std::string(62, '0');
  const std::string base = "58" + std::string(62, '6');
  // Points are x in limbs 0-3 and y in limbs 4-7: here (0, 1), and below (0, -1), which doubles to
  // the neutral point.
  const std::array<uint64_t, 8> identity = {0, 0, 0, 0, 1, 0, 0, 0};
  const std::array<uint64_t, 8> order2 = {0, 0, 0, 0, kP[0] - 1, kP[1], kP[2], kP[3]};
  EXPECT_EQ(neutral, dbl({0, 0, 0, 0}, identity, {0, 0, 0, 0}));
  EXPECT_EQ(base, dbl({0, 0, 0, 0}, identity, {1, 0, 0, 0}));
  EXPECT_EQ(neutral, dbl({0, 0, 0, 0}, identity, kN));
  // Twice the order-2 point vanishes, leaving B alone.
  EXPECT_EQ(base, dbl({2, 0, 0, 0}, order2, {1, 0, 0, 0}));
  // An odd multiple of the order-2 point adds it: y of B negated, x negated.
  uint64_t bpt[8], sum_enc[4];
  // The expected point comes from the plain form on every path, so on the MULX path the comparison
  // also crosses the two forms.
  edwards25519_scalarmulbase_plain(bpt, Fe{1, 0, 0, 0}.data());
  std::array<uint64_t, 8> b_as_point;
  std::memcpy(b_as_point.data(), bpt, 64);
  uint64_t negxy[8];
  // Adding (0, -1) to (x, y) gives (-x, -y), so negating both coordinates of B yields the expected
  // sum. Both are canonical and so within the range the routine accepts.
  bignum_neg_p25519(negxy, bpt);
  bignum_neg_p25519(negxy + 4, bpt + 4);
  edwards25519_encode(sum_enc, negxy);
  EXPECT_EQ(hexs(reinterpret_cast<const uint8_t *>(sum_enc), 32), dbl({3, 0, 0, 0}, order2, {1, 0, 0, 0}));
  // 2B + 3B = 5B; the scalars above 2^255 act as themselves minus 8n, non-canonical coordinates as
  // their residues.
  edwards25519_scalarmulbase_plain(bpt, Fe{5, 0, 0, 0}.data());
  uint64_t five[4];
  edwards25519_encode(five, bpt);
  const std::string five_hex = hexs(reinterpret_cast<const uint8_t *>(five), 32);
  // P is B itself, so the routine also has to cope with a variable point equal to the fixed one.
  EXPECT_EQ(five_hex, dbl({2, 0, 0, 0}, b_as_point, {3, 0, 0, 0}));
  // Writes y as y + p. The sum is below 2p < 2^256, so it fits in four limbs and no carry is
  // dropped.
  std::array<uint64_t, 8> b_plus_p = b_as_point;
  uint64_t c = 0;
  for (int i = 0; i < 4; i++) {
    unsigned __int128 t = (unsigned __int128)b_plus_p[4 + i] + kP[i] + c;
    b_plus_p[4 + i] = (uint64_t)t;
    c = (uint64_t)(t >> 64);
  }
  EXPECT_EQ(five_hex, dbl({2, 0, 0, 0}, b_plus_p, {3, 0, 0, 0}));
}

// ---- The two forms against each other ----

struct FormCase {
  std::vector<Fe> values;
  FormCase() {
    const Fe pm1 = {kP[0] - 1, kP[1], kP[2], kP[3]}, pp1 = {kP[0] + 1, kP[1], kP[2], kP[3]};
    const Fe ones = {~0ull, ~0ull, ~0ull, ~0ull}, top = {~0ull, ~0ull, ~0ull, kP[3]};
    // 2p = 2^256 - 38 is the largest multiple of p that fits in four limbs, so reducing it takes
    // more than one subtraction of p.
    const Fe two_p = {0xffffffffffffffda, ~0ull, ~0ull, ~0ull};
    const Fe nm1 = {kN[0] - 1, kN[1], kN[2], kN[3]};
    values = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {9, 0, 0, 0}, kP, pm1, pp1, ones, top, two_p, kN, nm1,
              {0, 0, 0, 0x8000000000000000}, {0, 0, 0, 0x8000000000000001}, {~0ull - 37, ~0ull, ~0ull, ~0ull}};
    // The fixed seed gives the same values in every run, so an index printed by a failure can be
    // looked up again.
    std::mt19937_64 rng(25519);
    for (int i = 0; i < 200; i++) values.push_back({rng(), rng(), rng(), rng()});
  }
};

TEST(Curve25519Forms, AgreeWordForWord) {
  // The _mulx routines are called directly below and use BMI2 and ADX instructions, so the test
  // must stop here on a processor without them.
  if (!cpu_has(kCurve25519Mulx.need)) GTEST_SKIP() << "no BMI2/ADX here";
  const std::vector<Fe> v = FormCase().values;
  for (size_t i = 0; i < v.size(); i++) {
    // The list has 215 = 5 * 43 values. 7 and 13 share no factor with that, so as i runs, b and c
    // each visit every value once: i = 0 pairs 0 with 9 and p - 1. A length divisible by 7 or 13
    // would leave values out of a role.
    const Fe &a = v[i], &b = v[(i * 7 + 3) % v.size()], &c = v[(i * 13 + 5) % v.size()];
    SCOPED_TRACE(i);
    uint64_t m[8], p[8];
    curve25519_x25519_mulx(m, a.data(), b.data());
    curve25519_x25519_plain(p, a.data(), b.data());
    EXPECT_EQ(0, std::memcmp(m, p, 32));
    curve25519_x25519base_mulx(m, a.data());
    curve25519_x25519base_plain(p, a.data());
    EXPECT_EQ(0, std::memcmp(m, p, 32));
    edwards25519_scalarmulbase_mulx(m, a.data());
    edwards25519_scalarmulbase_plain(p, a.data());
    EXPECT_EQ(0, std::memcmp(m, p, 64));
    EXPECT_EQ(edwards25519_decode_mulx(m, a.data()), edwards25519_decode_plain(p, a.data()));
    // Only y is compared, since a refused encoding leaves nothing defined in the x limbs.
    EXPECT_EQ(0, std::memcmp(m + 4, p + 4, 32));
    if (i % 8 == 0) {  // the double-scalar multiplication is the slow one
      uint64_t pt[8];
      // The point is made of arbitrary coordinates and is generally not on the curve. The routine
      // does not check that, and both forms must still give the same words.
      std::memcpy(pt, b.data(), 32);
      std::memcpy(pt + 4, c.data(), 32);
      edwards25519_scalarmuldouble_mulx(m, a.data(), pt, c.data());
      edwards25519_scalarmuldouble_plain(p, a.data(), pt, c.data());
      EXPECT_EQ(0, std::memcmp(m, p, 64));
    }
    bignum_madd_n25519_mulx(m, a.data(), b.data(), c.data());
    bignum_madd_n25519_plain(p, a.data(), b.data(), c.data());
    EXPECT_EQ(0, std::memcmp(m, p, 32));
    // Every routine reads its input in full first, so the output may overlap it.
    uint64_t alias[8];
    std::memcpy(alias, a.data(), 32);
    curve25519_x25519_plain(alias, alias, b.data());
    curve25519_x25519_plain(p, a.data(), b.data());
    EXPECT_EQ(0, std::memcmp(alias, p, 32));
    std::memcpy(alias, a.data(), 32);
    curve25519_x25519base_mulx(alias, alias);
    curve25519_x25519base_mulx(p, a.data());
    EXPECT_EQ(0, std::memcmp(alias, p, 32));
    std::memcpy(alias, a.data(), 32);
    // The output is twice as long as the scalar and covers it completely, so writing any limb
    // early would spoil the input.
    edwards25519_scalarmulbase_mulx(alias, alias);
    edwards25519_scalarmulbase_mulx(p, a.data());
    EXPECT_EQ(0, std::memcmp(alias, p, 64));
    std::memcpy(alias, a.data(), 32);
    // The output overlaps both the factor x and the addend c, which is why the reference call
    // passes a in both places.
    bignum_madd_n25519_mulx(alias, alias, b.data(), alias);
    bignum_madd_n25519_mulx(p, a.data(), b.data(), a.data());
    EXPECT_EQ(0, std::memcmp(alias, p, 32));
    // The products below the routines: five-limb intermediates included.
    fe25519::Wide wm, wp;
    fe25519::Mulx::mul_wide(wm, a.data(), b.data());
    fe25519::Plain::mul_wide(wp, a.data(), b.data());
    // 40 bytes are the five limbs of the unreduced result, so even a difference that vanishes mod
    // p is reported.
    EXPECT_EQ(0, std::memcmp(wm.w, wp.w, 40));
    fe25519::Mulx::sqr_wide(wm, a.data());
    fe25519::Plain::sqr_wide(wp, a.data());
    EXPECT_EQ(0, std::memcmp(wm.w, wp.w, 40));
  }
}

// ---- Field and scalar edges, checked against exact integer arithmetic ----

using u128 = unsigned __int128;

// Exact a * b + c mod m for four-limb values, by shift-and-subtract (slow but obviously right).
Fe mulmod_ref(const Fe &a, const Fe &b, const Fe &c, const Fe &m) {
  // Compares a five-limb x with a four-limb modulus. Equality counts as true, so the loop below
  // also subtracts when x equals m and ends strictly below it.
  auto ge = [](const uint64_t *x, const Fe &y) {
    if (x[4] != 0) return true;
    for (int i = 3; i >= 0; i--)
      if (x[i] != y[i]) return x[i] > y[i];
    return true;
  };
  auto subm = [](uint64_t *x, const Fe &y) {
    uint64_t br = 0;
    for (int i = 0; i < 4; i++) {
      u128 d = (u128)x[i] - y[i] - br;
      x[i] = (uint64_t)d;
      // A negative difference wraps in 128 bits and leaves ones in the upper half; its low bit is
      // the borrow. With x = 0 and y = 1 the limb becomes 2^64 - 1 and the borrow 1.
      br = (uint64_t)(d >> 64) & 1;
    }
    x[4] -= br;
  };
  auto reduce5 = [&](uint64_t *x) {
    while (ge(x, m)) subm(x, m);
  };
  uint64_t acc[5] = {0, 0, 0, 0, 0}, aa[5] = {a[0], a[1], a[2], a[3], 0};
  // Brings a below m first, at most 15 subtractions when m = n. From here on each doubling or
  // addition of two reduced values stays below 2m and needs at most one.
  reduce5(aa);
  // Double-and-add from the top bit of b. For b = 5 (binary 101) the accumulator goes a, 2a, then
  // 4a + a. All 256 bits are used, so b needs no reduction of its own.
  for (int bit = 255; bit >= 0; bit--) {
    uint64_t carry = 0;  // acc = 2 acc
    for (int i = 0; i < 5; i++) {
      uint64_t n = (acc[i] << 1) | carry;
      carry = acc[i] >> 63;
      acc[i] = n;
    }
    reduce5(acc);
    if ((b[bit / 64] >> (bit % 64)) & 1) {
      uint64_t cc = 0;
      for (int i = 0; i < 5; i++) {
        u128 s = (u128)acc[i] + aa[i] + cc;
        acc[i] = (uint64_t)s;
        cc = (uint64_t)(s >> 64);
      }
      reduce5(acc);
    }
  }
  uint64_t cc = 0, cr[5] = {c[0], c[1], c[2], c[3], 0};
  reduce5(cr);
  for (int i = 0; i < 5; i++) {
    u128 s = (u128)acc[i] + cr[i] + cc;
    acc[i] = (uint64_t)s;
    cc = (uint64_t)(s >> 64);
  }
  reduce5(acc);
  return {acc[0], acc[1], acc[2], acc[3]};
}

TEST(Curve25519Field, ProductsAndReductionAgainstExactArithmetic) {
  const std::vector<Fe> v = FormCase().values;
  const Fe zero = {0, 0, 0, 0};
  for (size_t i = 0; i < v.size(); i++) {
    const Fe &a = v[i], &b = v[(i * 7 + 3) % v.size()];
    Fe z, r;
    fe25519::mul<fe25519::Plain>(z.data(), a.data(), b.data());
    // The product is only congruent mod p and may exceed it, so it is brought to canonical form
    // before the comparison; mul_canonical below must deliver that form by itself.
    fe25519::reduce(r.data(), z.data());
    EXPECT_EQ(mulmod_ref(a, b, zero, kP), r) << i;
    fe25519::mul_canonical<fe25519::Plain>(z.data(), a.data(), b.data());
    EXPECT_EQ(r, z) << i;
    fe25519::sqr<fe25519::Plain>(z.data(), a.data());
    fe25519::reduce(r.data(), z.data());
    EXPECT_EQ(mulmod_ref(a, a, zero, kP), r) << i;
    // Weak addition and subtraction stay congruent for all 256-bit inputs.
    const Fe one = {1, 0, 0, 0};
    fe25519::add(z.data(), a.data(), b.data());
    fe25519::reduce(r.data(), z.data());
    // Multiplying by one turns the reference into an exact a + b mod p.
    EXPECT_EQ(mulmod_ref(a, one, b, kP), r) << i;
    fe25519::sub(z.data(), a.data(), b.data());
    // Adding b back must restore a mod p, which checks the subtraction without a separate
    // reference for negative values.
    fe25519::add(z.data(), z.data(), b.data());
    fe25519::reduce(r.data(), z.data());
    EXPECT_EQ(mulmod_ref(a, one, zero, kP), r) << i;
    // Inverse: x x^-1 = 1 unless x = 0 mod p.
    fe25519::inverse(z.data(), a.data());
    EXPECT_EQ(mulmod_ref(a, z, zero, kP) == zero ? zero : one, mulmod_ref(a, z, zero, kP)) << i;
    // Group order: madd and mod_n.
    uint64_t got[4];
    bignum_madd_n25519_plain(got, a.data(), b.data(), v[(i * 13 + 5) % v.size()].data());
    EXPECT_EQ(mulmod_ref(a, b, v[(i * 13 + 5) % v.size()], kN), (Fe{got[0], got[1], got[2], got[3]})) << i;
  }
}

TEST(Curve25519Field, NamedEdges) {
  const Fe pm1 = {kP[0] - 1, kP[1], kP[2], kP[3]};
  const Fe ones = {~0ull, ~0ull, ~0ull, ~0ull};
  auto inv = [](const Fe &x) {
    Fe z;
    fe25519::inverse(z.data(), x.data());
    return z;
  };
  auto red = [](const Fe &x) {
    Fe z;
    fe25519::reduce(z.data(), x.data());
    return z;
  };
  auto neg = [](const Fe &x) {
    Fe z;
    bignum_neg_p25519(z.data(), x.data());
    return z;
  };
  EXPECT_EQ((Fe{0, 0, 0, 0}), inv({0, 0, 0, 0}));
  // The inverse reduces its input first, so p behaves like 0 and maps to 0.
  EXPECT_EQ((Fe{0, 0, 0, 0}), inv(kP));
  EXPECT_EQ((Fe{1, 0, 0, 0}), inv({1, 0, 0, 0}));
  EXPECT_EQ(pm1, inv(pm1));
  EXPECT_EQ((Fe{0xfffffffffffffff7, ~0ull, ~0ull, 0x3fffffffffffffff}), inv({2, 0, 0, 0}));  // (p + 1) / 2
  EXPECT_EQ(inv({2, 0, 0, 0}), inv({kP[0] + 2, kP[1], kP[2], kP[3]}));
  EXPECT_EQ((Fe{0, 0, 0, 0}), red(kP));
  EXPECT_EQ((Fe{18, 0, 0, 0}), red({~0ull, ~0ull, ~0ull, 0x7fffffffffffffff}));
  EXPECT_EQ((Fe{37, 0, 0, 0}), red(ones));
  EXPECT_EQ((Fe{0, 0, 0, 0}), neg({0, 0, 0, 0}));
  EXPECT_EQ(pm1, neg({1, 0, 0, 0}));
  EXPECT_EQ((Fe{1, 0, 0, 0}), neg(pm1));
  // Negating p computes p - p = 0. A zero input is the special case: the routine masks p to 0
  // there, otherwise the result would be p and not canonical.
  EXPECT_EQ((Fe{0, 0, 0, 0}), neg(kP));

  // mod n over k limbs, in place included.
  uint64_t z[4];
  const uint64_t x8[8] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  bignum_mod_n25519(z, 0, x8);
  EXPECT_EQ((Fe{0, 0, 0, 0}), (Fe{z[0], z[1], z[2], z[3]}));
  // Three limbs are below 2^192 and so below n; they come back unchanged with a zero top limb.
  bignum_mod_n25519(z, 3, x8);
  EXPECT_EQ((Fe{~0ull, ~0ull, ~0ull, 0}), (Fe{z[0], z[1], z[2], z[3]}));
  // The quotient taken from the top four bits is 1, and the remaining low part equals the low part
  // of n, so the difference is exactly 0 with no borrow. For n - 1 below, the same quotient is one
  // too many, the subtraction borrows, and adding n back gives n - 1.
  bignum_mod_n25519(z, 4, kN.data());
  EXPECT_EQ((Fe{0, 0, 0, 0}), (Fe{z[0], z[1], z[2], z[3]}));
  const Fe nm1 = {kN[0] - 1, kN[1], kN[2], kN[3]};
  bignum_mod_n25519(z, 4, nm1.data());
  EXPECT_EQ(nm1, (Fe{z[0], z[1], z[2], z[3]}));
  // In place on 2^512 - 1 = (2^256 - 1) 2^256 + (2^256 - 1), with 2^256 mod n from the reference.
  uint64_t in_place[8];
  std::memcpy(in_place, x8, 64);
  // The result overwrites the low limbs, which are the last to be read, so it must not be stored
  // before the reduction has finished.
  bignum_mod_n25519(in_place, 8, in_place);
  // Computes (2^256 - 1) * 1 + 1, because 2^256 itself does not fit in four limbs.
  const Fe two256 = mulmod_ref(ones, {1, 0, 0, 0}, {1, 0, 0, 0}, kN);
  EXPECT_EQ(mulmod_ref(ones, two256, ones, kN), (Fe{in_place[0], in_place[1], in_place[2], in_place[3]}));
}

}  // namespace
