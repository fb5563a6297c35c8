// x86-64 P-256 kernels: field and order arithmetic, the Jacobian formulas for a = -3, the
// constant-time window selections, the divstep field inversion and the variable-time scalar
// inversion. The point formulas are templates over the field family (p256_field_x86_64.h), so the
// plain and MULX forms run the same steps in the same order and return the same words.
#include <immintrin.h>

#include <array>

#include "crypto/core/ec/p256_field_x86_64.h"

#define OVX_P256_ADX __attribute__((target("bmi2,adx")))

namespace OVX_LC_NAMESPACE {
namespace p256k {
namespace {

// ---- Order arithmetic: the word-serial Montgomery product modulo n, m = t[0]·(-n^-1). ----

OVX_EC_INLINE void ord_mul(u64 r[4], const u64 a[4], const u64 b[4]) {
  mont_mul_words<ord_reduce_step>(r, a, b, kN);
}

OVX_EC_INLINE void ord_sqr_rep(u64 r[4], const u64 a[4], u64 rep) {
  u64 x[4];
  copy4(x, a);
  do {
    mont_sqr_words<ord_reduce_step>(x, x, kN);
  } while (--rep != 0);
  copy4(r, x);
  OPENSSL_cleanse(x, sizeof(x));
}

void ord_mul_nohw(u64 r[4], const u64 a[4], const u64 b[4]) { ord_mul(r, a, b); }
OVX_P256_ADX void ord_mul_adx(u64 r[4], const u64 a[4], const u64 b[4]) { ord_mul(r, a, b); }
void ord_sqr_nohw(u64 r[4], const u64 a[4], u64 rep) { ord_sqr_rep(r, a, rep); }
OVX_P256_ADX void ord_sqr_adx(u64 r[4], const u64 a[4], u64 rep) { ord_sqr_rep(r, a, rep); }

void mul_nohw(u64 r[4], const u64 a[4], const u64 b[4]) { Nohw::mul(r, a, b); }
OVX_P256_ADX void mul_adx(u64 r[4], const u64 a[4], const u64 b[4]) { Adx::mul(r, a, b); }
void sqr_nohw(u64 r[4], const u64 a[4]) { Nohw::sqr(r, a); }
OVX_P256_ADX void sqr_adx(u64 r[4], const u64 a[4]) { Adx::sqr(r, a); }

// ---- Point formulas. ----

// w / 2 mod p: p is added when w is odd (into a fifth word), then the five words shift right.
OVX_EC_INLINE void div_by_2_mod(u64 r[4], const u64 a[4]) {
  const u64 odd = 0 - (a[0] & 1);
  u64 t[4], c = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) t[i] = addc(a[i], kP[i] & odd, c);
  OVX_EC_UNROLL for (size_t i = 0; i < 3; i++) r[i] = (t[i] >> 1) | (t[i + 1] << 63);
  r[3] = (t[3] >> 1) | (c << 63);
}

template <class F>
OVX_EC_INLINE void point_double(p256_point *r, const p256_point *a) {
  u64 X[4], Y[4], Z[4], S[4], M[4], Zsqr[4], T[4];
  copy4(X, a->X);
  copy4(Y, a->Y);
  copy4(Z, a->Z);
  mul2_mod(S, Y);
  F::sqr(Zsqr, Z);
  F::sqr(S, S);  // 4Y^2
  F::mul(T, Z, Y);
  mul2_mod(r->Z, T);
  add_mod(M, X, Zsqr);
  sub_mod(Zsqr, X, Zsqr);
  F::sqr(T, S);  // 16Y^4
  div_by_2_mod(r->Y, T);  // 8Y^4, kept in r until the last step
  F::mul(M, M, Zsqr);
  mul2_mod(T, M);
  add_mod(M, T, M);  // 3(X - Z^2)(X + Z^2)
  F::mul(S, S, X);   // 4XY^2
  mul2_mod(T, S);
  F::sqr(X, M);
  sub_mod(X, X, T);
  copy4(r->X, X);
  sub_mod(S, S, X);
  F::mul(S, S, M);
  sub_mod(r->Y, S, r->Y);
}

template <class F>
OVX_EC_INLINE void point_add(p256_point *r, const p256_point *a, const p256_point *b) {
  p256_point A = *a, B = *b;
  const u64 a_inf = is_zero_mask(A.Z), b_inf = is_zero_mask(B.Z);
  u64 Z1sqr[4], Z2sqr[4], S1[4], S2[4], U1[4], U2[4], H[4], R[4], T[4];
  F::sqr(Z2sqr, B.Z);
  F::sqr(Z1sqr, A.Z);
  F::mul(S1, Z2sqr, B.Z);
  F::mul(S1, S1, A.Y);
  F::mul(S2, Z1sqr, A.Z);
  F::mul(S2, S2, B.Y);
  sub_mod(R, S2, S1);
  F::mul(U1, A.X, Z2sqr);
  F::mul(U2, B.X, Z1sqr);
  sub_mod(H, U2, U1);
  // Equal or opposite finite inputs: the general formula would give Z3 = 0 for both. Only public
  // points get here with a chance of this, so the branch is declassified.
  if (constant_time_declassify_w(is_zero_mask(H) & ~a_inf & ~b_inf)) {
    if (constant_time_declassify_w(is_zero_mask(R))) {
      point_double<F>(r, &A);
    } else {
      lc_memset(r, 0, sizeof(*r));
    }
    return;
  }
  u64 Rsqr[4], Hsqr[4], Hcub[4], V[4], X3[4], Y3[4], Z3[4];
  F::sqr(Rsqr, R);
  F::mul(Z3, H, A.Z);
  F::mul(Z3, Z3, B.Z);
  F::sqr(Hsqr, H);
  F::mul(Hcub, Hsqr, H);
  F::mul(V, U1, Hsqr);
  mul2_mod(T, V);
  sub_mod(X3, Rsqr, T);
  sub_mod(X3, X3, Hcub);
  sub_mod(T, V, X3);
  F::mul(Y3, R, T);
  F::mul(T, S1, Hcub);
  sub_mod(Y3, Y3, T);
  select4(Z3, a_inf, B.Z, Z3);
  select4(r->Z, b_inf, A.Z, Z3);
  select4(X3, a_inf, B.X, X3);
  select4(r->X, b_inf, A.X, X3);
  select4(Y3, a_inf, B.Y, Y3);
  select4(r->Y, b_inf, A.Y, Y3);
}

template <class F>
OVX_EC_INLINE void point_add_affine(p256_point *r, const p256_point *a, const p256_point_affine *b) {
  p256_point A = *a;
  p256_point_affine B = *b;
  const u64 a_inf = is_zero_mask(A.Z);
  const u64 b_inf = constant_time_is_zero_w(B.X[0] | B.X[1] | B.X[2] | B.X[3] | B.Y[0] | B.Y[1] | B.Y[2] | B.Y[3]);
  u64 Z1sqr[4], U2[4], H[4], S2[4], Z3[4], R[4], Hsqr[4], Rsqr[4], Hcub[4], V[4], X3[4], Y3[4], T[4];
  F::sqr(Z1sqr, A.Z);
  F::mul(U2, Z1sqr, B.X);
  sub_mod(H, U2, A.X);
  F::mul(S2, Z1sqr, A.Z);
  F::mul(S2, S2, B.Y);
  F::mul(Z3, H, A.Z);
  sub_mod(R, S2, A.Y);
  F::sqr(Hsqr, H);
  F::sqr(Rsqr, R);
  F::mul(Hcub, Hsqr, H);
  F::mul(V, Hsqr, A.X);
  mul2_mod(T, V);
  sub_mod(X3, Rsqr, T);
  sub_mod(X3, X3, Hcub);
  sub_mod(T, V, X3);
  F::mul(Y3, R, T);
  F::mul(T, A.Y, Hcub);
  sub_mod(Y3, Y3, T);
  select4(Z3, a_inf, kOne, Z3);
  select4(r->Z, b_inf, A.Z, Z3);
  select4(X3, a_inf, B.X, X3);
  select4(r->X, b_inf, A.X, X3);
  select4(Y3, a_inf, B.Y, Y3);
  select4(r->Y, b_inf, A.Y, Y3);
}

// ---- Window selections: every entry read, kept by masks. ----
// The index is broadcast to 32-bit lanes and compared with lane counters that step through the
// entries, so the mask of each entry costs one compare and no scalar work.

template <size_t kEntries, typename Out>
OVX_EC_INLINE void select_plain(Out *out, const Out *table, uint32_t index) {
  constexpr size_t kPieces = sizeof(Out) / 16;
  static_assert(sizeof(Out) % 16 == 0);
  const __m128i idx = _mm_set1_epi32(int(index)), one = _mm_set1_epi32(1);
  __m128i counter = one, acc[kPieces];
  OVX_EC_UNROLL for (size_t w = 0; w < kPieces; w++) acc[w] = _mm_setzero_si128();
  const char *entry = reinterpret_cast<const char *>(table);
  for (size_t j = 0; j < kEntries; j++, entry += sizeof(Out)) {
    const __m128i mask = _mm_cmpeq_epi32(counter, idx);
    counter = _mm_add_epi32(counter, one);
    if constexpr (kEntries == 64) _mm_prefetch(entry + sizeof(Out) + 255, _MM_HINT_T0);
    OVX_EC_UNROLL for (size_t w = 0; w < kPieces; w++) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(entry + 16 * w));
      acc[w] = _mm_or_si128(acc[w], _mm_and_si128(v, mask));
    }
  }
  OVX_EC_UNROLL for (size_t w = 0; w < kPieces; w++) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out) + w, acc[w]);
  }
}

