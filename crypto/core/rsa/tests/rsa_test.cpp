// RSA limits, key shapes, padding edges and error reasons, encodings, PSS parameters and key
// generation (with an injected candidate source for the retry rule).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/core/bn/internal.h"
#include "crypto/core/rsa/internal.h"
#include "crypto/tests/support/hex.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/nid.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns an RSA and frees it at scope end, so a failed ASSERT that returns early still releases the
// key. With no argument it allocates an empty key; with one it takes over the caller's pointer.
// Copying is deleted because two owners would free the same key.
struct RsaOwner {
  RSA *rsa;
  explicit RsaOwner(RSA *r = RSA_new()) : rsa(r) {}
  RsaOwner(const RsaOwner &) = delete;
  ~RsaOwner() { RSA_free(rsa); }
  RSA *get() const { return rsa; }
  RSA *operator->() const { return rsa; }
};

// BN_hex2bn allocates the number because bn starts as null. The caller owns the result.
BIGNUM *bn_hex(const char *hex) {
  BIGNUM *bn = nullptr;
  BN_hex2bn(&bn, hex);
  return bn;
}

// Gives 2^bits - sub for a small positive sub. With sub = 1 all of the low `bits` bits are set, so
// (16384, 1) is an odd number of exactly 16384 bits; with sub = 2 the lowest bit is clear and the
// number is even. The caller owns the result.
BIGNUM *bn_pow2_minus(int bits, BN_ULONG sub) {
  BIGNUM *bn = BN_new();
  BN_set_bit(bn, bits);
  BN_sub_word(bn, sub);
  return bn;
}

// Reasons of the newest and the oldest error entry; the queue is cleared.
struct Errors {
  // With a single entry in the queue both fields hold the same reason. They differ where a
  // low-level failure is followed by a broader one.
  int last, before;
};
// Both ends are read before the clear. An empty queue gives 0 for both, which is why the tables
// below can use reason 0 to mean that nothing was reported.
Errors take_errors() {
  const Errors e{ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_peek_error())};
  ERR_clear_error();
  return e;
}
// Clears the queue as well, so a second call in a row returns 0. Where both reasons matter, call
// take_errors once instead.
int last_reason() { return take_errors().last; }

// A complete private key from two primes.
RSA *key_from_primes(const BIGNUM *p, const BIGNUM *q, BN_ULONG e_word) {
  // The primes are copied into the key, so the caller keeps and frees its own. The caller also
  // owns the returned key. No step is checked here; callers run RSA_check_key on the result or use
  // it directly.
  BN_CTX *ctx = BN_CTX_new();
  RSA *rsa = RSA_new();
  BIGNUM *pm1 = BN_new(), *qm1 = BN_new(), *phi = BN_new();
  rsa->p = BN_dup(p);
  rsa->q = BN_dup(q);
  rsa->n = BN_new();
  rsa->e = BN_new();
  rsa->d = BN_new();
  rsa->dmp1 = BN_new();
  rsa->dmq1 = BN_new();
  BN_set_word(rsa->e, e_word);
  BN_mul(rsa->n, p, q, ctx);
  BN_sub(pm1, p, BN_value_one());
  BN_sub(qm1, q, BN_value_one());
  BN_mul(phi, pm1, qm1, ctx);
  // d is the inverse of e modulo (p-1)(q-1), so e must share no factor with p-1 or q-1.
  rsa->d = BN_mod_inverse(rsa->d, rsa->e, phi, ctx);
  // A null quotient makes BN_div yield just the remainder: dmp1 = d mod (p-1), and below it dmq1 =
  // d mod (q-1).
  BN_div(nullptr, rsa->dmp1, rsa->d, pm1, ctx);
  BN_div(nullptr, rsa->dmq1, rsa->d, qm1, ctx);
  // The inverse of q modulo p, not the other way round, so swapping the arguments p and q gives a
  // different key layout. The null first argument makes BN_mod_inverse allocate the result.
  rsa->iqmp = BN_mod_inverse(nullptr, q, p, ctx);
  BN_free(pm1);
  BN_free(qm1);
  BN_free(phi);
  BN_CTX_free(ctx);
  return rsa;
}

// Uses EXPECT rather than ASSERT because ASSERT needs a function that returns void. The caller
// frees the prime.
BIGNUM *prime(int bits) {
  BIGNUM *p = BN_new();
  EXPECT_TRUE(BN_generate_prime_ex(p, bits, 0, nullptr, nullptr, nullptr));
  return p;
}

// One 2048-bit key is generated for the whole suite, since generation is slow, and the tests share
// it. A test that needs a changed key must edit a copy, or the tests after it would run with the
// damage.
class RsaKey : public testing::Test {
 public:
  static void SetUpTestSuite() {
    key_ = RSA_new();
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    ASSERT_TRUE(RSA_generate_key_ex(key_, 2048, e, nullptr));
    BN_free(e);
  }
  static void TearDownTestSuite() { RSA_free(key_); }
  // Tests read the oldest and newest queue entries, so an entry left behind by one test could be
  // taken for a result of the next.
  void TearDown() override { ERR_clear_error(); }

 protected:
  static inline RSA *key_ = nullptr;
};

