// ML-DSA keys in the key object: generation and whole-message signatures under a context string for
// all three sets, the external-mu entries, the context string's commands, the raw-key setters'
// consistency checks, and the SubjectPublicKeyInfo and PKCS#8 forms. ML-KEM's encodings are checked
// here too, since both types share them.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "crypto/core/evp/internal.h"
#include "crypto/core/kem/internal.h"
#include "crypto/core/pqdsa/internal.h"
#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/evp.h"
#include "ovxlc/nid.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the ML-DSA key type through the EVP calls and through the raw PQDSA_KEY setters, with one
// ML-KEM test for the shared encodings. The keys come from generate, which makes fresh ones, and
// from expand, which fixes them by a seed byte. The sign, verify, encode and parse helpers report
// failure through their result and leave the error queue alone. A test can then call expect_error,
// which looks at the newest error and clears the whole queue, so that an old error cannot satisfy
// a later check.
void expect_error(int reason) {
  const uint32_t e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EVP);
  EXPECT_EQ(ERR_GET_REASON(e), reason);
  ERR_clear_error();
}

// The sizes are written out here and not read from the PQDSA records, so a wrong length in a
// record makes a test fail.
struct SetSizes {
  int nid;
  size_t public_key, private_key, signature;
};
constexpr SetSizes kSets[] = {{NID_MLDSA44, 1312, 2560, 2420}, {NID_MLDSA65, 1952, 4032, 3309},
                              {NID_MLDSA87, 2592, 4896, 4627}};

// Keys are generated through a key object that only names the set.
EVP_PKEY *generate(int nid) {
  EVP_PKEY *params = EVP_PKEY_new();
  // params carries only the set and has no key material; the pair ends up in the separate pkey,
  // which the caller frees.
  EXPECT_EQ(1, EVP_PKEY_pqdsa_set_params(params, nid));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(params, nullptr);
  EVP_PKEY *pkey = nullptr;
  EXPECT_EQ(1, EVP_PKEY_keygen_init(ctx));
  EXPECT_EQ(1, EVP_PKEY_keygen(ctx, &pkey));
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(params);
  return pkey;
}

Bytes public_key_of(const EVP_PKEY *pkey) {
  size_t len = 0;
  EXPECT_EQ(1, EVP_PKEY_get_raw_public_key(pkey, nullptr, &len));
  Bytes out(len);
  EXPECT_EQ(1, EVP_PKEY_get_raw_public_key(pkey, out.data(), &len));
  return out;
}

// The key-encoding method's comparison: 1 for the same set and public key.
int same_public(const EVP_PKEY *a, const EVP_PKEY *b) { return a->ameth->pub_cmp(a, b); }

int set_context(EVP_PKEY_CTX *pctx, const uint8_t *bytes, size_t len) {
  // The struct lives only for this call. The two -1 arguments accept any key type and any
  // operation.
  SIGNATURE_CONTEXT_PARAM param{bytes, len};
  return EVP_PKEY_CTX_ctrl(pctx, -1, -1, EVP_CTRL_SET_SIGNATURE_CONTEXT, 0, &param);
}

// Signs msg whole under context (empty: none); an empty result on failure.
Bytes sign(EVP_PKEY *pkey, const Bytes &msg, const Bytes &context) {
  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  EVP_PKEY_CTX *pctx = nullptr;
  Bytes sig;
  size_t len = 0;
  // No digest is named, since ML-DSA hashes the message itself. pctx belongs to md, so it is used
  // to set the context but not freed here.
  if (EVP_DigestSignInit(&md, &pctx, nullptr, nullptr, pkey) == 1 &&
      set_context(pctx, context.data(), context.size()) == 1 &&
      EVP_DigestSign(&md, nullptr, &len, msg.data(), msg.size()) == 1) {
    sig.resize(len);
    // The size query succeeds even where signing cannot, so this second result has to be checked
    // too.
    if (EVP_DigestSign(&md, sig.data(), &len, msg.data(), msg.size()) != 1) sig.clear();
  }
  EVP_MD_CTX_cleanup(&md);
  return sig;
}

