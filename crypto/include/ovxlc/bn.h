/* Arbitrary-precision signed integers for the library's public-key code.
 *
 * A BIGNUM holds its magnitude in 64-bit limbs, least significant first, plus a sign. Two kinds of
 * operation share it: the classic ones (BN_add, BN_div, ...) trim results to minimal width and may
 * take time that depends on the values; the *_consttime ones and the Montgomery exponentiation
 * treat the width as public and the limbs as secret, never branching or indexing on them.
 *
 * Ownership: BN_new records are freed with BN_free, which also clears the limbs. Records from a
 * BN_CTX belong to the context and stay valid until the frame they were taken in ends. A BIGNUM, a
 * BN_CTX and a BN_GENCB belong to one thread at a time; a finished BN_MONT_CTX may be read by many.
 *
 * Errors: functions return 1 on success and 0 on failure (NULL for constructors) and push one entry
 * (library ERR_LIB_BN, a reason below) onto the thread's error queue. */
#ifndef OVXLC_BN_H
#define OVXLC_BN_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

typedef uint64_t BN_ULONG;
#define BN_BITS2 64
#define BN_BYTES 8
#define BN_MAX_WORDS 8388607 /* 2^23 - 1 limbs */
#define BN_MONTGOMERY_MAX_WORDS 1024

#define BN_FLG_MALLOCED 0x01
#define BN_FLG_STATIC_DATA 0x02

typedef struct bignum_st {
  BN_ULONG *d; /* the magnitude, least significant limb first */
  int width;   /* limbs that make up the value */
  int dmax;    /* limbs allocated at d */
  int neg;     /* 1 when negative; zero is never negative */
  int flags;   /* BN_FLG_* */
} BIGNUM;

typedef struct bignum_ctx BN_CTX;

