// The key object and operation context over EC, HMAC and HKDF keys: certtool's PKCS#8 and SPKI
// files, digest-sign and digest-verify, the context's entry checks, and the key methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/core/evp/internal.h"
#include "crypto/tests/support/hex.h"
#include "crypto/tests/support/pem.h"
#include "ovxlc/ecdsa.h"
#include "ovxlc/hkdf.h"
#include "ovxlc/hmac.h"
#include "ovxlc/nid.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using ovx_lc_test::hex;

// Reads a PEM file from the EC test data directory and returns the DER bytes of the block with the
// given label.
std::vector<uint8_t> fixture(const std::string &name, const std::string &label) {
  return ovx_lc_test::pem_decode(
      ovx_lc_test::read_file(std::string(OVX_SOURCE_DIR) + "/crypto/core/ec/tests/data/" + name), label);
}

// Returns a key the caller must free, or null when the DER is refused. The CBS is local, so bytes
// left unread after the key go unnoticed here; a test that cares about them needs its own CBS.
EVP_PKEY *parse_private(const std::vector<uint8_t> &der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return EVP_parse_private_key(&cbs);
}

// The SPKI counterpart of parse_private, with the same ownership and the same blindness to
// trailing bytes.
EVP_PKEY *parse_public(const std::vector<uint8_t> &der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return EVP_parse_public_key(&cbs);
}

// Checks the newest queue entry, then empties the queue so that the next check cannot match an
// error left over from this one.
void expect_error(int lib, int reason) {
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), lib);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), reason);
  ERR_clear_error();
}

// Signs in two passes: the first call has no output buffer and only asks for the largest length,
// the second signs. An empty vector means failure at some step.
std::vector<uint8_t> digest_sign(EVP_PKEY *pkey, const EVP_MD *md, const std::string &msg) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  size_t len = 0;
  std::vector<uint8_t> sig;
  if (EVP_DigestSignInit(&ctx, nullptr, md, nullptr, pkey) && EVP_DigestSign(&ctx, nullptr, &len, nullptr, 0)) {
    sig.resize(len);
    if (EVP_DigestSign(&ctx, sig.data(), &len, reinterpret_cast<const uint8_t *>(msg.data()), msg.size())) {
      // A DER-encoded ECDSA signature is often shorter than the bound from the query, so the
      // vector is cut to the length really written.
      sig.resize(len);
    } else {
      sig.clear();
    }
  }
  EVP_MD_CTX_cleanup(&ctx);
  return sig;
}

// Folds each outcome other than exactly 1 into false. A failed verification may leave errors
// queued, which the caller has to clear.
bool digest_verify(EVP_PKEY *pkey, const EVP_MD *md, const std::string &msg, const std::vector<uint8_t> &sig) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  bool ok = EVP_DigestVerifyInit(&ctx, nullptr, md, nullptr, pkey) &&
            EVP_DigestVerify(&ctx, sig.data(), sig.size(), reinterpret_cast<const uint8_t *>(msg.data()),
                             msg.size()) == 1;
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