bool verify(EVP_PKEY *pkey, const Bytes &msg, const Bytes &context, const Bytes &sig) {
  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  EVP_PKEY_CTX *pctx = nullptr;
  const bool ok = EVP_DigestVerifyInit(&md, &pctx, nullptr, nullptr, pkey) == 1 &&
                  set_context(pctx, context.data(), context.size()) == 1 &&
                  EVP_DigestVerify(&md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_cleanup(&md);
  return ok;
}

// mu = SHAKE256(SHAKE256(pk, 64) || 0 || |ctx| || ctx || msg, 64), the pure form's representative.
Bytes external_mu(const Bytes &pk, const Bytes &context, const Bytes &msg) {
  uint8_t tr[64];
  Bytes mu(64);
  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  // The context length takes one byte, which limits a context to 255 bytes; the leading 0 marks
  // the pure form.
  const uint8_t prefix[2] = {0, static_cast<uint8_t>(context.size())};
  // The && chain fixes the order of the steps: tr is finished before md is initialized again and
  // takes it as input.
  EXPECT_TRUE(EVP_DigestInit_ex(&md, EVP_shake256(), nullptr) && EVP_DigestUpdate(&md, pk.data(), pk.size()) &&
              EVP_DigestFinalXOF(&md, tr, sizeof(tr)) && EVP_DigestInit_ex(&md, EVP_shake256(), nullptr) &&
              EVP_DigestUpdate(&md, tr, sizeof(tr)) && EVP_DigestUpdate(&md, prefix, 2) &&
              EVP_DigestUpdate(&md, context.data(), context.size()) &&
              EVP_DigestUpdate(&md, msg.data(), msg.size()) && EVP_DigestFinalXOF(&md, mu.data(), mu.size()));
  EVP_MD_CTX_cleanup(&md);
  return mu;
}

TEST(PqdsaKey, EverySetSignsWholeMessagesUnderAContextAndAPublicOnlyKeyVerifies) {
  const Bytes msg = {'r', 'e', 'n', 'd', 'e', 'r'}, context = {'f', 'a', 'r', 'm'};
  for (const SetSizes &set : kSets) {
    SCOPED_TRACE(set.nid);
    EVP_PKEY *owner = generate(set.nid);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(EVP_PKEY_id(owner), EVP_PKEY_PQDSA);
    // EVP_PKEY_size reports the signature length, and the bit count below is that of the public
    // key: 8 * 1312 = 10496 for ML-DSA-44.
    EXPECT_EQ(EVP_PKEY_size(owner), static_cast<int>(set.signature));
    EXPECT_EQ(EVP_PKEY_bits(owner), static_cast<int>(8 * set.public_key));
    const Bytes pub = public_key_of(owner);
    ASSERT_EQ(pub.size(), set.public_key);
    EVP_PKEY *peer = EVP_PKEY_pqdsa_new_raw_public_key(set.nid, pub.data(), pub.size());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(1, same_public(owner, peer));

    for (const Bytes &ctx : {Bytes{}, context}) {
      const Bytes sig = sign(owner, msg, ctx);
      ASSERT_EQ(sig.size(), set.signature);
      EXPECT_TRUE(verify(peer, msg, ctx, sig));
      EXPECT_FALSE(verify(peer, msg, ctx.empty() ? context : Bytes{}, sig));  // the context is bound
      Bytes bad = sig;
      bad[bad.size() / 2] ^= 1;
      EXPECT_FALSE(verify(peer, msg, ctx, bad));
      // This looks at the last refusal and clears whatever the earlier one queued.
      expect_error(EVP_R_INVALID_SIGNATURE);
    }
    // The public-only key answers the size query but cannot sign.
    EVP_MD_CTX md;
    EVP_MD_CTX_init(&md);
    size_t len = 0;
    ASSERT_EQ(1, EVP_DigestSignInit(&md, nullptr, nullptr, nullptr, peer));
    EXPECT_EQ(1, EVP_DigestSign(&md, nullptr, &len, msg.data(), msg.size()));
    EXPECT_EQ(len, set.signature);
    Bytes sig(len);
    EXPECT_EQ(0, EVP_DigestSign(&md, sig.data(), &len, msg.data(), msg.size()));
    expect_error(EVP_R_NO_KEY_SET);
    EVP_MD_CTX_cleanup(&md);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(owner);
  }
}

TEST(PqdsaKey, SignatureBufferAndSignatureLengths) {
  EVP_PKEY *pkey = generate(NID_MLDSA65);
  const Bytes msg = {1, 2, 3};
  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  ASSERT_EQ(1, EVP_DigestSignInit(&md, nullptr, nullptr, nullptr, pkey));
  Bytes sig(3309);
  // len is the buffer's capacity on entry and the signature's size on return. 3308 is one byte
  // less than ML-DSA-65 needs, though the buffer itself has room.
  size_t len = 3308;
  EXPECT_EQ(0, EVP_DigestSign(&md, sig.data(), &len, msg.data(), msg.size()));
  expect_error(EVP_R_BUFFER_TOO_SMALL);
  len = 3309;
  EXPECT_EQ(1, EVP_DigestSign(&md, sig.data(), &len, msg.data(), msg.size()));
  EXPECT_EQ(len, 3309u);
  EVP_MD_CTX_cleanup(&md);

  // One byte short or long is refused before the verifier runs.
  for (size_t size : {size_t{3308}, size_t{3310}}) {
    Bytes other = sig;
    // Resizing to 3308 cuts the last byte, and to 3310 appends a zero byte.
    other.resize(size);
    EXPECT_FALSE(verify(pkey, msg, {}, other));
    expect_error(EVP_R_INVALID_SIGNATURE);
  }
  EVP_PKEY_free(pkey);
}

TEST(PqdsaKey, ExternalMuSignaturesVerifyAsMessageSignatures) {
  EVP_PKEY *pkey = generate(NID_MLDSA44);
  const Bytes pub = public_key_of(pkey), msg = {'j', 'o', 'b'}, context = {'c'};
  // mu already covers the public key and the context, so the signer below works without a context
  // string and the result still verifies as a message signature under that context.
  const Bytes mu = external_mu(pub, context, msg);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(1, EVP_PKEY_sign_init(ctx));
  Bytes sig(2420);
  size_t len = sig.size();
  // A context string is refused before mu's length is looked at.
  ASSERT_EQ(1, set_context(ctx, context.data(), context.size()));
  EXPECT_EQ(0, EVP_PKEY_sign(ctx, sig.data(), &len, mu.data(), 63));
  expect_error(EVP_R_INVALID_OPERATION);
  // Null with length 0 clears the context, so the same call now gets as far as the length check.
  ASSERT_EQ(1, set_context(ctx, nullptr, 0));
  EXPECT_EQ(0, EVP_PKEY_sign(ctx, sig.data(), &len, mu.data(), 63));
  expect_error(EVP_R_INVALID_BUFFER_SIZE);
  ASSERT_EQ(1, EVP_PKEY_sign(ctx, sig.data(), &len, mu.data(), mu.size()));
  EXPECT_EQ(len, 2420u);
  EXPECT_TRUE(verify(pkey, msg, context, sig));

  EVP_PKEY_CTX *vctx = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(1, EVP_PKEY_verify_init(vctx));
  EXPECT_EQ(1, EVP_PKEY_verify(vctx, sig.data(), sig.size(), mu.data(), mu.size()));
  Bytes other_mu = mu;
  other_mu[0] ^= 1;
  EXPECT_EQ(0, EVP_PKEY_verify(vctx, sig.data(), sig.size(), other_mu.data(), other_mu.size()));
  expect_error(EVP_R_INVALID_SIGNATURE);
  // A null signature with a nonzero length counts as a missing argument, not as an invalid
  // signature.
  EXPECT_EQ(0, EVP_PKEY_verify(vctx, nullptr, sig.size(), mu.data(), mu.size()));
  expect_error(EVP_R_MISSING_PARAMETERS);
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
}

TEST(PqdsaKey, ContextStringCommands) {
  EVP_PKEY *pkey = generate(NID_MLDSA44);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(1, EVP_PKEY_sign_init(ctx));
  // Starting from a non-null pointer and a length of 7 proves that the query overwrites both
  // fields when no context is set.
  SIGNATURE_CONTEXT_PARAM got{reinterpret_cast<const uint8_t *>(""), 7};
  EXPECT_EQ(1, EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_CTRL_GET_SIGNATURE_CONTEXT, 0, &got));
  EXPECT_EQ(got.context, nullptr);
  EXPECT_EQ(got.context_len, 0u);

  // 255 is the longest length that fits the single length byte; 256 is the first one refused.
  const Bytes longest(255, 'x'), too_long(256, 'x');
  EXPECT_EQ(1, set_context(ctx, longest.data(), longest.size()));
  EXPECT_EQ(0, set_context(ctx, too_long.data(), too_long.size()));
  expect_error(EVP_R_INVALID_PARAMETERS);
  EXPECT_EQ(0, set_context(ctx, nullptr, 3));
  expect_error(EVP_R_INVALID_PARAMETERS);
  // A refused setting leaves the last one; a copy of the context carries it.
  EVP_PKEY_CTX *copy = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(1, EVP_PKEY_CTX_ctrl(copy, -1, -1, EVP_CTRL_GET_SIGNATURE_CONTEXT, 0, &got));
  ASSERT_EQ(got.context_len, 255u);
  EXPECT_EQ(0, memcmp(got.context, longest.data(), 255));
  EXPECT_EQ(1, set_context(ctx, nullptr, 0));
  EXPECT_EQ(1, EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_CTRL_GET_SIGNATURE_CONTEXT, 0, &got));
  EXPECT_EQ(got.context_len, 0u);
  EXPECT_EQ(0, EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_MD, 0, nullptr));
  expect_error(EVP_R_COMMAND_NOT_SUPPORTED);
  EVP_PKEY_CTX_free(copy);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
}

