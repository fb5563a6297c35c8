// Private interface of the big-number code: limb kernels, constant-time helpers and the internal
// operations that the elliptic-curve, RSA, DSA and Diffie-Hellman code call.
//
// Kernels take explicit limb counts, never allocate and never fail. Functions named *_consttime and
// the limb-array routines treat widths as public and limb values as secret.
#ifndef OVX_LC_CRYPTO_CORE_BN_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_BN_INTERNAL_H

#include "ovxlc/bn.h"

#include "crypto/internal.h"
#include "crypto/core/bn/constant_time.h"

// Null-tolerant copies: zero-width values have no limb array.
using OVX_LC_NAMESPACE::lc_memcpy;
using OVX_LC_NAMESPACE::lc_memmove;
using OVX_LC_NAMESPACE::lc_memset;

#define BN_MUL_RECURSIVE_SIZE_NORMAL 16
#define BN_SMALL_MAX_WORDS 9
#define BN_CTX_START_FRAMES 32

namespace OVX_LC_NAMESPACE {
// The MULX/ADCX/ADOX forms of the Montgomery product and squaring (BMI2 and ADX), and of the
// window-5 gathered product and bn_power5 (BMI1 as well).
inline constinit Kernel kBnMulx{"bn_mulx4x", {0, 0, 0x80100, 0}, true};
inline constinit Kernel kBnMulxGather{"bn_mulx4x_gather5", {0, 0, 0x80108, 0}, true};
// The 1024-bit exponentiation in 29-bit digits on AVX2 (taken only without the MULX forms).
inline constinit Kernel kRsaz1024Avx2{"rsaz_1024_avx2", {0, 0, 0x20, 0}, true};
// The fused dual exponentiation on AVX-512 F, DQ, IFMA, BW and VL.
inline constinit Kernel kRsazIfma{"rsaz_avx512_ifma", {0, 0, 0xc0230000, 0}, true};
}  // namespace OVX_LC_NAMESPACE

OVX_LC_BEGIN_C

// Storage.
int bn_wexpand(BIGNUM *bn, size_t n) OVX_LC_SYM(bn_wexpand);
int bn_expand(BIGNUM *bn, size_t bits) OVX_LC_SYM(bn_expand);
int bn_resize_words(BIGNUM *bn, size_t n) OVX_LC_SYM(bn_resize_words);
int bn_set_words(BIGNUM *bn, const BN_ULONG *words, size_t n) OVX_LC_SYM(bn_set_words);
void bn_set_static_words(BIGNUM *bn, const BN_ULONG *words, size_t n)
    OVX_LC_SYM(bn_set_static_words);
int bn_copy_words(BN_ULONG *out, size_t n, const BIGNUM *bn) OVX_LC_SYM(bn_copy_words);
void bn_select_words(BN_ULONG *r, BN_ULONG mask, const BN_ULONG *a, const BN_ULONG *b, size_t n)
    OVX_LC_SYM(bn_select_words);
int bn_fits_in_words(const BIGNUM *bn, size_t n) OVX_LC_SYM(bn_fits_in_words);
int bn_minimal_width(const BIGNUM *bn) OVX_LC_SYM(bn_minimal_width);
// BN_num_bits without a branch or index on the limbs (the width is public); the caller declassifies
// the result before it steers anything.
unsigned bn_num_bits_consttime(const BIGNUM *bn) OVX_LC_SYM(bn_num_bits_consttime);
void bn_set_minimal_width(BIGNUM *bn) OVX_LC_SYM(bn_set_minimal_width);
int bn_is_bit_set_words(const BN_ULONG *a, size_t num, size_t bit) OVX_LC_SYM(bn_is_bit_set_words);

// Comparison.
int bn_cmp_words_consttime(const BN_ULONG *a, size_t a_len, const BN_ULONG *b, size_t b_len)
    OVX_LC_SYM(bn_cmp_words_consttime);
int bn_less_than_words(const BN_ULONG *a, const BN_ULONG *b, size_t n)
    OVX_LC_SYM(bn_less_than_words);
int bn_in_range_words(const BN_ULONG *a, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                      size_t n) OVX_LC_SYM(bn_in_range_words);

// Bytes.
void bn_big_endian_to_words(BN_ULONG *out, size_t out_len, const uint8_t *in, size_t in_len)
    OVX_LC_SYM(bn_big_endian_to_words);
void bn_words_to_big_endian(uint8_t *out, size_t out_len, const BN_ULONG *in, size_t in_len)
    OVX_LC_SYM(bn_words_to_big_endian);
