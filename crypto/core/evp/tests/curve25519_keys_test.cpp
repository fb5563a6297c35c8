// Ed25519, Ed25519ph and X25519 key objects: certtool's PKCS#8 and SPKI files, our keys through their
// encodings, digest-sign, Ed25519ph contexts and digests, and X25519 derivation against libsodium.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "crypto/core/evp/curve25519_key.h"
#include "crypto/tests/support/hex.h"
#include "crypto/tests/support/pem.h"
#include "ovxlc/curve25519.h"
#include "ovxlc/digest.h"
#include "ovxlc/rand.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using ovx_lc_test::hex;
using ovx_lc_test::unhex;
using Bytes = std::vector<uint8_t>;

// Reads a PEM file from the source tree under OVX_SOURCE_DIR, so the tests need that tree at run
// time. The label names the PEM block to decode, such as "PRIVATE KEY".
Bytes curve25519_fixture(const std::string &name, const std::string &label) {
  return ovx_lc_test::pem_decode(
      ovx_lc_test::read_file(std::string(OVX_SOURCE_DIR) + "/crypto/core/evp/tests/data/" + name), label);
}

// Returns null on refusal without failing the test, so the malformed-input cases can use it too.
// The caller frees a non-null result.
EVP_PKEY *parse(const Bytes &der, bool is_private) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY *pkey = is_private ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs);
  // Leftover input is checked only on success: an accepted key must have consumed every byte,
  // while a refusal promises nothing about where the cursor stops.
  if (pkey != nullptr) {
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
  return pkey;
}

// Looks at the newest queued error and then empties the queue, so a later check cannot pass on a
// stale entry. Call it straight after the operation expected to fail.
void expect_curve25519_error(int lib, int reason) {
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), lib);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), reason);
  ERR_clear_error();
}

// Failure comes back as an empty vector, which the test for keys without a record relies on.
Bytes raw_public(const EVP_PKEY *pkey) {
  Bytes out(32);
  size_t len = out.size();
  if (!EVP_PKEY_get_raw_public_key(pkey, out.data(), &len)) return {};
  // The length goes in as the buffer's capacity and comes back as the number of bytes written.
  out.resize(len);
  return out;
}

// Goes through the key's own method table, so the key must already have a type. A public-only or
// empty key is expected to give an empty result.
Bytes raw_private(const EVP_PKEY *pkey) {
  Bytes out(32);
  size_t len = out.size();
  if (!pkey->ameth->get_priv_raw(pkey, out.data(), &len)) return {};
  return out;
}

using Encoder = int (*)(CBB *, const EVP_PKEY *);
// Runs one of the method table's encoders, private or public, and returns the DER. An empty result
// means the encoder refused, and its error stays queued for the caller to check.
Bytes encode(Encoder encoder, const EVP_PKEY *pkey) {
  CBB cbb;
  uint8_t *der = nullptr;
  size_t len = 0;
  Bytes out;
  // CBB_finish hands the finished buffer to der, which is why it is freed separately below. If an
  // earlier step fails, der stays null and CBB_cleanup releases what the builder still holds.
  if (CBB_init(&cbb, 0) && encoder(&cbb, pkey) && CBB_finish(&cbb, &der, &len)) out.assign(der, der + len);
  CBB_cleanup(&cbb);
  OPENSSL_free(der);
  return out;
}

// One-shot signing. The digest is null for plain Ed25519, which takes the message itself, and
// SHA-512 for Ed25519ph. An empty result means failure at either step, with the error left in the
// queue.
Bytes digest_sign(EVP_PKEY *pkey, const EVP_MD *md, const Bytes &msg) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  Bytes sig(64);
  size_t len = sig.size();
  if (!EVP_DigestSignInit(&ctx, nullptr, md, nullptr, pkey) ||
      !EVP_DigestSign(&ctx, sig.data(), &len, msg.data(), msg.size())) {
    sig.clear();
  }
  EVP_MD_CTX_cleanup(&ctx);
  return sig;
}

// False covers both a refused setup and a signature that does not match; the queued error tells
// them apart.
bool digest_verify(EVP_PKEY *pkey, const EVP_MD *md, const Bytes &msg, const Bytes &sig) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  bool ok = EVP_DigestVerifyInit(&ctx, nullptr, md, nullptr, pkey) &&
            EVP_DigestVerify(&ctx, sig.data(), sig.size(), msg.data(), msg.size());
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

Bytes random_bytes(size_t n) {
  Bytes out(n);
  RAND_bytes(out.data(), n);
  return out;
}