TEST(PqdsaKey, RawPublicKeysNeedTheSetsLengthAndASet) {
  // The contents do not matter: the three calls are refused for a short length, a NID without a
  // parameter set and a null pointer.
  const Bytes pub(1952, 0);
  EXPECT_EQ(nullptr, EVP_PKEY_pqdsa_new_raw_public_key(NID_MLDSA65, pub.data(), 1951));
  expect_error(EVP_R_INVALID_BUFFER_SIZE);
  EXPECT_EQ(nullptr, EVP_PKEY_pqdsa_new_raw_public_key(NID_PQDSA, pub.data(), pub.size()));
  expect_error(EVP_R_UNSUPPORTED_ALGORITHM);
  EXPECT_EQ(nullptr, EVP_PKEY_pqdsa_new_raw_public_key(NID_MLDSA65, nullptr, pub.size()));
  expect_error(ERR_R_PASSED_NULL_PARAMETER);
}

// A fresh key record of ML-DSA-44 expanded from seed, with copies of its buffers.
struct Expanded {
  // The vectors are independent copies, so they keep the original bytes after a setter replaces
  // the key's buffers. The test frees key itself.
  PQDSA_KEY *key;
  Bytes seed, pub, priv;
};

Expanded expand(uint8_t seed_byte) {
  // The seed is 32 equal bytes, and expansion is deterministic, so the same seed_byte gives the
  // same pair again.
  Expanded e{PQDSA_KEY_new(), Bytes(32, seed_byte), {}, {}};
  // The set is assigned directly instead of through PQDSA_KEY_init, so the buffers are null until
  // the setter installs its own.
  e.key->pqdsa = PQDSA_find_dsa_by_nid(NID_MLDSA44);
  CBS cbs;
  CBS_init(&cbs, e.seed.data(), e.seed.size());
  EXPECT_EQ(1, PQDSA_KEY_set_raw_keypair_from_seed(e.key, &cbs));
  e.pub.assign(e.key->public_key, e.key->public_key + 1312);
  e.priv.assign(e.key->private_key, e.key->private_key + 2560);
  return e;
}

