// ECDSA keys and signatures of the interface layer, and the DPoP proof's shape: a P-256 key signs an
// ES256 compact JWS whose JWK (x, y) nettle verifies.
#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/sha2.h>

#include <string>
#include <vector>

#include "crypto/interface/ecdsa.hpp"
#include "crypto/interface/random.hpp"
#include "crypto/tests/support/pem.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/ec_key.h"
#include "ovxlc/nid.h"

namespace ovx::lc {
namespace {

// Base64 with '-' and '_' for '+' and '/', and without padding: 32 bytes give 44 characters, of
// which the last is '=', so 43 remain.
std::string b64url(std::span<const uint8_t> in) {
  std::string s = ovx_lc_test::base64_encode(Bytes(in.begin(), in.end()));
  for (char &c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}
Bytes b64url_decode(std::string s) {
  for (char &c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // The padding is not put back, so base64_decode has to accept unpadded text, such as the 43
  // characters of a 32-byte coordinate.
  return ovx_lc_test::base64_decode(s);
}
// The span borrows the string's memory. A temporary, as in text("m"), lives until the end of the
// full expression, so the span may be passed to a call but not kept.
std::span<const uint8_t> text(const std::string &s) { return {reinterpret_cast<const uint8_t *>(s.data()), s.size()}; }

// The value of "name":"..." in a flat JSON text.
std::string json_string(const std::string &json, const std::string &name) {
  // A plain text search: it finds a member only when written without spaces, and it does not
  // follow nesting, which is why x and y inside the jwk object are found as well.
  size_t at = json.find("\"" + name + "\":\"");
  if (at == std::string::npos) return {};
  // Skips the name, its two quotes, the colon and the opening quote: for "x" that is 1 + 4 = 5
  // characters.
  at += name.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

// nettle's verdict on a compact ES256 JWS, with the key taken from its header's JWK.
bool nettle_verifies_jws(const std::string &jws) {
  // The first dot ends the header and the last one starts the signature.
  const size_t dot1 = jws.find('.'), dot2 = jws.rfind('.');
  const Bytes header_bytes = b64url_decode(jws.substr(0, dot1));
  const std::string header(header_bytes.begin(), header_bytes.end());
  const Bytes x = b64url_decode(json_string(header, "x")), y = b64url_decode(json_string(header, "y"));
  const Bytes sig = b64url_decode(jws.substr(dot2 + 1));
  // The sizes must be checked before the imports below, which read 32 bytes from each coordinate
  // and 64 from the signature whatever the vectors hold.
  if (x.size() != 32 || y.size() != 32 || sig.size() != 64 || json_string(header, "alg") != "ES256") return false;
  uint8_t digest[SHA256_DIGEST_SIZE];
  struct sha256_ctx sha;
  sha256_init(&sha);
  // The signed input is the text before the second dot, header and payload with the dot between
  // them, still in base64url.
  sha256_update(&sha, dot2, reinterpret_cast<const uint8_t *>(jws.data()));
  sha256_digest(&sha, sizeof(digest), digest);
  mpz_t mx, my;
  mpz_inits(mx, my, nullptr);
  mpz_import(mx, 32, 1, 1, 1, 0, x.data());
  mpz_import(my, 32, 1, 1, 1, 0, y.data());
  struct ecc_point pub;
  ecc_point_init(&pub, nettle_get_secp_256r1());
  struct dsa_signature s;
  dsa_signature_init(&s);
  // The fixed-width form is r and then s, 32 big-endian bytes each, with no DER around them.
  mpz_import(s.r, 32, 1, 1, 1, 0, sig.data());
  mpz_import(s.s, 32, 1, 1, 1, 0, sig.data() + 32);
  // nettle refuses a point off the curve, and the signature is then not looked at.
  const bool ok = ecc_point_set(&pub, mx, my) && ecdsa_verify(&pub, sizeof(digest), digest, &s);
  dsa_signature_clear(&s);
  ecc_point_clear(&pub);
  mpz_clears(mx, my, nullptr);
  return ok;
}

TEST(InterfaceEcdsa, DpopProofIsAnEs256JwsThatNettleVerifies) {
  auto pair = EcdsaKeyPair::generate(ecdsa_p256_sha256_fixed);
  ASSERT_TRUE(pair.has_value());
  const auto pub = pair->public_key_bytes();
  ASSERT_EQ(pub.size(), 65u);
  ASSERT_EQ(pub[0], 0x04);
  // The point is 04, then x in bytes 1 to 32 and y in bytes 33 to 64, which become the two JWK
  // members.
  const std::string header = "{\"typ\":\"dpop+jwt\",\"alg\":\"ES256\",\"jwk\":{\"kty\":\"EC\",\"crv\":\"P-256\",\"x\":\"" +
                             b64url(pub.subspan(1, 32)) + "\",\"y\":\"" + b64url(pub.subspan(33, 32)) + "\"}}";
  const std::string payload = "{\"htm\":\"POST\",\"htu\":\"https://render.example/token\",\"iat\":1765785600}";
  const std::string input = b64url(text(header)) + "." + b64url(text(payload));
  uint8_t extra[32];
  ASSERT_TRUE(rand_fill(extra).has_value());
  // RFC 6979 derives the nonce from the key and the message; extra is mixed in, so the signature
  // also depends on these 32 bytes.
  auto sig = pair->sign_rfc6979(text(input), extra);
  ASSERT_TRUE(sig.has_value());
  ASSERT_EQ(sig->bytes().size(), 64u);
  const std::string jws = input + "." + b64url(sig->bytes());
  EXPECT_TRUE(nettle_verifies_jws(jws));
  // One more character in the payload leaves the header, its key and the signature as they were,
  // so the verdict can turn only on the signed input.
  EXPECT_FALSE(nettle_verifies_jws(input + "x." + b64url(sig->bytes())));
  // Ours agrees, and fresh extra data gives a different signature of the same input.
  EXPECT_TRUE(ecdsa_verify_fixed_public_key(ecdsa_p256_sha256_fixed, pub, text(input), sig->bytes()).has_value());
  // One flipped bit in extra is enough to give another nonce and so another signature.
  extra[0] ^= 1;
  auto other = pair->sign_rfc6979(text(input), extra);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(Bytes(other->bytes().begin(), other->bytes().end()), Bytes(sig->bytes().begin(), sig->bytes().end()));
  // The random-nonce signer gives the same shape.
  auto random_sig = pair->sign(text(input));
  ASSERT_TRUE(random_sig.has_value());
  EXPECT_TRUE(nettle_verifies_jws(input + "." + b64url(random_sig->bytes())));
}

TEST(InterfaceEcdsa, PrivateKeyExportIsRfc5915AndLoadsBack) {
  auto pair = EcdsaKeyPair::generate(ecdsa_p256_sha256_fixed);
  ASSERT_TRUE(pair.has_value());
  auto der = pair->private_key_to_der();
  ASSERT_TRUE(der.has_value());
  // SEQUENCE { 1, OCTET STRING (32), [0] { prime256v1 }, [1] { BIT STRING (65-byte point) } }
  CBS cbs, seq, priv, params, pub, bits;
  uint64_t version;
  CBS_init(&cbs, der->data(), der->size());
  // Each read moves seq past the element it took, so the calls must follow the order of the
  // structure. The context tags 0 and 1 are explicit wrappers, hence the constructed bit and the
  // second read inside pub.
  ASSERT_TRUE(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE) && CBS_get_asn1_uint64(&seq, &version) &&
              CBS_get_asn1(&seq, &priv, CBS_ASN1_OCTETSTRING) &&
              CBS_get_asn1(&seq, &params, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) &&
              CBS_get_asn1(&seq, &pub, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1) &&
              CBS_get_asn1(&pub, &bits, CBS_ASN1_BITSTRING));
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(CBS_len(&priv), 32u);
  // A BIT STRING starts with its count of unused bits, so the 65-byte point takes 66 bytes.
  EXPECT_EQ(CBS_len(&bits), 66u);
  auto back = EcdsaKeyPair::from_private_key_and_public_key(ecdsa_p256_sha256_fixed, der->span());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::ranges::equal(back->public_key_bytes(), pair->public_key_bytes()));
  auto sig = back->sign(text("m"));
  ASSERT_TRUE(sig.has_value());
  // The reloaded key signs and the original public key verifies, which shows that the private
  // scalar survived the round trip as well as the point.
  EXPECT_TRUE(ecdsa_verify_fixed(ecdsa_p256_sha256_fixed, text("m"), sig->bytes(), pair->public_key()).has_value());
}

TEST(InterfaceEcdsa, LoadersCheckTheCurve) {
  const std::string dir = std::string(OVX_SOURCE_DIR) + "/crypto/core/ec/tests/data/";
  const Bytes p384 = ovx_lc_test::pem_decode(ovx_lc_test::read_file(dir + "p384_pkcs8.pem"), "PRIVATE KEY");
  // The P-384 key is well formed, so the refusal must name the algorithm; the empty SEQUENCE
  // further down must be reported as an encoding error instead.
  auto wrong = EcdsaKeyPair::from_pkcs8(ecdsa_p256_sha256_asn1, p384);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "WrongAlgorithm");
  auto right = EcdsaKeyPair::from_pkcs8(ecdsa_p384_sha384_asn1, p384);
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(EcdsaKeyPair::from_pkcs8(ecdsa_p256_sha256_asn1, Bytes{0x30, 0x00}).error().text(), "InvalidEncoding");
  // The certtool SEC1 file through the PKCS#8-or-SEC1 loader.
  const Bytes sec1 = ovx_lc_test::pem_decode(ovx_lc_test::read_file(dir + "p256_sec1.pem"), "EC PRIVATE KEY");
  auto pair = EcdsaKeyPair::from_private_key_and_public_key(ecdsa_p256_sha256_asn1, sec1);
  ASSERT_TRUE(pair.has_value());

  // An uncompressed point and the same key as SubjectPublicKeyInfo give the same verdicts.
  const Bytes spki = ovx_lc_test::pem_decode(ovx_lc_test::read_file(dir + "p256_spki.pem"), "PUBLIC KEY");
  auto der_sig = pair->sign(text("tls"));
  ASSERT_TRUE(der_sig.has_value());
  // The first key is the SubjectPublicKeyInfo file and the second the raw point held by pair, so
  // one verifier has to recognise both forms.
  for (std::span<const uint8_t> key : {std::span<const uint8_t>(spki), pair->public_key_bytes()}) {
    EXPECT_TRUE(ecdsa_verify_fixed_public_key(ecdsa_p256_sha256_asn1, key, text("tls"), der_sig->bytes()).has_value());
    EXPECT_FALSE(ecdsa_verify_fixed_public_key(ecdsa_p256_sha256_asn1, key, text("tlS"), der_sig->bytes()).has_value());
  }
  // The point itself is good; it is the curve number that the loader does not accept.
  EXPECT_FALSE(ec_public_key_from_octets(pair->public_key_bytes(), 999).has_value());
  EXPECT_EQ(ec_public_key_from_octets(Bytes{0x04, 1, 2}, NID_X9_62_prime256v1).error().text(), "InvalidEncoding");

  // A P-224 point (on P-224's own method) loads for its curve only.
  EC_KEY *p224 = EC_KEY_new();
  ASSERT_TRUE(EC_KEY_set_group(p224, EC_group_p224()) && EC_KEY_generate_key(p224));
  // An uncompressed P-224 point has 1 + 2 * 28 = 57 bytes.
  Bytes point(57);
  ASSERT_EQ(EC_POINT_point2oct(EC_group_p224(), EC_KEY_get0_public_key(p224), POINT_CONVERSION_UNCOMPRESSED,
                               point.data(), point.size(), nullptr),
            point.size());
  EXPECT_TRUE(ec_public_key_from_octets(point, NID_secp224r1).has_value());
  // The same 57 bytes cannot be a P-256 point, which would need 65 uncompressed or 33 compressed.
  EXPECT_EQ(ec_public_key_from_octets(point, NID_X9_62_prime256v1).error().text(), "InvalidEncoding");
  EC_KEY_free(p224);
}

// RFC 6979 A.2.5, P-256 with SHA-256, message "sample": the nonce is deterministic, so the whole
// signature is the published one; a scalar of zero or of the order is refused.
TEST(InterfaceEcdsa, SignatureUnderAGivenScalarIsRfc6979) {
  auto unhex = [](std::string_view h) {
    std::vector<uint8_t> out;
    // Reads two hex digits at a time, so "c9af" gives the bytes c9 and af.
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
  };
  const auto scalar = unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  const std::string_view message = "sample";
  const auto msg = std::span(reinterpret_cast<const uint8_t *>(message.data()), message.size());
  auto fixed = ovx::lc::ecdsa_sign_rfc6979_with_scalar(ovx::lc::ecdsa_p256_sha256_fixed, scalar, msg);
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(std::vector<uint8_t>(fixed->bytes().begin(), fixed->bytes().end()),
            unhex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                  "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"));
  auto der = ovx::lc::ecdsa_sign_rfc6979_with_scalar(ovx::lc::ecdsa_p256_sha256_asn1, scalar, msg);
  ASSERT_TRUE(der.has_value());
  // 0x30 is the SEQUENCE tag: the asn1 algorithm wraps r and s in DER, where the fixed one returns
  // them bare.
  EXPECT_EQ(der->bytes()[0], 0x30);
  EXPECT_TRUE(ovx::lc::ecdsa_verify_fixed_public_key(
      ovx::lc::ecdsa_p256_sha256_fixed,
      unhex("0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299"),
      msg, fixed->bytes()));
  // The two values lie just outside the valid range of 1 to the order less one, so a range check
  // that is off by one at either end would fail here.
  for (const char *bad : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ovx::lc::ecdsa_sign_rfc6979_with_scalar(ovx::lc::ecdsa_p256_sha256_asn1, unhex(bad), msg).has_value());
  }
}

