// The generic Montgomery method's building blocks, shared with the P-256 method.
#ifndef OVX_LC_CRYPTO_CORE_EC_MONT_H
#define OVX_LC_CRYPTO_CORE_EC_MONT_H

#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/mont_field.h"

namespace OVX_LC_NAMESPACE {

// x of p reduced modulo n equals r (through the affine x; 0 for infinity).
int cmp_x_coordinate_simple(const EC_GROUP *group, const EC_JACOBIAN *p, const EC_SCALAR *r);

namespace ecmont {

// The group's field at a width fixed at compile time.
template <size_t N>
struct Field {
  const BN_ULONG *p;
  BN_ULONG n0;
  explicit Field(const EC_GROUP *group) : p(group->field.N.d), n0(group->field.ninv[0]) {}
  void mul(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
    ecfield::mont_mul<N>(r->words, a->words, b->words, p, n0);
  }
  void sqr(EC_FELEM *r, const EC_FELEM *a) const { ecfield::mont_sqr<N>(r->words, a->words, p, n0); }
  void add(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
    ecfield::mod_add<N>(r->words, a->words, b->words, p);
  }
  void sub(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
    ecfield::mod_sub<N>(r->words, a->words, b->words, p);
  }
  void neg(EC_FELEM *r, const EC_FELEM *a) const { ecfield::mod_neg<N>(r->words, a->words, p); }
  BN_ULONG nonzero_mask(const EC_FELEM *a) const { return ecfield::nonzero_mask<N>(a->words); }
};

// P-256's field with the modulus as a compile-time constant (-p^-1 mod 2^64 is 1), so that its
// arithmetic compiles to code for this modulus.
struct P256Field {
  static constexpr const BN_ULONG *p = kCurve_p256.p;
  static constexpr BN_ULONG n0 = kCurve_p256.p_n0;
  explicit P256Field(const EC_GROUP *) {}
  void mul(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
    ecfield::mont_mul<4>(r->words, a->words, b->words, p, n0);
  }
  void sqr(EC_FELEM *r, const EC_FELEM *a) const { ecfield::mont_sqr<4>(r->words, a->words, p, n0); }
  void add(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
    ecfield::mod_add<4>(r->words, a->words, b->words, p);
  }
  void sub(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
    ecfield::mod_sub<4>(r->words, a->words, b->words, p);
  }
  void neg(EC_FELEM *r, const EC_FELEM *a) const { ecfield::mod_neg<4>(r->words, a->words, p); }
  BN_ULONG nonzero_mask(const EC_FELEM *a) const { return ecfield::nonzero_mask<4>(a->words); }
};

// The P-384 (N = 6) and P-521 (N = 9) fields on the x86-64 kernels, P-384's in Montgomery form,
// P-521's on plain values. The constructor (nistp.cpp) picks the MULX/ADX or the plain form once, for the whole
// operation it serves (a point addition, a multiplication's loop); each field operation is then one
// call to its kernel, without the capability test in front of every product. Negation is the
// kernels' own (p384_montneg, p521_neg), and so is P-384's non-zero test (p384_felem_nonzero);
// P-521 has no kernel for that test and ORs its nine words inline.
template <size_t N>
struct KernelField {
  using Binary = void (*)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *);
  using Unary = void (*)(BN_ULONG *, const BN_ULONG *);
  using Test = BN_ULONG (*)(const BN_ULONG *);
  Binary mul_fn, add_fn, sub_fn;
  Unary sqr_fn, neg_fn;
  Test nonzero_fn;  // 1 when non-zero, else 0; null: the inline test
  explicit KernelField(const EC_GROUP *);
  void mul(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const { mul_fn(r->words, a->words, b->words); }
  void sqr(EC_FELEM *r, const EC_FELEM *a) const { sqr_fn(r->words, a->words); }
  void add(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const { add_fn(r->words, a->words, b->words); }
  void sub(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const { sub_fn(r->words, a->words, b->words); }
  void neg(EC_FELEM *r, const EC_FELEM *a) const { neg_fn(r->words, a->words); }
  BN_ULONG nonzero_mask(const EC_FELEM *a) const {
    if constexpr (N == 6) {
      return 0 - nonzero_fn(a->words);
    } else {
      return ecfield::nonzero_mask<N>(a->words);
    }
  }
};
template <>
KernelField<6>::KernelField(const EC_GROUP *);
template <>
KernelField<9>::KernelField(const EC_GROUP *);

// The point formulas over field F (Field<N> reads the modulus from the group).
template <size_t N, class F = Field<N>>
void dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a);
template <size_t N, class F = Field<N>>
void add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
// r = a + b for an affine b; b_nz is all ones unless b stands for the point at infinity.
template <size_t N, class F = Field<N>>
void add_affine(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_AFFINE *b, BN_ULONG b_nz);
// Constant-time scalar*p (unsigned 5-bit windows).
template <size_t N, class F = Field<N>>
void mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar);

// The width-4 generic method, which P-256 starts from.
EC_METHOD p256_base_method();

}  // namespace ecmont
}  // namespace OVX_LC_NAMESPACE

#endif
