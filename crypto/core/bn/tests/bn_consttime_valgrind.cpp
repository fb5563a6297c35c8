// Runs the constant-time exponentiation and the window-5 gather with their secrets marked
// undefined for valgrind's memcheck: any branch or memory index that depends on a secret is then
// reported as a use of an uninitialised value. CTest runs it under valgrind with
// --error-exitcode; with --leaky it runs the variable-time exponentiation on a secret exponent
// instead, which memcheck must flag (proof that the check can fire).
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/core/bn/internal.h"

namespace {

void mark_secret(const BIGNUM *bn) {
  VALGRIND_MAKE_MEM_UNDEFINED(bn->d, sizeof(BN_ULONG) * (size_t)bn->width);
}
void mark_public(const BIGNUM *bn) {
  VALGRIND_MAKE_MEM_DEFINED(bn->d, sizeof(BN_ULONG) * (size_t)bn->width);
}

int fail(const char *what, int width) {
  std::fprintf(stderr, "%s failed at width %d\n", what, width);
  return 1;
}

// An odd modulus of `width` limbs with its top bit set (as an RSA prime has), a base below it and
// a full-width exponent.
int exp_case(BN_CTX *ctx, int width, bool leaky) {
  BIGNUM *m = BN_new(), *a = BN_new(), *p = BN_new(), *r = BN_new(), *want = BN_new();
  int bad = 0;
  if (!BN_rand(m, 64 * width, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_rand(p, 64 * width, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) || !BN_rand_range_ex(a, 0, m)) {
    return fail("setup", width);
  }
  BN_MONT_CTX *mont = BN_MONT_CTX_new_consttime(m, ctx);
  if (mont == nullptr || !BN_mod_exp_mont(want, a, p, m, ctx, mont))
    return fail("reference", width);

  mark_secret(a);
  mark_secret(p);
  mark_secret(&mont->N);
  mark_secret(&mont->RR);
  mark_secret(m);
  const int ok = leaky ? BN_mod_exp_mont(r, a, p, m, ctx, mont)
                       : BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont);
  mark_public(a);
  mark_public(p);
  mark_public(&mont->N);
  mark_public(&mont->RR);
  mark_public(m);
  mark_public(r);
  if (!ok || BN_cmp(r, want) != 0) bad = fail("exponentiation", width);
  BN_MONT_CTX_free(mont);
  BN_free(m);
  BN_free(a);
  BN_free(p);
  BN_free(r);
  BN_free(want);
  return bad;
}

int gather_case(size_t num) {
  std::vector<BN_ULONG> table(32 * num), out(num);
  for (size_t col = 0; col < 32; col++) {
    std::vector<BN_ULONG> v(num, col * 0x1111111111111111u);
    bn_scatter5(v.data(), num, table.data(), col);
  }
  for (size_t col = 0; col < 32; col++) {
    size_t idx = col;
    VALGRIND_MAKE_MEM_UNDEFINED(&idx, sizeof(idx));
    VALGRIND_MAKE_MEM_UNDEFINED(table.data(), table.size() * sizeof(BN_ULONG));
    bn_gather5(out.data(), num, table.data(), idx);
    VALGRIND_MAKE_MEM_DEFINED(out.data(), num * sizeof(BN_ULONG));
    VALGRIND_MAKE_MEM_DEFINED(table.data(), table.size() * sizeof(BN_ULONG));
    for (size_t i = 0; i < num; i++) {
      if (out[i] != col * 0x1111111111111111u) return fail("gather", (int)num);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const bool leaky = argc > 1 && std::strcmp(argv[1], "--leaky") == 0;
  BN_CTX *ctx = BN_CTX_new();
  int bad = 0;
  if (leaky) {
    bad |= exp_case(ctx, 4, true);
  } else {
    // One limb (contiguous table), widths off and on multiples of 8, and a heap table.
    for (int width : {1, 3, 8, 16, 20, 32}) bad |= exp_case(ctx, width, false);
    for (size_t num : {1, 5, 16}) bad |= gather_case(num);
  }
  BN_CTX_free(ctx);
  return bad;
}
