// The constant-time P-256 multiplication of a variable point (ECDH with the peer's key): signed
// 4-bit windows over a table of 1·P to 8·P, with its own doubling (5 squarings, 3 multiplications)
// and an addition that resolves the point at infinity by masks but, unlike the method's, returns the
// all-zero point for equal inputs; the window walk never produces that pair. Both are templates over
// the field family, so the plain and MULX drivers run the same steps.
#include "crypto/core/ec/p256_field_x86_64.h"

#define OVX_P256_ADX __attribute__((target("bmi2,adx")))

namespace OVX_LC_NAMESPACE {
namespace p256k {
namespace {

struct Jac {
  u64 X[4], Y[4], Z[4];
};

// a + b, less p only when the four-word sum carries: below 2^256, possibly at or above p.
OVX_EC_INLINE void add_almost(u64 r[4], const u64 a[4], const u64 b[4]) {
  u64 s[4], c = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) s[i] = addc(a[i], b[i], c);
  const u64 mask = 0 - c;
  u64 borrow = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) r[i] = subb(s[i], kP[i] & mask, borrow);
}

// (C·a - D·b) mod p for a below 2^256 and b at most p, the result below p. The five-word value s is
// reduced with q = floor(s / 2^256) + 1, which leaves s - q·p in (-p, p).
template <u64 C, u64 D>
OVX_EC_INLINE void scaled_sub(u64 r[4], const u64 a[4], const u64 b[4]) {
  u64 s[5];
  if constexpr (C == 4 && D == 1) {
    // 4a - b, negative when the fifth word borrows to all ones.
    const u64 a4[5] = {a[0] << 2, (a[1] << 2) | (a[0] >> 62), (a[2] << 2) | (a[1] >> 62),
                       (a[3] << 2) | (a[2] >> 62), a[3] >> 62};
    u64 borrow = 0;
    OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) s[i] = subb(a4[i], b[i], borrow);
    s[4] = a4[4] - borrow;
  } else {
    u64 pb[4], borrow = 0;
    OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) pb[i] = subb(kP[i], b[i], borrow);
    u64 c = 0, d = 0;
    OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) {
      u128 x = u128(a[i]) * C + c;
      c = u64(x >> 64);
      u128 y = u128(pb[i]) * D + d + u64(x);
      d = u64(y >> 64);
      s[i] = u64(y);
    }
    s[4] = c + d;
  }
  const u64 q = s[4] + 1;
  u64 qp[5], c = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) {
    u128 x = u128(q) * kP[i] + c;
    qp[i] = u64(x);
    c = u64(x >> 64);
  }
  qp[4] = c;
  u64 t[5], borrow = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 5; i++) t[i] = subb(s[i], qp[i], borrow);
  const u64 neg = 0 - (t[4] >> 63);
  c = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) r[i] = addc(t[i], kP[i] & neg, c);
}

// The doubling and the addition are calls, not inlined: inlined at each of their twelve uses (the
// table and the window loop's four doublings) the scalar multiplication was 27,000 instructions,
// over 100 KB, whose fetch from L2 set its speed (ECDH 9,000 a second on an AMD EPYC, and 10%
// more or less with the function's place in the text); as calls it runs 20,000 a second.
template <class F>
__attribute__((noinline)) void jdouble(Jac *r, const Jac *p) {
  u64 t0[4], t1[4], t2[4], t3[4], t4[4], t5[4], t6[4], t7[4], t8[4], t9[4], t10[4], t11[4], t12[4];
  F::sqr(t0, p->Z);
  F::sqr(t1, p->Y);
  sub_mod(t2, p->X, t0);
  add_almost(t3, p->X, t0);
  F::mul(t4, t2, t3);  // (X - Z^2)(X + Z^2)
  add_mod(t5, p->Y, p->Z);
  F::mul(t6, p->X, t1);  // XY^2
  F::sqr(t7, t4);
  F::sqr(t8, t5);
  scaled_sub<12, 9>(t9, t6, t7);
  sub_mod(t10, t8, t0);
  F::sqr(t11, t1);  // Y^4
  F::mul(t12, t4, t9);
  sub_mod(r->Z, t10, t1);  // 2YZ
  scaled_sub<4, 1>(r->X, t6, t9);
  scaled_sub<3, 8>(r->Y, t12, t11);
}

template <class F>
__attribute__((noinline)) void jadd(Jac *r, const Jac *a, const Jac *b) {
  u64 t0[4], t1[4], t2[4], t3[4], U1[4], U2[4], S1[4], S2[4], H[4], R[4];
  u64 t10[4], t11[4], t12[4], t13[4], t14[4], t15[4], t16[4], t18[4], t19[4], t21[4];
  Jac out;
  F::sqr(t0, a->Z);
  F::sqr(t1, b->Z);
  F::mul(t2, a->Y, b->Z);
  F::mul(t3, a->Z, b->Y);
  F::mul(U2, b->X, t0);
  F::mul(U1, a->X, t1);
  F::mul(S2, t0, t3);
  F::mul(S1, t1, t2);
  sub_mod(H, U2, U1);
  sub_mod(R, S2, S1);
  F::sqr(t10, H);
  F::sqr(t11, R);
  F::mul(t12, U1, t10);
  F::mul(t13, U2, t10);
  sub_mod(t14, t11, t12);
  sub_mod(t15, t13, t12);  // H^3
  F::mul(t16, a->Z, H);
  sub_mod(out.X, t14, t13);
  sub_mod(t18, t12, out.X);
  F::mul(t19, S1, t15);
  F::mul(out.Z, b->Z, t16);
  F::mul(t21, R, t18);
  sub_mod(out.Y, t21, t19);
  // a finite and b infinite gives a; a infinite and b finite gives b; otherwise the formula.
  const u64 a_fin = ~is_zero_mask(a->Z), b_fin = ~is_zero_mask(b->Z);
  const u64 take_a = a_fin & ~b_fin, take_b = ~a_fin & b_fin;
  for (size_t c = 0; c < 3; c++) {
    const u64 *ca = (&a->X)[c], *cb = (&b->X)[c];
    u64 *co = (&out.X)[c];
    OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) co[i] = (ca[i] & take_a) | (cb[i] & take_b) | (co[i] & ~(take_a | take_b));
  }
  *r = out;
}

