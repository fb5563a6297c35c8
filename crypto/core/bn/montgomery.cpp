// Montgomery contexts, products and reductions.
#include "crypto/core/bn/internal.h"

typedef unsigned __int128 bn_u128;

extern "C" {

BN_MONT_CTX *BN_MONT_CTX_new(void) {
  auto *ret = static_cast<BN_MONT_CTX *>(OPENSSL_malloc(sizeof(BN_MONT_CTX)));
  if (ret == nullptr) return nullptr;
  BN_init(&ret->RR);
  BN_init(&ret->N);
  ret->ninv[0] = ret->ninv[1] = 0;
  return ret;
}

void BN_MONT_CTX_free(BN_MONT_CTX *mont) {
  if (mont == nullptr) return;
  BN_free(&mont->RR);
  BN_free(&mont->N);
  OPENSSL_free(mont);
}

BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, const BN_MONT_CTX *from) {
  if (to == from) return to;
  if (!BN_copy(&to->RR, &from->RR) || !BN_copy(&to->N, &from->N)) return nullptr;
  to->ninv[0] = from->ninv[0];
  to->ninv[1] = from->ninv[1];
  return to;
}

// The modulus may be secret (an RSA prime): its limbs steer nothing, only its size, which is public,
// and the verdicts of the checks.
int bn_mont_ctx_set_N_and_n0(BN_MONT_CTX *mont, const BIGNUM *mod) {
  if (constant_time_declassify_int(BN_is_zero(mod))) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  // Moduli are odd by construction, so their low bit is public.
  if (!constant_time_declassify_int(BN_is_odd(mod))) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!constant_time_declassify_int(bn_fits_in_words(mod, BN_MONTGOMERY_MAX_WORDS))) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!BN_copy(&mont->N, mod)) {
    OPENSSL_PUT_ERROR(BN, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const int bits = constant_time_declassify_int((int)bn_num_bits_consttime(&mont->N));
  mont->N.width = (bits + BN_BITS2 - 1) / BN_BITS2;
  mont->ninv[0] = bn_mont_n0(&mont->N);
  mont->ninv[1] = 0;
  return 1;
}

int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx) {
  if (!bn_mont_ctx_set_N_and_n0(mont, mod)) return 0;
  BN_CTX *new_ctx = nullptr;
  if (ctx == nullptr) {
    new_ctx = BN_CTX_new();
    if (new_ctx == nullptr) return 0;
    ctx = new_ctx;
  }
  // R^2 mod N by a plain division: the modulus is public here.
  const unsigned lg_big_r = (unsigned)mont->N.width * BN_BITS2;
  BN_zero(&mont->RR);
  int ok = BN_set_bit(&mont->RR, (int)(lg_big_r * 2)) &&
           BN_div(nullptr, &mont->RR, &mont->RR, &mont->N, ctx) &&
           bn_resize_words(&mont->RR, mont->N.width);
  BN_CTX_free(new_ctx);
  return ok;
}

