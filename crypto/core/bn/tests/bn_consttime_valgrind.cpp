// Runs the constant-time big-number operations with their secrets marked for valgrind's memcheck
// (CONSTTIME_SECRET): any branch or memory index that depends on a secret is then reported as a use
// of an uninitialised value. CTest runs it under memcheck; with --leaky it runs the variable-time
// exponentiation on a secret exponent instead, which memcheck must report inside
// BN_mod_exp_mont (proof that the check fires where it is planted).
//
// Secrets are marked before each operation that takes them sees them, contexts included: a
// Montgomery context built from a public copy would hide what its construction does with the
// modulus.
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/core/bn/internal.h"

namespace {

void mark_secret(const BIGNUM *bn) { CONSTTIME_SECRET(bn->d, sizeof(BN_ULONG) * (size_t)bn->width); }
void mark_public(const BIGNUM *bn) {
  CONSTTIME_DECLASSIFY(bn->d, sizeof(BN_ULONG) * (size_t)bn->width);
}

int fail(const char *what, int width) {
  std::fprintf(stderr, "%s failed at width %d\n", what, width);
  return 1;
}

struct Bns {
  std::vector<BIGNUM *> v;
  explicit Bns(size_t n) {
    for (size_t i = 0; i < n; i++) v.push_back(BN_new());
  }
  ~Bns() {
    for (BIGNUM *bn : v) BN_free(bn);
  }
  BIGNUM *operator[](size_t i) const { return v[i]; }
};

// An odd modulus of `width` limbs with its top bit set (as an RSA prime has), a base below it and
// a full-width exponent. The Montgomery context is built from the secret modulus.
int exp_case(BN_CTX *ctx, int width) {
  Bns n(5);
  BIGNUM *m = n[0], *a = n[1], *p = n[2], *r = n[3], *want = n[4];
  if (!BN_rand(m, 64 * width, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_rand(p, 64 * width, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) || !BN_rand_range_ex(a, 0, m) ||
      !BN_mod_exp_mont(want, a, p, m, ctx, nullptr)) {
    return fail("setup", width);
  }
  mark_secret(a);
  mark_secret(p);
  mark_secret(m);
  BN_MONT_CTX *mont = BN_MONT_CTX_new_consttime(m, ctx);
  const int ok = mont != nullptr && BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont);
  mark_public(a);
  mark_public(p);
  mark_public(m);
  mark_public(r);
  BN_MONT_CTX_free(mont);
  return !ok || BN_cmp(r, want) != 0 ? fail("exponentiation", width) : 0;
}

// a^-1 mod n for an odd secret modulus and a secret a, and the even-a case of an RSA private
// exponent (e^-1 mod an even lcm, here with a secret even a against an odd n).
int inverse_case(BN_CTX *ctx, int width, bool even_a) {
  Bns n(4);
  BIGNUM *mod = n[0], *a = n[1], *r = n[2], *check = n[3];
  do {
    if (!BN_rand(mod, 64 * width, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
        !BN_rand_range_ex(a, 1, mod)) {
      return fail("setup", width);
    }
    if (even_a && BN_is_odd(a) && !BN_sub_word(a, 1)) return fail("setup", width);
    if (!BN_gcd(check, a, mod, ctx)) return fail("setup", width);
  } while (BN_is_zero(a) || !BN_is_one(check));
  mark_secret(a);
  mark_secret(mod);
  int no_inverse = 0;
  const int ok = bn_mod_inverse_consttime(r, &no_inverse, a, mod, ctx);
  mark_public(a);
  mark_public(mod);
  mark_public(r);
  if (!ok || !BN_mod_mul(check, r, a, mod, ctx) || !BN_is_one(check)) return fail("inverse", width);
  return 0;
}

// Division of a secret numerator by a secret divisor, with and without a public bit bound.
int div_case(BN_CTX *ctx, int width, unsigned min_bits) {
  Bns n(6);
  BIGNUM *num = n[0], *d = n[1], *q = n[2], *r = n[3], *q_want = n[4], *r_want = n[5];
  if (!BN_rand(num, 128 * width, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_rand(d, 64 * width, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) ||
      !BN_div(q_want, r_want, num, d, ctx)) {
    return fail("setup", width);
  }
  mark_secret(num);
  mark_secret(d);
  const int ok = bn_div_consttime(q, r, num, d, min_bits, ctx);
  mark_public(num);
  mark_public(d);
  mark_public(q);
  mark_public(r);
  if (!ok || BN_cmp(q, q_want) != 0 || BN_cmp(r, r_want) != 0) return fail("division", width);
  return 0;
}

int gather_case(size_t num) {
  std::vector<BN_ULONG> table(32 * num), out(num);
  for (size_t col = 0; col < 32; col++) {
    std::vector<BN_ULONG> v(num, col * 0x1111111111111111u);
    bn_scatter5(v.data(), num, table.data(), col);
  }
  for (size_t col = 0; col < 32; col++) {
    size_t idx = col;
    CONSTTIME_SECRET(&idx, sizeof(idx));
    CONSTTIME_SECRET(table.data(), table.size() * sizeof(BN_ULONG));
    bn_gather5(out.data(), num, table.data(), idx);
    CONSTTIME_DECLASSIFY(out.data(), num * sizeof(BN_ULONG));
    CONSTTIME_DECLASSIFY(table.data(), table.size() * sizeof(BN_ULONG));
    for (size_t i = 0; i < num; i++) {
      if (out[i] != col * 0x1111111111111111u) return fail("gather", (int)num);
    }
  }
  return 0;
}

// The planted leak: the variable-time exponentiation scans a secret exponent.
int leaky_case(BN_CTX *ctx) {
  Bns n(3);
  BIGNUM *m = n[0], *a = n[1], *p = n[2];
  if (!BN_rand(m, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_rand(p, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) || !BN_rand_range_ex(a, 0, m)) {
    return fail("setup", 4);
  }
  mark_secret(p);
  return BN_mod_exp_mont(a, a, p, m, ctx, nullptr) ? 0 : fail("leaky exponentiation", 4);
}

}  // namespace

int main(int argc, char **argv) {
  BN_CTX *ctx = BN_CTX_new();
  int bad = 0;
  if (argc > 1 && std::strcmp(argv[1], "--leaky") == 0) {
    bad = leaky_case(ctx);
  } else {
    // One limb (contiguous table), widths off and on multiples of 8, and a heap table.
    for (int width : {1, 3, 8, 16, 20, 32}) bad |= exp_case(ctx, width);
    for (int width : {1, 4, 9}) {
      bad |= inverse_case(ctx, width, false) | inverse_case(ctx, width, true);
      bad |= div_case(ctx, width, 0) | div_case(ctx, width, 64 * (unsigned)width);
    }
    for (size_t num : {1, 5, 16}) bad |= gather_case(num);
  }
  BN_CTX_free(ctx);
  return bad;
}
