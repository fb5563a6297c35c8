// Fixed-width Montgomery arithmetic for the EC code. N is the word count of the modulus; every
// routine is constant time in its operands (the modulus and N are public) and keeps results fully
// reduced. The compiler unrolls each width, which is what makes the generic curves fast enough to
// stand beside tuned code.
#ifndef OVX_LC_CRYPTO_CORE_EC_MONT_FIELD_H
#define OVX_LC_CRYPTO_CORE_EC_MONT_FIELD_H

#include <type_traits>

#include "crypto/core/ec/internal.h"

// Every loop below runs a compile-time count of words; unrolled, the carries stay in registers.
#define OVX_EC_UNROLL _Pragma("GCC unroll 16")
// Inlined everywhere, so that a caller with a constant modulus (P-256's inversions) gets code
// specialised to it.
#define OVX_EC_INLINE __attribute__((always_inline)) inline

namespace OVX_LC_NAMESPACE::ecfield {

using u128 = unsigned __int128;

// r = a - b over N words; returns the borrow (0 or 1).
template <size_t N>
OVX_EC_INLINE BN_ULONG sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b) {
  BN_ULONG borrow = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) {
    u128 d = u128(a[i]) - b[i] - borrow;
    r[i] = BN_ULONG(d);
    borrow = BN_ULONG(d >> 64) & 1;
  }
  return borrow;
}

// r = a - m when that does not go below zero (carry is the word above a), else a.
template <size_t N>
OVX_EC_INLINE void reduce_once(BN_ULONG *r, const BN_ULONG *a, BN_ULONG carry, const BN_ULONG *m) {
  BN_ULONG tmp[N];
  BN_ULONG borrow = sub_words<N>(tmp, a, m);
  // carry - borrow is 0 (use tmp) or all ones (a < m: keep a).
  BN_ULONG mask = value_barrier(carry - borrow);
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) r[i] = (a[i] & mask) | (tmp[i] & ~mask);
}

template <size_t N>
OVX_EC_INLINE void mod_add(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m) {
  BN_ULONG sum[N];
  BN_ULONG carry = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) {
    u128 s = u128(a[i]) + b[i] + carry;
    sum[i] = BN_ULONG(s);
    carry = BN_ULONG(s >> 64);
  }
  reduce_once<N>(r, sum, carry, m);
}

template <size_t N>
OVX_EC_INLINE void mod_sub(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m) {
  BN_ULONG diff[N];
  BN_ULONG borrow = sub_words<N>(diff, a, b);
  BN_ULONG mask = value_barrier(0 - borrow);
  BN_ULONG carry = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) {
    u128 s = u128(diff[i]) + (m[i] & mask) + carry;
    r[i] = BN_ULONG(s);
    carry = BN_ULONG(s >> 64);
  }
}

// All ones when any of the N words is non-zero, else zero.
template <size_t N>
OVX_EC_INLINE BN_ULONG nonzero_mask(const BN_ULONG *a) {
  BN_ULONG acc = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) acc |= a[i];
  return ~constant_time_is_zero_w(acc);
}

// r = (m - a) mod m for a < m: m - a, masked to zero when a is zero.
template <size_t N>
OVX_EC_INLINE void mod_neg(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *m) {
  const BN_ULONG mask = value_barrier(nonzero_mask<N>(a));
  BN_ULONG diff[N];
  sub_words<N>(diff, m, a);
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) r[i] = diff[i] & mask;
}

// r = a*b*R^-1 mod m (word-serial Montgomery multiplication); r may alias a or b.
template <size_t N>
OVX_EC_INLINE void mont_mul(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m, BN_ULONG n0) {
  BN_ULONG t[N + 1] = {};
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) {
    BN_ULONG carry = 0;
    OVX_EC_UNROLL for (size_t j = 0; j < N; j++) {
      u128 x = u128(a[j]) * b[i] + t[j] + carry;
      t[j] = BN_ULONG(x);
      carry = BN_ULONG(x >> 64);
    }
    u128 top = u128(t[N]) + carry;
    t[N] = BN_ULONG(top);
    BN_ULONG top_hi = BN_ULONG(top >> 64);
    BN_ULONG q = t[0] * n0;
    u128 x = u128(q) * m[0] + t[0];
    carry = BN_ULONG(x >> 64);
    OVX_EC_UNROLL for (size_t j = 1; j < N; j++) {
      x = u128(q) * m[j] + t[j] + carry;
      t[j - 1] = BN_ULONG(x);
      carry = BN_ULONG(x >> 64);
    }
    x = u128(t[N]) + carry;
    t[N - 1] = BN_ULONG(x);
    t[N] = top_hi + BN_ULONG(x >> 64);
  }
  reduce_once<N>(r, t, t[N], m);
}