// Private and public keys come from separate files, so the comparison and the cross-verification
// show that both parsers arrive at the same key.
TEST(Curve25519Keys, CerttoolEd25519KeysSignAndVerify) {
  EVP_PKEY *priv = parse(curve25519_fixture("ed25519_key.pem", "PRIVATE KEY"), true);
  EVP_PKEY *pub = parse(curve25519_fixture("ed25519_spki.pem", "PUBLIC KEY"), false);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_id(priv), EVP_PKEY_ED25519);
  EXPECT_EQ(EVP_PKEY_size(priv), 64);
  EXPECT_EQ(EVP_PKEY_bits(priv), 253);
  // The public key certtool printed beside the private key, derived here from the seed alone.
  EXPECT_EQ(hex(raw_public(priv)), "3f6056638537d7e2835140f2f6d11409c8015fe400f07d468c040008ff4749be");
  EXPECT_EQ(hex(raw_private(priv)), "5906e6422101c5881e4d13748302f12e40c8e04b5446b7da0a472d04b2edd5a1");
  // pub_cmp looks at public halves only, so a private key can be compared with a public one; 1
  // means equal.
  EXPECT_EQ(priv->ameth->pub_cmp(priv, pub), 1);

  const Bytes msg = ovx_lc_test::bytes("a message for digest-sign");
  Bytes sig = digest_sign(priv, nullptr, msg);
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(digest_verify(pub, nullptr, msg, sig));
  // libsodium returns 0 for a valid signature, the reverse of the EVP calls.
  EXPECT_EQ(crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), raw_public(pub).data()), 0);
  // Byte 10 lies in the first half of the signature (R, bytes 0 to 31), so S is untouched and the
  // refusal comes from the verification equation.
  sig[10] ^= 1;
  EXPECT_FALSE(digest_verify(pub, nullptr, msg, sig));
  expect_curve25519_error(ERR_LIB_EVP, EVP_R_INVALID_SIGNATURE);
  // A public key cannot sign.
  EXPECT_TRUE(digest_sign(pub, nullptr, msg).empty());
  expect_curve25519_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);
  EVP_PKEY_free(priv);
  EVP_PKEY_free(pub);
}

TEST(Curve25519Keys, CerttoolX25519KeysDeriveThePrintedPublicValue) {
  EVP_PKEY *priv = parse(curve25519_fixture("x25519_key.pem", "PRIVATE KEY"), true);
  EVP_PKEY *pub = parse(curve25519_fixture("x25519_spki.pem", "PUBLIC KEY"), false);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_id(priv), EVP_PKEY_X25519);
  EXPECT_EQ(EVP_PKEY_size(priv), 32);
  EXPECT_EQ(hex(raw_public(priv)), "738a21b8c0b647d5b82655780b1bcefac0f9efbc9ffceed56a9f810d50edee33");
  // The private key's public half was pinned to a fixed value just above, so this equality cannot
  // hold merely because both reads came back empty.
  EXPECT_EQ(raw_public(pub), raw_public(priv));
  EVP_PKEY_free(priv);
  EVP_PKEY_free(pub);
}

// Starts from a type id because no key exists yet. For X25519 this reaches pkey_x25519_keygen,
// which attaches a record with has_private set. The caller owns the key, which outlives the
// context.
EVP_PKEY *generate(int type) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(type, nullptr);
  EVP_PKEY *pkey = nullptr;
  EXPECT_TRUE(ctx != nullptr && EVP_PKEY_keygen_init(ctx) && EVP_PKEY_keygen(ctx, &pkey));
  EVP_PKEY_CTX_free(ctx);
  return pkey;
}