void bn_assert_fits_in_bytes(const BIGNUM *bn, size_t n) OVX_LC_SYM(bn_assert_fits_in_bytes);

// Addition, subtraction, shifts.
int bn_uadd_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) OVX_LC_SYM(bn_uadd_consttime);
int bn_usub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) OVX_LC_SYM(bn_usub_consttime);
void bn_rshift_words(BN_ULONG *r, const BN_ULONG *a, unsigned shift, size_t num)
    OVX_LC_SYM(bn_rshift_words);
void bn_rshift1_words(BN_ULONG *r, const BN_ULONG *a, size_t num) OVX_LC_SYM(bn_rshift1_words);
int bn_rshift_secret_shift(BIGNUM *r, const BIGNUM *a, unsigned n, BN_CTX *ctx)
    OVX_LC_SYM(bn_rshift_secret_shift);

// Limb kernels.
BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n)
    OVX_LC_SYM(bn_add_words);
BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n)
    OVX_LC_SYM(bn_sub_words);
BN_ULONG bn_mul_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w)
    OVX_LC_SYM(bn_mul_words);
BN_ULONG bn_mul_add_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w)
    OVX_LC_SYM(bn_mul_add_words);
void bn_sqr_words(BN_ULONG *r, const BN_ULONG *a, size_t n) OVX_LC_SYM(bn_sqr_words);
BN_ULONG bn_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl, int dl)
    OVX_LC_SYM(bn_sub_part_words);
void bn_mul_normal(BN_ULONG *r, const BN_ULONG *a, size_t na, const BN_ULONG *b, size_t nb)
    OVX_LC_SYM(bn_mul_normal);
void bn_sqr_normal(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG *tmp)
    OVX_LC_SYM(bn_sqr_normal);
void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8])
    OVX_LC_SYM(bn_mul_comba8);
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) OVX_LC_SYM(bn_sqr_comba8);
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) OVX_LC_SYM(bn_sqr_comba4);
void bn_mul_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n2, int dna, int dnb,
                      BN_ULONG *t) OVX_LC_SYM(bn_mul_recursive);
void bn_mul_part_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n, int tna,
                           int tnb, BN_ULONG *t) OVX_LC_SYM(bn_mul_part_recursive);
void bn_sqr_recursive(BN_ULONG *r, const BN_ULONG *a, int n2, BN_ULONG *t)
    OVX_LC_SYM(bn_sqr_recursive);
void bn_mul_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a, const BN_ULONG *b,
                  size_t num_b) OVX_LC_SYM(bn_mul_small);
void bn_sqr_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a)
    OVX_LC_SYM(bn_sqr_small);

// Constant-time BIGNUM arithmetic.
int bn_mul_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx)
    OVX_LC_SYM(bn_mul_consttime);
int bn_sqr_consttime(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) OVX_LC_SYM(bn_sqr_consttime);
int bn_abs_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx)
    OVX_LC_SYM(bn_abs_sub_consttime);
int bn_div_consttime(BIGNUM *quotient, BIGNUM *remainder, const BIGNUM *numerator,
                     const BIGNUM *divisor, unsigned divisor_min_bits, BN_CTX *ctx)
    OVX_LC_SYM(bn_div_consttime);
BN_ULONG bn_reduce_once(BN_ULONG *r, const BN_ULONG *a, BN_ULONG carry, const BN_ULONG *m,
                        size_t num) OVX_LC_SYM(bn_reduce_once);
BN_ULONG bn_reduce_once_in_place(BN_ULONG *r, BN_ULONG carry, const BN_ULONG *m, BN_ULONG *tmp,
                                 size_t num) OVX_LC_SYM(bn_reduce_once_in_place);
void bn_mod_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *tmp, size_t num) OVX_LC_SYM(bn_mod_add_words);
void bn_mod_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *tmp, size_t num) OVX_LC_SYM(bn_mod_sub_words);
BIGNUM *bn_resized_from_ctx(const BIGNUM *bn, size_t width, BN_CTX *ctx)
    OVX_LC_SYM(bn_resized_from_ctx);
int bn_mod_add_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx)
    OVX_LC_SYM(bn_mod_add_consttime);
int bn_mod_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx)
    OVX_LC_SYM(bn_mod_sub_consttime);
int bn_mod_lshift_consttime(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m, BN_CTX *ctx)
    OVX_LC_SYM(bn_mod_lshift_consttime);
int bn_mod_lshift1_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx)
    OVX_LC_SYM(bn_mod_lshift1_consttime);
