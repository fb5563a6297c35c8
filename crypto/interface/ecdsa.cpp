/*
 * Signs and verifies with elliptic-curve keys and loads those keys from PKCS#8, SEC1,
 * SubjectPublicKeyInfo or encoded points. The library works with DER signatures, so the fixed r ||
 * s form is converted at the edges: after signing by in_format, before verifying by
 * ecdsa_fixed_to_der. Loaded keys pass a curve check against the algorithm record before they are
 * used. Library objects are released by hand on each path, so ownership decides the order of many
 * steps.
 */
#include "crypto/interface/ecdsa.hpp"

#include <cstring>
#include <string>

#include "ovxlc/bn.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/ec.h"
#include "ovxlc/ec_key.h"
#include "ovxlc/ecdsa.h"
#include "ovxlc/evp.h"
#include "ovxlc/mem.h"
#include "ovxlc/nid.h"

namespace ovx::lc {

// Indexed by the enum's numeric value without a range check, so the table must follow the order of
// EcCurve; ec_scalar_len relies on the same order.
int ec_curve_nid(EcCurve curve) {
  static constexpr int kNids[] = {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1, NID_secp256k1};
  return kNids[static_cast<uint8_t>(curve)];
}

size_t ec_scalar_len(EcCurve curve) {
  // Bytes of a scalar, rounded up: 521 bits need 66 bytes, since 65 bytes hold only 520.
  static constexpr size_t kLens[] = {32, 48, 66, 32};
  return kLens[static_cast<uint8_t>(curve)];
}

std::string debug_text(const EcdsaVerificationAlgorithm &algorithm) {
  return "EcdsaVerificationAlgorithm { id: " + std::to_string(static_cast<int>(algorithm.id)) +
         ", digest: " + std::string(algorithm_id_debug_fmt(algorithm.digest->id)) +
         ", sig_format: " + std::to_string(static_cast<int>(algorithm.sig_format)) + " }";
}

// Curve and digest are chosen independently. ECDSA uses only the leftmost bits of a digest longer
// than the curve's order, so P-256 with SHA-512 works on the first 32 of the 64 bytes.
const EcdsaVerificationAlgorithm ecdsa_p256_sha256_asn1 = {EcCurve::p256, &sha256, EcdsaSigFormat::der};
const EcdsaVerificationAlgorithm ecdsa_p256_sha384_asn1 = {EcCurve::p256, &sha384, EcdsaSigFormat::der};
const EcdsaVerificationAlgorithm ecdsa_p256_sha512_asn1 = {EcCurve::p256, &sha512, EcdsaSigFormat::der};
const EcdsaVerificationAlgorithm ecdsa_p384_sha256_asn1 = {EcCurve::p384, &sha256, EcdsaSigFormat::der};
const EcdsaVerificationAlgorithm ecdsa_p384_sha384_asn1 = {EcCurve::p384, &sha384, EcdsaSigFormat::der};
const EcdsaVerificationAlgorithm ecdsa_p384_sha512_asn1 = {EcCurve::p384, &sha512, EcdsaSigFormat::der};
const EcdsaVerificationAlgorithm ecdsa_p521_sha256_asn1 = {EcCurve::p521, &sha256, EcdsaSigFormat::der};
const EcdsaVerificationAlgorithm ecdsa_p521_sha384_asn1 = {EcCurve::p521, &sha384, EcdsaSigFormat::der};
const EcdsaVerificationAlgorithm ecdsa_p521_sha512_asn1 = {EcCurve::p521, &sha512, EcdsaSigFormat::der};
const EcdsaVerificationAlgorithm ecdsa_p256_sha256_fixed = {EcCurve::p256, &sha256, EcdsaSigFormat::fixed};

// A missing key or group is reported as an unexpected error, and a well-formed key on another
// curve as the wrong algorithm, so callers can tell the two apart.
std::expected<void, KeyRejected> ec_key_check_curve_nid(const EC_KEY *key, int curve_nid) {
  const EC_GROUP *group = key == nullptr ? nullptr : EC_KEY_get0_group(key);
  if (group == nullptr) return std::unexpected(KeyRejected::unexpected_error());
  if (EC_GROUP_get_curve_name(group) != curve_nid) return std::unexpected(KeyRejected::wrong_algorithm());
  return {};
}

namespace {

std::expected<void, KeyRejected> check_curve(const PKey &pkey, EcCurve curve) {
  return ec_key_check_curve_nid(EVP_PKEY_get0_EC_KEY(pkey.get()), ec_curve_nid(curve));
}

// Expects an initialised cbb and takes it over: a failure cleans it up here, and success passes it
// on to cbb_finish_into_vec. The caller must not clean it up again. A key that is not an EC key
// has no EC_KEY and fails before its group is read.
std::expected<Bytes, Unspecified> octets(CBB *cbb, const PKey &pkey, bool compressed) {
  const EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey.get());
  if (key == nullptr ||
      !EC_POINT_point2cbb(cbb, EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                          compressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED, nullptr)) {
    CBB_cleanup(cbb);
    return std::unexpected(Unspecified{});
  }
  return cbb_finish_into_vec(cbb);
}

// The fixed form of a DER signature: r and s right-aligned in halves of twice the scalar length.
std::expected<SignatureValue, Unspecified> der_to_fixed(EcCurve curve, std::span<const uint8_t> der) {
  ECDSA_SIG *sig = ECDSA_SIG_from_bytes(der.data(), der.size());
  if (sig == nullptr) return std::unexpected(Unspecified{});
  const size_t n = ec_scalar_len(curve);
  // The get0 calls return pointers into sig, so both numbers are turned into bytes before sig is
  // freed.
  Bytes r = bignum_to_be_bytes(ECDSA_SIG_get0_r(sig)), s = bignum_to_be_bytes(ECDSA_SIG_get0_s(sig));
  ECDSA_SIG_free(sig);
  // A valid signature's r and s are below the order, so they always fit.
  if (r.size() > n || s.size() > n) fatal_error("ECDSA signature wider than its curve");
  // Sized for P-521, the widest curve, and zeroed so that short numbers get their leading zeros
  // without further work.
  uint8_t fixed[2 * 66] = {};
  // Each number ends at the end of its half. On P-256, an r of 31 bytes is copied to offset 32 -
  // 31 = 1 and leaves byte 0 zero, while an s of 32 bytes goes to offset 64 - 32 = 32.
  std::memcpy(fixed + n - r.size(), r.data(), r.size());
  std::memcpy(fixed + 2 * n - s.size(), s.data(), s.size());
  return SignatureValue(std::span<const uint8_t>(fixed, 2 * n));
}

// The input is DER in both cases; only the fixed format is re-encoded, with algorithm.id giving
// the width of the halves.
std::expected<SignatureValue, Unspecified> in_format(const EcdsaSigningAlgorithm &algorithm,
                                                     std::span<const uint8_t> der) {
  if (algorithm.sig_format == EcdsaSigFormat::der) return SignatureValue(der);
  return der_to_fixed(algorithm.id, der);
}

}  // namespace

