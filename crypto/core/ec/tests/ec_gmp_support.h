// A plain affine GMP model of the built-in curves, the reference the EC tests compare with.
#ifndef OVX_LC_CRYPTO_CORE_EC_TESTS_EC_GMP_SUPPORT_H
#define OVX_LC_CRYPTO_CORE_EC_TESTS_EC_GMP_SUPPORT_H

#include <gmp.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crypto/core/ec/internal.h"

namespace ec_test {

using namespace OVX_LC_NAMESPACE;

// Models the curves with plain GMP integers, giving the tests a reference that doesn't use the
// library's own point arithmetic. An Mpz owns one GMP integer and copies it deeply, so points and
// curves can be passed by value. A Curve reads its constants from an EC_GROUP once, then to_felem
// and from_mont convert between reduced integers and the method's field elements. Points are added
// and multiplied in affine form, while model() brings a library Jacobian result into the same
// form, so both sides compare with ==.
class Mpz {
 public:
  Mpz() { mpz_init(v); }
  explicit Mpz(const BN_ULONG *words, size_t n) {
    mpz_init(v);
    mpz_import(v, n, -1, sizeof(BN_ULONG), 0, 0, words);
  }
  Mpz(const Mpz &o) { mpz_init_set(v, o.v); }
  Mpz &operator=(const Mpz &o) {
    mpz_set(v, o.v);
    return *this;
  }
  ~Mpz() { mpz_clear(v); }
  mpz_ptr get() { return v; }
  mpz_srcptr get() const { return v; }
  bool operator==(const Mpz &o) const { return mpz_cmp(v, o.v) == 0; }
  std::string hex() const {
    char *s = mpz_get_str(nullptr, 16, v);
    std::string out(s);
    // With a null buffer GMP allocates the string itself, by default through malloc, so free is
    // the matching release.
    free(s);
    return out;
  }
  // Little-endian words, n of them.
  void to_words(BN_ULONG *out, size_t n) const {
    // mpz_export writes just the significant words, and none for zero, so clearing first supplies
    // the high zero words. The value must fit in n words, as the export takes no bound.
    for (size_t i = 0; i < n; i++) out[i] = 0;
    size_t count = 0;
    mpz_export(out, &count, -1, sizeof(BN_ULONG), 0, 0, v);
  }

 private:
  mpz_t v;
};

// Affine point; nullopt is the point at infinity.
struct Pt {
  Mpz x, y;
  bool operator==(const Pt &o) const { return x == o.x && y == o.y; }
};
using OptPt = std::optional<Pt>;

struct Curve {
  const EC_GROUP *group;
  size_t width;
  Mpz p, n, a, b, r_inv_p;  // r_inv_p = R^-1 mod p, to read Montgomery values (1 for plain ones)
  bool plain = false;       // the method's field elements are plain values, not Montgomery form
  Pt g;

  explicit Curve(const EC_GROUP *grp) : group(grp), width(size_t(grp->field.N.width)) {
    p = Mpz(grp->field.N.d, width);
    n = Mpz(grp->order.N.d, width);
    Mpz r;
    // R is 2^(64 * width), for example 2^256 with four words.
    mpz_setbit(r.get(), 64 * width);
    mpz_invert(r_inv_p.get(), r.get(), p.get());
    plain = grp->meth == EC_GFp_nistp224_method() || grp->meth == ec_p521_method();
    // This has to precede the from_mont calls below, which multiply by r_inv_p; with 1 they merely
    // reduce mod p.
    if (plain) mpz_set_ui(r_inv_p.get(), 1);
    a = from_mont(grp->a);
    b = from_mont(grp->b);
    g = Pt{from_mont(grp->generator.raw.X), from_mont(grp->generator.raw.Y)};
  }

  // A value below p in the method's representation.
  EC_FELEM to_felem(const Mpz &v) const {
    Mpz out;
    mpz_set(out.get(), v.get());
    if (!plain) {
      mpz_mul_2exp(out.get(), out.get(), 64 * width);
      mpz_mod(out.get(), out.get(), p.get());
    }
    EC_FELEM f = {};
    out.to_words(f.words, width);
    return f;
  }

  Mpz from_mont(const EC_FELEM &f) const {
    Mpz v(f.words, width), out;
    mpz_mul(out.get(), v.get(), r_inv_p.get());
    mpz_mod(out.get(), out.get(), p.get());
    return out;
  }