// kStep entries per pass in 32-byte pieces, each with its own counter; a last partial pass takes
// the entries left over (entry 64 of the window-7 table).
template <size_t kEntries, size_t kStep, typename Out>
__attribute__((target("avx2"))) OVX_EC_INLINE void select_avx2(Out *out, const Out *table, uint32_t index) {
  constexpr size_t kPieces = sizeof(Out) / 32;
  static_assert(sizeof(Out) % 32 == 0);
  _mm256_zeroupper();
  const __m256i idx = _mm256_set1_epi32(int(index)), step = _mm256_set1_epi32(int(kStep));
  __m256i counter[kStep], acc[kPieces];
  OVX_EC_UNROLL for (size_t s = 0; s < kStep; s++) counter[s] = _mm256_set1_epi32(int(s + 1));
  OVX_EC_UNROLL for (size_t w = 0; w < kPieces; w++) acc[w] = _mm256_setzero_si256();
  const char *entry = reinterpret_cast<const char *>(table);
  auto fold = [](__m256i *acc_, const char *e, __m256i mask) __attribute__((target("avx2"), always_inline)) {
    OVX_EC_UNROLL for (size_t w = 0; w < kPieces; w++) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + 32 * w));
      acc_[w] = _mm256_xor_si256(acc_[w], _mm256_and_si256(v, mask));
    }
  };
  for (size_t j = 0; j + kStep <= kEntries; j += kStep) {
    OVX_EC_UNROLL for (size_t s = 0; s < kStep; s++) {
      fold(acc, entry, _mm256_cmpeq_epi32(counter[s], idx));
      counter[s] = _mm256_add_epi32(counter[s], step);
      entry += sizeof(Out);
    }
  }
  OVX_EC_UNROLL for (size_t s = 0; s < kEntries % kStep; s++) {
    fold(acc, entry, _mm256_cmpeq_epi32(counter[s], idx));
    entry += sizeof(Out);
  }
  OVX_EC_UNROLL for (size_t w = 0; w < kPieces; w++) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out) + w, acc[w]);
  }
  _mm256_zeroupper();
}