typedef struct bn_mont_ctx_st {
  BIGNUM RR;      /* R^2 mod N at exactly N.width limbs, R = 2^(64 * N.width) */
  BIGNUM N;       /* the odd, positive modulus at minimal width */
  BN_ULONG ninv[2]; /* limb 0: -N^-1 mod 2^64; limb 1: 0 */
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
OVX_LC_EXPORT BIGNUM *BN_new(void) OVX_LC_SYM(BN_new);
OVX_LC_EXPORT void BN_init(BIGNUM *bn) OVX_LC_SYM(BN_init);
OVX_LC_EXPORT void BN_free(BIGNUM *bn) OVX_LC_SYM(BN_free);
OVX_LC_EXPORT void BN_clear_free(BIGNUM *bn) OVX_LC_SYM(BN_clear_free);
OVX_LC_EXPORT BIGNUM *BN_copy(BIGNUM *dst, const BIGNUM *src) OVX_LC_SYM(BN_copy);
OVX_LC_EXPORT BIGNUM *BN_dup(const BIGNUM *a) OVX_LC_SYM(BN_dup);
OVX_LC_EXPORT const BIGNUM *BN_value_one(void) OVX_LC_SYM(BN_value_one);

/* Values, tests and bits. */
OVX_LC_EXPORT void BN_zero(BIGNUM *bn) OVX_LC_SYM(BN_zero);
OVX_LC_EXPORT int BN_one(BIGNUM *bn) OVX_LC_SYM(BN_one);
OVX_LC_EXPORT int BN_set_word(BIGNUM *bn, BN_ULONG w) OVX_LC_SYM(BN_set_word);
OVX_LC_EXPORT void BN_set_negative(BIGNUM *bn, int sign) OVX_LC_SYM(BN_set_negative);
OVX_LC_EXPORT int BN_is_negative(const BIGNUM *bn) OVX_LC_SYM(BN_is_negative);
OVX_LC_EXPORT int BN_is_zero(const BIGNUM *bn) OVX_LC_SYM(BN_is_zero);
OVX_LC_EXPORT int BN_is_one(const BIGNUM *bn) OVX_LC_SYM(BN_is_one);
OVX_LC_EXPORT int BN_is_word(const BIGNUM *bn, BN_ULONG w) OVX_LC_SYM(BN_is_word);
OVX_LC_EXPORT int BN_abs_is_word(const BIGNUM *bn, BN_ULONG w) OVX_LC_SYM(BN_abs_is_word);
OVX_LC_EXPORT int BN_is_odd(const BIGNUM *bn) OVX_LC_SYM(BN_is_odd);
OVX_LC_EXPORT int BN_is_pow2(const BIGNUM *bn) OVX_LC_SYM(BN_is_pow2);
OVX_LC_EXPORT unsigned BN_num_bits_word(BN_ULONG w) OVX_LC_SYM(BN_num_bits_word);
OVX_LC_EXPORT unsigned BN_num_bits(const BIGNUM *bn) OVX_LC_SYM(BN_num_bits);
OVX_LC_EXPORT unsigned BN_num_bytes(const BIGNUM *bn) OVX_LC_SYM(BN_num_bytes);
OVX_LC_EXPORT int BN_is_bit_set(const BIGNUM *bn, int n) OVX_LC_SYM(BN_is_bit_set);
OVX_LC_EXPORT int BN_set_bit(BIGNUM *bn, int n) OVX_LC_SYM(BN_set_bit);
OVX_LC_EXPORT int BN_mask_bits(BIGNUM *bn, int n) OVX_LC_SYM(BN_mask_bits);
OVX_LC_EXPORT int BN_count_low_zero_bits(const BIGNUM *bn) OVX_LC_SYM(BN_count_low_zero_bits);

/* Comparison: -1, 0 or 1. */
OVX_LC_EXPORT int BN_ucmp(const BIGNUM *a, const BIGNUM *b) OVX_LC_SYM(BN_ucmp);
OVX_LC_EXPORT int BN_cmp(const BIGNUM *a, const BIGNUM *b) OVX_LC_SYM(BN_cmp);
OVX_LC_EXPORT int BN_cmp_word(const BIGNUM *a, BN_ULONG w) OVX_LC_SYM(BN_cmp_word);
OVX_LC_EXPORT int BN_equal_consttime(const BIGNUM *a, const BIGNUM *b)
    OVX_LC_SYM(BN_equal_consttime);

/* Bytes, big-endian. */
OVX_LC_EXPORT BIGNUM *BN_bin2bn(const uint8_t *in, size_t len, BIGNUM *ret) OVX_LC_SYM(BN_bin2bn);
OVX_LC_EXPORT size_t BN_bn2bin(const BIGNUM *bn, uint8_t *out) OVX_LC_SYM(BN_bn2bin);
OVX_LC_EXPORT int BN_bn2bin_padded(uint8_t *out, size_t len, const BIGNUM *bn)
    OVX_LC_SYM(BN_bn2bin_padded);

/* Addition, subtraction, shifts. */
OVX_LC_EXPORT int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) OVX_LC_SYM(BN_uadd);
OVX_LC_EXPORT int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) OVX_LC_SYM(BN_usub);
OVX_LC_EXPORT int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) OVX_LC_SYM(BN_add);
OVX_LC_EXPORT int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) OVX_LC_SYM(BN_sub);
OVX_LC_EXPORT int BN_add_word(BIGNUM *a, BN_ULONG w) OVX_LC_SYM(BN_add_word);
OVX_LC_EXPORT int BN_sub_word(BIGNUM *a, BN_ULONG w) OVX_LC_SYM(BN_sub_word);
OVX_LC_EXPORT int BN_lshift(BIGNUM *r, const BIGNUM *a, int n) OVX_LC_SYM(BN_lshift);
OVX_LC_EXPORT int BN_lshift1(BIGNUM *r, const BIGNUM *a) OVX_LC_SYM(BN_lshift1);
OVX_LC_EXPORT int BN_rshift(BIGNUM *r, const BIGNUM *a, int n) OVX_LC_SYM(BN_rshift);
OVX_LC_EXPORT int BN_rshift1(BIGNUM *r, const BIGNUM *a) OVX_LC_SYM(BN_rshift1);

/* Temporaries. Every BN_CTX_start is matched by one BN_CTX_end; take all values of a frame first
 * and test only the last one for NULL. */
OVX_LC_EXPORT BN_CTX *BN_CTX_new(void) OVX_LC_SYM(BN_CTX_new);
OVX_LC_EXPORT void BN_CTX_free(BN_CTX *ctx) OVX_LC_SYM(BN_CTX_free);
OVX_LC_EXPORT void BN_CTX_start(BN_CTX *ctx) OVX_LC_SYM(BN_CTX_start);
OVX_LC_EXPORT BIGNUM *BN_CTX_get(BN_CTX *ctx) OVX_LC_SYM(BN_CTX_get);
OVX_LC_EXPORT void BN_CTX_end(BN_CTX *ctx) OVX_LC_SYM(BN_CTX_end);

/* Multiplication, division, modular arithmetic. */
OVX_LC_EXPORT int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx)
    OVX_LC_SYM(BN_mul);
OVX_LC_EXPORT int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) OVX_LC_SYM(BN_sqr);
OVX_LC_EXPORT int BN_mul_word(BIGNUM *a, BN_ULONG w) OVX_LC_SYM(BN_mul_word);
OVX_LC_EXPORT int BN_div(BIGNUM *dv, BIGNUM *rem, const BIGNUM *num, const BIGNUM *divisor,
                         BN_CTX *ctx) OVX_LC_SYM(BN_div);
