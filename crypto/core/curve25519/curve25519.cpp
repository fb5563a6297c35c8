// X25519 and Ed25519 on top of the curve routines: clamping, hashing, nonce derivation, range checks,
// the choice of routine form per call, and wiping of every secret copy.
#include "ovxlc/curve25519.h"

#include "crypto/core/curve25519/internal.h"
#include "ovxlc/mem.h"
#include "ovxlc/rand.h"
#include "ovxlc/sha.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Byte strings to limbs and back: the layouts are the same on this little-endian target; the copy
// only frees callers from alignment.
struct Limbs4 {
  uint64_t w[4];
  explicit Limbs4(const uint8_t *bytes) { std::memcpy(w, bytes, 32); }
  Limbs4() : w{0, 0, 0, 0} {}
  // Wipes the limbs on every scope exit, so functions holding keys or scalars in this type need no
  // cleanse call for them. Copying is deleted below, which keeps a secret from being duplicated by
  // accident.
  ~Limbs4() { OPENSSL_cleanse(w, sizeof(w)); }
  Limbs4(const Limbs4 &) = delete;
  Limbs4 &operator=(const Limbs4 &) = delete;
};

// Gates each _mulx call here. The plain twin takes the same arguments, so a new call site must
// test this first and provide both branches.
bool mulx() { return usable(kCurve25519Mulx); }

// Clears the low three bits, clears bit 255 and sets bit 254. A first byte 0xff becomes 0xf8; a
// last byte 0xff becomes 0x7f and 0x00 becomes 0x40. Bytes 1 to 30 stay as they are.
void clamp(uint8_t k[32]) {
  k[0] &= 0xf8;
  k[31] = (uint8_t)((k[31] & 0x7f) | 0x40);
}

// Both inputs are copied into locals before out is written, so out may overlap either of them. The
// caller's scalar is never modified; clamping happens on the copy k.
void x25519_scalar_mult(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]) {
  uint8_t k[32];
  std::memcpy(k, scalar, 32);
  clamp(k);
  Limbs4 kl(k), u(point), r;
  if (mulx()) {
    curve25519_x25519_mulx(r.w, kl.w, u.w);
  } else {
    curve25519_x25519_plain(r.w, kl.w, u.w);
  }
  std::memcpy(out, r.w, 32);
  OPENSSL_cleanse(k, sizeof(k));
}

// Encoding of [scalar]B; the scalar is used as it is.
void ed25519_scalar_mult_base_encode(uint8_t out[32], const uint8_t scalar[32]) {
  // No clamping here: key generation passes an already clamped scalar, while signing passes a
  // nonce reduced mod n, which clamping would change and so break the S equation.
  Limbs4 k(scalar);
  uint64_t point[8], enc[4];
  if (mulx()) {
    edwards25519_scalarmulbase_mulx(point, k.w);
  } else {
    edwards25519_scalarmulbase_plain(point, k.w);
  }
  edwards25519_encode(enc, point);
  std::memcpy(out, enc, 32);
  OPENSSL_cleanse(point, sizeof(point));
}

// SHA-512 of p1 || p2 || p3 || p4; the last two pieces may be empty.
void ed25519_sha512(uint8_t out[64], const void *p1, size_t l1, const void *p2, size_t l2, const void *p3, size_t l3,
                    const void *p4, size_t l4) {
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  SHA512_Update(&ctx, p1, l1);
  SHA512_Update(&ctx, p2, l2);
  // A zero length skips the call, so an empty message given as a null pointer never reaches
  // SHA512_Update.
  if (l3 != 0) SHA512_Update(&ctx, p3, l3);
  if (l4 != 0) SHA512_Update(&ctx, p4, l4);
  SHA512_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// The dom2 prefix of RFC 8032 for the ctx and ph variants; none for pure Ed25519. Returns its length
// through prefix_len, or false (with the errors queued) when the context does not fit the variant.
constexpr char kDom2[] = "SigEd25519 no Ed25519 collisions";
// sizeof counts the terminating NUL, 33 bytes in all, and the NUL must not be hashed.
constexpr size_t kDom2Len = sizeof(kDom2) - 1;
static_assert(kDom2Len == 32);

// On failure prefix_len is left unwritten, so callers must return before using it. A null context
// is accepted only with length 0; null with a nonzero length queues two errors.
bool build_prefix(Ed25519Variant variant, const uint8_t *context, size_t context_len,
                  uint8_t prefix[kDom2Len + 2 + 255], size_t *prefix_len) {
  OVX_LC_ASSERT(variant == Ed25519Variant::pure || variant == Ed25519Variant::ctx ||
                variant == Ed25519Variant::ph);
  bool ok = context_len <= 255;
  if (context == nullptr && context_len != 0) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    ok = false;
  }
  // The pure variant has no place to bind a context, and the ctx variant demands a non-empty one.
  // The ph variant takes 0 to 255 bytes.
  if (variant == Ed25519Variant::pure && context_len != 0) ok = false;
  if (variant == Ed25519Variant::ctx && context_len == 0) ok = false;
  if (!ok) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_LIB_CRYPTO);
    return false;
  }
  *prefix_len = 0;
  if (variant == Ed25519Variant::pure) return true;
  std::memcpy(prefix, kDom2, kDom2Len);
  // Layout is the 32-byte string, a flag byte, a length byte, then the context. For ph with a
  // 3-byte context, prefix[32] is 1, prefix[33] is 3 and the total length is 37.
  prefix[kDom2Len] = variant == Ed25519Variant::ph ? 1 : 0;
  // The cast loses nothing, because lengths above 255 were refused above.
  prefix[kDom2Len + 1] = (uint8_t)context_len;
  lc_memcpy(prefix + kDom2Len + 2, context, context_len);
  *prefix_len = kDom2Len + 2 + context_len;
  return true;
}