TEST(PqdsaKey, SettersCheckThatThePartsBelongTogether) {
  Expanded a = expand(1), b = expand(2);
  CBS cbs, seed;
  // A private key whose tr was altered is refused, and the record keeps what it had.
  Bytes altered = a.priv;
  // The private key starts with rho (32 bytes), K (32 bytes) and tr, so offset 64 is the first
  // byte of tr.
  altered[64] ^= 1;
  CBS_init(&cbs, altered.data(), altered.size());
  EXPECT_EQ(0, PQDSA_KEY_set_raw_private_key(a.key, &cbs));
  expect_error(EVP_R_DECODE_ERROR);
  EXPECT_EQ(0, memcmp(a.key->private_key, a.priv.data(), a.priv.size()));
  ASSERT_NE(a.key->seed, nullptr);

  // The expanded key alone gives back the public key and drops the seed.
  CBS_init(&cbs, a.priv.data(), a.priv.size());
  // The setter puts a's private key into b's record. b.priv still holds b's own key, which the
  // mismatch check below needs.
  EXPECT_EQ(1, PQDSA_KEY_set_raw_private_key(b.key, &cbs));
  EXPECT_EQ(0, memcmp(b.key->public_key, a.pub.data(), a.pub.size()));
  EXPECT_EQ(b.key->seed, nullptr);

  // A seed with another seed's private key is refused.
  CBS_init(&seed, a.seed.data(), a.seed.size());
  CBS_init(&cbs, b.priv.data(), b.priv.size());
  EXPECT_EQ(0, PQDSA_KEY_set_raw_keypair(a.key, &seed, &cbs));
  expect_error(EVP_R_DECODE_ERROR);
  // Only the public keys must agree: a private key that differs from the seed's in K is stored.
  Bytes other_k = a.priv;
  // Offset 32 is the first byte of K. It affects signing but not the public key, so the derived
  // public keys still agree.
  other_k[32] ^= 0xff;
  CBS_init(&seed, a.seed.data(), a.seed.size());
  CBS_init(&cbs, other_k.data(), other_k.size());
  EXPECT_EQ(1, PQDSA_KEY_set_raw_keypair(b.key, &seed, &cbs));
  EXPECT_EQ(0, memcmp(b.key->private_key, other_k.data(), other_k.size()));
  EXPECT_EQ(0, memcmp(b.key->seed, a.seed.data(), 32));

  CBS_init(&seed, a.seed.data(), 31);
  EXPECT_EQ(0, PQDSA_KEY_set_raw_keypair_from_seed(a.key, &seed));
  expect_error(EVP_R_INVALID_BUFFER_SIZE);
  PQDSA_KEY_free(a.key);
  PQDSA_KEY_free(b.key);
}