OVX_EC_INLINE void load(Jac *out, const u64 in[12]) { lc_memcpy(out, in, sizeof(*out)); }
OVX_EC_INLINE void store(u64 out[12], const Jac *in) { lc_memcpy(out, in, sizeof(*in)); }

// Y replaced by p - Y under mask, except that zero stays zero.
OVX_EC_INLINE void cond_neg_y(u64 y[4], u64 mask) {
  u64 ny[4], borrow = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) ny[i] = subb(kP[i], y[i], borrow);
  select4(y, mask & ~is_zero_mask(y), ny, y);
}

template <class F>
OVX_EC_INLINE void scalarmul(u64 res[12], const u64 scalar[4], const u64 point[12]) {
  // k mod n (k < 2^256 < 2n), then the sign fold: k >= 2^255 becomes n - k on -P.
  u64 k[4], t[4], borrow = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) t[i] = subb(scalar[i], kN[i], borrow);
  select4(k, 0 - borrow, scalar, t);
  const u64 neg = 0 - (k[3] >> 63);
  borrow = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) t[i] = subb(kN[i], k[i], borrow);
  select4(k, neg, t, k);
  Jac table[8];
  load(&table[0], point);
  cond_neg_y(table[0].Y, neg);
  // Recode with signed digits: r = k + 8·(16^63 - 1)/15, digit i = nibble i - 8 (the top one as is).
  u64 r[4], c = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) r[i] = addc(k[i], 0x8888888888888888, c);
  r[3] ^= u64(1) << 63;

  jdouble<F>(&table[1], &table[0]);
  jadd<F>(&table[2], &table[1], &table[0]);
  jdouble<F>(&table[3], &table[1]);
  jadd<F>(&table[4], &table[3], &table[0]);
  jdouble<F>(&table[5], &table[2]);
  jadd<F>(&table[6], &table[5], &table[0]);
  jdouble<F>(&table[7], &table[3]);

  auto select = [&](Jac *out, u64 index) {
    lc_memset(out, 0, sizeof(*out));
    for (u64 j = 1; j <= 8; j++) {
      const u64 m = constant_time_eq_w(index, j);
      const u64 *src = table[j - 1].X;
      u64 *dst = out->X;
      OVX_EC_UNROLL for (size_t w = 0; w < 12; w++) dst[w] = (src[w] & m) | (dst[w] & ~m);
    }
  };
  Jac acc, sel;
  select(&acc, r[3] >> 60);
  for (size_t i = 63; i-- > 0;) {
    OVX_EC_UNROLL for (int d = 0; d < 4; d++) jdouble<F>(&acc, &acc);
    const int64_t digit = int64_t((r[i / 16] >> (4 * (i % 16))) & 15) - 8;
    const u64 sign = u64(digit >> 63);
    select(&sel, (u64(digit) ^ sign) - sign);
    cond_neg_y(sel.Y, sign);
    jadd<F>(&acc, &acc, &sel);
  }
  store(res, &acc);
  OPENSSL_cleanse(k, sizeof(k));
  OPENSSL_cleanse(r, sizeof(r));
  OPENSSL_cleanse(table, sizeof(table));
  OPENSSL_cleanse(&acc, sizeof(acc));
  OPENSSL_cleanse(&sel, sizeof(sel));
}

}  // namespace
}  // namespace p256k

using namespace p256k;

void p256_montjscalarmul_double_plain(BN_ULONG r[12], const BN_ULONG a[12]) {
  Jac p, out;
  load(&p, a);
  jdouble<Nohw>(&out, &p);
  store(r, &out);
}
OVX_P256_ADX void p256_montjscalarmul_double_mulx(BN_ULONG r[12], const BN_ULONG a[12]) {
  Jac p, out;
  load(&p, a);
  jdouble<Adx>(&out, &p);
  store(r, &out);
}
void p256_montjscalarmul_add_plain(BN_ULONG r[12], const BN_ULONG a[12], const BN_ULONG b[12]) {
  Jac p, q, out;
  load(&p, a);
  load(&q, b);
  jadd<Nohw>(&out, &p, &q);
  store(r, &out);
}
OVX_P256_ADX void p256_montjscalarmul_add_mulx(BN_ULONG r[12], const BN_ULONG a[12], const BN_ULONG b[12]) {
  Jac p, q, out;
  load(&p, a);
  load(&q, b);
  jadd<Adx>(&out, &p, &q);
  store(r, &out);
}
void p256_montjscalarmul_plain(BN_ULONG res[12], const BN_ULONG scalar[4], const BN_ULONG point[12]) {
  scalarmul<Nohw>(res, scalar, point);
}
OVX_P256_ADX void p256_montjscalarmul_mulx(BN_ULONG res[12], const BN_ULONG scalar[4], const BN_ULONG point[12]) {
  scalarmul<Adx>(res, scalar, point);
}

}  // namespace OVX_LC_NAMESPACE
