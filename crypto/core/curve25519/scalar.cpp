// Arithmetic modulo the group order n = 2^252 + delta (delta = n - 2^252 below 2^125, two limbs) and
// negation modulo p. Reduction works from the top, one limb at a time: a window of five limbs below
// n 2^64 loses q n with q = floor(W / 2^252) (2^64 - 1 in the one case W >= 2^316), and a masked add
// of n repairs the only possible undershoot.
#include "crypto/core/curve25519/field.h"
#include "crypto/core/curve25519/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

using namespace fe25519;

constexpr u64 kN[4] = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};

// r = r - q delta, plus n when that borrows.
FE_INLINE void sub_q_delta(u64 r[4], u64 q) {
  u128 p0 = (u128)q * kN[0];
  u128 p1 = (u128)q * kN[1] + (u64)(p0 >> 64);
  u64 b = 0;
  r[0] = sbb(r[0], (u64)p0, b);
  r[1] = sbb(r[1], (u64)p1, b);
  r[2] = sbb(r[2], (u64)(p1 >> 64), b);
  r[3] = sbb(r[3], 0, b);
  u64 m = value_barrier(0 - b), c = 0;
  for (int i = 0; i < 4; i++) r[i] = adc(r[i], kN[i] & m, c);
}

// Four limbs of any value to below n.
FE_INLINE void top_step(u64 r[4]) {
  u64 q = r[3] >> 60;
  r[3] &= 0x0fffffffffffffff;
  sub_q_delta(r, q);
}

// (r 2^64 + low) mod n for r below n.
FE_INLINE void window_step(u64 r[4], u64 low) {
  u64 top = r[3];
  u64 q = ((top << 4) | (r[2] >> 60)) - (top >> 60);
  r[3] = (r[2] & 0x0fffffffffffffff) | ((top >> 60) << 60);
  r[2] = r[1];
  r[1] = r[0];
  r[0] = low;
  sub_q_delta(r, q);
}

template <class F>
FE_INLINE void madd(u64 z[4], const u64 x[4], const u64 y[4], const u64 c[4]) {
  u64 t[8];
  F::mul8(t, x, y);
  u64 carry = 0;
  for (int i = 0; i < 4; i++) t[i] = adc(t[i], c[i], carry);
  for (int i = 4; i < 8; i++) t[i] = adc(t[i], 0, carry);
  u64 r[4] = {t[4], t[5], t[6], t[7]};
  top_step(r);
  for (int i = 3; i >= 0; i--) window_step(r, t[i]);
  copy(z, r);
}

}  // namespace

__attribute__((target("bmi2,adx"))) void bignum_madd_n25519_mulx(uint64_t z[4], const uint64_t x[4],
                                                                const uint64_t y[4], const uint64_t c[4]) {
  madd<Mulx>(z, x, y, c);
}
void bignum_madd_n25519_plain(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], const uint64_t c[4]) {
  madd<Plain>(z, x, y, c);
}

void bignum_mod_n25519(uint64_t z[4], size_t k, const uint64_t *x) {
  u64 r[4] = {0, 0, 0, 0};
  if (k < 4) {
    for (size_t i = 0; i < k; i++) r[i] = x[i];
  } else {
    copy(r, x + k - 4);
    top_step(r);
    for (size_t i = k - 4; i-- > 0;) window_step(r, x[i]);
  }
  copy(z, r);
}

void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]) {
  u64 m = ct_eq_mask_u64(x[0] | x[1] | x[2] | x[3], 0);
  m = ~m;
  u64 b = 0;
  u64 z0 = sbb(m & 0xffffffffffffffed, x[0], b);
  u64 z1 = sbb(m, x[1], b);
  u64 z2 = sbb(m, x[2], b);
  u64 z3 = sbb(m, x[3], b);
  z[0] = z0;
  z[1] = z1;
  z[2] = z2;
  z[3] = z3 & 0x7fffffffffffffff;
}

}  // namespace OVX_LC_NAMESPACE