  OptPt add(const OptPt &P, const OptPt &Q) const {
    if (!P) return Q;
    if (!Q) return P;
    Mpz lam, t, u;
    // Equal x on the curve leaves two cases: opposite points, whose y values sum to 0 mod p and
    // give infinity, or the same point, which takes the tangent slope (3x^2 + a) / 2y. Coordinates
    // must already be reduced, or equal points would look different.
    if (P->x == Q->x) {
      mpz_add(t.get(), P->y.get(), Q->y.get());
      mpz_mod(t.get(), t.get(), p.get());
      if (mpz_sgn(t.get()) == 0) return std::nullopt;
      mpz_mul(t.get(), P->x.get(), P->x.get());
      mpz_mul_ui(t.get(), t.get(), 3);
      mpz_add(t.get(), t.get(), a.get());
      mpz_mul_ui(u.get(), P->y.get(), 2);
    } else {
      mpz_sub(t.get(), Q->y.get(), P->y.get());
      mpz_sub(u.get(), Q->x.get(), P->x.get());
    }
    // A chord's difference can be negative; mpz_mod brings it into [0, p), where it is nonzero and
    // thus invertible.
    mpz_mod(u.get(), u.get(), p.get());
    mpz_invert(u.get(), u.get(), p.get());
    mpz_mul(lam.get(), t.get(), u.get());
    mpz_mod(lam.get(), lam.get(), p.get());
    Pt out;
    mpz_mul(out.x.get(), lam.get(), lam.get());
    mpz_sub(out.x.get(), out.x.get(), P->x.get());
    mpz_sub(out.x.get(), out.x.get(), Q->x.get());
    mpz_mod(out.x.get(), out.x.get(), p.get());
    mpz_sub(out.y.get(), P->x.get(), out.x.get());
    mpz_mul(out.y.get(), out.y.get(), lam.get());
    mpz_sub(out.y.get(), out.y.get(), P->y.get());
    mpz_mod(out.y.get(), out.y.get(), p.get());
    return out;
  }

  // Double-and-add from the lowest bit: for k = 5 (binary 101) r takes P, skips 2P, then adds 4P.
  // For k = 0 the single bit examined is clear, so r stays at infinity. k need not be below n.
  OptPt mul(const Mpz &k, OptPt P) const {
    OptPt r;
    for (size_t i = 0, bits = mpz_sizeinbase(k.get(), 2); i < bits; i++) {
      if (mpz_tstbit(k.get(), i)) r = add(r, P);
      P = add(P, P);
    }
    return r;
  }

  bool on_curve(const Pt &P) const {
    Mpz l, r;
    mpz_mul(l.get(), P.y.get(), P.y.get());
    mpz_mod(l.get(), l.get(), p.get());
    mpz_mul(r.get(), P.x.get(), P.x.get());
    mpz_add(r.get(), r.get(), a.get());
    // The right side is evaluated as (x^2 + a) * x + b.
    mpz_mul(r.get(), r.get(), P.x.get());
    mpz_add(r.get(), r.get(), b.get());
    mpz_mod(r.get(), r.get(), p.get());
    return l == r;
  }

  // Our Jacobian point in the GMP model.
  OptPt model(const EC_JACOBIAN &J) const {
    Mpz X = from_mont(J.X), Y = from_mont(J.Y), Z = from_mont(J.Z);
    // from_mont has reduced Z, so a multiple of p also counts as infinity here, before the
    // inversion that needs a nonzero Z. Otherwise x = X / Z^2 and y = Y / Z^3.
    if (mpz_sgn(Z.get()) == 0) return std::nullopt;
    Mpz zi, zi2, zi3;
    mpz_invert(zi.get(), Z.get(), p.get());
    mpz_mul(zi2.get(), zi.get(), zi.get());
    mpz_mul(zi3.get(), zi2.get(), zi.get());
    Pt out;
    mpz_mul(out.x.get(), X.get(), zi2.get());
    mpz_mod(out.x.get(), out.x.get(), p.get());
    mpz_mul(out.y.get(), Y.get(), zi3.get());
    mpz_mod(out.y.get(), out.y.get(), p.get());
    return out;
  }

  // k is not reduced mod n, so values from n upwards reach the code under test unchanged, as long
  // as they fit in width words.
  EC_SCALAR scalar(const Mpz &k) const {
    EC_SCALAR s = {};
    k.to_words(s.words, width);
    return s;
  }
};

inline std::string describe(const OptPt &P) { return P ? "(" + P->x.hex() + ", " + P->y.hex() + ")" : "infinity"; }

inline std::vector<const EC_GROUP *> all_groups() {
  std::vector<const EC_GROUP *> out;
  for (size_t i = 0; i < kNumBuiltinCurves; i++) out.push_back(ec_builtin_curve(i));
  return out;
}

}  // namespace ec_test

#endif