OVX_LC_EXPORT int BN_nnmod(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx)
    OVX_LC_SYM(BN_nnmod);
OVX_LC_EXPORT int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                             BN_CTX *ctx) OVX_LC_SYM(BN_mod_mul);
OVX_LC_EXPORT int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx)
    OVX_LC_SYM(BN_mod_sqr);

/* Montgomery arithmetic and exponentiation. The modulus must be odd. */
OVX_LC_EXPORT BN_MONT_CTX *BN_MONT_CTX_new(void) OVX_LC_SYM(BN_MONT_CTX_new);
OVX_LC_EXPORT void BN_MONT_CTX_free(BN_MONT_CTX *mont) OVX_LC_SYM(BN_MONT_CTX_free);
OVX_LC_EXPORT BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, const BN_MONT_CTX *from)
    OVX_LC_SYM(BN_MONT_CTX_copy);
OVX_LC_EXPORT int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx)
    OVX_LC_SYM(BN_MONT_CTX_set);
OVX_LC_EXPORT BN_MONT_CTX *BN_MONT_CTX_new_for_modulus(const BIGNUM *mod, BN_CTX *ctx)
    OVX_LC_SYM(BN_MONT_CTX_new_for_modulus);
/* For a secret modulus (RSA primes): R^2 mod N without division. */
OVX_LC_EXPORT BN_MONT_CTX *BN_MONT_CTX_new_consttime(const BIGNUM *mod, BN_CTX *ctx)
    OVX_LC_SYM(BN_MONT_CTX_new_consttime);
OVX_LC_EXPORT int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b,
                                        const BN_MONT_CTX *mont, BN_CTX *ctx)
    OVX_LC_SYM(BN_mod_mul_montgomery);
OVX_LC_EXPORT int BN_to_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont, BN_CTX *ctx)
    OVX_LC_SYM(BN_to_montgomery);
OVX_LC_EXPORT int BN_from_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont,
                                     BN_CTX *ctx) OVX_LC_SYM(BN_from_montgomery);
/* Variable time in p: for public exponents. a must be reduced. */
OVX_LC_EXPORT int BN_mod_exp_mont(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                                  BN_CTX *ctx, const BN_MONT_CTX *mont) OVX_LC_SYM(BN_mod_exp_mont);
/* a1^p1 * a2^p2 mod m, variable time in every input: for public values. a1 and a2 must be reduced. */
OVX_LC_EXPORT int BN_mod_exp2_mont(BIGNUM *rr, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *a2,
                                   const BIGNUM *p2, const BIGNUM *m, BN_CTX *ctx,
                                   const BN_MONT_CTX *mont) OVX_LC_SYM(BN_mod_exp2_mont);
/* Constant time in a, p and m (p is used at its stored width). a must be reduced. */
OVX_LC_EXPORT int BN_mod_exp_mont_consttime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p,
                                            const BIGNUM *m, BN_CTX *ctx, const BN_MONT_CTX *mont)
    OVX_LC_SYM(BN_mod_exp_mont_consttime);
OVX_LC_EXPORT int BN_mod_exp_mont_consttime_x2(BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1,
                                               const BIGNUM *m1, const BN_MONT_CTX *mont1,
                                               BIGNUM *rr2, const BIGNUM *a2, const BIGNUM *p2,
                                               const BIGNUM *m2, const BN_MONT_CTX *mont2,
                                               BN_CTX *ctx)
    OVX_LC_SYM(BN_mod_exp_mont_consttime_x2);

/* Random numbers. */
#define BN_RAND_TOP_ANY (-1)
#define BN_RAND_TOP_ONE 0
#define BN_RAND_TOP_TWO 1
#define BN_RAND_BOTTOM_ANY 0
#define BN_RAND_BOTTOM_ODD 1
OVX_LC_EXPORT int BN_rand(BIGNUM *rnd, int bits, int top, int bottom) OVX_LC_SYM(BN_rand);
OVX_LC_EXPORT int BN_pseudo_rand(BIGNUM *rnd, int bits, int top, int bottom)
    OVX_LC_SYM(BN_pseudo_rand);
/* Uniform in [min_inclusive, max_exclusive); r has width max_exclusive->width. */
OVX_LC_EXPORT int BN_rand_range_ex(BIGNUM *r, BN_ULONG min_inclusive, const BIGNUM *max_exclusive)
    OVX_LC_SYM(BN_rand_range_ex);

/* Number theory. */
OVX_LC_EXPORT int BN_gcd(BIGNUM *r, const BIGNUM *x, const BIGNUM *y, BN_CTX *ctx)
    OVX_LC_SYM(BN_gcd);