std::expected<Bytes, Unspecified> ec_public_key_to_octets(const PKey &pkey, bool compressed) {
  // Rounded up to whole bytes: 256 bits give 32 and 521 bits give 66. The buffer therefore starts
  // at 65 bytes for an uncompressed P-256 point and 33 for a compressed one, the extra byte being
  // the form byte.
  const size_t field = (size_t(EVP_PKEY_bits(pkey.get())) + 7) / 8;
  CBB cbb;
  if (!CBB_init(&cbb, compressed ? field + 1 : 2 * field + 1)) return std::unexpected(Unspecified{});
  return octets(&cbb, pkey, compressed);
}

// Writes straight into the caller's buffer and returns the length used. A fixed CBB cannot grow,
// so a buffer that is too small fails instead of being overrun, and it owns no heap memory, so the
// error path has nothing to clean up.
std::expected<size_t, Unspecified> ec_public_key_to_octets_into(std::span<uint8_t> out, const PKey &pkey,
                                                                bool compressed) {
  const EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey.get());
  CBB cbb;
  size_t len;
  if (key == nullptr || !CBB_init_fixed(&cbb, out.data(), out.size()) ||
      !EC_POINT_point2cbb(&cbb, EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                          compressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED, nullptr) ||
      !CBB_finish(&cbb, nullptr, &len)) {
    return std::unexpected(Unspecified{});
  }
  return len;
}