BN_MONT_CTX *BN_MONT_CTX_new_for_modulus(const BIGNUM *mod, BN_CTX *ctx) {
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  if (mont == nullptr || !BN_MONT_CTX_set(mont, mod, ctx)) {
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  return mont;
}

BN_MONT_CTX *BN_MONT_CTX_new_consttime(const BIGNUM *mod, BN_CTX *ctx) {
  BN_CTX *new_ctx = nullptr;
  if (ctx == nullptr) {
    new_ctx = BN_CTX_new();
    if (new_ctx == nullptr) return nullptr;
    ctx = new_ctx;
  }
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  if (mont == nullptr || !bn_mont_ctx_set_N_and_n0(mont, mod) ||
      !bn_mont_ctx_set_RR_consttime(mont, ctx)) {
    BN_MONT_CTX_free(mont);
    mont = nullptr;
  }
  BN_CTX_free(new_ctx);
  return mont;
}

int BN_MONT_CTX_set_locked(BN_MONT_CTX **pmont, CRYPTO_MUTEX *lock, const BIGNUM *mod,
                           BN_CTX *bn_ctx) {
  CRYPTO_MUTEX_lock_read(lock);
  BN_MONT_CTX *ctx = *pmont;
  CRYPTO_MUTEX_unlock_read(lock);
  if (ctx) return 1;
  CRYPTO_MUTEX_lock_write(lock);
  if (*pmont == nullptr) *pmont = BN_MONT_CTX_new_for_modulus(mod, bn_ctx);
  const int ok = *pmont != nullptr;
  CRYPTO_MUTEX_unlock_write(lock);
  return ok;
}

int bn_mul_mont_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                     const BN_ULONG *n0, size_t num) {
  // Word-serial Montgomery product with the multiplication and the reduction of each row fused in
  // one pass: t = (t + a*b[i] + m*n) / 2^64 with m chosen so the low limb vanishes. Inputs below
  // R = 2^(64*num) keep t below R + n, so one conditional subtraction leaves a result below R, and
  // below n when both inputs were.
  BN_ULONG t[BN_MONTGOMERY_MAX_WORDS + 1];
  lc_memset(t, 0, (num + 1) * sizeof(BN_ULONG));
  const BN_ULONG k0 = n0[0];
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG bi = bp[i];
    bn_u128 s = (bn_u128)ap[0] * bi + t[0];
    BN_ULONG c = (BN_ULONG)(s >> 64);
    const BN_ULONG lo = (BN_ULONG)s;
    const BN_ULONG m = lo * k0;
    bn_u128 s2 = (bn_u128)m * np[0] + lo;
    BN_ULONG d = (BN_ULONG)(s2 >> 64);
    for (size_t j = 1; j < num; j++) {
      s = (bn_u128)ap[j] * bi + t[j] + c;
      c = (BN_ULONG)(s >> 64);
      s2 = (bn_u128)m * np[j] + (BN_ULONG)s + d;
      d = (BN_ULONG)(s2 >> 64);
      t[j - 1] = (BN_ULONG)s2;
    }
    s = (bn_u128)t[num] + c + d;
    t[num - 1] = (BN_ULONG)s;
    t[num] = (BN_ULONG)(s >> 64);
  }
  bn_reduce_once(rp, t, t[num], np, num);
  OPENSSL_cleanse(t, (num + 1) * sizeof(BN_ULONG));
  return 1;
}

}  // extern "C"

// Word-by-word Montgomery reduction of the 2*num limbs at a (destroyed) into r: each step adds the
// multiple of n that clears the lowest remaining limb.
static void montgomery_reduce(BN_ULONG *r, BN_ULONG *a, const BN_ULONG *n, BN_ULONG n0,
                              size_t num) {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < num; i++) {
    BN_ULONG v = bn_mul_add_words(a + i, n, num, a[i] * n0);
    v += carry + a[i + num];
    // Carry out of the top word, without a branch: v wrapped exactly when it is below the old value,
    // or equal to it with a carry already pending.
    carry |= (v != a[i + num]);
    carry &= (v <= a[i + num]);
    a[i + num] = v;
  }
  bn_reduce_once(r, a + num, carry, n, num);
}

extern "C" {

int bn_mul_mont(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *np,
                const BN_ULONG *n0, size_t num) {
  // Squares of multiples of eight words go to the squaring kernel, other multiples of four to the
  // four-way products, everything else (all counts below 8) to the generic one.
  const bool mulx = OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kBnMulx);
  if (a == b && num > 7 && num % 8 == 0) {
    return bn_sqr8x_mont(r, a, mulx, np, n0, num);
  }
  if (num <= 7 || num % 4 != 0) {
    return bn_mul_mont_nohw(r, a, b, np, n0, num);
  }
  return mulx ? bn_mulx4x_mont(r, a, b, np, n0, num) : bn_mul4x_mont(r, a, b, np, n0, num);
}