uint16_t bn_mod_u16_consttime(const BIGNUM *bn, uint16_t d) OVX_LC_SYM(bn_mod_u16_consttime);

// Montgomery.
BN_ULONG bn_mont_n0(const BIGNUM *n) OVX_LC_SYM(bn_mont_n0);
uint64_t bn_neg_inv_mod_r_u64(uint64_t n) OVX_LC_SYM(bn_neg_inv_mod_r_u64);
int bn_mont_ctx_set_N_and_n0(BN_MONT_CTX *mont, const BIGNUM *mod)
    OVX_LC_SYM(bn_mont_ctx_set_N_and_n0);
int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX *mont, BN_CTX *ctx)
    OVX_LC_SYM(bn_mont_ctx_set_RR_consttime);
int BN_MONT_CTX_set_locked(BN_MONT_CTX **pmont, CRYPTO_MUTEX *lock, const BIGNUM *mod,
                           BN_CTX *bn_ctx) OVX_LC_SYM(BN_MONT_CTX_set_locked);
int bn_mul_mont(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *np,
                const BN_ULONG *n0, size_t num) OVX_LC_SYM(bn_mul_mont);
int BN_from_montgomery_word(BIGNUM *r, BIGNUM *t, const BN_MONT_CTX *mont)
    OVX_LC_SYM(BN_from_montgomery_word);
int bn_from_montgomery_in_place(BN_ULONG *r, size_t num_r, BN_ULONG *a, size_t num_a,
                                const BN_MONT_CTX *mont) OVX_LC_SYM(bn_from_montgomery_in_place);
int bn_one_to_montgomery(BIGNUM *r, const BN_MONT_CTX *mont, BN_CTX *ctx)
    OVX_LC_SYM(bn_one_to_montgomery);
int bn_less_than_montgomery_R(const BIGNUM *bn, const BN_MONT_CTX *mont)
    OVX_LC_SYM(bn_less_than_montgomery_R);
void bn_to_montgomery_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_MONT_CTX *mont)
    OVX_LC_SYM(bn_to_montgomery_small);
void bn_from_montgomery_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                              const BN_MONT_CTX *mont) OVX_LC_SYM(bn_from_montgomery_small);
void bn_mod_mul_montgomery_small(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t num,
                                 const BN_MONT_CTX *mont) OVX_LC_SYM(bn_mod_mul_montgomery_small);
void bn_mod_exp_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_ULONG *p,
                           size_t num_p, const BN_MONT_CTX *mont) OVX_LC_SYM(bn_mod_exp_mont_small);
void bn_mod_inverse_prime_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                                     const BN_MONT_CTX *mont)
    OVX_LC_SYM(bn_mod_inverse_prime_mont_small);
int bn_mod_inverse_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                         const BN_MONT_CTX *mont_p) OVX_LC_SYM(bn_mod_inverse_prime);
int bn_mod_inverse_secret_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                                const BN_MONT_CTX *mont_p) OVX_LC_SYM(bn_mod_inverse_secret_prime);

// The Montgomery kernels under bn_mul_mont (all return 1): the generic word-serial product (num >= 2),
// the four-way products with MUL and with MULX/ADCX/ADOX (num >= 8, a multiple of 4) and the squaring
// with separate reduction (num >= 8, a multiple of 8; mulx selects the MULX body). Results are below
// R = 2^(64*num) for inputs below R, below n for inputs below n; r may alias a and b.
int bn_mul_mont_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                     const BN_ULONG *n0, size_t num) OVX_LC_SYM(bn_mul_mont_nohw);
int bn_mul4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                  const BN_ULONG *n0, size_t num) OVX_LC_SYM(bn_mul4x_mont);
int bn_mulx4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                   const BN_ULONG *n0, size_t num) OVX_LC_SYM(bn_mulx4x_mont);
int bn_sqr8x_mont(BN_ULONG *rp, const BN_ULONG *ap, BN_ULONG mulx, const BN_ULONG *np,
                  const BN_ULONG *n0, size_t num) OVX_LC_SYM(bn_sqr8x_mont);
// Almost-Montgomery product with the multiplier gathered from column `power` of a window-5 table:
// the result is below 2^(64*num) but not necessarily below n.
void bn_mul_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                         const BN_ULONG *np, const BN_ULONG *n0, int num, int power)
    OVX_LC_SYM(bn_mul_mont_gather5);
// Five almost-Montgomery squarings, then a gathered multiplication.
void bn_power5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
               const BN_ULONG *n0, int num, int power) OVX_LC_SYM(bn_power5);