std::expected<WipedBytes, Unspecified> evp_pkey_marshal_sec1_private_key(const PKey &pkey) {
  const EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey.get());
  CBB cbb;
  // The size is only a starting capacity; the CBB grows when the encoding, which also holds tags
  // and optional fields, needs more.
  if (key == nullptr || !CBB_init(&cbb, size_t(EVP_PKEY_bits(pkey.get())) / 8)) return std::unexpected(Unspecified{});
  // The key's own encoding flags decide whether the curve parameters and the public key are
  // included in the output.
  if (!EC_KEY_marshal_private_key(&cbb, key, EC_KEY_get_enc_flags(key))) {
    CBB_cleanup(&cbb);
    return std::unexpected(Unspecified{});
  }
  auto der = cbb_finish_into_vec(&cbb);
  if (!der) return std::unexpected(Unspecified{});
  // The encoding first lands in an ordinary buffer, so it is copied into the wiping type and the
  // ordinary buffer is then cleansed. Without the second step the private key would stay behind in
  // freed memory.
  WipedBytes out(*der);
  OPENSSL_cleanse(der->data(), der->size());
  return out;
}

std::expected<EcdsaKeyPair, Unspecified> EcdsaKeyPair::from_evp_pkey(PKey pkey,
                                                                     const EcdsaSigningAlgorithm &algorithm) {
  // The public bytes and the second handle are taken while pkey still holds the key, because the
  // constructor call below moves it away. This step also fails for a key that is not an EC key.
  auto public_bytes = ec_public_key_to_octets(pkey, false);
  if (!public_bytes) return std::unexpected(Unspecified{});
  PKey pub = clone_ref(pkey);
  return EcdsaKeyPair(algorithm, std::move(pkey), std::move(pub), std::move(*public_bytes));
}

std::expected<EcdsaKeyPair, Unspecified> EcdsaKeyPair::generate(const EcdsaSigningAlgorithm &algorithm) {
  auto pkey = evp_pkey_generate(EVP_PKEY_EC, ec_curve_nid(algorithm.id));
  if (!pkey) return std::unexpected(Unspecified{});
  return from_evp_pkey(std::move(*pkey), algorithm);
}

std::expected<EcdsaKeyPair, KeyRejected> EcdsaKeyPair::from_pkcs8(const EcdsaSigningAlgorithm &algorithm,
                                                                  std::span<const uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  PKey pkey(EVP_parse_private_key(&cbs));
  if (!pkey) return std::unexpected(KeyRejected::invalid_encoding());
  // The type is tested before the curve, so an RSA key is reported as the wrong algorithm;
  // check_curve would find no EC_KEY and report an unexpected error.
  if (EVP_PKEY_id(pkey.get()) != EVP_PKEY_EC) return std::unexpected(KeyRejected::wrong_algorithm());
  if (auto ok = check_curve(pkey, algorithm.id); !ok) return std::unexpected(ok.error());
  auto pair = from_evp_pkey(std::move(pkey), algorithm);
  if (!pair) return std::unexpected(KeyRejected::unexpected_error());
  return std::move(*pair);
}

// Accepts PKCS#8 and, when that does not give an EC key, a bare SEC1 private key. Both ways end in
// the same curve check and the same construction.
std::expected<EcdsaKeyPair, KeyRejected> EcdsaKeyPair::from_private_key_and_public_key(
    const EcdsaSigningAlgorithm &algorithm, std::span<const uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  PKey pkcs8(EVP_parse_private_key(&cbs));
  PKey chosen;
  if (pkcs8 && EVP_PKEY_id(pkcs8.get()) == EVP_PKEY_EC) {
    chosen = std::move(pkcs8);
  } else {
    const EC_GROUP *group = EC_GROUP_new_by_curve_name(ec_curve_nid(algorithm.id));
    if (group == nullptr) return std::unexpected(KeyRejected::unspecified());
    // The first parse may have advanced the reader, so it is set back to the start of der.
    CBS_init(&cbs, der.data(), der.size());
    // SEC1 may leave the curve out, so the expected group is supplied. If the encoding does name a
    // different curve, the parse fails and gives an unexpected error, whereas a PKCS#8 key on a
    // different curve is reported by the curve check below.
    EC_KEY *key = EC_KEY_parse_private_key(&cbs, group);
    PKey sec1(EVP_PKEY_new());
    if (key == nullptr || !sec1 || !EVP_PKEY_set1_EC_KEY(sec1.get(), key)) {
      EC_KEY_free(key);
      return std::unexpected(KeyRejected::unexpected_error());
    }
    // The set1 call gave sec1 its own reference, so the local one is released after success as
    // well as after failure.
    EC_KEY_free(key);
    chosen = std::move(sec1);
  }
  if (auto ok = check_curve(chosen, algorithm.id); !ok) return std::unexpected(ok.error());
  auto pair = from_evp_pkey(std::move(chosen), algorithm);
  if (!pair) return std::unexpected(KeyRejected::unexpected_error());
  return std::move(*pair);
}