int bn_from_montgomery_in_place(BN_ULONG *r, size_t num_r, BN_ULONG *a, size_t num_a,
                                const BN_MONT_CTX *mont) {
  const BN_ULONG *n = mont->N.d;
  const size_t num_n = (size_t)mont->N.width;
  if (num_r != num_n || num_a != 2 * num_n) {
    OPENSSL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  montgomery_reduce(r, a, n, mont->ninv[0], num_n);
  return 1;
}

int BN_from_montgomery_word(BIGNUM *r, BIGNUM *t, const BN_MONT_CTX *mont) {
  if (t->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const BIGNUM *n = &mont->N;
  if (n->width == 0) {
    r->width = 0;
    return 1;
  }
  const size_t max = 2 * (size_t)n->width;
  if (!bn_resize_words(t, max) || !bn_wexpand(r, n->width)) return 0;
  r->width = n->width;
  r->neg = 0;
  return bn_from_montgomery_in_place(r->d, r->width, t->d, t->width, mont);
}

int BN_from_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont, BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  if (t != nullptr && BN_copy(t, a)) ret = BN_from_montgomery_word(r, t, mont);
  BN_CTX_end(ctx);
  return ret;
}

int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BN_MONT_CTX *mont,
                          BN_CTX *ctx) {
  if (a->neg || b->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const int num = mont->N.width;
  if (num > 1 && a->width == num && b->width == num) {
    if (!bn_wexpand(r, num)) return 0;
    if (!(num <= BN_MONTGOMERY_MAX_WORDS)) bn_abort("num <= 1024");
    if (!bn_mul_mont(r->d, a->d, b->d, mont->N.d, mont->ninv, num)) {
      bn_abort("bn_mul_mont");
    }
    r->neg = 0;
    r->width = num;
    return 1;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) goto err;
  if (a == b) {
    if (!bn_sqr_consttime(tmp, a, ctx)) goto err;
  } else {
    if (!bn_mul_consttime(tmp, a, b, ctx)) goto err;
  }
  if (!BN_from_montgomery_word(r, tmp, mont)) goto err;
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_to_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont, BN_CTX *ctx) {
  return BN_mod_mul_montgomery(r, a, &mont->RR, mont, ctx);
}

int bn_one_to_montgomery(BIGNUM *r, const BN_MONT_CTX *mont, BN_CTX *ctx) {
  const BIGNUM *n = &mont->N;
  // With the top bit of N set, R - N < N is already reduced and is just the negation of N.
  if (n->width > 0 && constant_time_declassify_w(n->d[n->width - 1] >> (BN_BITS2 - 1)) != 0) {
    if (!bn_wexpand(r, n->width)) return 0;
    r->d[0] = 0u - n->d[0];
    for (int i = 1; i < n->width; i++) r->d[i] = ~n->d[i];
    r->width = n->width;
    r->neg = 0;
    return 1;
  }
  return BN_from_montgomery(r, &mont->RR, mont, ctx);
}

int bn_less_than_montgomery_R(const BIGNUM *bn, const BN_MONT_CTX *mont) {
  return !BN_is_negative(bn) && bn_fits_in_words(bn, mont->N.width);
}

static void check_small(size_t num, const BN_MONT_CTX *mont) {
  if (num != (size_t)mont->N.width || num > BN_SMALL_MAX_WORDS) bn_abort("montgomery small size");
}

void bn_mod_mul_montgomery_small(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t num,
                                 const BN_MONT_CTX *mont) {
  check_small(num, mont);
  if (num >= 2) {
    if (!bn_mul_mont(r, a, b, mont->N.d, mont->ninv, num)) bn_abort("bn_mul_mont");
    return;
  }
  BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS];
  if (a == b) {
    bn_sqr_small(tmp, 2 * num, a, num);
  } else {
    bn_mul_small(tmp, 2 * num, a, num, b, num);
  }
  if (!bn_from_montgomery_in_place(r, num, tmp, 2 * num, mont)) bn_abort("montgomery reduction");
  OPENSSL_cleanse(tmp, 2 * num * sizeof(BN_ULONG));
}

void bn_to_montgomery_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_MONT_CTX *mont) {
  bn_mod_mul_montgomery_small(r, a, mont->RR.d, num, mont);
}

void bn_from_montgomery_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                              const BN_MONT_CTX *mont) {
  check_small(num_r, mont);
  if (num_a > 2 * num_r) bn_abort("num_a <= 2 * num_r");
  BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS] = {0};
  lc_memcpy(tmp, a, num_a * sizeof(BN_ULONG));
  if (!bn_from_montgomery_in_place(r, num_r, tmp, 2 * num_r, mont)) {
    bn_abort("montgomery reduction");
  }
  OPENSSL_cleanse(tmp, 2 * num_r * sizeof(BN_ULONG));
}

}  // extern "C"
