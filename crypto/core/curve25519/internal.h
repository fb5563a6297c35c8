// The Curve25519 and Edwards25519 routines below the X25519 and Ed25519 functions of ovxlc/curve25519.h.
//
// Numbers are arrays of 64-bit limbs, least significant first: field elements and scalars four limbs,
// affine points eight (x, then y). Results are canonical (below p = 2^255 - 19, or below the group
// order n = 2^252 + 27742317777372353535851937790883648493 for the n routines). Every routine that
// multiplies exists twice with identical results: _mulx (MULX with ADCX/ADOX carry chains, needs BMI2
// and ADX) and _plain (MUL/ADD/ADC). The caller picks one per call with usable(kCurve25519Mulx).
// Every routine reads all its input before it writes its output, so outputs may alias inputs. No
// routine branches on or indexes by its inputs, public or secret.
#ifndef OVX_LC_CRYPTO_CORE_CURVE25519_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_CURVE25519_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {

// BMI2 (word 2 bit 8) and ADX (word 2 bit 19).
inline constinit Kernel kCurve25519Mulx{"curve25519_mulx", {0, 0, 0x80100, 0}, true};

// res = X25519(clamp(scalar), point): the RFC 7748 Montgomery ladder. Bits 0-2, 254 and 255 of the
// scalar are never read (taken as 0, 0, 0, 1, 0); bit 255 of point is ignored. An input of small
// order gives zero.
void curve25519_x25519_mulx(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]);
void curve25519_x25519_plain(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]);

// res = X25519(clamp(scalar), 9), from the fixed-base table instead of the ladder.
void curve25519_x25519base_mulx(uint64_t res[4], const uint64_t scalar[4]);
void curve25519_x25519base_plain(uint64_t res[4], const uint64_t scalar[4]);

// res = (scalar mod n) B, affine, for any 256-bit scalar.
void edwards25519_scalarmulbase_mulx(uint64_t res[8], const uint64_t scalar[4]);
void edwards25519_scalarmulbase_plain(uint64_t res[8], const uint64_t scalar[4]);

// res = scalar P + bscalar B, affine, for any scalars and any coordinates of P (taken mod p). P is
// not checked to be on the curve.
void edwards25519_scalarmuldouble_mulx(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                       const uint64_t bscalar[4]);
void edwards25519_scalarmuldouble_plain(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                        const uint64_t bscalar[4]);

// The RFC 8032 encoding of an affine point with canonical coordinates: y with the low bit of x in
// bit 255.
void edwards25519_encode(uint64_t res[4], const uint64_t point[8]);
// Decodes an RFC 8032 encoding. Returns 0 and the point when valid; 1 when y >= p, when no x exists
// for y, or when x = 0 and the sign bit is set (limbs 4-7 of res then hold y unreduced).
uint64_t edwards25519_decode_mulx(uint64_t res[8], const uint64_t enc[4]);
uint64_t edwards25519_decode_plain(uint64_t res[8], const uint64_t enc[4]);

// z = (x y + c) mod n for any 256-bit x, y, c.
void bignum_madd_n25519_mulx(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], const uint64_t c[4]);
void bignum_madd_n25519_plain(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], const uint64_t c[4]);
// z = x mod n for x of k limbs (any k, 0 included); time depends on k only.
void bignum_mod_n25519(uint64_t z[4], size_t k, const uint64_t *x);
// z = (-x) mod p for x at most p.
void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]);

// The fixed-base tables (gen_tables.py writes tables.cpp), entries of three field elements: the two
// start points of each base multiplication and the 64 windows of eight multiples of 16^j B that both
// share (window 0, k B for k = 1..8, also serves the double-scalar multiplication).
extern const uint64_t curve25519_x25519base_start[2 * 12];
extern const uint64_t edwards25519_scalarmulbase_start[2 * 12];
extern const uint64_t edwards25519_base_windows[64 * 8 * 12];

// The Ed25519 variants of RFC 8032 behind the public entries: pure (no context), ctx (a context of
// 1..255 bytes) and ph (a 64-byte SHA-512 digest as the message, a context of 0..255 bytes).
enum class Ed25519Variant { pure = 0, ctx = 1, ph = 2 };
int ed25519_sign_internal(Ed25519Variant variant, uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                          const uint8_t private_key[64], const uint8_t *context, size_t context_len);
int ed25519_verify_internal(Ed25519Variant variant, const uint8_t *message, size_t message_len,
                            const uint8_t signature[64], const uint8_t public_key[32], const uint8_t *context,
                            size_t context_len);

}  // namespace OVX_LC_NAMESPACE

#endif