std::expected<WipedBytes, Unspecified> EcdsaKeyPair::private_key_to_der() const {
  return evp_pkey_marshal_sec1_private_key(m_private);
}

std::expected<SignatureValue, Unspecified> EcdsaKeyPair::sign(std::span<const uint8_t> message) const {
  auto der = evp_pkey_sign(m_private, message, m_algorithm->digest);
  if (!der) return std::unexpected(Unspecified{});
  return in_format(*m_algorithm, *der);
}

// Signs with the nonce derived from key and digest as in RFC 6979, so equal inputs give equal
// signatures; extra is further input to that derivation. The message is hashed here because the
// library call takes a digest, and it gets the digest algorithm separately for deriving the nonce.
std::expected<SignatureValue, Unspecified> EcdsaKeyPair::sign_rfc6979(std::span<const uint8_t> message,
                                                                      std::span<const uint8_t> extra) const {
  const DigestValue digest = ovx::lc::digest(*m_algorithm->digest, message);
  ECDSA_SIG *sig = ECDSA_sign_rfc6979(digest.bytes().data(), digest.bytes().size(),
                                      digest_algorithm_md(m_algorithm->digest->id), extra.data(), extra.size(),
                                      EVP_PKEY_get0_EC_KEY(m_private.get()));
  uint8_t *der = nullptr;
  size_t der_len = 0;
  const bool ok = sig != nullptr && ECDSA_SIG_to_bytes(&der, &der_len, sig);
  ECDSA_SIG_free(sig);
  if (!ok) return std::unexpected(Unspecified{});
  // in_format reads from der, so the library's buffer is freed only afterwards.
  auto out = in_format(*m_algorithm, std::span<const uint8_t>(der, der_len));
  OPENSSL_free(der);
  return out;
}

std::expected<SignatureValue, Unspecified> ecdsa_sign_rfc6979_with_scalar(const EcdsaSigningAlgorithm &algorithm,
                                                                          std::span<const uint8_t> scalar,
                                                                          std::span<const uint8_t> message) {
  EC_KEY *key = EC_KEY_new();
  BIGNUM *d = BN_bin2bn(scalar.data(), scalar.size(), nullptr);
  const EC_GROUP *group = EC_GROUP_new_by_curve_name(ec_curve_nid(algorithm.id));
  // The library refuses a scalar of zero or not below the order.
  const bool keyed = key != nullptr && d != nullptr && group != nullptr && EC_KEY_set_group(key, group) &&
                     EC_KEY_set_private_key(key, d);
  // The key holds its own copy of the scalar by now, so this one is wiped and freed whether or not
  // the setup succeeded.
  BN_clear_free(d);
  // Starts as a failure, so each step that does not succeed falls through to the same releases and
  // returns it unchanged.
  std::expected<SignatureValue, Unspecified> out = std::unexpected(Unspecified{});
  if (keyed) {
    const DigestValue digest = ovx::lc::digest(*algorithm.digest, message);
    ECDSA_SIG *sig = ECDSA_sign_rfc6979(digest.bytes().data(), digest.bytes().size(),
                                        digest_algorithm_md(algorithm.digest->id), nullptr, 0, key);
    uint8_t *der = nullptr;
    size_t der_len = 0;
    // der stays null if there is no signature to encode, and freeing null below does nothing.
    if (sig != nullptr && ECDSA_SIG_to_bytes(&der, &der_len, sig)) out = in_format(algorithm, {der, der_len});
    ECDSA_SIG_free(sig);
    OPENSSL_free(der);
  }
  EC_KEY_free(key);  // the last release cleanses the private scalar
  return out;
}

