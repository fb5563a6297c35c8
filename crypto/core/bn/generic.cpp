// Portable limb kernels with 64x64->128-bit products.
#include "crypto/core/bn/internal.h"

typedef unsigned __int128 bn_u128;

namespace {

// Word add and subtract with carry for the limb loops below. The carry comes from the previous
// word of the same loop, so it is a bit by construction, and comparisons rather than 128-bit sums
// keep GCC from routing every word through the stack.
inline BN_ULONG add_carry(BN_ULONG x, BN_ULONG y, BN_ULONG carry, BN_ULONG *out_carry) {
  const BN_ULONG s = x + y, r = s + carry;
  *out_carry = (BN_ULONG)(s < x) | (BN_ULONG)(r < s);
  return r;
}
inline BN_ULONG sub_borrow(BN_ULONG x, BN_ULONG y, BN_ULONG borrow, BN_ULONG *out_borrow) {
  const BN_ULONG d = x - y, r = d - borrow;
  *out_borrow = (BN_ULONG)(x < y) | (BN_ULONG)(d < borrow);
  return r;
}

}  // namespace

extern "C" {

BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  BN_ULONG carry = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    r[i] = add_carry(a[i], b[i], carry, &carry);
    r[i + 1] = add_carry(a[i + 1], b[i + 1], carry, &carry);
    r[i + 2] = add_carry(a[i + 2], b[i + 2], carry, &carry);
    r[i + 3] = add_carry(a[i + 3], b[i + 3], carry, &carry);
  }
  for (; i < n; i++) r[i] = add_carry(a[i], b[i], carry, &carry);
  return carry;
}

BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  BN_ULONG borrow = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    r[i] = sub_borrow(a[i], b[i], borrow, &borrow);
    r[i + 1] = sub_borrow(a[i + 1], b[i + 1], borrow, &borrow);
    r[i + 2] = sub_borrow(a[i + 2], b[i + 2], borrow, &borrow);
    r[i + 3] = sub_borrow(a[i + 3], b[i + 3], borrow, &borrow);
  }
  for (; i < n; i++) r[i] = sub_borrow(a[i], b[i], borrow, &borrow);
  return borrow;
}

BN_ULONG bn_mul_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) {
    bn_u128 t = (bn_u128)a[i] * w + carry;
    r[i] = (BN_ULONG)t;
    carry = (BN_ULONG)(t >> 64);
  }
  return carry;
}

BN_ULONG bn_mul_add_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) {
  // The running carry is added last, so only one ADD/ADC pair per word waits on it.
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) {
    const bn_u128 p = (bn_u128)a[i] * w;
    BN_ULONG lo = (BN_ULONG)p, hi = (BN_ULONG)(p >> 64);
    lo += r[i];
    hi += lo < r[i];
    lo += carry;
    hi += lo < carry;
    r[i] = lo;
    carry = hi;
  }
  return carry;
}

void bn_sqr_words(BN_ULONG *r, const BN_ULONG *a, size_t n) {
  for (size_t i = 0; i < n; i++) {
    bn_u128 t = (bn_u128)a[i] * a[i];
    r[2 * i] = (BN_ULONG)t;
    r[2 * i + 1] = (BN_ULONG)(t >> 64);
  }
}

}  // extern "C"

namespace {

// Three-limb column accumulator (c0, c1, c2) of the Comba products.
struct Acc {
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;
  void add(BN_ULONG a, BN_ULONG b) {
    bn_u128 t = (bn_u128)a * b;
    bn_u128 s = (bn_u128)c0 + (BN_ULONG)t;
    c0 = (BN_ULONG)s;
    bn_u128 u = (bn_u128)c1 + (BN_ULONG)(t >> 64) + (BN_ULONG)(s >> 64);
    c1 = (BN_ULONG)u;
    c2 += (BN_ULONG)(u >> 64);
  }
  BN_ULONG shift() {
    BN_ULONG out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return out;
  }
};

template <int N>
inline void comba_mul(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b) {
  Acc acc;
  for (int k = 0; k < 2 * N - 1; k++) {
    const int lo = k < N ? 0 : k - N + 1, hi = k < N ? k : N - 1;
    for (int i = lo; i <= hi; i++) acc.add(a[i], b[k - i]);
    r[k] = acc.shift();
  }
  r[2 * N - 1] = acc.c0;
}

template <int N>
inline void comba_sqr(BN_ULONG *r, const BN_ULONG *a) {
  Acc acc;
  for (int k = 0; k < 2 * N - 1; k++) {
    const int lo = k < N ? 0 : k - N + 1, hi = k < N ? k : N - 1;
    for (int i = lo; i <= hi && i < k - i; i++) {
      acc.add(a[i], a[k - i]);
      acc.add(a[i], a[k - i]);
    }
    if ((k & 1) == 0) acc.add(a[k / 2], a[k / 2]);
    r[k] = acc.shift();
  }
  r[2 * N - 1] = acc.c0;
}

}  // namespace

extern "C" {

void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]) {
  comba_mul<8>(r, a, b);
}
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) { comba_sqr<8>(r, a); }
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) { comba_sqr<4>(r, a); }

}  // extern "C"