// Window-5 table: limb i of entry j lives at table[32 * i + j].
void bn_scatter5(const BN_ULONG *inp, size_t num, BN_ULONG *table, size_t idx)
    OVX_LC_SYM(bn_scatter5);
void bn_gather5(BN_ULONG *out, size_t num, const BN_ULONG *table, size_t idx)
    OVX_LC_SYM(bn_gather5);

// 1024-bit AVX2 kernels on 40-word numbers of 36 redundant 29-bit digits (words 36 to 39 zero):
// almost-Montgomery product and count repeated squarings modulo m (radix 2^1044; operands below 2m
// give results below 2m; res may alias the operands), the conversions from and to 16 limbs, and the
// scatter and constant-time gather of the 32-entry window table (4608 bytes, 32-byte aligned).
void rsaz_1024_mul_avx2(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m, uint64_t k0)
    OVX_LC_SYM(rsaz_1024_mul_avx2);
void rsaz_1024_sqr_avx2(uint64_t *res, const uint64_t *a, const uint64_t *m, uint64_t k0, int count)
    OVX_LC_SYM(rsaz_1024_sqr_avx2);
void rsaz_1024_norm2red_avx2(uint64_t *out, const uint64_t *in) OVX_LC_SYM(rsaz_1024_norm2red_avx2);
void rsaz_1024_red2norm_avx2(uint64_t *out, const uint64_t *in) OVX_LC_SYM(rsaz_1024_red2norm_avx2);
void rsaz_1024_scatter5_avx2(uint64_t *table, const uint64_t *value, int index)
    OVX_LC_SYM(rsaz_1024_scatter5_avx2);
void rsaz_1024_gather5_avx2(uint64_t *out, const uint64_t *table, int index) OVX_LC_SYM(rsaz_1024_gather5_avx2);
// result = base^exponent mod m (16 limbs each, base below m), RR = 2^2048 mod m, k0 = -m^-1 mod 2^64,
// storage a 64-byte aligned work area of 696 words, wiped on return.
void RSAZ_1024_mod_exp_avx2(uint64_t result[16], const uint64_t base_norm[16], const uint64_t exponent[16],
                            const uint64_t m_norm[16], const uint64_t RR[16], uint64_t k0, uint64_t storage[696])
    OVX_LC_SYM(RSAZ_1024_mod_exp_avx2);