// r = a^2 * R^-1 mod m: the cross products once and doubled, the squares, then a word-serial
// Montgomery reduction of the double-width result.
template <size_t N>
OVX_EC_INLINE void mont_sqr(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *m, BN_ULONG n0) {
  BN_ULONG t[2 * N] = {};
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) {
    BN_ULONG carry = 0;
    OVX_EC_UNROLL for (size_t j = i + 1; j < N; j++) {
      u128 x = u128(a[i]) * a[j] + t[i + j] + carry;
      t[i + j] = BN_ULONG(x);
      carry = BN_ULONG(x >> 64);
    }
    t[i + N] = carry;
  }
  BN_ULONG top = 0;
  OVX_EC_UNROLL for (size_t k = 0; k < 2 * N; k++) {
    BN_ULONG next = t[k] >> 63;
    t[k] = (t[k] << 1) | top;
    top = next;
  }
  BN_ULONG carry = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) {
    u128 x = u128(a[i]) * a[i] + t[2 * i] + carry;
    t[2 * i] = BN_ULONG(x);
    x = u128(t[2 * i + 1]) + BN_ULONG(x >> 64);
    t[2 * i + 1] = BN_ULONG(x);
    carry = BN_ULONG(x >> 64);
  }
  BN_ULONG hi = 0;  // the word above t[2N - 1]
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) {
    BN_ULONG q = t[i] * n0;
    BN_ULONG c = 0;
    OVX_EC_UNROLL for (size_t j = 0; j < N; j++) {
      u128 x = u128(q) * m[j] + t[i + j] + c;
      t[i + j] = BN_ULONG(x);
      c = BN_ULONG(x >> 64);
    }
    u128 x = u128(t[i + N]) + c + hi;
    t[i + N] = BN_ULONG(x);
    hi = BN_ULONG(x >> 64);
  }
  reduce_once<N>(r, t + N, hi, m);
}

// a^(2^k): k squarings.
template <size_t N>
inline void mont_sqr_n(BN_ULONG *r, const BN_ULONG *a, size_t k, const BN_ULONG *m, BN_ULONG n0) {
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) r[i] = a[i];
  for (size_t i = 0; i < k; i++) mont_sqr<N>(r, r, m, n0);
}

// a^e for a public exponent e of num_e words (4-bit fixed windows; variable time in e only).
template <size_t N>
inline void mont_exp(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *e, size_t num_e, const BN_ULONG *m,
                     BN_ULONG n0, const BN_ULONG *one) {
  BN_ULONG table[16][N];
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) table[0][i] = one[i];
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) table[1][i] = a[i];
  for (size_t k = 2; k < 16; k++) mont_mul<N>(table[k], table[k - 1], a, m, n0);
  BN_ULONG acc[N];
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) acc[i] = one[i];
  bool started = false;
  for (size_t w = num_e * 16; w-- > 0;) {
    unsigned nibble = unsigned(e[w / 16] >> (4 * (w % 16))) & 15;
    if (started) {
      for (int s = 0; s < 4; s++) mont_sqr<N>(acc, acc, m, n0);
    }
    if (nibble != 0) {
      mont_mul<N>(acc, acc, table[nibble], m, n0);
      started = true;
    }
  }
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) r[i] = acc[i];
  // The powers of a secret base are secret too.
  OPENSSL_cleanse(table, sizeof(table));
  OPENSSL_cleanse(acc, sizeof(acc));
}

// a^(m-2) mod m, the Fermat inverse (0 maps to 0). The exponent is public, so this is constant
// time in a.
template <size_t N>
inline void mont_inv(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *m, BN_ULONG n0, const BN_ULONG *one) {
  BN_ULONG e[N];
  BN_ULONG borrow = 2;
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) {
    e[i] = m[i] - borrow;
    borrow = m[i] < borrow;
  }
  mont_exp<N>(r, a, e, N, m, n0, one);
}

}  // namespace OVX_LC_NAMESPACE::ecfield


namespace OVX_LC_NAMESPACE::ecfield {

// Calls f(std::integral_constant<size_t, N>) for the runtime width; the built-in curves use 4, 6
// and 9 words, and the other widths up to nine are there for curves of those sizes.
template <typename F>
inline void with_width(size_t width, F &&f) {
  switch (width) {
    case 4: f(std::integral_constant<size_t, 4>{}); return;
    case 5: f(std::integral_constant<size_t, 5>{}); return;
    case 6: f(std::integral_constant<size_t, 6>{}); return;
    case 7: f(std::integral_constant<size_t, 7>{}); return;
    case 8: f(std::integral_constant<size_t, 8>{}); return;
    case 9: f(std::integral_constant<size_t, 9>{}); return;
  }
  OVX_LC_ASSERT(width >= 4 && width <= EC_MAX_WORDS);
}

}  // namespace OVX_LC_NAMESPACE::ecfield

#endif