TEST(RsaPublicCheck, Limits) {
  struct Case {
    const char *name;
    BIGNUM *n, *e;
    int flags, reason;  // reason 0: passes
  };
  // Rows sit on both sides of a limit. 0x100000001 has 33 bits and passes, 0x200000001 has 34 and
  // fails. With the large-exponent flag a 2000-bit e passes, but e must still be below n, so e
  // equal to n fails. The moduli are not products of chosen primes; a key of n and e alone is
  // checked for size and parity here.
  const Case cases[] = {
      {"n of 16384 bits", bn_pow2_minus(16384, 1), bn_hex("10001"), 0, 0},
      {"n of 16385 bits", bn_pow2_minus(16385, 1), bn_hex("10001"), 0, RSA_R_MODULUS_TOO_LARGE},
      {"even n", bn_pow2_minus(2048, 2), bn_hex("10001"), 0, RSA_R_BAD_RSA_PARAMETERS},
      {"e = 1", bn_pow2_minus(2048, 1), bn_hex("1"), 0, RSA_R_BAD_E_VALUE},
      {"e = 2", bn_pow2_minus(2048, 1), bn_hex("2"), 0, RSA_R_BAD_E_VALUE},
      {"e = 3", bn_pow2_minus(2048, 1), bn_hex("3"), 0, 0},
      {"e of 33 bits", bn_pow2_minus(2048, 1), bn_hex("100000001"), 0, 0},
      {"e of 34 bits", bn_pow2_minus(2048, 1), bn_hex("200000001"), 0, RSA_R_BAD_E_VALUE},
      {"large e allowed", bn_pow2_minus(2048, 1), bn_pow2_minus(2000, 1),
       RSA_FLAG_LARGE_PUBLIC_EXPONENT, 0},
      {"large e not below n", bn_pow2_minus(2048, 1), bn_pow2_minus(2048, 1),
       RSA_FLAG_LARGE_PUBLIC_EXPONENT, RSA_R_BAD_E_VALUE},
  };
  for (const Case &c : cases) {
    RsaOwner rsa;
    // The key takes over the row's numbers and frees them at the end of the iteration, so the
    // table can be walked once only.
    rsa->n = c.n;
    rsa->e = c.e;
    // OR keeps any flags that RSA_new has already set.
    rsa->flags |= c.flags;
    EXPECT_EQ(RSA_check_key(rsa.get()), c.reason == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(last_reason(), c.reason) << c.name;
  }
}

TEST_F(RsaKey, ShapesAndInconsistentComponents) {
  struct Case {
    const char *name;
    // A plain function pointer is enough, as the edits are lambdas without captures. Each edit is
    // applied to a fresh copy of the shared key.
    void (*edit)(RSA *rsa);
    int reason;
  };
  // The three CRT values may be absent together, but not singly, and p may not come without q.
  // Adding 2 to d moves d*e by 131074, which is not a multiple of the 1024-bit p-1, so the
  // congruence breaks. Adding p to iqmp leaves it correct modulo p, so that row is refused for its
  // range alone, while adding 1 gives a value that is wrong modulo p.
  const Case cases[] = {
      {"complete", [](RSA *) {}, 0},
      {"no CRT values",
       [](RSA *r) {
         // The pointers are cleared after the free because the key's owner frees them again later,
         // and because null is what marks a value as missing.
         for (BIGNUM **b : {&r->dmp1, &r->dmq1, &r->iqmp}) {
           BN_free(*b);
           *b = nullptr;
         }
       },
       0},
      {"only dmp1 missing", [](RSA *r) { BN_free(r->dmp1); r->dmp1 = nullptr; },
       RSA_R_BAD_RSA_PARAMETERS},
      {"q missing", [](RSA *r) { BN_free(r->q); r->q = nullptr; }, RSA_R_BAD_RSA_PARAMETERS},
      {"n is not p*q", [](RSA *r) { BN_add_word(r->p, 2); }, RSA_R_N_NOT_EQUAL_P_Q},
      {"d*e not 1", [](RSA *r) { BN_add_word(r->d, 2); }, RSA_R_D_E_NOT_CONGRUENT_TO_1},
      {"dmq1 wrong", [](RSA *r) { BN_add_word(r->dmq1, 2); }, RSA_R_CRT_VALUES_INCORRECT},
      {"iqmp not below p", [](RSA *r) { BN_add(r->iqmp, r->iqmp, r->p); },
       RSA_R_CRT_VALUES_INCORRECT},
      {"iqmp wrong", [](RSA *r) { BN_add_word(r->iqmp, 1); }, RSA_R_CRT_VALUES_INCORRECT},
  };
  for (const Case &c : cases) {
    RsaOwner rsa;
    // Pairs the address of a field in the copy with the number to duplicate. The first pair spells
    // out its type so that the remaining braces can convert to it.
    for (auto [to, from] : {std::pair{&rsa->n, key_->n}, {&rsa->e, key_->e}, {&rsa->d, key_->d},
                            {&rsa->p, key_->p}, {&rsa->q, key_->q}, {&rsa->dmp1, key_->dmp1},
                            {&rsa->dmq1, key_->dmq1}, {&rsa->iqmp, key_->iqmp}}) {
      *to = BN_dup(from);
    }
    c.edit(rsa.get());
    EXPECT_EQ(RSA_check_key(rsa.get()), c.reason == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(last_reason(), c.reason) << c.name;
  }
  // A null key is refused with an error of the general crypto library rather than the RSA one, so
  // the library code is compared instead of a reason.
  EXPECT_EQ(RSA_check_key(nullptr), 0);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_CRYPTO);
}

// A key of n and d only needs the flag; with it, private operations run unblinded and unchecked.
TEST_F(RsaKey, KeyWithoutPublicExponent) {
  RsaOwner rsa;
  rsa->n = BN_dup(key_->n);
  rsa->d = BN_dup(key_->d);
  // Without the flag a missing e is an error in itself, even though n and d are present.
  EXPECT_EQ(RSA_check_key(rsa.get()), 0);
  EXPECT_EQ(last_reason(), RSA_R_VALUE_MISSING);
  rsa->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
  EXPECT_EQ(RSA_check_key(rsa.get()), 1);
  const Bytes digest(32, 7);
  Bytes sig(256);
  unsigned sig_len;
  ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, sig.data(), &sig_len, rsa.get()), 1);
  // No blinding was created during the signature: blinding needs e, which this key lacks.
  EXPECT_EQ(rsa->num_blindings, 0u);
  // Verification needs e, so it uses the full key with the same n.
  EXPECT_EQ(RSA_verify(NID_sha256, digest.data(), 32, sig.data(), sig_len, key_), 1);
}