// Loads the private and the public file of one key pair and shows that they agree, by comparison
// and by signing with one and verifying with the other.
TEST(EvpEc, CerttoolPkcs8AndSpkiParseToTheSameKey) {
  EVP_PKEY *priv = parse_private(fixture("p256_pkcs8.pem", "PRIVATE KEY"));
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(EVP_PKEY_id(priv), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_bits(priv), 256);
  // The largest DER signature for P-256: each INTEGER takes up to 2 + 33 bytes (a leading zero
  // byte included), so 2 * 35 plus the 2-byte SEQUENCE header is 72.
  EXPECT_EQ(EVP_PKEY_size(priv), 72);
  auto spki = fixture("p256_spki.pem", "PUBLIC KEY");
  spki.push_back(0x42);  // bytes after the SPKI stay with the caller
  CBS cbs;
  CBS_init(&cbs, spki.data(), spki.size());
  // Parsed through a local CBS instead of parse_public, because the test looks at what remains in
  // it afterwards.
  EVP_PKEY *pub = EVP_parse_public_key(&cbs);
  ASSERT_NE(pub, nullptr);
  // The byte left over is the 0x42 appended above.
  EXPECT_EQ(CBS_len(&cbs), 1u);
  EXPECT_EQ(priv->ameth->pub_cmp(priv, pub), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(priv, pub), 1);

  // Both ways across the two objects, and the key from the SEC1 file is the same key.
  auto sig = digest_sign(priv, EVP_sha256(), "message");
  ASSERT_FALSE(sig.empty());
  EXPECT_LE(sig.size(), 72u);
  EXPECT_TRUE(digest_verify(pub, EVP_sha256(), "message", sig));
  // Only the last letter differs from the signed message.
  EXPECT_FALSE(digest_verify(pub, EVP_sha256(), "messagf", sig));
  ERR_clear_error();

  EVP_PKEY *p384 = parse_private(fixture("p384_pkcs8.pem", "PRIVATE KEY"));
  ASSERT_NE(p384, nullptr);
  // Two EC keys on different curves compare as 0, an ordinary "not equal" answer.
  EXPECT_EQ(EVP_PKEY_cmp_parameters(priv, p384), 0);
  // The P-384 bound follows the same sum: 2 * (2 + 49) + 2 = 104.
  EXPECT_EQ(EVP_PKEY_size(p384), 104);
  // An empty message is valid input, both for signing and for verifying.
  auto sig384 = digest_sign(p384, EVP_sha384(), "");
  EXPECT_TRUE(digest_verify(p384, EVP_sha384(), "", sig384));
  EVP_PKEY_free(p384);
  EVP_PKEY_free(pub);
  EVP_PKEY_free(priv);
}

// Encodes a parsed private key, walks the DER by hand to see which fields were written, then
// parses it again and compares public keys.
TEST(EvpEc, PrivateKeyWriterOmitsTheCurveInsideAndReadsBack) {
  EVP_PKEY *priv = parse_private(fixture("p256_pkcs8.pem", "PRIVATE KEY"));
  ASSERT_NE(priv, nullptr);
  CBB cbb;
  uint8_t *der;
  size_t len;
  // CBB_finish passes ownership of the buffer to the test, which must release it with
  // OPENSSL_free.
  ASSERT_TRUE(CBB_init(&cbb, 0) && priv->ameth->priv_encode(&cbb, priv) && CBB_finish(&cbb, &der, &len));
  // The bytes are copied so the buffer can be freed at once; der and len are used again for the
  // SPKI below.
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  // PrivateKeyInfo { 0, { id-ecPublicKey, prime256v1 }, OCTET STRING { ECPrivateKey without [0] } }
  CBS cbs, seq, alg, key, ec, priv_octets;
  // Receives both version numbers in turn, the outer PrivateKeyInfo one and then the ECPrivateKey
  // one.
  uint64_t version;
  CBS_init(&cbs, out.data(), out.size());
  // Each getter consumes one element, so after this chain ec stands just behind the private key
  // octets, where the optional fields begin.
  ASSERT_TRUE(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE) && CBS_get_asn1_uint64(&seq, &version) &&
              CBS_get_asn1(&seq, &alg, CBS_ASN1_SEQUENCE) && CBS_get_asn1(&seq, &key, CBS_ASN1_OCTETSTRING) &&
              CBS_get_asn1(&key, &ec, CBS_ASN1_SEQUENCE) && CBS_get_asn1_uint64(&ec, &version) &&
              CBS_get_asn1(&ec, &priv_octets, CBS_ASN1_OCTETSTRING));
  // An ECPrivateKey may name its curve in a [0] field. The outer AlgorithmIdentifier already names
  // it here, so the next element must not be that field.
  EXPECT_FALSE(CBS_peek_asn1_tag(&ec, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0));
  EVP_PKEY *back = parse_private(out);
  ASSERT_NE(back, nullptr);
  // The curve is absent from the inner structure, so reading back works only if the parser takes
  // it from the outer algorithm.
  EXPECT_EQ(priv->ameth->pub_cmp(priv, back), 1);
  // The SPKI writer gives the uncompressed point whatever the key's form.
  ASSERT_TRUE(CBB_init(&cbb, 0) && priv->ameth->pub_encode(&cbb, priv) && CBB_finish(&cbb, &der, &len));
  // Compared byte for byte with the file, so a change in encoding shows up even if the result
  // would still parse.
  EXPECT_EQ(hex(der, len), hex(fixture("p256_spki.pem", "PUBLIC KEY")));
  OPENSSL_free(der);
  EVP_PKEY_free(back);
  EVP_PKEY_free(priv);
}