// The buffer comes from the library's allocator, as ECDSA_SIG_to_bytes fills it, so it has to go
// back through OPENSSL_free. An object that was never filled is released without effect if data is
// null.
DerSignature::~DerSignature() { OPENSSL_free(data); }

// Splits the signature into two equal halves and encodes them as DER into out, which then owns the
// buffer. Pass an empty out, since an earlier buffer would be overwritten without being freed.
std::expected<void, Unspecified> ecdsa_fixed_to_der(EcCurve curve, std::span<const uint8_t> signature,
                                                    DerSignature *out) {
  const size_t n = ec_scalar_len(curve);
  // The length must match exactly: 64 bytes for P-256, 96 for P-384 and 132 for P-521. Shortened
  // halves are not accepted, because the split point would be unknown.
  if (signature.size() != 2 * n) return std::unexpected(Unspecified{});
  BIGNUM *r = BN_bin2bn(signature.data(), n, nullptr), *s = BN_bin2bn(signature.data() + n, n, nullptr);
  ECDSA_SIG *sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. Until then all three objects are
  // freed separately; afterwards freeing sig releases the numbers too, and freeing them again
  // would be a double free.
  if (r == nullptr || s == nullptr || sig == nullptr || !ECDSA_SIG_set0(sig, r, s)) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return std::unexpected(Unspecified{});
  }
  const bool ok = ECDSA_SIG_to_bytes(&out->data, &out->len, sig);
  ECDSA_SIG_free(sig);
  if (!ok) return std::unexpected(Unspecified{});
  return {};
}

// Decodes an encoded point into a checked public key. The branches below only set ret, so that key
// and point are released in one place at the end.
std::expected<PKey, KeyRejected> ec_public_key_from_octets(std::span<const uint8_t> bytes, int curve_nid) {
  if (curve_nid != NID_X9_62_prime256v1 && curve_nid != NID_secp224r1 && curve_nid != NID_secp256k1 &&
      curve_nid != NID_secp384r1 && curve_nid != NID_secp521r1) {
    return std::unexpected(KeyRejected::unspecified());
  }
  const EC_GROUP *group = EC_GROUP_new_by_curve_name(curve_nid);
  if (group == nullptr) return std::unexpected(KeyRejected::unspecified());
  EC_POINT *point = EC_POINT_new(group);
  if (point == nullptr) return std::unexpected(KeyRejected::unexpected_error());
  std::expected<PKey, KeyRejected> ret = std::unexpected(KeyRejected::unexpected_error());
  EC_KEY *key = nullptr;
  PKey pkey;
  // Bytes that are malformed or do not decode to a point on the curve are reported as a bad
  // encoding.
  if (!EC_POINT_oct2point(group, point, bytes.data(), bytes.size(), nullptr)) {
    ret = std::unexpected(KeyRejected::invalid_encoding());
  } else if ((key = EC_KEY_new()) == nullptr || !EC_KEY_set_group(key, group)) {
    ret = std::unexpected(KeyRejected::unexpected_error());
  } else if (!EC_KEY_set_public_key(key, point)) {
    ret = std::unexpected(KeyRejected::inconsistent_components());
  } else if (!(pkey = PKey(EVP_PKEY_new())) || !EVP_PKEY_assign_EC_KEY(pkey.get(), key)) {
    ret = std::unexpected(KeyRejected::unexpected_error());
  } else {
    key = nullptr;  // owned by pkey
    const EC_KEY *installed = EVP_PKEY_get0_EC_KEY(pkey.get());
    if (EC_GROUP_get_curve_name(EC_KEY_get0_group(installed)) != curve_nid) {
      ret = std::unexpected(KeyRejected::wrong_algorithm());
    } else if (EC_KEY_check_key(installed) != 1) {
      ret = std::unexpected(KeyRejected::inconsistent_components());
    } else {
      ret = std::move(pkey);
    }
  }
  // Does nothing after a successful assign, because key was set to null there; otherwise it frees
  // the key that found no owner.
  EC_KEY_free(key);
  EC_POINT_free(point);
  return ret;
}