OVX_LC_EXPORT BIGNUM *BN_mod_inverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx)
    OVX_LC_SYM(BN_mod_inverse);
OVX_LC_EXPORT int BN_mod_inverse_odd(BIGNUM *out, int *out_no_inverse, const BIGNUM *a,
                                     const BIGNUM *n, BN_CTX *ctx) OVX_LC_SYM(BN_mod_inverse_odd);
OVX_LC_EXPORT int BN_mod_inverse_blinded(BIGNUM *out, int *out_no_inverse, const BIGNUM *a,
                                         const BN_MONT_CTX *mont, BN_CTX *ctx)
    OVX_LC_SYM(BN_mod_inverse_blinded);
OVX_LC_EXPORT BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx)
    OVX_LC_SYM(BN_mod_sqrt);

/* Primes. */
#define BN_GENCB_GENERATED 0
#define BN_GENCB_PRIME_TEST 1
#define BN_PRIME_CHECKS_BLINDED 16
OVX_LC_EXPORT BN_GENCB *BN_GENCB_new(void) OVX_LC_SYM(BN_GENCB_new);
OVX_LC_EXPORT void BN_GENCB_free(BN_GENCB *cb) OVX_LC_SYM(BN_GENCB_free);
OVX_LC_EXPORT void BN_GENCB_set(BN_GENCB *cb, int (*callback)(int event, int n, BN_GENCB *cb),
                                void *arg) OVX_LC_SYM(BN_GENCB_set);
OVX_LC_EXPORT void *BN_GENCB_get_arg(const BN_GENCB *cb) OVX_LC_SYM(BN_GENCB_get_arg);
OVX_LC_EXPORT int BN_GENCB_call(BN_GENCB *cb, int event, int n) OVX_LC_SYM(BN_GENCB_call);
OVX_LC_EXPORT int BN_prime_checks_for_size(int bits) OVX_LC_SYM(BN_prime_checks_for_size);
OVX_LC_EXPORT int BN_primality_test(int *out_is_probably_prime, const BIGNUM *w, int checks,
                                    BN_CTX *ctx, int do_trial_division, BN_GENCB *cb)
    OVX_LC_SYM(BN_primality_test);
/* 1 probably prime, 0 composite, -1 on failure. */
OVX_LC_EXPORT int BN_is_probably_prime(const BIGNUM *w, int checks, BN_CTX *ctx,
                                       int do_trial_division, BN_GENCB *cb)
    OVX_LC_SYM(BN_is_probably_prime);
typedef enum {
  bn_probably_prime = 0,
  bn_composite = 1,
  bn_non_prime_power_composite = 2,
} bn_primality_result_t;
OVX_LC_EXPORT int BN_enhanced_miller_rabin_primality_test(bn_primality_result_t *out_result,
                                                          const BIGNUM *w, int checks, BN_CTX *ctx,
                                                          BN_GENCB *cb)
    OVX_LC_SYM(BN_enhanced_miller_rabin_primality_test);
OVX_LC_EXPORT int BN_generate_prime_ex(BIGNUM *ret, int bits, int safe, const BIGNUM *add,
                                       const BIGNUM *rem, BN_GENCB *cb)
    OVX_LC_SYM(BN_generate_prime_ex);

/* DER INTEGERs (non-negative only). BN_parse_asn1_unsigned gives ret the width of the body, so a
 * leading 0x00 sign byte can leave a zero top limb. */
OVX_LC_EXPORT int BN_parse_asn1_unsigned(CBS *cbs, BIGNUM *ret) OVX_LC_SYM(BN_parse_asn1_unsigned);
OVX_LC_EXPORT int BN_marshal_asn1(CBB *cbb, const BIGNUM *bn) OVX_LC_SYM(BN_marshal_asn1);
/* Appends exactly len bytes of bn, big-endian and zero-padded; 0 when bn does not fit. */
OVX_LC_EXPORT int CBB_add_bignum_bytes(CBB *cbb, size_t len, const BIGNUM *bn)
    OVX_LC_SYM(CBB_add_bignum_bytes);

/* Text: return the characters consumed (including a leading '-'), 0 on failure. */
OVX_LC_EXPORT int BN_hex2bn(BIGNUM **outp, const char *in) OVX_LC_SYM(BN_hex2bn);
OVX_LC_EXPORT int BN_dec2bn(BIGNUM **outp, const char *in) OVX_LC_SYM(BN_dec2bn);
OVX_LC_EXPORT int BN_asc2bn(BIGNUM **outp, const char *in) OVX_LC_SYM(BN_asc2bn);

OVX_LC_END_C

#endif /* OVXLC_BN_H */