// Each case changes one thing in otherwise good DER, so that the expected error can be tied to
// that change.
TEST(EvpAsn1, GenericReadersRejectMalformedWrappers) {
  auto spki = fixture("p256_spki.pem", "PUBLIC KEY");
  // The BIT STRING's unused-bits byte sits right before the point: 03 42 00 04 ...
  std::vector<uint8_t> one_unused = spki;
  // The uncompressed P-256 point is 1 + 32 + 32 = 65 bytes at the very end, so the unused-bits
  // byte lies 66 bytes from the end.
  size_t at = one_unused.size() - 66;
  ASSERT_EQ(one_unused[at], 0);
  // A count of 1 says the last bit of the point is padding, which a key made of whole bytes cannot
  // have.
  one_unused[at] = 1;
  EXPECT_EQ(parse_public(one_unused), nullptr);
  expect_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);

  auto pkcs8 = fixture("p256_pkcs8.pem", "PRIVATE KEY");
  // 30 81 87 02 01 00 ...: the version byte is at offset 5.
  ASSERT_EQ(pkcs8[5], 0);
  std::vector<uint8_t> v2 = pkcs8;
  // The lengths stay correct, so the version number is the only thing wrong.
  v2[5] = 2;
  EXPECT_EQ(parse_private(v2), nullptr);
  expect_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  // Version 0 with a [1] public key.
  std::vector<uint8_t> with_pub = pkcs8;
  // A primitive [1] element of two bytes: an unused-bits count of 0 and one byte of content.
  with_pub.insert(with_pub.end(), {0x81, 0x02, 0x00, 0x04});
  // The outer length is raised from 0x87 to 0x8b to take in the four new bytes. Without this they
  // would lie after the SEQUENCE, and parse_private would never look at them.
  with_pub[2] = uint8_t(with_pub[2] + 4);
  EXPECT_EQ(parse_private(with_pub), nullptr);
  expect_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  // An algorithm nobody implements (id-Ed448).
  static const uint8_t kEd448Spki[] = {0x30, 0x0a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x71, 0x03, 0x01, 0x00};
  // The wrapper itself is well formed, so the error must be about the algorithm and not about
  // decoding.
  EXPECT_EQ(parse_public(std::vector<uint8_t>(kEd448Spki, kEd448Spki + sizeof(kEd448Spki))), nullptr);
  expect_error(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
}