TEST(Curve25519Keys, GeneratedKeysRoundTripThroughEveryEncoding) {
  for (int type : {EVP_PKEY_ED25519, EVP_PKEY_X25519}) {
    SCOPED_TRACE(type);
    EVP_PKEY *key = generate(type);
    ASSERT_NE(key, nullptr);
    // Both private encodings must parse back to the same type and the same two halves, since the
    // parser accepts either form.
    for (Encoder encoder : {key->ameth->priv_encode, key->ameth->priv_encode_v2}) {
      EVP_PKEY *back = parse(encode(encoder, key), true);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(EVP_PKEY_id(back), type);
      EXPECT_EQ(raw_private(back), raw_private(key));
      EXPECT_EQ(raw_public(back), raw_public(key));
      EVP_PKEY_free(back);
    }
    // Encoding the public half of a full key and parsing it gives an object with no private part,
    // which the refusal below depends on.
    EVP_PKEY *pub = parse(encode(key->ameth->pub_encode, key), false);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(key->ameth->pub_cmp(key, pub), 1);
    // A public-only key writes no private key.
    EXPECT_TRUE(encode(key->ameth->priv_encode, pub).empty());
    expect_curve25519_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);
    EVP_PKEY_free(pub);
    EVP_PKEY_free(key);
  }
  // The stored X25519 private key is the opposite of its clamped form in bits 0-2, 254 and 255.
  EVP_PKEY *x = generate(EVP_PKEY_X25519);
  const Bytes priv = raw_private(x);
  // Clamping clears bits 0 to 2, sets bit 254 and clears bit 255. Stored the opposite way, the low
  // three bits read 7, and the top two bits of byte 31 read 0x80 where a clamped key has 0x40.
  // X25519 clamps the scalar itself, so the shared secret is unaffected.
  EXPECT_EQ(priv[0] & 7, 7);
  EXPECT_EQ(priv[31] & 0xc0, 0x80);
  EVP_PKEY_free(x);
}

// Lets the DER below be written with a space between elements. The string is taken by value
// because the spaces are erased in place.
Bytes spaced_unhex(std::string s) {
  std::erase(s, ' ');
  return unhex(s);
}