// ---- Field inversion by divsteps (half-delta variant), 10 batches of 59. ----

// 2^562 mod p: the scale u and v start with so that ten batches (each times 2^59 / 2^64) end at R^2.
constexpr std::array<u64, 4> pow2_mod_p(size_t e) {
  std::array<u64, 4> x = {1, 0, 0, 0};
  for (size_t i = 0; i < e; i++) {
    u64 t[4], c = 0;
    for (size_t k = 0; k < 4; k++) {
      u128 s = u128(x[k]) * 2 + c;
      t[k] = u64(s);
      c = u64(s >> 64);
    }
    u64 d[4], borrow = 0;
    for (size_t k = 0; k < 4; k++) {
      u128 s = u128(t[k]) - kP[k] - borrow;
      d[k] = u64(s);
      borrow = u64(s >> 64) & 1;
    }
    const bool keep = c < borrow;  // t < p
    for (size_t k = 0; k < 4; k++) x[k] = keep ? t[k] : d[k];
  }
  return x;
}
constexpr std::array<u64, 4> kInvV0 = pow2_mod_p(562);

struct Matrix {
  int64_t m00, m01, m10, m11;
};

// The 59 divsteps of (d, f, g) on the low words, as the matrix M with 2^59·(f', g') = M·(f, g).
OVX_EC_INLINE Matrix divsteps_59(int64_t &d, u64 f0, u64 g0) {
  // f and g are only known modulo 2^64 (less one bit per step), so they wrap as unsigned words.
  u64 f = f0, g = g0;
  int64_t u = 1, v = 0, q = 0, s = 1;
  for (int i = 0; i < 59; i++) {
    const int64_t swap = ((int64_t(0) - d) >> 63) & -int64_t(g & 1);  // d > 0 and g odd
    const u64 uswap = u64(swap);
    u64 t = (f ^ g) & uswap;
    f ^= t;
    g ^= t;
    g = (g ^ uswap) - uswap;
    int64_t c = (u ^ q) & swap;
    u ^= c;
    q ^= c;
    q = (q ^ swap) - swap;
    c = (v ^ s) & swap;
    v ^= c;
    s ^= c;
    s = (s ^ swap) - swap;
    d = (d ^ swap) - swap;
    const int64_t odd = -int64_t(g & 1);
    g += f & u64(odd);
    q += u & odd;
    s += v & odd;
    g = u64(int64_t(g) >> 1);
    u *= 2;
    v *= 2;
    d += 2;
  }
  return {u, v, q, s};
}