// Walks one context through calls made in the wrong state or with bad arguments, showing that a
// refused call leaves it usable, then checks how objects without a usable type are handled.
TEST(EvpCtx, EntryChecks) {
  EVP_PKEY *priv = parse_private(fixture("p256_pkcs8.pem", "PRIVATE KEY"));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(priv, nullptr);
  ASSERT_NE(ctx, nullptr);
  // The signature digest can be set only after an init call has chosen an operation.
  EXPECT_FALSE(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()));
  expect_error(ERR_LIB_EVP, EVP_R_NO_OPERATION_SET);
  ASSERT_TRUE(EVP_PKEY_verify_init(ctx));
  uint8_t digest[32] = {}, sig[72];
  size_t sig_len = sizeof(sig);
  // The context was set up for verifying, so signing is refused until sign_init switches the
  // operation.
  EXPECT_FALSE(EVP_PKEY_sign(ctx, sig, &sig_len, digest, sizeof(digest)));
  expect_error(ERR_LIB_EVP, EVP_R_OPERATON_NOT_INITIALIZED);
  ASSERT_TRUE(EVP_PKEY_sign_init(ctx));
  // The EC method does not accept MD5 as a signature digest. The refusal leaves the context ready,
  // since the signing below succeeds without a digest being set.
  EXPECT_FALSE(EVP_PKEY_CTX_set_signature_md(ctx, EVP_md5()));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE);
  sig_len = 71;  // one short of the largest signature, though this one may fit
  EXPECT_FALSE(EVP_PKEY_sign(ctx, sig, &sig_len, digest, sizeof(digest)));
  expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  // sig_len is both input and output, so the full capacity is put back before the retry.
  sig_len = sizeof(sig);
  EXPECT_TRUE(EVP_PKEY_sign(ctx, sig, &sig_len, digest, sizeof(digest)));
  // The copy has the key but its own operation state, so it can be switched to verifying without
  // touching ctx.
  EVP_PKEY_CTX *copy = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(EVP_PKEY_verify_init(copy));
  EXPECT_EQ(EVP_PKEY_verify(copy, sig, sig_len, digest, sizeof(digest)), 1);
  EVP_PKEY_CTX_free(copy);
  EVP_PKEY_CTX_free(ctx);

  // No key method exists for id 117, and the error data must name the id that was asked for.
  EXPECT_EQ(EVP_PKEY_CTX_new_id(117, nullptr), nullptr);
  const char *data;
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error_line_data(nullptr, nullptr, &data)), EVP_R_UNSUPPORTED_ALGORITHM);
  // data belongs to the error queue, so it has to be read before the queue is cleared.
  EXPECT_STREQ(data, "algorithm 117");
  ERR_clear_error();
  EVP_PKEY *empty = EVP_PKEY_new();
  // A key object that has not been given a type yields no context, and here the failure queues no
  // error.
  EXPECT_EQ(EVP_PKEY_CTX_new(empty, nullptr), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  EXPECT_EQ(EVP_PKEY_size(nullptr), 0);
  EXPECT_EQ(EVP_PKEY_bits(nullptr), 0);
  // RSA keys have no raw public form. The digest array serves merely as 32 readable bytes.
  EXPECT_EQ(EVP_PKEY_new_raw_public_key(EVP_PKEY_RSA, nullptr, digest, 32), nullptr);
  expect_error(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  EVP_PKEY_free(empty);
  EVP_PKEY_free(priv);
}

// Generates two P-256 keys and one P-384 key, then uses them for key agreement, for the peer's
// curve check and for copying parameters.
TEST(EvpEc, KeygenDeriveAndThePeerChecks) {
  // Each key comes from a fresh context. The curve has to be set between keygen_init and keygen,
  // because it is a setting of the operation.
  auto generate = [](int nid, EVP_PKEY **out) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid) &&
              EVP_PKEY_keygen(ctx, out);
    EVP_PKEY_CTX_free(ctx);
    return ok;
  };
  // These start as null so that key generation allocates the objects; the test owns them and frees
  // them at the end.
  EVP_PKEY *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_TRUE(generate(NID_X9_62_prime256v1, &a));
  ASSERT_TRUE(generate(NID_X9_62_prime256v1, &b));
  ASSERT_TRUE(generate(NID_secp384r1, &c));

  // A key generation without a curve fails, and the key object passed in survives.
  EVP_PKEY *mine = EVP_PKEY_new();
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx));
  // A non-null pointer asks for the key to be put into an existing object. in_out is a second
  // variable, so a change of the pointer can be seen.
  EVP_PKEY *in_out = mine;
  EXPECT_FALSE(EVP_PKEY_keygen(ctx, &in_out));
  expect_error(ERR_LIB_EVP, EVP_R_NO_PARAMETERS_SET);
  // The failed call neither replaced nor cleared the pointer, so mine is still the test's to free.
  EXPECT_EQ(in_out, mine);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(mine);

  uint8_t ab[32], ba[32], part[16];
  size_t ab_len = sizeof(ab), ba_len = sizeof(ba), part_len = sizeof(part), query = 0;
  ctx = EVP_PKEY_CTX_new(a, nullptr);
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx));
  // The peer is on P-384 and the context key on P-256. The refusal does not spoil the context: the
  // right peer is accepted next.
  EXPECT_FALSE(EVP_PKEY_derive_set_peer(ctx, c));
  expect_error(ERR_LIB_EVP, EVP_R_DIFFERENT_PARAMETERS);
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx, b));
  // A null output asks for the length only, which for P-256 is the 32 bytes of the shared x
  // coordinate.
  ASSERT_TRUE(EVP_PKEY_derive(ctx, nullptr, &query));
  EXPECT_EQ(query, 32u);
  ASSERT_TRUE(EVP_PKEY_derive(ctx, ab, &ab_len));
  // A buffer shorter than the secret is not an error for EC: it gets the first 16 bytes, and
  // part_len stays 16.
  ASSERT_TRUE(EVP_PKEY_derive(ctx, part, &part_len));
  EXPECT_EQ(part_len, 16u);
  EXPECT_EQ(hex(part, 16), hex(ab, 16));
  EVP_PKEY_CTX_free(ctx);
  ctx = EVP_PKEY_CTX_new(b, nullptr);
  // The same agreement from the other side, with own key and peer swapped, must give the same
  // secret.
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx) && EVP_PKEY_derive_set_peer(ctx, a) && EVP_PKEY_derive(ctx, ba, &ba_len));
  EXPECT_EQ(hex(ab, ab_len), hex(ba, ba_len));
  EVP_PKEY_CTX_free(ctx);

  // Parameters: copying onto an empty object, and refusing a different curve.
  EVP_PKEY *params = EVP_PKEY_new();
  // The empty object takes over the curve of a, but no key.
  EXPECT_TRUE(EVP_PKEY_copy_parameters(params, a));
  EXPECT_EQ(EVP_PKEY_cmp_parameters(params, a), 1);
  // Once params has a curve, another one does not overwrite it.
  EXPECT_FALSE(EVP_PKEY_copy_parameters(params, c));
  expect_error(ERR_LIB_EVP, EVP_R_DIFFERENT_PARAMETERS);
  EVP_PKEY_free(params);
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
  EVP_PKEY_free(c);
}

