/* Arbitrary-precision signed integers for the library's public-key code.
 *
 * A BIGNUM holds its magnitude in 64-bit limbs, least significant first, plus a sign. Two kinds of
 * operation share it: the classic ones (BN_add, BN_div, ...) trim results to minimal width and may
 * take time that depends on the values; the *_consttime ones and the Montgomery exponentiation treat
 * the width as public and the limbs as secret, never branching or indexing on them.
 *
 * Ownership: BN_new records are freed with BN_free, which also clears the limbs. Records from a
 * BN_CTX belong to the context and stay valid until the frame they were taken in ends. A BIGNUM, a
 * BN_CTX and a BN_GENCB belong to one thread at a time; a finished BN_MONT_CTX may be read by many.
 *
 * Errors: functions return 1 on success and 0 on failure (NULL for constructors) and push one entry
 * (library ERR_LIB_BN, a reason below) onto the thread's error queue. */
#ifndef OVXLC_BN_H
#define OVXLC_BN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t BN_ULONG;
#define BN_BITS2 64
#define BN_BYTES 8
#define BN_MAX_WORDS 8388607 /* 2^23 - 1 limbs */
#define BN_MONTGOMERY_MAX_WORDS 1024

#define BN_FLG_MALLOCED 0x01
#define BN_FLG_STATIC_DATA 0x02

typedef struct bignum_st {
  BN_ULONG *d;   /* the magnitude, least significant limb first */
  int width;     /* limbs that make up the value */
  int dmax;      /* limbs allocated at d */
  int neg;       /* 1 when negative; zero is never negative */
  int flags;     /* BN_FLG_* */
} BIGNUM;

typedef struct bignum_ctx BN_CTX;

typedef struct bn_mont_ctx_st {
  BIGNUM RR;         /* R^2 mod N at exactly N.width limbs, R = 2^(64 * N.width) */
  BIGNUM N;          /* the odd, positive modulus at minimal width */
  BN_ULONG n0[2];    /* limb 0: -N^-1 mod 2^64; limb 1: 0 */
} BN_MONT_CTX;

typedef struct bn_gencb_st BN_GENCB;
struct bn_gencb_st {
  uint8_t type; /* 0 unset, 1 int callback, 2 void callback */
  void *arg;
  union {
    int (*new_style)(int event, int n, BN_GENCB *cb);
    void (*old_style)(int event, int n, void *arg);
  } callback;
};

/* Reasons (library ERR_LIB_BN). */
#define BN_R_ARG2_LT_ARG3 100
#define BN_R_BIGNUM_TOO_LONG 102
#define BN_R_BITS_TOO_SMALL 103
#define BN_R_CALLED_WITH_EVEN_MODULUS 104
#define BN_R_DIV_BY_ZERO 105
#define BN_R_EXPAND_ON_STATIC_BIGNUM_DATA 106
#define BN_R_INPUT_NOT_REDUCED 107
#define BN_R_INVALID_RANGE 108
#define BN_R_NEGATIVE_NUMBER 109
#define BN_R_NOT_A_SQUARE 110
#define BN_R_NO_INVERSE 112
#define BN_R_P_IS_NOT_PRIME 114
#define BN_R_TOO_MANY_ITERATIONS 115
#define BN_R_TOO_MANY_TEMPORARY_VARIABLES 116
#define BN_R_BAD_ENCODING 117
#define BN_R_ENCODE_ERROR 118
#define BN_R_INVALID_INPUT 119

/* Life cycle. */
BIGNUM *BN_new(void);
void BN_init(BIGNUM *bn);
void BN_free(BIGNUM *bn);
void BN_clear_free(BIGNUM *bn);
BIGNUM *BN_copy(BIGNUM *dst, const BIGNUM *src);
BIGNUM *BN_dup(const BIGNUM *a);
const BIGNUM *BN_value_one(void);

/* Values, tests and bits. */
void BN_zero(BIGNUM *bn);
int BN_one(BIGNUM *bn);
int BN_set_word(BIGNUM *bn, BN_ULONG w);
void BN_set_negative(BIGNUM *bn, int sign);
int BN_is_negative(const BIGNUM *bn);
int BN_is_zero(const BIGNUM *bn);
int BN_is_one(const BIGNUM *bn);
int BN_is_word(const BIGNUM *bn, BN_ULONG w);
int BN_abs_is_word(const BIGNUM *bn, BN_ULONG w);
int BN_is_odd(const BIGNUM *bn);
int BN_is_pow2(const BIGNUM *bn);
unsigned BN_num_bits_word(BN_ULONG w);
unsigned BN_num_bits(const BIGNUM *bn);
unsigned BN_num_bytes(const BIGNUM *bn);
int BN_is_bit_set(const BIGNUM *bn, int n);
int BN_set_bit(BIGNUM *bn, int n);
int BN_mask_bits(BIGNUM *bn, int n);
int BN_count_low_zero_bits(const BIGNUM *bn);

/* Comparison: -1, 0 or 1. */
int BN_ucmp(const BIGNUM *a, const BIGNUM *b);
int BN_cmp(const BIGNUM *a, const BIGNUM *b);
int BN_cmp_word(const BIGNUM *a, BN_ULONG w);
int BN_equal_consttime(const BIGNUM *a, const BIGNUM *b);

/* Bytes, big-endian. */
BIGNUM *BN_bin2bn(const uint8_t *in, size_t len, BIGNUM *ret);
size_t BN_bn2bin(const BIGNUM *bn, uint8_t *out);
int BN_bn2bin_padded(uint8_t *out, size_t len, const BIGNUM *bn);