// AVX-512 IFMA almost-Montgomery products in 52-bit digits (results below 2m for operands below 2m;
// res may alias a and b), two-wide over pairs of numbers, and the constant-time gathers from the
// 32-entry window table of pairs or of single numbers.
#define OVX_RSAZ_IFMA_DECL(bits)                                                                        \
  void rsaz_##bits##_amm_x1_ifma(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m, \
                                 uint64_t k0) OVX_LC_SYM(rsaz_##bits##_amm_x1_ifma);                    \
  void rsaz_##bits##_amm_x2_ifma(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m, \
                                 const uint64_t k0[2]) OVX_LC_SYM(rsaz_##bits##_amm_x2_ifma);           \
  void rsaz_##bits##_gather_x2_ifma(uint64_t *out, const uint64_t *table, uint64_t i0, uint64_t i1)      \
      OVX_LC_SYM(rsaz_##bits##_gather_x2_ifma);                                                        \
  void rsaz_##bits##_gather_x1_ifma(uint64_t *out, const uint64_t *table, uint64_t i)                   \
      OVX_LC_SYM(rsaz_##bits##_gather_x1_ifma);
OVX_RSAZ_IFMA_DECL(1024)
OVX_RSAZ_IFMA_DECL(1536)
OVX_RSAZ_IFMA_DECL(2048)
#undef OVX_RSAZ_IFMA_DECL
// The single-number forms of the wider sizes.
#define OVX_RSAZ_IFMA_DECL_X1(bits)                                                                     \
  void rsaz_##bits##_amm_x1_ifma(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m, \
                                 uint64_t k0) OVX_LC_SYM(rsaz_##bits##_amm_x1_ifma);                    \
  void rsaz_##bits##_gather_x1_ifma(uint64_t *out, const uint64_t *table, uint64_t i)                   \
      OVX_LC_SYM(rsaz_##bits##_gather_x1_ifma);
OVX_RSAZ_IFMA_DECL_X1(3072)
OVX_RSAZ_IFMA_DECL_X1(4096)
#undef OVX_RSAZ_IFMA_DECL_X1
// res_i = base_i^exp_i mod m_i for two factor_bits-bit moduli (1024, 1536 or 2048; anything else
// returns 0, as does a failed allocation), bases below their moduli, rr_i = 2^(2 factor_bits) mod
// m_i and k0_i = -m_i^-1 mod 2^64.
int RSAZ_mod_exp_avx512_x2(uint64_t *res1, const uint64_t *base1, const uint64_t *exp1, const uint64_t *m1,
                           const uint64_t *rr1, uint64_t k0_1, uint64_t *res2, const uint64_t *base2,
                           const uint64_t *exp2, const uint64_t *m2, const uint64_t *rr2, uint64_t k0_2,
                           int factor_bits) OVX_LC_SYM(RSAZ_mod_exp_avx512_x2);
// res = base^exp mod m alone, with the same conventions, for 1024-, 1536-, 2048-, 3072- and 4096-bit
// moduli; the exponent has exp_bits bits (a positive multiple of 64), every one of them used.
int RSAZ_mod_exp_avx512_x1(uint64_t *res, const uint64_t *base, const uint64_t *exp, int exp_bits,
                           const uint64_t *m, const uint64_t *rr, uint64_t k0, int factor_bits)
    OVX_LC_SYM(RSAZ_mod_exp_avx512_x1);
// res = base^exp mod m for a public, non-zero exponent of one word (an RSA public exponent), bit by
// bit in variable time; the sizes and the other conventions as above.
int RSAZ_mod_exp_avx512_public(uint64_t *res, const uint64_t *base, uint64_t exp, const uint64_t *m,
                               const uint64_t *rr, uint64_t k0, int factor_bits)
    OVX_LC_SYM(RSAZ_mod_exp_avx512_public);

// 52-bit digits for the radix-2^52 exponentiation kernels.
void to_words52(BN_ULONG *out, int out_len, const BN_ULONG *in, int in_bitsize)
    OVX_LC_SYM(to_words52);
void from_words52(BN_ULONG *out, int out_bitsize, const BN_ULONG *in) OVX_LC_SYM(from_words52);

// Random numbers, GCD, inverses.
int bn_range_to_mask(size_t *out_words, BN_ULONG *out_mask, size_t min_inclusive,
                     const BN_ULONG *max_exclusive, size_t len) OVX_LC_SYM(bn_range_to_mask);
int bn_rand_range_words(BN_ULONG *out, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                        size_t len, const uint8_t additional_data[32])
    OVX_LC_SYM(bn_rand_range_words);
int bn_rand_secret_range(BIGNUM *r, int *out_is_uniform, BN_ULONG min_inclusive,
                         const BIGNUM *max_exclusive) OVX_LC_SYM(bn_rand_secret_range);
int bn_gcd_consttime(BIGNUM *r, unsigned *out_shift, const BIGNUM *x, const BIGNUM *y, BN_CTX *ctx)
    OVX_LC_SYM(bn_gcd_consttime);
int bn_is_relatively_prime(int *out_relatively_prime, const BIGNUM *x, const BIGNUM *y, BN_CTX *ctx)
    OVX_LC_SYM(bn_is_relatively_prime);
int bn_lcm_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx)
    OVX_LC_SYM(bn_lcm_consttime);
int bn_mod_inverse_consttime(BIGNUM *r, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                             BN_CTX *ctx) OVX_LC_SYM(bn_mod_inverse_consttime);
int bn_jacobi(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) OVX_LC_SYM(bn_jacobi);

// Primality.
typedef struct {
  BIGNUM *w1;        // w - 1
  BIGNUM *m;         // odd part of w - 1
  BIGNUM *one_mont;  // 1 in Montgomery form
  BIGNUM *w1_mont;   // w - 1 in Montgomery form
  int w_bits;        // bit length of w
  int a;             // trailing zero bits of w - 1
} BN_MILLER_RABIN;
int bn_odd_number_is_obviously_composite(const BIGNUM *bn)
    OVX_LC_SYM(bn_odd_number_is_obviously_composite);
int bn_miller_rabin_init(BN_MILLER_RABIN *miller_rabin, const BN_MONT_CTX *mont, BN_CTX *ctx)
    OVX_LC_SYM(bn_miller_rabin_init);
int bn_miller_rabin_iteration(const BN_MILLER_RABIN *miller_rabin, int *out_is_possibly_prime,
                              const BIGNUM *b, const BN_MONT_CTX *mont, BN_CTX *ctx)
    OVX_LC_SYM(bn_miller_rabin_iteration);

OVX_LC_END_C

#endif  // OVX_LC_CRYPTO_CORE_BN_INTERNAL_H