// hook is a pointer to a member of the key-encoding method, so one helper serves both pub_encode
// and priv_encode.
Bytes encode(const EVP_PKEY *pkey, int (*EVP_PKEY_ASN1_METHOD::*hook)(CBB *, const EVP_PKEY *)) {
  CBB cbb;
  uint8_t *der = nullptr;
  size_t len = 0;
  Bytes out;
  // CBB_finish hands the buffer to der, which is freed below. If an earlier step fails, der is
  // still null and the builder has to be cleaned up.
  if (CBB_init(&cbb, 0) && (pkey->ameth->*hook)(&cbb, pkey) && CBB_finish(&cbb, &der, &len)) {
    out.assign(der, der + len);
  } else {
    CBB_cleanup(&cbb);
  }
  OPENSSL_free(der);
  return out;
}

EVP_PKEY *parse(const Bytes &der, EVP_PKEY *(*parser)(CBS *)) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return parser(&cbs);
}

// A DER element with the minimal length form.
Bytes tlv(uint8_t tag, const Bytes &value) {
  Bytes out = {tag};
  const size_t n = value.size();
  // 32 becomes the single byte 0x20, 200 becomes 0x81 0xc8, and 1312 becomes 0x82 0x05 0x20. Two
  // length bytes reach 65535, enough for the values built here.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// PKCS#8 version 0 for ML-DSA-44 around privateKey contents.
Bytes pkcs8_around(const Bytes &contents) {
  const Bytes oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
  return tlv(0x30, cat({{0x02, 0x01, 0x00}, tlv(0x30, tlv(0x06, oid)), tlv(0x04, contents)}));
}

TEST(PqdsaKey, DerFormsRoundTripAndTheThreePrivateForms) {
  EVP_PKEY *pkey = generate(NID_MLDSA65);
  const Bytes spki = encode(pkey, &EVP_PKEY_ASN1_METHOD::pub_encode);
  // The 22 extra bytes are the outer header (4), the algorithm sequence (2 + 2 + 9), the bit
  // string header (4) and its unused-bits byte (1).
  ASSERT_EQ(spki.size(), 1952u + 22);
  EVP_PKEY *public_only = parse(spki, EVP_parse_public_key);
  ASSERT_NE(public_only, nullptr);
  EXPECT_EQ(EVP_PKEY_id(public_only), EVP_PKEY_PQDSA);
  EXPECT_EQ(EVP_PKEY_bits(public_only), 8 * 1952);
  EXPECT_EQ(1, same_public(pkey, public_only));
  // The bare arc names no parameter set.
  const Bytes arc = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03};
  // The first 17 bytes, 4 of outer header and 13 of algorithm sequence, are replaced, and the bit
  // string after them is reused unchanged. tlv computes the new outer length.
  const Bytes arc_only = tlv(0x30, cat({tlv(0x30, tlv(0x06, arc)), Bytes(spki.begin() + 17, spki.end())}));
  EXPECT_EQ(nullptr, parse(arc_only, EVP_parse_public_key));
  // Only the refusal matters here, so the queue is cleared without looking at the reason.
  ERR_clear_error();

  const Bytes pkcs8 = encode(pkey, &EVP_PKEY_ASN1_METHOD::priv_encode);
  EVP_PKEY *reread = parse(pkcs8, EVP_parse_private_key);
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(1, same_public(pkey, reread));
  // Equal bytes show that the seed survived, since that is what this form stores.
  EXPECT_EQ(pkcs8, encode(reread, &EVP_PKEY_ASN1_METHOD::priv_encode));
  EVP_PKEY_free(reread);
  EVP_PKEY_free(public_only);
  EVP_PKEY_free(pkey);

  Expanded a = expand(7);
  // The tag tells the forms apart: 0x80 for a bare seed, 0x04 for an expanded key and 0x30 for a
  // sequence of both.
  const Bytes seed_form = pkcs8_around(tlv(0x80, a.seed)), expanded_form = pkcs8_around(tlv(0x04, a.priv));
  const Bytes both_form = pkcs8_around(tlv(0x30, cat({tlv(0x04, a.seed), tlv(0x04, a.priv)})));
  for (const Bytes *der : {&seed_form, &expanded_form, &both_form}) {
    EVP_PKEY *key = parse(*der, EVP_parse_private_key);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(public_key_of(key), a.pub);
    // Only a key that knows its seed has a PKCS#8 form here.
    const Bytes written = encode(key, &EVP_PKEY_ASN1_METHOD::priv_encode);
    if (der == &expanded_form) {
      EXPECT_TRUE(written.empty());
      expect_error(EVP_R_NOT_A_PRIVATE_KEY);
    } else {
      // The form with both parts is also written back as the seed alone.
      EXPECT_EQ(written, seed_form);
    }
    EVP_PKEY_free(key);
  }
  Bytes short_seed = a.seed;
  short_seed.pop_back();
  // The right tag with 31 bytes is a length error, while the right length under an unknown tag is
  // a decode error.
  EXPECT_EQ(nullptr, parse(pkcs8_around(tlv(0x80, short_seed)), EVP_parse_private_key));
  expect_error(EVP_R_INVALID_BUFFER_SIZE);
  EXPECT_EQ(nullptr, parse(pkcs8_around(tlv(0x02, a.seed)), EVP_parse_private_key));
  expect_error(EVP_R_DECODE_ERROR);
  PQDSA_KEY_free(a.key);
}