/* Addition, subtraction, shifts. */
int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b);
int BN_add_word(BIGNUM *a, BN_ULONG w);
int BN_sub_word(BIGNUM *a, BN_ULONG w);
int BN_lshift(BIGNUM *r, const BIGNUM *a, int n);
int BN_lshift1(BIGNUM *r, const BIGNUM *a);
int BN_rshift(BIGNUM *r, const BIGNUM *a, int n);
int BN_rshift1(BIGNUM *r, const BIGNUM *a);

/* Temporaries. Every BN_CTX_start is matched by one BN_CTX_end; take all values of a frame first and
 * test only the last one for NULL. */
BN_CTX *BN_CTX_new(void);
void BN_CTX_free(BN_CTX *ctx);
void BN_CTX_start(BN_CTX *ctx);
BIGNUM *BN_CTX_get(BN_CTX *ctx);
void BN_CTX_end(BN_CTX *ctx);

/* Multiplication, division, modular arithmetic. */
int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx);
int BN_mul_word(BIGNUM *a, BN_ULONG w);
int BN_div(BIGNUM *dv, BIGNUM *rem, const BIGNUM *num, const BIGNUM *divisor, BN_CTX *ctx);
int BN_nnmod(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);
int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx);
int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx);

/* Montgomery arithmetic and exponentiation. The modulus must be odd. */
BN_MONT_CTX *BN_MONT_CTX_new(void);
void BN_MONT_CTX_free(BN_MONT_CTX *mont);
BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, const BN_MONT_CTX *from);
int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx);
BN_MONT_CTX *BN_MONT_CTX_new_for_modulus(const BIGNUM *mod, BN_CTX *ctx);
/* For a secret modulus (RSA primes): R^2 mod N without division. */
BN_MONT_CTX *BN_MONT_CTX_new_consttime(const BIGNUM *mod, BN_CTX *ctx);
int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BN_MONT_CTX *mont,
                          BN_CTX *ctx);
int BN_to_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont, BN_CTX *ctx);
int BN_from_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont, BN_CTX *ctx);
/* Variable time in p: for public exponents. a must be reduced. */
int BN_mod_exp_mont(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                    const BN_MONT_CTX *mont);
int BN_mod_exp2_mont(BIGNUM *rr, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *a2,
                     const BIGNUM *p2, const BIGNUM *m, BN_CTX *ctx, const BN_MONT_CTX *mont);
/* Constant time in a, p and m (p is used at its stored width). a must be reduced. */
int BN_mod_exp_mont_consttime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                              BN_CTX *ctx, const BN_MONT_CTX *mont);
int BN_mod_exp_mont_consttime_x2(BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1,
                                 const BIGNUM *m1, const BN_MONT_CTX *mont1, BIGNUM *rr2,
                                 const BIGNUM *a2, const BIGNUM *p2, const BIGNUM *m2,
                                 const BN_MONT_CTX *mont2, BN_CTX *ctx);

/* Random numbers. */
#define BN_RAND_TOP_ANY (-1)
#define BN_RAND_TOP_ONE 0
#define BN_RAND_TOP_TWO 1
#define BN_RAND_BOTTOM_ANY 0
#define BN_RAND_BOTTOM_ODD 1
int BN_rand(BIGNUM *rnd, int bits, int top, int bottom);
int BN_pseudo_rand(BIGNUM *rnd, int bits, int top, int bottom);
/* Uniform in [min_inclusive, max_exclusive); r has width max_exclusive->width. */
int BN_rand_range_ex(BIGNUM *r, BN_ULONG min_inclusive, const BIGNUM *max_exclusive);

/* Number theory. */
int BN_gcd(BIGNUM *r, const BIGNUM *x, const BIGNUM *y, BN_CTX *ctx);
BIGNUM *BN_mod_inverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx);
int BN_mod_inverse_odd(BIGNUM *out, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                       BN_CTX *ctx);
int BN_mod_inverse_blinded(BIGNUM *out, int *out_no_inverse, const BIGNUM *a,
                           const BN_MONT_CTX *mont, BN_CTX *ctx);
BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx);

/* Primes. */
#define BN_GENCB_GENERATED 0
#define BN_GENCB_PRIME_TEST 1
#define BN_PRIME_CHECKS_BLINDED 16
BN_GENCB *BN_GENCB_new(void);
void BN_GENCB_free(BN_GENCB *cb);
void BN_GENCB_set(BN_GENCB *cb, int (*callback)(int event, int n, BN_GENCB *cb), void *arg);
void *BN_GENCB_get_arg(const BN_GENCB *cb);
int BN_GENCB_call(BN_GENCB *cb, int event, int n);
int BN_prime_checks_for_size(int bits);
int BN_primality_test(int *out_is_probably_prime, const BIGNUM *w, int checks, BN_CTX *ctx,
                      int do_trial_division, BN_GENCB *cb);
/* 1 probably prime, 0 composite, -1 on failure. */
int BN_is_probably_prime(const BIGNUM *w, int checks, BN_CTX *ctx, int do_trial_division,
                         BN_GENCB *cb);
typedef enum {
  bn_probably_prime = 0,
  bn_composite = 1,
  bn_non_prime_power_composite = 2,
} bn_primality_result_t;
int BN_enhanced_miller_rabin_primality_test(bn_primality_result_t *out_result, const BIGNUM *w,
                                            int checks, BN_CTX *ctx, BN_GENCB *cb);
int BN_generate_prime_ex(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                         BN_GENCB *cb);

/* Text: return the characters consumed (including a leading '-'), 0 on failure. */
int BN_hex2bn(BIGNUM **outp, const char *in);
int BN_dec2bn(BIGNUM **outp, const char *in);
int BN_asc2bn(BIGNUM **outp, const char *in);

#ifdef __cplusplus
}
#endif

#endif /* OVXLC_BN_H */