// Tries both encodings and prefers a DER key if it is an EC key. When neither fits, the caller
// gets the error of the point parse, even for input that was meant as DER.
std::expected<PKey, KeyRejected> ec_public_key_from_der_or_octets(std::span<const uint8_t> bytes, int curve_nid) {
  CBS cbs;
  CBS_init(&cbs, bytes.data(), bytes.size());
  PKey der(EVP_parse_public_key(&cbs));
  auto from_octets = ec_public_key_from_octets(bytes, curve_nid);
  PKey chosen;
  if (der && EVP_PKEY_id(der.get()) == EVP_PKEY_EC) {
    chosen = std::move(der);
  } else if (from_octets) {
    chosen = std::move(*from_octets);
  } else {
    return std::unexpected(from_octets.error());
  }
  const EC_KEY *key = EVP_PKEY_get0_EC_KEY(chosen.get());
  // A DER key brings its own curve and has not been checked yet, so curve and point are tested
  // here. For a key from a point this repeats checks that have already passed.
  if (auto ok = ec_key_check_curve_nid(key, curve_nid); !ok) return std::unexpected(ok.error());
  if (EC_KEY_check_key(key) != 1) return std::unexpected(KeyRejected::inconsistent_components());
  return chosen;
}

// Handles both signature formats: DER goes to the library as received, and the fixed form is
// converted first. A fixed signature of the wrong length fails before any verification is done.
std::expected<void, Unspecified> ecdsa_verify_fixed(const EcdsaVerificationAlgorithm &algorithm,
                                                    std::span<const uint8_t> message,
                                                    std::span<const uint8_t> signature, const PKey &pkey) {
  if (algorithm.sig_format == EcdsaSigFormat::der) {
    return evp_pkey_verify(pkey, message, algorithm.digest, false, signature);
  }
  // Owns the converted signature, and the span passed to the verification points into it. It is
  // released on both returns below.
  DerSignature der;
  if (!ecdsa_fixed_to_der(algorithm.id, signature, &der)) return std::unexpected(Unspecified{});
  return evp_pkey_verify(pkey, message, algorithm.digest, false, std::span<const uint8_t>(der.data, der.len));
}

// Loads the public key on the algorithm's curve for each call. The reason a key was refused is
// dropped, so a bad key and a bad signature look the same to the caller.
std::expected<void, Unspecified> ecdsa_verify_fixed_public_key(const EcdsaVerificationAlgorithm &algorithm,
                                                               std::span<const uint8_t> public_key,
                                                               std::span<const uint8_t> message,
                                                               std::span<const uint8_t> signature) {
  auto pkey = ec_public_key_from_der_or_octets(public_key, ec_curve_nid(algorithm.id));
  if (!pkey) return std::unexpected(Unspecified{});
  return ecdsa_verify_fixed(algorithm, message, signature, *pkey);
}

std::expected<void, Unspecified> ecdsa_verify_digest_fixed(const EcdsaVerificationAlgorithm &algorithm,
                                                           const DigestValue &digest,
                                                           std::span<const uint8_t> signature, const PKey &pkey) {
  // The digest was computed elsewhere, so its algorithm is compared with the record's. Without
  // this a SHA-256 value could be verified under an algorithm that calls for SHA-384.
  if (digest.algorithm().id != algorithm.digest->id) return std::unexpected(Unspecified{});
  if (algorithm.sig_format == EcdsaSigFormat::der) return evp_pkey_verify_digest(pkey, digest, signature);
  DerSignature der;
  if (!ecdsa_fixed_to_der(algorithm.id, signature, &der)) return std::unexpected(Unspecified{});
  return evp_pkey_verify_digest(pkey, digest, std::span<const uint8_t>(der.data, der.len));
}

// As with the message variant, a refused key gives the same plain error as a failed signature. The
// key is loaded first, so a digest mismatch is noticed only once the key has been accepted.
std::expected<void, Unspecified> ecdsa_verify_digest_fixed_public_key(const EcdsaVerificationAlgorithm &algorithm,
                                                                      std::span<const uint8_t> public_key,
                                                                      const DigestValue &digest,
                                                                      std::span<const uint8_t> signature) {
  auto pkey = ec_public_key_from_der_or_octets(public_key, ec_curve_nid(algorithm.id));
  if (!pkey) return std::unexpected(Unspecified{});
  return ecdsa_verify_digest_fixed(algorithm, digest, signature, *pkey);
}

}  // namespace ovx::lc