// S below n = 2^252 + 27742317777372353535851937790883648493 (public data: a plain comparison).
bool scalar_is_canonical(const uint8_t s[32]) {
  static constexpr uint64_t kN[4] = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};
  // Quick refusal of anything from 2^253 up. Top bytes 0x11 to 0x1f pass this test and are refused
  // by the first limb compared below.
  if (s[31] >= 0x20) return false;
  // Compares from the most significant limb down; the first differing limb decides. For n - 1 the
  // top three limbs match and the lowest ends in ec against ed, giving true.
  for (int i = 3; i >= 0; i--) {
    uint64_t w = load_le64(s + 8 * i);
    if (w != kN[i]) return w < kN[i];
  }
  // All limbs equal means S is n itself, which is out of range.
  return false;
}

}  // namespace

// Returns 1 on success, 0 with an error queued on a bad digest length or context. out_sig must not
// overlap message or the public half of private_key, as both are read again after R has been
// stored.
int ed25519_sign_internal(Ed25519Variant variant, uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                          const uint8_t private_key[64], const uint8_t *context, size_t context_len) {
  if (variant == Ed25519Variant::ph && message_len != SHA512_DIGEST_LENGTH) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_LIB_CRYPTO);
    return 0;
  }
  uint8_t prefix[kDom2Len + 2 + 255];
  size_t prefix_len;
  if (!build_prefix(variant, context, context_len, prefix, &prefix_len)) return 0;

  uint8_t az[64];
  // Only the seed half of the key is hashed. The first 32 bytes of the digest become the scalar a,
  // the last 32 the secret input to the nonce.
  SHA512(private_key, 32, az);
  az[0] &= 0xf8;
  // Gives the same result as clamp(): bit 6 is set either way, so 0xff ends as 0x7f in both. It
  // has to match, or signatures would not fit the public key made from this seed.
  az[31] = (uint8_t)((az[31] & 0x3f) | 0x40);

  // r = H(prefix || az[32..63] || M) mod n; R = [r]B.
  uint64_t r_hash[8], k_hash[8], r[4], k[4];
  // The nonce comes from the key, prefix and message alone, so signing needs no random source and
  // repeating a call gives the same signature. r must stay secret: with S and k known, it would
  // reveal a.
  ed25519_sha512(reinterpret_cast<uint8_t *>(r_hash), prefix, prefix_len, az + 32, 32, message, message_len, nullptr,
                 0);
  bignum_mod_n25519(r, 8, r_hash);
  ed25519_scalar_mult_base_encode(out_sig, reinterpret_cast<const uint8_t *>(r));
  // R is published as half of the signature, so it stops counting as secret here.
  CONSTTIME_DECLASSIFY(out_sig, 32);

  // k = H(prefix || R || A || M) mod n; S = (k a + r) mod n.
  ed25519_sha512(reinterpret_cast<uint8_t *>(k_hash), prefix, prefix_len, out_sig, 32, private_key + 32, 32, message,
                 message_len);
  bignum_mod_n25519(k, 8, k_hash);
  Limbs4 a(az), s;
  if (mulx()) {
    bignum_madd_n25519_mulx(s.w, k, a.w, r);
  } else {
    bignum_madd_n25519_plain(s.w, k, a.w, r);
  }
  std::memcpy(out_sig + 32, s.w, 32);
  CONSTTIME_DECLASSIFY(out_sig + 32, 32);

  OPENSSL_cleanse(az, sizeof(az));
  OPENSSL_cleanse(r_hash, sizeof(r_hash));
  OPENSSL_cleanse(k_hash, sizeof(k_hash));
  OPENSSL_cleanse(r, sizeof(r));
  OPENSSL_cleanse(k, sizeof(k));
  return 1;
}