using i128 = __int128;

// (m0·x + m1·y) / 2^59 for signed five-word x, y; exact.
OVX_EC_INLINE void fg_update(u64 out[5], int64_t m0, const u64 x[5], int64_t m1, const u64 y[5]) {
  u64 w[6];
  i128 acc = 0;
  OVX_EC_UNROLL for (size_t j = 0; j < 4; j++) {
    acc += i128(m0) * i128(x[j]) + i128(m1) * i128(y[j]);
    w[j] = u64(acc);
    acc >>= 64;
  }
  acc += i128(m0) * int64_t(x[4]) + i128(m1) * int64_t(y[4]);
  w[4] = u64(acc);
  w[5] = u64(acc >> 64);
  OVX_EC_UNROLL for (size_t j = 0; j < 5; j++) out[j] = (w[j] >> 59) | (w[j + 1] << 5);
}

// (m0·x + m1·y)·2^-64 mod p for x, y below 2^256, the result below 2^256: 2^61·p makes the sum
// non-negative, one Montgomery word divides it by 2^64, one masked subtraction brings it under 2^256.
OVX_EC_INLINE void uv_update(u64 out[4], int64_t m0, const u64 x[4], int64_t m1, const u64 y[4]) {
  // 2^61·p over five words.
  constexpr u64 kP61[5] = {kP[0] << 61, (kP[1] << 61) | (kP[0] >> 3), (kP[2] << 61) | (kP[1] >> 3),
                           (kP[3] << 61) | (kP[2] >> 3), kP[3] >> 3};
  u64 w[6];
  i128 acc = 0;
  OVX_EC_UNROLL for (size_t j = 0; j < 4; j++) {
    acc += i128(m0) * i128(x[j]) + i128(m1) * i128(y[j]) + i128(kP61[j]);
    w[j] = u64(acc);
    acc >>= 64;
  }
  acc += i128(kP61[4]);
  w[4] = u64(acc);
  w[5] = reduce_step(w);  // the sum was below 2^318
  const u64 *t = w + 1;    // t[0..3] and the word above, t[4]
  const u64 big = ~constant_time_is_zero_w(t[4]);
  u64 c = 0;
  OVX_EC_UNROLL for (size_t j = 0; j < 4; j++) out[j] = subb(t[j], kP[j] & big, c);
}

}  // namespace
}  // namespace p256k

using namespace p256k;

void ecp_nistz256_neg(BN_ULONG res[4], const BN_ULONG a[4]) {
  u64 zero[4] = {};
  sub_mod(res, zero, a);
}