TEST(Curve25519Keys, MalformedEncodingsAreRefused) {
  // RFC 8410's example key (section 10.3) and its public key.
  const std::string seed = "d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842";
  const std::string pub = "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1";
  const std::string oid = "0603 2b6570";
  // Every row keeps its DER lengths consistent, so a refusal comes from the rule named in the row
  // and not from broken framing. For "v0", 0x2e is 46: 3 for the version, 7 for the algorithm and
  // 36 for the nested octet strings. Adding the 35-byte public key field gives 81, or 0x51.
  // Recompute the enclosing lengths when editing a row.
  struct Case {
    const char *name;
    std::string der;
    bool ok;
  } cases[] = {
      {"v0", "302e 020100 3005" + oid + "0422 0420" + seed, true},
      {"v1 with attributes and public key", "3072 020101 3005" + oid + "0422 0420" + seed +
                                                "a01f 301d060a2a864886f70d01090914310f0c0d437572646c6520436861697273" +
                                                "8121 00" + pub,
       true},
      {"v0 with public key", "3051 020100 3005" + oid + "0422 0420" + seed + "8121 00" + pub, false},
      {"v1 with another public key", "3051 020101 3005" + oid + "0422 0420" + seed + "8121 00" + seed, false},
      {"public key with unused bits", "3051 020101 3005" + oid + "0422 0420" + seed + "8121 01" + pub, false},
      {"31-byte seed", "302d 020100 3005" + oid + "0421 041f" + seed.substr(2), false},
      {"two inner octet strings", "3050 020100 3005" + oid + "0444 0420" + seed + "0420" + seed, false},
      {"parameters", "3030 020100 3007" + oid + "0500 0422 0420" + seed, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EVP_PKEY *pkey = parse(spaced_unhex(c.der), true);
    EXPECT_EQ(pkey != nullptr, c.ok);
    if (pkey != nullptr) {
      // The v0 row carries no public key, so a match here shows that it was derived from the seed.
      EXPECT_EQ(hex(raw_public(pkey)), pub);
    }
    if (!c.ok) expect_curve25519_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
    // Refused rows reach this call with a null key.
    EVP_PKEY_free(pkey);
  }
  // SPKI with parameters, and with a 31-byte key.
  for (const std::string &spki :
       {"302c 3007" + oid + "0500 032100" + pub, "3029 3005" + oid + "032000" + seed.substr(2)}) {
    EXPECT_EQ(parse(spaced_unhex(spki), false), nullptr);
    expect_curve25519_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  }
}

// Setting the type installs the method table but no key record, so each operation has to notice
// the missing record before reading it.
TEST(Curve25519Keys, KeyObjectsWithoutARecordFailCleanly) {
  for (int type : {EVP_PKEY_ED25519, EVP_PKEY_X25519}) {
    EVP_PKEY *empty = EVP_PKEY_new();
    ASSERT_TRUE(EVP_PKEY_set_type(empty, type));
    EXPECT_TRUE(encode(empty->ameth->pub_encode, empty).empty());
    EXPECT_TRUE(encode(empty->ameth->priv_encode, empty).empty());
    EXPECT_TRUE(raw_public(empty).empty());
    // Only Ed25519 is tried here, as the X25519 operation table has no verify entry.
    if (type == EVP_PKEY_ED25519) {
      EXPECT_FALSE(digest_verify(empty, nullptr, Bytes{1}, Bytes(64)));
    }
    // Only the refusals matter in this test; the queued reasons are dropped so they do not leak
    // into the next round.
    ERR_clear_error();
    EVP_PKEY_free(empty);
  }
}

TEST(Curve25519Keys, X25519DeriveAgreesWithSodium) {
  EVP_PKEY *key = generate(EVP_PKEY_X25519);
  ASSERT_NE(key, nullptr);
  for (int i = 0; i < 16; i++) {
    // Any 32 bytes will do as an X25519 secret, because the scalar is clamped when used.
    const Bytes peer_secret = random_bytes(32);
    Bytes peer_public(32), expected(32);
    ASSERT_EQ(crypto_scalarmult_base(peer_public.data(), peer_secret.data()), 0);
    // libsodium computes the secret from the peer's side, peer secret with our public key, while
    // EVP uses our private key with the peer's public one. Both must reach the same value.
    ASSERT_EQ(crypto_scalarmult(expected.data(), peer_secret.data(), raw_public(key).data()), 0);
    EVP_PKEY *peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    // Larger than the 32-byte secret, so the resize below works only if derive reports the length
    // it really wrote.
    Bytes secret(40);
    size_t len = 0;
    ASSERT_TRUE(EVP_PKEY_derive_init(ctx) && EVP_PKEY_derive_set_peer(ctx, peer));
    // With a null output, pkey_x25519_derive returns the size before it compares the length, so
    // starting from 0 is fine.
    ASSERT_TRUE(EVP_PKEY_derive(ctx, nullptr, &len));
    EXPECT_EQ(len, 32u);
    len = secret.size();
    ASSERT_TRUE(EVP_PKEY_derive(ctx, secret.data(), &len));
    secret.resize(len);
    EXPECT_EQ(secret, expected);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
  }
  EVP_PKEY_free(key);
}

TEST(Curve25519Keys, X25519DeriveRefusals) {
  EVP_PKEY *key = generate(EVP_PKEY_X25519);
  const Bytes zero(32, 0);
  // The all-zero value is accepted as a key object; it is refused only at derivation, when the
  // shared secret turns out to be zero.
  EVP_PKEY *small_order = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, zero.data(), 32);
  EVP_PKEY *public_only = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw_public(key).data(), 32);
  ASSERT_NE(small_order, nullptr);
  EXPECT_EQ(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, zero.data(), 31), nullptr);
  expect_curve25519_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);

  // Each row trips a different check in pkey_x25519_derive, which tests for a private half first,
  // then the buffer size, then the result of X25519. The other inputs in a row are valid, so the
  // reason is unambiguous.
  struct Case {
    EVP_PKEY *own, *peer;
    size_t out_len;
    int reason;
  } cases[] = {
      {key, small_order, 32, EVP_R_INVALID_PEER_KEY},
      {key, public_only, 31, EVP_R_BUFFER_TOO_SMALL},
      {public_only, key, 32, EVP_R_NOT_A_PRIVATE_KEY},
  };
  for (const Case &c : cases) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(c.own, nullptr);
    uint8_t out[32];
    size_t len = c.out_len;
    ASSERT_TRUE(EVP_PKEY_derive_init(ctx) && EVP_PKEY_derive_set_peer(ctx, c.peer));
    EXPECT_FALSE(EVP_PKEY_derive(ctx, out, &len));
    expect_curve25519_error(ERR_LIB_EVP, c.reason);
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(small_order);
  EVP_PKEY_free(public_only);
  EVP_PKEY_free(key);
}

// An Ed25519ph key object from the raw halves (there is no encoding for this type).
EVP_PKEY *ed25519ph_key(const Bytes &seed) {
  EVP_PKEY *pkey = EVP_PKEY_new();
  EVP_PKEY_set_type(pkey, EVP_PKEY_ED25519PH);
  // No public half is passed; the RFC test below shows that it is derived from the seed.
  EXPECT_TRUE(pkey->ameth->set_priv_raw(pkey, seed.data(), seed.size(), nullptr, 0));
  return pkey;
}

// The context travels as a CBS behind the control's pointer argument. The -1 values leave key type
// and operation unrestricted, but sign_init or verify_init must have run on ctx first.
int set_context(EVP_PKEY_CTX *ctx, const uint8_t *data, size_t len) {
  CBS context;
  CBS_init(&context, data, len);
  return EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_SIGNING_CONTEXT, 0, &context);
}