TEST(InterfaceEcdsa, FixedWidthSignatures) {
  DerSignature der;
  // P-256 takes exactly 2 * 32 = 64 bytes, and 63 and 65 lie on either side of that.
  EXPECT_FALSE(ecdsa_fixed_to_der(EcCurve::p256, Bytes(63, 1), &der).has_value());
  EXPECT_FALSE(ecdsa_fixed_to_der(EcCurve::p256, Bytes(65, 1), &der).has_value());
  DerSignature der521;
  // The largest curve tests the room in DerSignature. Each number is 66 bytes plus a two-byte
  // header, 136 together, which is over 127 and so needs the long length form: 139 bytes in all.
  EXPECT_TRUE(ecdsa_fixed_to_der(EcCurve::p521, Bytes(132, 1), &der521).has_value());

  // A signature whose r has a leading zero byte is still 64 bytes, r right-aligned.
  auto pair = EcdsaKeyPair::generate(ecdsa_p256_sha256_fixed);
  ASSERT_TRUE(pair.has_value());
  bool seen = false;
  // About one signature in 256 has a zero first byte in r. Missing it 4000 times in a row has a
  // chance of roughly one in six million, so the search practically always ends early.
  for (int i = 0; i < 4000 && !seen; i++) {
    const std::string msg = "m" + std::to_string(i);
    auto sig = pair->sign_rfc6979(text(msg), {});
    ASSERT_TRUE(sig.has_value());
    ASSERT_EQ(sig->bytes().size(), 64u);
    // Byte 0 is the top byte of r. Dropping it would shorten the signature and shift s, which is
    // the case this loop looks for.
    if (sig->bytes()[0] != 0) continue;
    seen = true;
    EXPECT_TRUE(ecdsa_verify_fixed(ecdsa_p256_sha256_fixed, text(msg), sig->bytes(), pair->public_key()).has_value());
    // The deterministic signer repeats itself without extra data.
    auto again = pair->sign_rfc6979(text(msg), {});
    EXPECT_TRUE(std::ranges::equal(again->bytes(), sig->bytes()));
  }
  EXPECT_TRUE(seen);
  // The digest form checks the digest's algorithm.
  const DigestValue d256 = digest(sha256, text("x")), d384 = digest(sha384, text("x"));
  auto sig = pair->sign(text("x"));
  EXPECT_TRUE(ecdsa_verify_digest_fixed(ecdsa_p256_sha256_fixed, d256, sig->bytes(), pair->public_key()).has_value());
  // Both digests are of the same text, so it is the SHA-384 algorithm that is refused; the digest
  // is not cut down to 32 bytes to fit.
  EXPECT_FALSE(ecdsa_verify_digest_fixed(ecdsa_p256_sha256_fixed, d384, sig->bytes(), pair->public_key()).has_value());
}

}  // namespace
}  // namespace ovx::lc