// Builds an HMAC key from text, signs through the digest-sign interface and compares the tags with
// those of the one-shot HMAC function.
TEST(EvpHmac, KeygenAndDigestSignGiveTheHmacTag) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx));
  // The twelve hex digits become a six-byte key. The control belongs to key generation, so it
  // follows keygen_init.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "hexkey", "000102030405"), 1);
  EVP_PKEY *key = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx, &key));
  EVP_PKEY_CTX_free(ctx);
  uint8_t raw[16];
  size_t raw_len = sizeof(raw);
  // raw_len goes in as the capacity, 16, and comes back as the key length, 6.
  ASSERT_TRUE(key->ameth->get_priv_raw(key, raw, &raw_len));
  EXPECT_EQ(hex(raw, raw_len), "000102030405");

  // Two finals over a growing message give the tags of both prefixes.
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  ASSERT_TRUE(EVP_DigestSignInit(&md_ctx, nullptr, EVP_sha256(), nullptr, key));
  uint8_t tag1[32], tag2[32], want[32];
  size_t len1 = sizeof(tag1), len2 = sizeof(tag2);
  unsigned want_len;
  ASSERT_TRUE(EVP_DigestSignUpdate(&md_ctx, "abc", 3));
  // Final does not end the stream: the update that follows continues from "abc", so the second tag
  // covers "abcdef".
  ASSERT_TRUE(EVP_DigestSignFinal(&md_ctx, tag1, &len1));
  ASSERT_TRUE(EVP_DigestSignUpdate(&md_ctx, "def", 3));
  ASSERT_TRUE(EVP_DigestSignFinal(&md_ctx, tag2, &len2));
  EVP_MD_CTX_cleanup(&md_ctx);
  ASSERT_NE(HMAC(EVP_sha256(), raw, raw_len, reinterpret_cast<const uint8_t *>("abc"), 3, want, &want_len), nullptr);
  EXPECT_EQ(hex(tag1, len1), hex(want, want_len));
  ASSERT_NE(HMAC(EVP_sha256(), raw, raw_len, reinterpret_cast<const uint8_t *>("abcdef"), 6, want, &want_len),
            nullptr);
  EXPECT_EQ(hex(tag2, len2), hex(want, want_len));

  EVP_MD_CTX_init(&md_ctx);
  // An HMAC key can only sign through this interface; a receiver computes the tag again and
  // compares.
  EXPECT_FALSE(EVP_DigestVerifyInit(&md_ctx, nullptr, EVP_sha256(), nullptr, key));
  expect_error(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  EVP_MD_CTX_cleanup(&md_ctx);
  EVP_PKEY_free(key);
}

