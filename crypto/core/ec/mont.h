// The generic Montgomery method's building blocks, shared with the P-256 method.
#ifndef OVX_LC_CRYPTO_CORE_EC_MONT_H
#define OVX_LC_CRYPTO_CORE_EC_MONT_H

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
  void sqr(EC_FELEM *r, const EC_FELEM *a) const { ecfield::mont_mul<N>(r->words, a->words, a->words, p, n0); }
  void add(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
    ecfield::mod_add<N>(r->words, a->words, b->words, p);
  }
  void sub(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
    ecfield::mod_sub<N>(r->words, a->words, b->words, p);
  }
};

template <size_t N>
void dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a);
template <size_t N>
void add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
// r = a + b for an affine b; b_nz is all ones unless b stands for the point at infinity.
template <size_t N>
void add_affine(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_AFFINE *b, BN_ULONG b_nz);
template <size_t N>
void mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar);

// The width-4 generic method, which P-256 starts from.
EC_METHOD p256_base_method();

}  // namespace ecmont
}  // namespace OVX_LC_NAMESPACE

#endif