void ecp_nistz256_mul_mont(BN_ULONG res[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  if (usable(kP256Adx)) return mul_adx(res, a, b);
  mul_nohw(res, a, b);
}

void ecp_nistz256_sqr_mont(BN_ULONG res[4], const BN_ULONG a[4]) {
  if (usable(kP256Adx)) return sqr_adx(res, a);
  sqr_nohw(res, a);
}

void ecp_nistz256_ord_mul_mont(BN_ULONG res[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  if (usable(kP256Adx)) return ord_mul_adx(res, a, b);
  ord_mul_nohw(res, a, b);
}

void ecp_nistz256_ord_sqr_mont(BN_ULONG res[4], const BN_ULONG a[4], BN_ULONG rep) {
  if (usable(kP256Adx)) return ord_sqr_adx(res, a, rep);
  ord_sqr_nohw(res, a, rep);
}

int p256_scalar_inverse_vartime(BN_ULONG out[4], const BN_ULONG a[4], const BN_ULONG n[4]) {
  // Invariants X·a = u and Y·a = -v (mod n); X and Y stay below 2n, so five words hold them.
  u64 u[4], v[4], X[5] = {1, 0, 0, 0, 0}, Y[5] = {0, 0, 0, 0, 0};
  copy4(u, a);
  copy4(v, n);
  const u64 n5[5] = {n[0], n[1], n[2], n[3], 0};
  auto halve = [&](u64 w[4], u64 Q[5]) {
    // Up to 27 halvings per pass, stopping at the first one bit of the low word as it stood.
    const u64 low = w[0];
    size_t shifts = 0;
    for (u64 bit = 1; bit != 0x8000000 && (low & bit) == 0; bit <<= 1, shifts++) {
      if (Q[0] & 1) {
        u64 c = 0;
        for (size_t i = 0; i < 5; i++) Q[i] = addc(Q[i], n5[i], c);
      }
      for (size_t i = 0; i < 4; i++) Q[i] = (Q[i] >> 1) | (Q[i + 1] << 63);
      Q[4] >>= 1;
    }
    if (shifts != 0) {
      for (size_t i = 0; i < 3; i++) w[i] = (w[i] >> shifts) | (w[i + 1] << (64 - shifts));
      w[3] >>= shifts;
    }
  };
  while ((u[0] | u[1] | u[2] | u[3]) != 0) {
    halve(u, X);
    halve(v, Y);
    u64 d[4], borrow = 0;
    for (size_t i = 0; i < 4; i++) d[i] = subb(u[i], v[i], borrow);
    u64 c = 0;
    if (!borrow) {
      copy4(u, d);
      for (size_t i = 0; i < 5; i++) X[i] = addc(X[i], Y[i], c);
    } else {
      borrow = 0;
      for (size_t i = 0; i < 4; i++) v[i] = subb(v[i], u[i], borrow);
      for (size_t i = 0; i < 5; i++) Y[i] = addc(Y[i], X[i], c);
    }
  }
  if (v[0] != 1 || (v[1] | v[2] | v[3]) != 0) return 0;
  for (;;) {
    u64 t[5], borrow = 0;
    for (size_t i = 0; i < 5; i++) t[i] = subb(Y[i], n5[i], borrow);
    if (borrow) break;
    lc_memcpy(Y, t, sizeof(t));
  }
  u64 borrow = 0;
  for (size_t i = 0; i < 4; i++) out[i] = subb(n[i], Y[i], borrow);
  return 1;
}

void p256_montinv(BN_ULONG z[4], const BN_ULONG x[4]) {
  u64 f[5] = {kP[0], kP[1], kP[2], kP[3], 0}, g[5];
  {
    u64 t[4], borrow = 0;
    OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) t[i] = subb(x[i], kP[i], borrow);
    select4(g, 0 - borrow, x, t);  // any four-word x is below 2p
    g[4] = 0;
  }
  u64 u[4] = {}, v[4];
  copy4(v, kInvV0.data());
  int64_t d = 1;
  for (int iter = 0; iter < 9; iter++) {
    const Matrix m = divsteps_59(d, f[0], g[0]);
    u64 f2[5], g2[5], u2[4], v2[4];
    fg_update(f2, m.m00, f, m.m01, g);
    fg_update(g2, m.m10, f, m.m11, g);
    uv_update(u2, m.m00, u, m.m01, v);
    uv_update(v2, m.m10, u, m.m11, v);
    lc_memcpy(f, f2, sizeof(f));
    lc_memcpy(g, g2, sizeof(g));
    copy4(u, u2);
    copy4(v, v2);
  }
  // Last batch: only the f row is needed, and f ends at +-1; its sign fixes the result's.
  Matrix m = divsteps_59(d, f[0], g[0]);
  const int64_t sign = int64_t(u64(m.m00) * f[0] + u64(m.m01) * g[0]) >> 63;  // -1 or 0
  m.m00 = (m.m00 ^ sign) - sign;
  m.m01 = (m.m01 ^ sign) - sign;
  u64 r[4];
  uv_update(r, m.m00, u, m.m01, v);
  u64 t[4], borrow = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) t[i] = subb(r[i], kP[i], borrow);
  select4(z, 0 - borrow, r, t);
}