TEST(KemKeyEncoding, SeedAndExpandedFormsRoundTrip) {
  // There is no key to start from, so the context is made from the type and the set is chosen on
  // it before key generation.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
  EVP_PKEY *pkey = nullptr;
  ASSERT_EQ(1, EVP_PKEY_CTX_kem_set_params(ctx, NID_MLKEM768));
  ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx));
  ASSERT_EQ(1, EVP_PKEY_keygen(ctx, &pkey));
  EVP_PKEY_CTX_free(ctx);

  const Bytes spki = encode(pkey, &EVP_PKEY_ASN1_METHOD::pub_encode);
  EVP_PKEY *public_only = parse(spki, EVP_parse_public_key);
  ASSERT_NE(public_only, nullptr);
  EXPECT_EQ(EVP_PKEY_id(public_only), EVP_PKEY_KEM);
  EXPECT_EQ(1, same_public(pkey, public_only));

  // A generated key is written as its seed and reads back as the same pair.
  const Bytes pkcs8 = encode(pkey, &EVP_PKEY_ASN1_METHOD::priv_encode);
  EVP_PKEY *reread = parse(pkcs8, EVP_parse_private_key);
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(1, same_public(pkey, reread));

  // A key holding only the expanded decapsulation key is written in that form, and decapsulates.
  const auto *record = static_cast<const KEM_KEY *>(pkey->pkey);
  EVP_PKEY *expanded = EVP_PKEY_new();
  ASSERT_EQ(1, EVP_PKEY_kem_set_params(expanded, NID_MLKEM768));
  // The setter gets a pointer without a length, so the set must be named on the key first.
  ASSERT_EQ(1, KEM_KEY_set_raw_secret_key(static_cast<KEM_KEY *>(expanded->pkey), record->secret_key));
  const Bytes expanded_der = encode(expanded, &EVP_PKEY_ASN1_METHOD::priv_encode);
  EVP_PKEY *from_expanded = parse(expanded_der, EVP_parse_private_key);
  ASSERT_NE(from_expanded, nullptr);

  EVP_PKEY_CTX *enc = EVP_PKEY_CTX_new(public_only, nullptr);
  Bytes ct(1088);
  uint8_t ss[32], ss2[32];
  size_t ct_len = ct.size(), ss_len = 32, ss2_len = 32;
  ASSERT_EQ(1, EVP_PKEY_encapsulate(enc, ct.data(), &ct_len, ss, &ss_len));
  EVP_PKEY_CTX *dec = EVP_PKEY_CTX_new(from_expanded, nullptr);
  ASSERT_EQ(1, EVP_PKEY_decapsulate(dec, ss2, &ss2_len, ct.data(), ct.size()));
  // Comparing the secrets is the real check: ML-KEM decapsulation answers a mismatched key or
  // ciphertext with a different secret, not with a failure.
  EXPECT_EQ(0, memcmp(ss, ss2, 32));
  EVP_PKEY_CTX_free(dec);
  EVP_PKEY_CTX_free(enc);
  EVP_PKEY_free(from_expanded);
  EVP_PKEY_free(expanded);
  EVP_PKEY_free(reread);
  EVP_PKEY_free(public_only);
  EVP_PKEY_free(pkey);
}

}  // namespace