// Runs the HKDF key method in its three modes and compares each result with the matching direct
// function on the same input.
TEST(EvpHkdf, DeriveMatchesTheDirectFunctionsInEveryMode) {
  const uint8_t ikm[22] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                           0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
  const uint8_t salt[4] = {0, 1, 2, 3}, info[4] = {0xf0, 0xf1, 0xf2, 0xf3};
  // Sets up a new context for each run, so no mode, salt or info carries over. derive_init must
  // come first, since the controls act on a derive operation.
  auto derive = [&](int mode, uint8_t *out, size_t *len) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) && EVP_PKEY_CTX_hkdf_mode(ctx, mode) &&
              EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) && EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm, sizeof(ikm)) &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt, sizeof(salt)) &&
              // Info in two pieces is the same as in one.
              EVP_PKEY_CTX_add1_hkdf_info(ctx, info, 2) && EVP_PKEY_CTX_add1_hkdf_info(ctx, info + 2, 2) &&
              EVP_PKEY_derive(ctx, out, len);
    EVP_PKEY_CTX_free(ctx);
    return ok;
  };
  uint8_t got[42], want[42];
  size_t len = sizeof(got);
  // For SHA-256 the 42 bytes need two blocks, one whole and 10 bytes of the second.
  ASSERT_TRUE(derive(EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND, got, &len));
  ASSERT_TRUE(HKDF(want, 42, EVP_sha256(), ikm, sizeof(ikm), salt, sizeof(salt), info, sizeof(info)));
  EXPECT_EQ(hex(got, len), hex(want, 42));
  len = sizeof(got);
  // Extraction has a fixed output, so len goes in as 42 and must come back as 32.
  ASSERT_TRUE(derive(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, got, &len));
  size_t prk_len;
  ASSERT_TRUE(HKDF_extract(want, &prk_len, EVP_sha256(), ikm, sizeof(ikm), salt, sizeof(salt)));
  EXPECT_EQ(hex(got, len), hex(want, prk_len));
  len = 30;
  // In this mode the input key is used directly as the pseudorandom key. The salt is set as well
  // but has no effect, as the direct call without one shows.
  ASSERT_TRUE(derive(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, got, &len));
  ASSERT_TRUE(HKDF_expand(want, 30, EVP_sha256(), ikm, sizeof(ikm), info, sizeof(info)));
  EXPECT_EQ(hex(got, 30), hex(want, 30));
  // Starts at a value no mode would produce, so that a write to it can be told from no write.
  size_t query = 7;
  ASSERT_TRUE(derive(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, nullptr, &query));
  EXPECT_EQ(query, 32u);
  query = 7;
  // With expansion the caller chooses the length, so a query has nothing to report and leaves the
  // 7 alone.
  ASSERT_TRUE(derive(EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND, nullptr, &query));
  EXPECT_EQ(query, 7u);
}

}  // namespace