void ecp_nistz256_point_double_nohw(p256_point *r, const p256_point *a) { point_double<Nohw>(r, a); }
OVX_P256_ADX void ecp_nistz256_point_double_adx(p256_point *r, const p256_point *a) { point_double<Adx>(r, a); }
void ecp_nistz256_point_add_nohw(p256_point *r, const p256_point *a, const p256_point *b) {
  point_add<Nohw>(r, a, b);
}
OVX_P256_ADX void ecp_nistz256_point_add_adx(p256_point *r, const p256_point *a, const p256_point *b) {
  point_add<Adx>(r, a, b);
}
void ecp_nistz256_point_add_affine_nohw(p256_point *r, const p256_point *a, const p256_point_affine *b) {
  point_add_affine<Nohw>(r, a, b);
}
OVX_P256_ADX void ecp_nistz256_point_add_affine_adx(p256_point *r, const p256_point *a, const p256_point_affine *b) {
  point_add_affine<Adx>(r, a, b);
}

void ecp_nistz256_point_double(p256_point *r, const p256_point *a) {
  if (usable(kP256Adx)) return ecp_nistz256_point_double_adx(r, a);
  ecp_nistz256_point_double_nohw(r, a);
}
void ecp_nistz256_point_add(p256_point *r, const p256_point *a, const p256_point *b) {
  if (usable(kP256Adx)) return ecp_nistz256_point_add_adx(r, a, b);
  ecp_nistz256_point_add_nohw(r, a, b);
}
void ecp_nistz256_point_add_affine(p256_point *r, const p256_point *a, const p256_point_affine *b) {
  if (usable(kP256Adx)) return ecp_nistz256_point_add_affine_adx(r, a, b);
  ecp_nistz256_point_add_affine_nohw(r, a, b);
}

void ecp_nistz256_select_w5_nohw(p256_point *out, const p256_point table[16], uint32_t index) {
  select_plain<16>(out, table, index);
}
void ecp_nistz256_select_w7_nohw(p256_point_affine *out, const p256_point_affine table[64], uint32_t index) {
  select_plain<64>(out, table, index);
}
__attribute__((target("avx2"))) void ecp_nistz256_select_w5_avx2(p256_point *out, const p256_point table[16],
                                                                  uint32_t index) {
  select_avx2<16, 2>(out, table, index);
}
__attribute__((target("avx2"))) void ecp_nistz256_select_w7_avx2(p256_point_affine *out,
                                                                  const p256_point_affine table[64], uint32_t index) {
  select_avx2<64, 3>(out, table, index);
}
void ecp_nistz256_select_w5(p256_point *out, const p256_point table[16], uint32_t index) {
  if (usable(kP256SelectAvx2)) return ecp_nistz256_select_w5_avx2(out, table, index);
  ecp_nistz256_select_w5_nohw(out, table, index);
}
void ecp_nistz256_select_w7(p256_point_affine *out, const p256_point_affine table[64], uint32_t index) {
  if (usable(kP256SelectAvx2)) return ecp_nistz256_select_w7_avx2(out, table, index);
  ecp_nistz256_select_w7_nohw(out, table, index);
}

}  // namespace OVX_LC_NAMESPACE
