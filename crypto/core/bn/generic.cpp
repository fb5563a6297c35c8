// Portable limb kernels with 64x64->128-bit products.
#include "crypto/core/bn/internal.h"

typedef unsigned __int128 bn_u128;

extern "C" {

BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  BN_ULONG carry = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    r[i] = CRYPTO_addc_u64(a[i], b[i], carry, &carry);
    r[i + 1] = CRYPTO_addc_u64(a[i + 1], b[i + 1], carry, &carry);
    r[i + 2] = CRYPTO_addc_u64(a[i + 2], b[i + 2], carry, &carry);
    r[i + 3] = CRYPTO_addc_u64(a[i + 3], b[i + 3], carry, &carry);
  }
  for (; i < n; i++) r[i] = CRYPTO_addc_u64(a[i], b[i], carry, &carry);
  return carry;
}

BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  BN_ULONG borrow = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    r[i] = CRYPTO_subc_u64(a[i], b[i], borrow, &borrow);
    r[i + 1] = CRYPTO_subc_u64(a[i + 1], b[i + 1], borrow, &borrow);
    r[i + 2] = CRYPTO_subc_u64(a[i + 2], b[i + 2], borrow, &borrow);
    r[i + 3] = CRYPTO_subc_u64(a[i + 3], b[i + 3], borrow, &borrow);
  }
  for (; i < n; i++) r[i] = CRYPTO_subc_u64(a[i], b[i], borrow, &borrow);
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
  BN_ULONG carry = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    bn_u128 t0 = (bn_u128)a[i] * w + r[i] + carry;
    r[i] = (BN_ULONG)t0;
    bn_u128 t1 = (bn_u128)a[i + 1] * w + r[i + 1] + (BN_ULONG)(t0 >> 64);
    r[i + 1] = (BN_ULONG)t1;
    bn_u128 t2 = (bn_u128)a[i + 2] * w + r[i + 2] + (BN_ULONG)(t1 >> 64);
    r[i + 2] = (BN_ULONG)t2;
    bn_u128 t3 = (bn_u128)a[i + 3] * w + r[i + 3] + (BN_ULONG)(t2 >> 64);
    r[i + 3] = (BN_ULONG)t3;
    carry = (BN_ULONG)(t3 >> 64);
  }
  for (; i < n; i++) {
    bn_u128 t = (bn_u128)a[i] * w + r[i] + carry;
    r[i] = (BN_ULONG)t;
    carry = (BN_ULONG)(t >> 64);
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