TEST(Curve25519Keys, Ed25519phSignsTheRfcVectorAndAgreesWithSodium) {
  // RFC 8032 section 7.3, test "abc".
  EVP_PKEY *key = ed25519ph_key(unhex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42"));
  EXPECT_EQ(hex(raw_public(key)), "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
  const Bytes abc = ovx_lc_test::bytes("abc");
  const Bytes sig = digest_sign(key, EVP_sha512(), abc);
  EXPECT_EQ(hex(sig),
            "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
            "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406");
  EXPECT_TRUE(digest_verify(key, EVP_sha512(), abc, sig));
  // Ed25519ph is defined over SHA-512, so another digest must be turned down.
  EXPECT_TRUE(digest_sign(key, EVP_sha256(), abc).empty());
  ERR_clear_error();

  // libsodium's Ed25519ph (empty context) verifies ours on a random message.
  const Bytes msg = random_bytes(100);
  const Bytes random_sig = digest_sign(key, EVP_sha512(), msg);
  crypto_sign_ed25519ph_state state;
  crypto_sign_ed25519ph_init(&state);
  crypto_sign_ed25519ph_update(&state, msg.data(), msg.size());
  // libsodium hashes the message itself, so agreement covers the prehash as well as the signature.
  EXPECT_EQ(crypto_sign_ed25519ph_final_verify(&state, random_sig.data(), raw_public(key).data()), 0);
  EVP_PKEY_free(key);
}

TEST(Curve25519Keys, Ed25519phContextsAndDigestLengths) {
  EVP_PKEY *key = ed25519ph_key(random_bytes(32));
  // Each buffer is one byte past a limit under test, 64 for the digest and 255 for the context;
  // the lambdas below use prefixes of them.
  const Bytes digest = random_bytes(65), context = random_bytes(256);
  // A fresh EVP_PKEY_CTX per call keeps one call's signing context out of the next. Errors stay
  // queued so the caller can check the reason.
  auto sign = [&](size_t context_len, size_t digest_len, Bytes *sig) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    sig->assign(64, 0);
    size_t len = 64;
    bool ok = EVP_PKEY_sign_init(ctx) && set_context(ctx, context.data(), context_len) &&
              EVP_PKEY_sign(ctx, sig->data(), &len, digest.data(), digest_len);
    EVP_PKEY_CTX_free(ctx);
    return ok;
  };
  // Unlike sign, this empties the error queue, so callers learn only whether the signature was
  // accepted.
  auto verify = [&](size_t context_len, size_t digest_len, const Bytes &sig) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) && set_context(ctx, context.data(), context_len) &&
              EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest_len);
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return ok;
  };
  Bytes with_context, longer_digest, empty_context;
  ASSERT_TRUE(sign(255, 64, &with_context));
  ASSERT_TRUE(sign(255, 65, &longer_digest));
  ASSERT_TRUE(sign(0, 64, &empty_context));
  // Signing is deterministic, so equal inputs give equal bytes and the two signatures can be
  // compared directly.
  EXPECT_EQ(with_context, longer_digest);  // only the first 64 bytes of the digest count
  EXPECT_TRUE(verify(255, 64, with_context));
  EXPECT_TRUE(verify(255, 65, with_context));
  // The 254-byte context is a prefix of the one signed with, yet must not match, because the
  // context's length is signed too.
  EXPECT_FALSE(verify(254, 64, with_context));
  EXPECT_FALSE(verify(255, 63, with_context));
  EXPECT_TRUE(verify(0, 64, empty_context));
  EXPECT_FALSE(verify(1, 64, empty_context));

  Bytes sig;
  EXPECT_FALSE(sign(255, 63, &sig));
  expect_curve25519_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  // The context length is encoded in one octet, so 255 is the longest that fits and 256 must be
  // refused.
  EXPECT_FALSE(sign(256, 64, &sig));
  expect_curve25519_error(ERR_LIB_EVP, EVP_R_INVALID_PARAMETERS);

  // The stored context reads back.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  CBS got;
  ASSERT_TRUE(EVP_PKEY_sign_init(ctx) && set_context(ctx, context.data(), 7) &&
              EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_GET_SIGNING_CONTEXT, 0, &got));
  // A CBS is only a view of bytes it does not own, so the comparison is made before the context is
  // freed.
  EXPECT_EQ(Bytes(CBS_data(&got), CBS_data(&got) + CBS_len(&got)), Bytes(context.begin(), context.begin() + 7));
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
}

}  // namespace