// Accepts when [S]B - [k]A encodes to the R bytes of the signature. Every refusal returns 0, but
// only a wrong digest length or a bad context queues an error.
int ed25519_verify_internal(Ed25519Variant variant, const uint8_t *message, size_t message_len,
                            const uint8_t signature[64], const uint8_t public_key[32], const uint8_t *context,
                            size_t context_len) {
  if (variant == Ed25519Variant::ph && message_len != SHA512_DIGEST_LENGTH) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_LIB_CRYPTO);
    return 0;
  }
  uint8_t sig[64];
  // The range check, the hash and the final comparison all work on this one copy.
  std::memcpy(sig, signature, 64);
  // Without this bound, S + n would verify as well as S, giving a second valid signature for the
  // same message.
  if (!scalar_is_canonical(sig + 32)) return 0;
  uint8_t prefix[kDom2Len + 2 + 255];
  size_t prefix_len;
  if (!build_prefix(variant, context, context_len, prefix, &prefix_len)) return 0;

  Limbs4 enc(public_key);
  uint64_t a[8];
  const uint64_t bad = mulx() ? edwards25519_decode_mulx(a, enc.w) : edwards25519_decode_plain(a, enc.w);
  // Nonzero means the key bytes do not decode to a curve point, so a must not be used.
  if (bad != 0) return 0;

  uint64_t k_hash[8], k[4];
  ed25519_sha512(reinterpret_cast<uint8_t *>(k_hash), prefix, prefix_len, sig, 32, public_key, 32, message,
                 message_len);
  bignum_mod_n25519(k, 8, k_hash);
  // Negating A in place lets the double multiplication, which only adds, compute [k](-A) + [S]B in
  // one pass.
  bignum_neg_p25519(a, a);
  Limbs4 s(sig + 32);
  uint64_t p[8], r[4];
  if (mulx()) {
    edwards25519_scalarmuldouble_mulx(p, k, a, s.w);
  } else {
    edwards25519_scalarmuldouble_plain(p, k, a, s.w);
  }
  edwards25519_encode(r, p);
  // R is compared as bytes and never decoded, so only the exact encoding produced above matches.
  return CRYPTO_memcmp(r, sig, 32) == 0;
}

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

// Returns 0 when the shared value is all zero, which happens for peer points of small order. The
// output has been written by then, so callers must check the result before using it.
int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32], const uint8_t peer_public_value[32]) {
  static const uint8_t kZeros[32] = {0};
  x25519_scalar_mult(out_shared_key, private_key, peer_public_value);
  int differs = CRYPTO_memcmp(kZeros, out_shared_key, 32);
  CONSTTIME_DECLASSIFY(&differs, sizeof(differs));
  return differs != 0;
}

void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]) {
  uint8_t k[32];
  std::memcpy(k, private_key, 32);
  clamp(k);
  Limbs4 kl(k), r;
  if (mulx()) {
    curve25519_x25519base_mulx(r.w, kl.w);
  } else {
    curve25519_x25519base_plain(r.w, kl.w);
  }
  std::memcpy(out_public_value, r.w, 32);
  OPENSSL_cleanse(k, sizeof(k));
}

void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) {
  OVX_LC_ASSERT(RAND_bytes(out_private_key, 32) == 1);
  // The stored form is the clamped form's opposite in the fixed bits (see the header).
  out_private_key[0] |= 7;
  // Sets bit 7 and clears bit 6: 0xff becomes 0xbf, 0x00 becomes 0x80. Clamping overwrites these
  // same bits on every use, so the public value is unaffected.
  out_private_key[31] = (uint8_t)((out_private_key[31] & 0xbf) | 0x80);
  X25519_public_from_private(out_public_value, out_private_key);
}

void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64], const uint8_t seed[32]) {
  uint8_t az[64];
  SHA512(seed, 32, az);
  // Touches only bytes 0 and 31, leaving the nonce half az[32..63] as hashed.
  clamp(az);
  uint8_t a[32];
  ed25519_scalar_mult_base_encode(a, az);
  CONSTTIME_DECLASSIFY(a, 32);
  // The stored key is seed then public key, the layout signing relies on. The seed may overlap the
  // outputs, as it is moved first, after all hashing is done.
  lc_memmove(out_private_key, seed, 32);
  std::memcpy(out_private_key + 32, a, 32);
  std::memcpy(out_public_key, a, 32);
  OPENSSL_cleanse(az, sizeof(az));
}

int ED25519_keypair(uint8_t out_public_key[32], uint8_t out_private_key[64]) {
  uint8_t seed[32];
  OVX_LC_ASSERT(RAND_bytes(seed, 32) == 1);
  ED25519_keypair_from_seed(out_public_key, out_private_key, seed);
  OPENSSL_cleanse(seed, sizeof(seed));
  return 1;
}

int ED25519_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len, const uint8_t private_key[64]) {
  return ed25519_sign_internal(Ed25519Variant::pure, out_sig, message, message_len, private_key, nullptr, 0);
}

int ED25519_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]) {
  return ed25519_verify_internal(Ed25519Variant::pure, message, message_len, signature, public_key, nullptr, 0);
}

// Takes a SHA-512 digest the caller has already computed; the message itself is not seen here. The
// context may be empty, and verification must be given the same one.
int ED25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64], const uint8_t private_key[64],
                          const uint8_t *context, size_t context_len) {
  return ed25519_sign_internal(Ed25519Variant::ph, out_sig, digest, SHA512_DIGEST_LENGTH, private_key, context,
                               context_len);
}

int ED25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64], const uint8_t public_key[32],
                            const uint8_t *context, size_t context_len) {
  return ed25519_verify_internal(Ed25519Variant::ph, digest, SHA512_DIGEST_LENGTH, signature, public_key, context,
                                 context_len);
}