// The private operation refuses 0, 1 and n-1 as well as values from n up. Raised to an odd d,
// those three map to themselves. The largest accepted input is therefore n-2.
TEST_F(RsaKey, PrivateOperationInputRange) {
  const size_t size = RSA_size(key_);
  Bytes n(size), in(size), out(size);
  // Writes n big-endian at the full modulus size, which the length checks below rely on.
  BN_bn2bin_padded(n.data(), size, key_->n);
  size_t len;
  auto decrypt = [&](const Bytes &c) {
    return RSA_decrypt(key_, &len, out.data(), size, c.data(), size, RSA_NO_PADDING);
  };
  for (uint8_t low : {0, 1}) {
    in.assign(size, 0);
    // The last byte is the least significant, so these inputs are the numbers 0 and 1.
    in[size - 1] = low;
    EXPECT_EQ(decrypt(in), 0) << int(low);
    EXPECT_EQ(last_reason(), RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  }
  // n - 1 and n - 2 as big numbers: the key is new each run, and n's last byte may be 1.
  auto n_minus = [&](BN_ULONG k) {
    // Subtracting from the byte string's last byte alone would go wrong on a borrow: if n ends in
    // 0x01, n-2 ends in 0xff and the byte before it changes too.
    BIGNUM *v = BN_dup(key_->n);
    EXPECT_TRUE(BN_sub_word(v, k));
    Bytes b(size);
    EXPECT_TRUE(BN_bn2bin_padded(b.data(), size, v));
    BN_free(v);
    return b;
  };
  EXPECT_EQ(decrypt(n_minus(1)), 0);
  EXPECT_EQ(last_reason(), RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  EXPECT_EQ(decrypt(n_minus(2)), 1);
  // As a signature, n itself is out of range; one byte short is the wrong length.
  EXPECT_EQ(RSA_verify_raw(key_, &len, out.data(), size, n.data(), size, RSA_NO_PADDING), 0);
  EXPECT_EQ(last_reason(), RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  EXPECT_EQ(RSA_decrypt(key_, &len, out.data(), size, n.data(), size - 1, RSA_PKCS1_PADDING), 0);
  EXPECT_EQ(last_reason(), RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
  // An unsupported padding value is refused even though the input has the right length. Its reason
  // is not compared, and TearDown clears the entry.
  EXPECT_EQ(RSA_decrypt(key_, &len, out.data(), size, n.data(), size, 2), 0);
}

// PKCS#1 v1.5 padding takes at least 11 bytes: two leading bytes, eight of padding and a
// separator. A 256-byte modulus therefore carries 256 - 11 = 245 bytes. Signing and encrypting
// share that limit but report it with different reasons.
TEST_F(RsaKey, PaddingSizeLimits) {
  const size_t size = RSA_size(key_);
  Bytes out(size), msg(246, 0x5a);
  size_t len;
  EXPECT_EQ(RSA_sign_raw(key_, &len, out.data(), size, msg.data(), 245, RSA_PKCS1_PADDING), 1);
  EXPECT_EQ(RSA_sign_raw(key_, &len, out.data(), size, msg.data(), 246, RSA_PKCS1_PADDING), 0);
  EXPECT_EQ(last_reason(), RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
  EXPECT_EQ(RSA_encrypt(key_, &len, out.data(), size, msg.data(), 245, RSA_PKCS1_PADDING), 1);
  EXPECT_EQ(RSA_encrypt(key_, &len, out.data(), size, msg.data(), 246, RSA_PKCS1_PADDING), 0);
  EXPECT_EQ(last_reason(), RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  // One byte of message would fit easily, so the 255-byte output limit is what fails.
  EXPECT_EQ(RSA_encrypt(key_, &len, out.data(), size - 1, msg.data(), 1, RSA_PKCS1_PADDING), 0);
  EXPECT_EQ(last_reason(), RSA_R_OUTPUT_BUFFER_TOO_SMALL);
  // Ten bytes fit under the usual paddings, which leaves the padding value 99 as the cause of the
  // failure.
  EXPECT_EQ(RSA_sign_raw(key_, &len, out.data(), size, msg.data(), 10, 99), 0);
  EXPECT_EQ(last_reason(), RSA_R_UNKNOWN_PADDING_TYPE);
}

// OAEP costs two hash lengths and two bytes: 128 - 2*20 - 2 = 86 with SHA-1. The message buffer
// holds 87 bytes so that the call one past the limit still reads valid memory.
TEST(RsaOaep, Sha1With1024BitKeyCarries86Bytes) {
  RsaOwner rsa;
  BIGNUM *e = BN_new();
  BN_set_word(e, 65537);
  ASSERT_TRUE(RSA_generate_key_ex(rsa.get(), 1024, e, nullptr));
  BN_free(e);
  Bytes out(128), msg(87, 1);
  size_t len;
  EXPECT_EQ(RSA_encrypt(rsa.get(), &len, out.data(), 128, msg.data(), 86, RSA_PKCS1_OAEP_PADDING), 1);
  EXPECT_EQ(RSA_encrypt(rsa.get(), &len, out.data(), 128, msg.data(), 87, RSA_PKCS1_OAEP_PADDING), 0);
  EXPECT_EQ(last_reason(), RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
}

// Every malformed decrypted block gives the scheme's one reason, then the padding-check entry.
TEST_F(RsaKey, DecryptionPaddingFailuresShareOneError) {
  const size_t size = RSA_size(key_);
  // Builds a decrypted block by hand: 0x00, `second`, `pad` bytes of 0x11, a zero separator, then
  // 0x11 as message. With pad = 7 the separator is at index 9, one too early; with pad = 8 it is
  // at index 10. The filler is non-zero, so without a separator there is no zero after the first
  // byte.
  auto block = [&](size_t pad, uint8_t second, bool separator) {
    Bytes b(size, 0x11);
    // A zero top byte keeps the block below n, which the raw encryption requires.
    b[0] = 0;
    b[1] = second;
    if (separator) b[2 + pad] = 0;
    return b;
  };
  struct Case {
    const char *name;
    Bytes block;
    int padding, reason;
  };
  Bytes oaep_bad(size, 0x22);
  oaep_bad[0] = 0;
  const Case cases[] = {
      {"seven padding bytes", block(7, 2, true), RSA_PKCS1_PADDING, RSA_R_PKCS_DECODING_ERROR},
      {"second byte 0x01", block(8, 1, true), RSA_PKCS1_PADDING, RSA_R_PKCS_DECODING_ERROR},
      {"no separator", block(8, 2, false), RSA_PKCS1_PADDING, RSA_R_PKCS_DECODING_ERROR},
      {"random OAEP block", oaep_bad, RSA_PKCS1_OAEP_PADDING, RSA_R_OAEP_DECODING_ERROR},
  };
  for (const Case &c : cases) {
    Bytes ct(size), out(size);
    size_t len;
    // Raw encryption with the public key makes a ciphertext that decrypts to exactly the crafted
    // block, so the padding check sees it unchanged.
    ASSERT_EQ(RSA_encrypt(key_, &len, ct.data(), size, c.block.data(), size, RSA_NO_PADDING), 1);
    EXPECT_EQ(RSA_decrypt(key_, &len, out.data(), size, ct.data(), size, c.padding), 0) << c.name;
    const Errors e = take_errors();
    EXPECT_EQ(e.before, c.reason) << c.name;
    EXPECT_EQ(e.last, RSA_R_PADDING_CHECK_FAILED) << c.name;
  }
  // Eight padding bytes are enough.
  Bytes ct(size), out(size);
  size_t len;
  const Bytes ok = block(8, 2, true);
  ASSERT_EQ(RSA_encrypt(key_, &len, ct.data(), size, ok.data(), size, RSA_NO_PADDING), 1);
  EXPECT_EQ(RSA_decrypt(key_, &len, out.data(), size, ct.data(), size, RSA_PKCS1_PADDING), 1);
  // The message begins after index 10 and runs to the end: 256 - 11 = 245 bytes.
  EXPECT_EQ(len, size - 11);
}

TEST_F(RsaKey, Pkcs1SignatureChecks) {
  const size_t size = RSA_size(key_);
  // 36 bytes is the MD5 and SHA-1 digests joined, 16 + 20. The SHA-256 calls below use the first
  // 32 bytes of the same buffer.
  Bytes sig(size), digest(36, 3);
  unsigned sig_len;
  ASSERT_EQ(RSA_sign(NID_md5_sha1, digest.data(), 36, sig.data(), &sig_len, key_), 1);
  EXPECT_EQ(RSA_verify(NID_md5_sha1, digest.data(), 36, sig.data(), sig_len, key_), 1);
  // The digest length is checked against the hash, so 20 bytes are refused for their length and
  // not as a bad signature.
  EXPECT_EQ(RSA_verify(NID_md5_sha1, digest.data(), 20, sig.data(), sig_len, key_), 0);
  EXPECT_EQ(last_reason(), RSA_R_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(RSA_sign(NID_sha256, digest.data(), 20, sig.data(), &sig_len, key_), 0);
  EXPECT_EQ(last_reason(), RSA_R_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(RSA_sign(NID_undef, digest.data(), 20, sig.data(), &sig_len, key_), 0);
  EXPECT_EQ(last_reason(), RSA_R_UNKNOWN_ALGORITHM_TYPE);

  // Signatures over DigestInfo blocks that differ from the expected one in a byte or in length.
  uint8_t *prefixed;
  size_t prefixed_len;
  int alloced;
  // For SHA-256 the prefix and digest are joined in a new buffer: 19 + 32 = 51 bytes. The test
  // copies it and then frees it.
  ASSERT_TRUE(RSA_add_pkcs1_prefix(&prefixed, &prefixed_len, &alloced, NID_sha256, digest.data(), 32));
  Bytes info(prefixed, prefixed + prefixed_len);
  OPENSSL_free(prefixed);
  Bytes changed = info, longer = info;
  // Byte 5 lies in the 19-byte prefix, so the digest itself stays right and a verifier that
  // compared just the digest would accept the block.
  changed[5] ^= 1;
  // 52 bytes instead of 51. The expected block is a true prefix of this one, so the length has to
  // be compared too.
  longer.push_back(0);
  for (auto [block, reason] : {std::pair{changed, RSA_R_MISMATCHED_SIGNATURE}, {longer, RSA_R_BAD_SIGNATURE}}) {
    size_t len;
    // The raw signing call pads whatever bytes it gets, which makes a valid signature over a block
    // that RSA_sign would not produce.
    ASSERT_EQ(RSA_sign_raw(key_, &len, sig.data(), size, block.data(), block.size(), RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(RSA_verify(NID_sha256, digest.data(), 32, sig.data(), len, key_), 0);
    EXPECT_EQ(last_reason(), reason);
  }
}

TEST_F(RsaKey, PssSaltLengths) {
  const size_t size = RSA_size(key_);
  Bytes sig(size), digest(32, 9);
  size_t len;
  const EVP_MD *md = EVP_sha256();
  // When signing, AUTO picks the largest salt that fits: 256 - 32 - 2 = 222 bytes.
  ASSERT_EQ(RSA_sign_pss_mgf1(key_, &len, sig.data(), size, digest.data(), 32, md, nullptr,
                              RSA_PSS_SALTLEN_AUTO), 1);
  // The largest salt (222 bytes) is recovered from the signature.
  Bytes em(size);
  size_t em_len;
  ASSERT_TRUE(RSA_verify_raw(key_, &em_len, em.data(), size, sig.data(), len, RSA_NO_PADDING));
  // Passing 222 explicitly pins the salt length; AUTO in the next call would accept other lengths
  // as well.
  EXPECT_EQ(RSA_verify_PKCS1_PSS_mgf1(key_, digest.data(), md, nullptr, em.data(), 222), 1);
  EXPECT_EQ(RSA_verify_pss_mgf1(key_, digest.data(), 32, md, nullptr, RSA_PSS_SALTLEN_AUTO, sig.data(), len), 1);
  // DIGEST demands a salt as long as the hash, 32 bytes, but this signature carries 222.
  EXPECT_EQ(RSA_verify_pss_mgf1(key_, digest.data(), 32, md, nullptr, RSA_PSS_SALTLEN_DIGEST, sig.data(), len), 0);
  EXPECT_EQ(last_reason(), RSA_R_SLEN_CHECK_FAILED);
  // An empty salt is valid, and AUTO recovers the length 0.
  ASSERT_EQ(RSA_sign_pss_mgf1(key_, &len, sig.data(), size, digest.data(), 32, md, nullptr, 0), 1);
  EXPECT_EQ(RSA_verify_pss_mgf1(key_, digest.data(), 32, md, nullptr, RSA_PSS_SALTLEN_AUTO, sig.data(), len), 1);
  // -3 is neither a length nor one of the special values, and signing and verifying refuse it with
  // the same reason.
  EXPECT_EQ(RSA_sign_pss_mgf1(key_, &len, sig.data(), size, digest.data(), 32, md, nullptr, -3), 0);
  EXPECT_EQ(last_reason(), RSA_R_SLEN_CHECK_FAILED);
  EXPECT_EQ(RSA_verify_pss_mgf1(key_, digest.data(), 32, md, nullptr, -3, sig.data(), len), 0);
  EXPECT_EQ(last_reason(), RSA_R_SLEN_CHECK_FAILED);
  EXPECT_EQ(RSA_sign_pss_mgf1(key_, &len, sig.data(), size, digest.data(), 31, md, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), RSA_R_INVALID_MESSAGE_LENGTH);
}

// The checks on a PSS encoded message (maskedDB || H || 0xbc, DB = zeros || 0x01 || salt), each
// case one change to a valid message with a 32-byte salt. A separator of 0x02 with the salt and H
// intact would still hash to H, so only the separator check itself refuses it.
TEST_F(RsaKey, PssEncodedMessageChecks) {
  const size_t size = RSA_size(key_);
  ASSERT_EQ(BN_num_bits(RSA_get0_n(key_)) % 8, 0);  // no leading zero byte in the encoding
  const EVP_MD *md = EVP_sha256();
  const Bytes digest(32, 5);
  Bytes valid(size);
  // Encodes without a private operation, so the cases below can change bytes of the message
  // directly and skip signing.
  ASSERT_EQ(RSA_padding_add_PKCS1_PSS_mgf1(key_, valid.data(), digest.data(), md, nullptr, 32), 1);
  // For 256 bytes this is index 190: the salt fills 191 to 222, H 223 to 254, and the trailer is
  // at 255.
  const size_t separator = size - 32 - 1 - 32 - 1;  // before the salt, which H and 0xbc follow
  // The rows with a changed separator, salt or padding byte alter the masked DB and leave H alone.
  // The mask comes from H, so it stays the same and the XOR reaches exactly the chosen DB byte.
  // The top-bit row works because the encoding has one bit less than the 2048-bit modulus, so that
  // bit must be zero.
  struct Case {
    const char *name;
    size_t at;
    uint8_t x;  // XORed into the byte at `at`; the masked DB takes a change of DB's byte as it is
    int reason;
  } cases[] = {
      {"valid", 0, 0, 0},
      {"separator 0x02", separator, 0x01 ^ 0x02, RSA_R_SLEN_RECOVERY_FAILED},
      {"separator 0x03", separator, 0x01 ^ 0x03, RSA_R_SLEN_RECOVERY_FAILED},
      {"separator 0x81", separator, 0x01 ^ 0x81, RSA_R_SLEN_RECOVERY_FAILED},
      {"a padding byte 0x01", separator - 1, 0x01, RSA_R_SLEN_CHECK_FAILED},
      {"trailer 0xbd", size - 1, 0xbc ^ 0xbd, RSA_R_LAST_OCTET_INVALID},
      {"top bit set", 0, 0x80, RSA_R_FIRST_OCTET_INVALID},
      {"salt changed", separator + 1, 0x01, RSA_R_BAD_SIGNATURE},
  };
  for (const Case &c : cases) {
    // Runs both ways of finding the salt: a fixed length of 32 and recovery from the separator's
    // position.
    for (int salt_len : {32, RSA_PSS_SALTLEN_AUTO}) {
      Bytes em = valid;
      em[c.at] ^= c.x;
      const int want = c.reason == 0 ? 1 : 0;
      // With the salt's length recovered, a zero turned 0x01 before the separator reads as a
      // longer salt: then the hash, not the length, refuses it.
      const int reason =
          salt_len == RSA_PSS_SALTLEN_AUTO && c.reason == RSA_R_SLEN_CHECK_FAILED ? RSA_R_BAD_SIGNATURE : c.reason;
      // In the padding-byte row the first non-zero DB byte moves from 190 to 189, so the salt
      // reads as 33 bytes. Against a fixed 32 that is a length error; with AUTO the 33 bytes are
      // hashed and the result differs from H.
      EXPECT_EQ(RSA_verify_PKCS1_PSS_mgf1(key_, digest.data(), md, nullptr, em.data(), salt_len), want)
          << c.name << " salt " << salt_len;
      if (want == 0) {
        EXPECT_EQ(last_reason(), reason) << c.name << " salt " << salt_len;
      }
    }
  }
}

// Unusual shapes: a modulus one bit past a byte boundary (PSS then writes a leading zero byte), and
// primes of different limb counts (no Chinese-remainder path; same results).
TEST(RsaShapes, OddModulusLengthAndUnequalPrimes) {
  // 1025 + 1024 bits give the 2049-bit modulus, asserted below. With 64-bit limbs, 1025 bits need
  // 17 limbs and 1090 bits need 18, which gives the second key its unequal primes.
  BIGNUM *p = prime(1025), *q = prime(1024), *q2 = prime(1090);
  RsaOwner odd(key_from_primes(p, q, 65537)), unequal(key_from_primes(p, q2, 65537));
  ASSERT_EQ(BN_num_bits(odd->n), 2049u);
  ASSERT_EQ(RSA_check_key(odd.get()), 1);
  // 257 bytes. PSS encodes into 2049 - 1 = 2048 bits, which is 256 bytes, so one zero byte goes in
  // front.
  const size_t size = RSA_size(odd.get());
  Bytes sig(size), em(size), digest(32, 1);
  size_t len;
  ASSERT_EQ(RSA_sign_pss_mgf1(odd.get(), &len, sig.data(), size, digest.data(), 32, EVP_sha256(),
                              nullptr, RSA_PSS_SALTLEN_DIGEST), 1);
  EXPECT_EQ(RSA_verify_pss_mgf1(odd.get(), digest.data(), 32, EVP_sha256(), nullptr,
                                RSA_PSS_SALTLEN_DIGEST, sig.data(), len), 1);
  // Undoes the signature with the public key to get at the encoded message and its leading byte.
  ASSERT_TRUE(RSA_verify_raw(odd.get(), &len, em.data(), size, sig.data(), size, RSA_NO_PADDING));
  EXPECT_EQ(em[0], 0);
  em[0] = 1;  // the leading byte must be zero
  EXPECT_EQ(RSA_verify_PKCS1_PSS_mgf1(odd.get(), digest.data(), EVP_sha256(), nullptr, em.data(), 32), 0);
  EXPECT_EQ(last_reason(), RSA_R_FIRST_OCTET_INVALID);

  ASSERT_EQ(RSA_check_key(unequal.get()), 1);
  const size_t usize = RSA_size(unequal.get());
  Bytes in(usize, 0x42), out(usize);
  // A zero top byte keeps the input below n.
  in[0] = 0;
  ASSERT_EQ(RSA_decrypt(unequal.get(), &len, out.data(), usize, in.data(), usize, RSA_NO_PADDING), 1);
  // Makes sure the key really has primes of different widths; otherwise the comparison below would
  // exercise the ordinary path.
  EXPECT_EQ(unequal->mont_p->N.width != unequal->mont_q->N.width, true);
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *m = BN_bin2bn(in.data(), usize, nullptr), *want = BN_new();
  // Computes m^d mod n directly, without the primes, as an independent answer for the private
  // operation.
  ASSERT_TRUE(BN_mod_exp_mont(want, m, unequal->d, unequal->n, ctx, nullptr));
  Bytes want_bytes(usize);
  BN_bn2bin_padded(want_bytes.data(), usize, want);
  EXPECT_EQ(out, want_bytes);
  // The keys hold copies of the primes, so the originals are freed here while both keys are still
  // alive.
  for (BIGNUM *bn : {p, q, q2, m, want}) BN_free(bn);
  BN_CTX_free(ctx);
}

TEST(RsaFips, RejectsSmallFactorsAndPrimeSquares) {
  BIGNUM *big = prime(1024), *small = BN_new(), *p2 = prime(1024);
  // 751 is prime, so the key is consistent and passes RSA_check_key. The FIPS check is stricter
  // and refuses n for having so small a factor.
  BN_set_word(small, 751);
  RsaOwner small_factor(key_from_primes(big, small, 65537));
  EXPECT_EQ(RSA_check_key(small_factor.get()), 1);
  EXPECT_EQ(RSA_check_fips(small_factor.get()), 0);
  EXPECT_EQ(last_reason(), RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
  RsaOwner square;
  BN_CTX *ctx = BN_CTX_new();
  square->n = BN_new();
  // A modulus that is a square has no small factor, so it gets past trial division and must be
  // caught by a later test for prime powers.
  BN_mul(square->n, p2, p2, ctx);
  square->e = bn_hex("10001");
  EXPECT_EQ(RSA_check_fips(square.get()), 0);
  EXPECT_EQ(last_reason(), RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
  // Reuses both large primes in a proper key, which shows that the refusals above come from the
  // shape of n and not from the primes.
  RsaOwner good(key_from_primes(big, p2, 65537));
  EXPECT_EQ(RSA_check_fips(good.get()), 1);
  for (BIGNUM *bn : {big, small, p2}) BN_free(bn);
  BN_CTX_free(ctx);
}

Bytes der(const std::string &hex) { return ovx_lc_test::unhex(hex); }

TEST_F(RsaKey, PrivateKeyEncodings) {
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(RSA_marshal_private_key(&cbb, key_));
  // Copies the bytes out before the cleanup, which frees the builder's buffer.
  Bytes good(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  auto parse = [](const Bytes &in) {
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    return RSA_parse_private_key(&cbs);
  };
  RSA *back = parse(good);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(BN_cmp(back->iqmp, key_->iqmp), 0);
  RSA_free(back);

  // The SEQUENCE header of this 2048-bit key is 30 82 LL LL, the version 02 01 00.
  Bytes v1 = good;
  // Index 6 is the version's value: four header bytes, then 02 01, then the value.
  v1[6] = 1;
  EXPECT_EQ(parse(v1), nullptr);
  EXPECT_EQ(last_reason(), RSA_R_BAD_VERSION);
  Bytes extra = good;
  extra.insert(extra.end(), {0x02, 0x01, 0x00});
  // The header is 4 bytes, so the new body length is the total less 4. It is written back as two
  // bytes, for example 1193 = 0x04a9 as 04 a9. Without this the added INTEGER would lie outside
  // the SEQUENCE and test trailing data instead.
  const size_t body = extra.size() - 4;
  extra[2] = uint8_t(body >> 8);
  extra[3] = uint8_t(body);
  EXPECT_EQ(parse(extra), nullptr);
  EXPECT_EQ(last_reason(), RSA_R_BAD_ENCODING);

  // n and d with every other field zero: a key without a public exponent, which cannot be written.
  CBB seq, child;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE));
  CBB_add_asn1_uint64(&seq, 0);
  BN_marshal_asn1(&seq, key_->n);
  // The fields are positional: version, n, e, d, then five more. This zero stands in the place of
  // e, so it has to be written between n and d.
  CBB_add_asn1_uint64(&seq, 0);
  BN_marshal_asn1(&seq, key_->d);
  for (int i = 0; i < 5; i++) CBB_add_asn1_uint64(&seq, 0);
  // The flush fills in the SEQUENCE length; before it the buffer is not complete DER.
  ASSERT_TRUE(CBB_flush(&cbb));
  Bytes nd(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  RsaOwner nd_key(parse(nd));
  ASSERT_NE(nd_key.get(), nullptr);
  EXPECT_TRUE(nd_key->flags & RSA_FLAG_NO_PUBLIC_EXPONENT);
  // The zero is turned into a null e, not kept as the number 0, to match the flag.
  EXPECT_EQ(nd_key->e, nullptr);
  ASSERT_TRUE(CBB_init(&cbb, 0));
  EXPECT_EQ(RSA_marshal_private_key(&cbb, nd_key.get()), 0);
  CBB_cleanup(&cbb);
  // The missing value is reported first and the general encoding failure last, so both ends of the
  // queue are needed.
  const Errors e = take_errors();
  EXPECT_EQ(e.before, RSA_R_VALUE_MISSING);
  EXPECT_EQ(e.last, RSA_R_ENCODE_ERROR);
  (void)child;
}

TEST(RsaPublicKeyEncoding, RefusesMalformedKeys) {
  // SEQUENCE { n = 0x00c1...(65 bytes, odd), e }.
  const std::string n = "024100c1" + std::string(124, 'a') + "ab";
  // The outer length has to match the fields. For the valid key below, n takes 2 + 65 = 67 bytes
  // and e takes 2 + 3 = 5, together 72 = 0x48. The non-minimal e has one needless zero byte more,
  // hence 0x49. The even n differs from the good one in its last byte, aa for ab.
  struct Case {
    const char *name;
    std::string hex;
  };
  const Case bad[] = {
      {"negative n", "3048" + std::string("0241c1") + std::string(124, 'a') + "ab" + "0203010001"},
      {"non-minimal e", "3049" + n + "020400010001"},
      {"e = 1", "3047" + n + "020101"},
      {"even n", "3048024100c1" + std::string(124, 'a') + "aa" + "0203010001"},
  };
  for (const Case &c : bad) {
    const Bytes in = der(c.hex);
    EXPECT_EQ(RSA_public_key_from_bytes(in.data(), in.size()), nullptr) << c.name;
    // The rows are refused for different reasons, so just the null result is compared and the
    // queue is emptied.
    ERR_clear_error();
  }
  Bytes good = der("3048" + n + "0203010001");
  RSA *rsa = RSA_public_key_from_bytes(good.data(), good.size());
  ASSERT_NE(rsa, nullptr);
  RSA_free(rsa);
  // The same key with one extra byte shows the difference between the two entry points:
  // RSA_public_key_from_bytes demands that the input is used up, while RSA_parse_public_key reads
  // one key and leaves the rest to its caller.
  good.push_back(0);
  EXPECT_EQ(RSA_public_key_from_bytes(good.data(), good.size()), nullptr);
  EXPECT_EQ(last_reason(), RSA_R_BAD_ENCODING);
  CBS cbs;
  CBS_init(&cbs, good.data(), good.size());
  rsa = RSA_parse_public_key(&cbs);
  EXPECT_NE(rsa, nullptr);
  EXPECT_EQ(CBS_len(&cbs), 1u);
  RSA_free(rsa);
}

TEST(RsaPssParams, Parse) {
  const std::string sha256 = "300d06096086480165030402010500";
  const std::string mgf1 = "a11c301a06092a864886f70d010108" + sha256;
  struct Case {
    const char *name;
    std::string hex;
    int ok, reason;  // reason of the newest entry (0: none)
  };
  // The optional fields have to come in tag order. Lengths are kept consistent so that a row fails
  // for the cause it names: in "all four" the fields take 17 + 30 + 5 + 5 = 57 = 0x39 bytes. The
  // last two rows fail without adding any error entry, so their reason is 0.
  const Case cases[] = {
      {"empty SEQUENCE", "3000", 1, 0},
      {"SHA-256 with NULL", "3011a00f" + sha256, 1, 0},
      {"SHA-256 without NULL", "300fa00d300b0609608648016503040201", 1, 0},
      {"all four", "3039a00f" + sha256 + mgf1 + "a203020120a303020101", 1, 0},
      {"hash parameters not NULL", "3011a00f300d06096086480165030402010400", 0, RSA_R_INVALID_PSS_PARAMETERS},
      {"MD5", "3010a00e300c06082a864886f70d02050500", 0, RSA_R_INVALID_PSS_PARAMETERS},
      {"salt -1", "3005a2030201ff", 0, RSA_R_INVALID_PSS_SALT_LEN},
      {"trailer 2", "3005a3030201" "02", 0, RSA_R_INVALID_PSS_TRAILER},
      {"fields out of order", "302fa11c301a06092a864886f70d010108" + sha256 + "a00f" + sha256, 0, 0},
      {"trailing bytes", "300000", 0, 0},
  };
  for (const Case &c : cases) {
    const Bytes in = der(c.hex);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    RSASSA_PSS_PARAMS *params = nullptr;
    EXPECT_EQ(RSASSA_PSS_PARAMS_parse(&cbs, &params), c.ok) << c.name;
    EXPECT_EQ(last_reason(), c.reason) << c.name;
    // On failure the output must still be null, so there is nothing to free.
    EXPECT_EQ(params != nullptr, c.ok == 1) << c.name;
    if (params == nullptr) continue;
    const EVP_MD *md, *mgf1_md;
    int salt;
    EXPECT_TRUE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1_md, &salt));
    // An empty SEQUENCE takes the defaults, which means SHA-1. The other rows that parse name
    // SHA-256.
    EXPECT_EQ(md, c.hex == "3000" ? EVP_sha1() : EVP_sha256()) << c.name;
    RSASSA_PSS_PARAMS_free(params);
  }
  // MD5 is named as unsupported before the field fails.
  const Bytes md5 = der("3010a00e300c06082a864886f70d02050500");
  CBS cbs;
  CBS_init(&cbs, md5.data(), md5.size());
  RSASSA_PSS_PARAMS *params = nullptr;
  EXPECT_EQ(RSASSA_PSS_PARAMS_parse(&cbs, &params), 0);
  // The table compares the newest reason, the general one about the parameters; the oldest entry
  // tells which part was at fault.
  EXPECT_EQ(take_errors().before, RSA_R_UNSUPPORTED_ALGORITHM);
  // No bytes: no parameters.
  CBS_init(&cbs, nullptr, 0);
  // Unlike an empty SEQUENCE, which gives an object with default values, empty input succeeds and
  // leaves the pointer null.
  EXPECT_EQ(RSASSA_PSS_PARAMS_parse(&cbs, &params), 1);
  EXPECT_EQ(params, nullptr);
}

TEST(RsaPssParams, CreateAndGet) {
  RSASSA_PSS_PARAMS *params = nullptr;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha256(), EVP_sha256(), 32, &params));
  // Values that differ from the defaults are stored as fields.
  ASSERT_NE(params->hash_algorithm, nullptr);
  EXPECT_EQ(params->hash_algorithm->nid, NID_sha256);
  EXPECT_EQ(params->mask_gen_algorithm->hash->nid, NID_sha256);
  EXPECT_EQ(params->salt_length->value, 32);
  const EVP_MD *md, *mgf1;
  int salt;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &salt));
  EXPECT_EQ(md, EVP_sha256());
  EXPECT_EQ(mgf1, EVP_sha256());
  EXPECT_EQ(salt, 32);
  RSASSA_PSS_PARAMS_free(params);
  params = nullptr;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha1(), nullptr, 20, &params));
  // SHA-1 and a 20-byte salt are the defaults. DER leaves default values out, so the fields stay
  // null, and the object exists but has nothing set.
  EXPECT_TRUE(params->hash_algorithm == nullptr && params->mask_gen_algorithm == nullptr &&
              params->salt_length == nullptr && params->trailer_field == nullptr);
  RSASSA_PSS_PARAMS_free(params);
  params = nullptr;
  // With no hashes and an AUTO salt there is nothing to describe: the call succeeds without making
  // an object.
  EXPECT_TRUE(RSASSA_PSS_PARAMS_create(nullptr, nullptr, RSA_PSS_SALTLEN_AUTO, &params));
  EXPECT_EQ(params, nullptr);
  EXPECT_FALSE(RSASSA_PSS_PARAMS_create(EVP_md5(), nullptr, 20, &params));
  EXPECT_EQ(last_reason(), RSA_R_UNSUPPORTED_ALGORITHM);
  EXPECT_FALSE(RSASSA_PSS_PARAMS_create(EVP_sha256(), nullptr, -1, &params));
}

// Key generation.

TEST(RsaKeygen, SizesAndLimits) {
  BIGNUM *e = bn_hex("10001"), *e33 = bn_hex("100000001");
  struct Case {
    int bits;
    const BIGNUM *e;
    unsigned want_bits;  // 0: fails with reason
    int reason;
  };
  // 300 bits comes out as a 256-bit key, so the size is rounded down rather than refused, while
  // 255 is below the minimum. Generation is stricter about e than RSA_check_key, which accepts the
  // same 33-bit value.
  const Case cases[] = {
      {300, e, 256, 0}, {255, e, 0, RSA_R_KEY_SIZE_TOO_SMALL}, {1024, e33, 0, RSA_R_BAD_E_VALUE}};
  for (const Case &c : cases) {
    RsaOwner rsa;
    EXPECT_EQ(RSA_generate_key_ex(rsa.get(), c.bits, c.e, nullptr), c.want_bits != 0) << c.bits;
    if (c.want_bits != 0) {
      EXPECT_EQ(RSA_bits(rsa.get()), c.want_bits);
      EXPECT_EQ(RSA_check_key(rsa.get()), 1);
    }
    EXPECT_EQ(last_reason(), c.reason) << c.bits;
  }
  // One size above 2048 and one below it, neither of which the FIPS variant generates.
  for (int bits : {2112, 1920}) {
    RsaOwner rsa;
    EXPECT_EQ(RSA_generate_key_fips(rsa.get(), bits, nullptr), 0);
    EXPECT_EQ(last_reason(), RSA_R_BAD_RSA_PARAMETERS);
  }
  BN_free(e);
  BN_free(e33);
}

TEST(RsaKeygen, Generates2048And3072BitKeysWithTheirBounds) {
  BIGNUM *e = bn_hex("10001");
  for (int bits : {2048, 3072}) {
    RsaOwner rsa;
    ASSERT_EQ(RSA_generate_key_ex(rsa.get(), bits, e, nullptr), 1);
    EXPECT_EQ(RSA_bits(rsa.get()), (unsigned)bits);
    EXPECT_EQ(RSA_check_key(rsa.get()), 1);
    EXPECT_TRUE(rsa->private_key_frozen);
    const int half = bits / 2;
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *diff = BN_new(), *bound = BN_new(), *sq = BN_new();
    // Generation orders the primes so that p is the larger. The subtraction and the sqrt(2) bound
    // below both build on this.
    EXPECT_GT(BN_cmp(rsa->p, rsa->q), 0);
    BN_sub(diff, rsa->p, rsa->q);
    // The primes must differ by more than 2^(half-100), which is 2^924 for a 2048-bit key. Close
    // primes would make n easy to factor from its square root.
    BN_set_bit(bound, half - 100);
    EXPECT_GT(BN_cmp(diff, bound), 0);
    // p^2 and q^2 above 2^(bits-1): both primes above sqrt(2) * 2^(half-1).
    BN_zero(bound);
    // BN_set_bit adds a bit to what is there, so the bound is zeroed before each reuse.
    BN_set_bit(bound, bits - 1);
    // Squaring q is enough: p was shown to be larger, so its square is above the bound too.
    BN_sqr(sq, rsa->q, ctx);
    EXPECT_GT(BN_cmp(sq, bound), 0);
    BN_zero(bound);
    BN_set_bit(bound, half);
    // d must be above 2^half, since a small private exponent can be recovered from the public key.
    EXPECT_GT(BN_cmp(rsa->d, bound), 0);
    for (BIGNUM *bn : {diff, bound, sq}) BN_free(bn);
    BN_CTX_free(ctx);
    // The caller's key is replaced; it signs.
    Bytes sig(RSA_size(rsa.get())), digest(32, 4);
    unsigned len;
    EXPECT_EQ(RSA_sign(NID_sha256, digest.data(), 32, sig.data(), &len, rsa.get()), 1);
    EXPECT_EQ(RSA_verify(NID_sha256, digest.data(), 32, sig.data(), len, rsa.get()), 1);
  }
  BN_free(e);
}

// An injected candidate source: the first `composites` draws are 2^bits - 1, odd, above the
// sqrt(2) bound and divisible by 3, so trial division rejects each one and it counts.
struct Injected {
  // The counters are static because the hook is a plain function pointer and carries no state. At
  // most one Injected may be in use at a time.
  static inline long composites = 0, draws = 0;
  static int source(BIGNUM *rnd, int bits, int top, int bottom) {
    draws++;
    if (composites > 0) {
      composites--;
      BN_zero(rnd);
      // 2^bits - 1 is divisible by 3 when bits is even, as with the 128-bit primes used here: 2^2
      // - 1 = 3, 2^4 - 1 = 15.
      return BN_set_bit(rnd, bits) && BN_sub_word(rnd, 1);
    }
    // Once the composites run out, real random candidates follow with the caller's own
    // constraints, so generation can succeed.
    return BN_rand(rnd, bits, top, bottom);
  }
  // Resets both counters, as they would otherwise carry over from the previous block.
  Injected(long n) {
    composites = n;
    draws = 0;
    rsa_prime_candidate_source = source;
  }
  // Puts the normal source back even when an ASSERT leaves the block early, so later tests
  // generate real keys.
  ~Injected() { rsa_prime_candidate_source = BN_rand; }
};

// Keeps the highest count passed with event 2 and ignores other events. Returning 1 lets
// generation go on.
int count_failures(int event, int n, BN_GENCB *cb) {
  int *max_failures = static_cast<int *>(BN_GENCB_get_arg(cb));
  if (event == 2 && n > *max_failures) *max_failures = n;
  return 1;
}

TEST(RsaKeygen, RetriesAfterTooManyCandidates) {
  BIGNUM *e = bn_hex("10001");
  BN_GENCB *cb = BN_GENCB_new();
  int max_failures = 0;
  BN_GENCB_set(cb, count_failures, &max_failures);
  {
    // 256-bit keys: 128-bit primes, 640 counted candidates per prime. The first attempt runs out.
    Injected inject(640);
    RsaOwner rsa;
    ASSERT_EQ(RSA_generate_key_ex(rsa.get(), 256, e, cb), 1);
    EXPECT_EQ(RSA_check_key(rsa.get()), 1);
    // The highest count reported is 639, one below the limit. A count that ran on across attempts
    // would go past it.
    EXPECT_EQ(max_failures, 639);
    EXPECT_GT(Injected::draws, 640);
  }
  {
    // A source that never yields a prime: four attempts, then the reason of the search.
    Injected inject(1L << 30);
    RsaOwner rsa;
    EXPECT_EQ(RSA_generate_key_ex(rsa.get(), 256, e, nullptr), 0);
    // 4 * 640 = 2560 draws: each attempt gives up on its first prime and none goes on to a second.
    EXPECT_EQ(Injected::draws, 4 * 640);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_TOO_MANY_ITERATIONS);
    // A failed generation leaves the caller's key empty, with no partial values in it.
    EXPECT_EQ(rsa->n, nullptr);
    ERR_clear_error();
  }
  {
    // With e = 3 the search allows 8 * 128 counted candidates.
    Injected inject(1L << 30);
    BIGNUM *three = bn_hex("3");
    RsaOwner rsa;
    EXPECT_EQ(RSA_generate_key_ex(rsa.get(), 256, three, nullptr), 0);
    // 4 attempts of 1024 make 4096 draws. The limit is higher for e = 3 because a prime p with p-1
    // divisible by 3 cannot be used, which rules out about half of them.
    EXPECT_EQ(Injected::draws, 4 * 1024);
    BN_free(three);
    ERR_clear_error();
  }
  // A callback that stops generation ends it at once, without a retry.
  BN_GENCB_set(cb, [](int, int, BN_GENCB *) { return 0; }, nullptr);
  {
    Injected inject(0);
    RsaOwner rsa;
    EXPECT_EQ(RSA_generate_key_ex(rsa.get(), 256, e, cb), 0);
    // The callback is reached after the first candidate and its refusal is final. Treating it like
    // an exhausted search would have led to further attempts and more draws.
    EXPECT_EQ(Injected::draws, 1);
    ERR_clear_error();
  }
  BN_GENCB_free(cb);
  BN_free(e);
}

}  // namespace
