// Modular exponentiation: sliding windows for public exponents, fixed 5-bit windows over a
// column-interleaved power table for secret ones.
#include "crypto/core/bn/internal.h"

#include <stdint.h>
#include <stdlib.h>

// x^0 = 1, which modulo 1 is 0.
static int set_power_zero(BIGNUM *rr, const BIGNUM *m) {
  if (BN_abs_is_word(m, 1)) {
    BN_zero(rr);
    return 1;
  }
  return BN_one(rr);
}

// The variable-time exponentiations take odd, non-negative moduli.
static int check_modulus(const BIGNUM *m) {
  if (!BN_is_odd(m)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return 1;
}

static int window_bits_for_exponent_size(unsigned bits) {
  if (bits > 671) return 6;
  if (bits >= 240) return 5;
  if (bits >= 80) return 4;
  if (bits >= 24) return 3;
  return 1;
}

extern "C" {

int BN_mod_exp_mont(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                    const BN_MONT_CTX *mont) {
  if (!check_modulus(m)) return 0;
  // Only the exponent is public: the base may be secret (an RSA result being checked), and whether
  // it is reduced is an error decision.
  if (a->neg || constant_time_declassify_int(BN_ucmp(a, m) >= 0)) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  const unsigned bits = BN_num_bits(p);
  if (bits == 0) return set_power_zero(rr, m);
  // A one-word exponent (an RSA public exponent) modulo 2048, 3072 or 4096 bits on AVX-512 IFMA:
  // the 52-bit digit products, bit by bit. The modulus is public here.
  if (mont != nullptr && bits <= 64 && OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kRsazIfma)) {
    const unsigned mbits = BN_num_bits(m);
    const size_t words = mbits / 64;
    if ((mbits == 2048 || mbits == 3072 || mbits == 4096) && size_t(mont->N.width) == words &&
        size_t(a->width) <= words) {
      if (!bn_wexpand(rr, words)) return 0;
      BN_ULONG base[64] = {0};
      lc_memcpy(base, a->d, size_t(a->width) * sizeof(BN_ULONG));
      const int ok = RSAZ_mod_exp_avx512_public(rr->d, base, p->d[0], m->d, mont->RR.d, mont->ninv[0], int(mbits));
      OPENSSL_cleanse(base, sizeof(base));
      if (!ok) return 0;
      rr->width = int(words);
      rr->neg = 0;
      return 1;
    }
  }
  int ret = 0;
  BN_MONT_CTX *new_mont = nullptr;
  BN_CTX_start(ctx);
  BIGNUM *val[32];
  BIGNUM *d = BN_CTX_get(ctx);
  BIGNUM *r = BN_CTX_get(ctx);
  val[0] = BN_CTX_get(ctx);
  if (val[0] == nullptr) goto err;
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == nullptr) goto err;
    mont = new_mont;
  }
  {
    const int window = window_bits_for_exponent_size(bits);
    // val[i] = a^(2i+1) in Montgomery form.
    if (!BN_to_montgomery(val[0], a, mont, ctx)) goto err;
    if (window > 1) {
      if (!BN_mod_mul_montgomery(d, val[0], val[0], mont, ctx)) goto err;
      for (int i = 1; i < 1 << (window - 1); i++) {
        val[i] = BN_CTX_get(ctx);
        if (val[i] == nullptr || !BN_mod_mul_montgomery(val[i], val[i - 1], d, mont, ctx)) goto err;
      }
    }
    int r_is_one = 1;
    int wstart = (int)bits - 1;
    for (;;) {
      if (!BN_is_bit_set(p, wstart)) {
        if (!r_is_one && !BN_mod_mul_montgomery(r, r, r, mont, ctx)) goto err;
        if (wstart == 0) break;
        wstart--;
        continue;
      }
      // The window ends at the lowest set bit within reach, so its value is odd.
      int wvalue = 1, wsize = 0;
      for (int i = 1; i < window && i <= wstart; i++) {
        if (BN_is_bit_set(p, wstart - i)) {
          wvalue <<= (i - wsize);
          wvalue |= 1;
          wsize = i;
        }
      }
      if (!((wvalue >> (wsize + 1)) == 0 && (wvalue & 1) == 1 && wsize < window)) {
        bn_abort("window value");
      }
      if (!r_is_one) {
        for (int i = 0; i < wsize + 1; i++) {
          if (!BN_mod_mul_montgomery(r, r, r, mont, ctx)) goto err;
        }
      }
      if (r_is_one) {
        if (!BN_copy(r, val[wvalue >> 1])) goto err;
      } else if (!BN_mod_mul_montgomery(r, r, val[wvalue >> 1], mont, ctx)) {
        goto err;
      }
      r_is_one = 0;
      if (wstart == wsize) break;
      wstart -= wsize + 1;
    }
    if (r_is_one) bn_abort("!r_is_one");
    if (!BN_from_montgomery(rr, r, mont, ctx)) goto err;
  }
  ret = 1;
err:
  BN_MONT_CTX_free(new_mont);
  BN_CTX_end(ctx);
  return ret;
}

int BN_mod_exp2_mont(BIGNUM *rr, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *a2,
                     const BIGNUM *p2, const BIGNUM *m, BN_CTX *ctx, const BN_MONT_CTX *mont) {
  if (!check_modulus(m)) return 0;
  if (a1->neg || a2->neg || BN_ucmp(a1, m) >= 0 || BN_ucmp(a2, m) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  // a1^p1 * a2^p2 in one pass over the bits of both exponents (all public): one squaring per bit
  // of the longer exponent, shared by both, and a sliding window in each exponent of its own.
  const BIGNUM *const base[2] = {a1, a2};
  const BIGNUM *const exp[2] = {p1, p2};
  const int bits[2] = {(int)BN_num_bits(p1), (int)BN_num_bits(p2)};
  const int top = bits[0] > bits[1] ? bits[0] : bits[1];
  if (top == 0) return set_power_zero(rr, m);
  int ret = 0;
  BN_MONT_CTX *new_mont = nullptr;
  BN_CTX_start(ctx);
  BIGNUM *val[2][32];
  int window[2];
  BIGNUM *d = BN_CTX_get(ctx);
  BIGNUM *r = BN_CTX_get(ctx);
  if (r == nullptr) goto err;
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    if (new_mont == nullptr) goto err;
    mont = new_mont;
  }
  // val[k][i] = base[k]^(2i+1) in Montgomery form.
  for (int k = 0; k < 2; k++) {
    window[k] = bits[k] == 0 ? 0 : window_bits_for_exponent_size((unsigned)bits[k]);
    if (bits[k] == 0) continue;
    val[k][0] = BN_CTX_get(ctx);
    if (val[k][0] == nullptr || !BN_to_montgomery(val[k][0], base[k], mont, ctx)) goto err;
    if (window[k] > 1) {
      if (!BN_mod_mul_montgomery(d, val[k][0], val[k][0], mont, ctx)) goto err;
      for (int i = 1; i < 1 << (window[k] - 1); i++) {
        val[k][i] = BN_CTX_get(ctx);
        if (val[k][i] == nullptr || !BN_mod_mul_montgomery(val[k][i], val[k][i - 1], d, mont, ctx)) goto err;
      }
    }
  }
  {
    // A window opens at a set bit and ends at the lowest set bit within reach (so its value is
    // odd); its table entry goes in when the scan reaches that end.
    int wvalue[2] = {0, 0}, wend[2] = {0, 0};
    int r_is_one = 1;
    for (int b = top - 1; b >= 0; b--) {
      if (!r_is_one && !BN_mod_mul_montgomery(r, r, r, mont, ctx)) goto err;
      for (int k = 0; k < 2; k++) {
        if (wvalue[k] == 0 && BN_is_bit_set(exp[k], b)) {
          int end = b - window[k] + 1;
          if (end < 0) end = 0;
          while (!BN_is_bit_set(exp[k], end)) end++;
          int v = 0;
          for (int i = b; i >= end; i--) v = (v << 1) | BN_is_bit_set(exp[k], i);
          wvalue[k] = v;
          wend[k] = end;
        }
        if (wvalue[k] != 0 && wend[k] == b) {
          if (r_is_one) {
            if (!BN_copy(r, val[k][wvalue[k] >> 1])) goto err;
          } else if (!BN_mod_mul_montgomery(r, r, val[k][wvalue[k] >> 1], mont, ctx)) {
            goto err;
          }
          r_is_one = 0;
          wvalue[k] = 0;
        }
      }
    }
    if (r_is_one) bn_abort("!r_is_one");
    if (!BN_from_montgomery(rr, r, mont, ctx)) goto err;
  }
  ret = 1;
err:
  BN_MONT_CTX_free(new_mont);
  BN_CTX_end(ctx);
  return ret;
}

void bn_mod_exp_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_ULONG *p,
                           size_t num_p, const BN_MONT_CTX *mont) {
  if (num != (size_t)mont->N.width || num > BN_SMALL_MAX_WORDS || num_p > SIZE_MAX / BN_BITS2) {
    bn_abort("bn_mod_exp_mont_small size");
  }
  if (!BN_is_odd(&mont->N)) bn_abort("BN_is_odd(&mont->N)");
  // The exponent is public: drop its leading zero limbs.
  while (num_p != 0 && p[num_p - 1] == 0) num_p--;
  if (num_p == 0) {
    bn_from_montgomery_small(r, num, mont->RR.d, num, mont);
    return;
  }
  const size_t bits = BN_num_bits_word(p[num_p - 1]) + (num_p - 1) * BN_BITS2;
  if (bits == 0) bn_abort("bits != 0");
  // The same sliding window as BN_mod_exp_mont, capped at 5 bits for the fixed stack table.
  int window = window_bits_for_exponent_size((unsigned)bits);
  if (window > 5) window = 5;
  BN_ULONG val[16][BN_SMALL_MAX_WORDS];
  lc_memcpy(val[0], a, num * sizeof(BN_ULONG));
  if (window > 1) {
    BN_ULONG d[BN_SMALL_MAX_WORDS];
    bn_mod_mul_montgomery_small(d, val[0], val[0], num, mont);
    for (int i = 1; i < 1 << (window - 1); i++) {
      bn_mod_mul_montgomery_small(val[i], val[i - 1], d, num, mont);
    }
    OPENSSL_cleanse(d, sizeof(d));
  }
  int r_is_one = 1;
  size_t wstart = bits - 1;
  for (;;) {
    if (!bn_is_bit_set_words(p, num_p, wstart)) {
      if (!r_is_one) bn_mod_mul_montgomery_small(r, r, r, num, mont);
      if (wstart == 0) break;
      wstart--;
      continue;
    }
    unsigned wvalue = 1, wsize = 0;
    for (unsigned i = 1; i < (unsigned)window && i <= wstart; i++) {
      if (bn_is_bit_set_words(p, num_p, wstart - i)) {
        wvalue <<= (i - wsize);
        wvalue |= 1;
        wsize = i;
      }
    }
    if (!((wvalue & 1) == 1 && wvalue < (1u << window))) bn_abort("wvalue");
    if (!r_is_one) {
      for (unsigned i = 0; i < wsize + 1; i++) bn_mod_mul_montgomery_small(r, r, r, num, mont);
    }
    if (r_is_one) {
      lc_memcpy(r, val[wvalue >> 1], num * sizeof(BN_ULONG));
    } else {
      bn_mod_mul_montgomery_small(r, r, val[wvalue >> 1], num, mont);
    }
    r_is_one = 0;
    if (wstart == wsize) break;
    wstart -= wsize + 1;
  }
  if (r_is_one) bn_abort("!r_is_one");
  OPENSSL_cleanse(val, sizeof(val));
}

void bn_mod_inverse_prime_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                                     const BN_MONT_CTX *mont) {
  if (num != (size_t)mont->N.width || num > BN_SMALL_MAX_WORDS) {
    bn_abort("bn_mod_inverse_prime_mont_small size");
  }
  // Fermat: a^(N-2) for a prime N.
  BN_ULONG p_minus_two[BN_SMALL_MAX_WORDS];
  const BN_ULONG *p = mont->N.d;
  BN_ULONG borrow = 2;
  for (size_t i = 0; i < num; i++) {
    p_minus_two[i] = p[i] - borrow;
    borrow = p[i] < borrow;
  }
  bn_mod_exp_mont_small(r, a, num, p_minus_two, num, mont);
  OPENSSL_cleanse(p_minus_two, sizeof(p_minus_two));
}

int bn_mod_inverse_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                         const BN_MONT_CTX *mont_p) {
  BN_CTX_start(ctx);
  BIGNUM *p_minus_two = BN_CTX_get(ctx);
  int ok = p_minus_two != nullptr && BN_copy(p_minus_two, p) && BN_sub_word(p_minus_two, 2) &&
           BN_mod_exp_mont(out, a, p_minus_two, p, ctx, mont_p);
  BN_CTX_end(ctx);
  return ok;
}

int bn_mod_inverse_secret_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                                const BN_MONT_CTX *mont_p) {
  BN_CTX_start(ctx);
  BIGNUM *p_minus_two = BN_CTX_get(ctx);
  int ok = p_minus_two != nullptr && BN_copy(p_minus_two, p) && BN_sub_word(p_minus_two, 2) &&
           BN_mod_exp_mont_consttime(out, a, p_minus_two, p, ctx, mont_p);
  BN_CTX_end(ctx);
  return ok;
}

}  // extern "C"

// Contiguous table of the one-limb path: entry idx at buf[idx * top].
static void copy_to_prebuf(const BIGNUM *b, int top, BN_ULONG *table, int idx) {
  for (int i = 0; i < top; i++) table[idx * top + i] = i < b->width ? b->d[i] : 0;
}

static void copy_from_prebuf(BIGNUM *b, int top, const BN_ULONG *table, int idx) {
  lc_memset(b->d, 0, sizeof(BN_ULONG) * top);
  for (int i = 0; i < 32; i++) {
    const BN_ULONG mask = value_barrier_w(constant_time_eq_w((crypto_word_t)i, (crypto_word_t)idx));
    for (int j = 0; j < top; j++) b->d[j] |= table[i * top + j] & mask;
  }
  b->width = top;
}

// Wider tables go on the heap; this much of the stack holds the table and its three working
// numbers for moduli up to 19 limbs.
#define MOD_EXP_CTIME_STORAGE_LEN 696

extern "C" int BN_mod_exp_mont_consttime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p,
                                         const BIGNUM *m, BN_CTX *ctx, const BN_MONT_CTX *mont) {
  if (!constant_time_declassify_int(BN_is_odd(m))) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  // Whether the base is reduced is public: declassify the verdict, not the base.
  if (a->neg || constant_time_declassify_int(BN_ucmp(a, m) >= 0)) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  // Every stored bit of p is used, so the exponent's true length is not revealed.
  int bits = p->width * BN_BITS2;
  if (bits == 0) return set_power_zero(rr, m);

  int ret = 0;
  BN_MONT_CTX *new_mont = nullptr;
  BN_ULONG *powerbuf_free = nullptr;
  size_t powerbuf_len = 0;
  BN_ULONG *powerbuf = nullptr;
  alignas(64) BN_ULONG storage[MOD_EXP_CTIME_STORAGE_LEN];
  BIGNUM tmp, am;
  BN_init(&tmp);
  BN_init(&am);

  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == nullptr) goto err;
    mont = new_mont;
  }
  // 2048-, 3072- and 4096-bit moduli on AVX-512 IFMA processors, with exponents of any width up to
  // the modulus's (a DSA nonce's four words as well as a full RSA exponent): the 52-bit digit form
  // takes about half the MULX rows' time or less.
  if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kRsazIfma) && a->width <= mont->N.width &&
      p->width <= mont->N.width) {
    const int mbits = int(constant_time_declassify_int(int(bn_num_bits_consttime(m))));
    if (mbits == 2048 || mbits == 3072 || mbits == 4096) {
      const size_t words = size_t(mbits) / 64;
      if (!bn_wexpand(rr, words)) goto err;
      BN_ULONG base[64] = {0};
      lc_memcpy(base, a->d, size_t(a->width) * sizeof(BN_ULONG));
      const int ok = RSAZ_mod_exp_avx512_x1(rr->d, base, p->d, bits, m->d, mont->RR.d, mont->ninv[0], mbits);
      OPENSSL_cleanse(base, sizeof(base));
      if (!ok) goto err;
      rr->width = int(words);
      rr->neg = 0;
      ret = 1;
      goto err;
    }
  }
  // 1024-bit moduli with full-width operands on AVX2 processors without MULX/ADX: the 29-bit digit
  // vector form beats the plain four-way products there.
  // The modulus may be secret: its length is measured without branches and only the verdict is
  // made public.
  if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kRsaz1024Avx2) &&
      !OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kBnMulxGather) && a->width == 16 && p->width == 16 &&
      constant_time_declassify_int(bn_num_bits_consttime(m) == 1024)) {
    if (!bn_wexpand(rr, 16)) goto err;
    RSAZ_1024_mod_exp_avx2(rr->d, a->d, p->d, m->d, mont->RR.d, mont->ninv[0], storage);
    rr->width = 16;
    rr->neg = 0;
    ret = 1;
    goto err;
  }
  {
    const int top = mont->N.width;
    if (!(top <= BN_MONTGOMERY_MAX_WORDS)) bn_abort("top <= 1024");
    // 32 table entries plus the accumulator, the base and a copy of N.
    const int num_powers = 32;
    powerbuf_len = sizeof(BN_ULONG) * (size_t)top * (num_powers + 3);
    if (powerbuf_len <= sizeof(storage)) {
      powerbuf = storage;
    } else {
      if (!((size_t)top * 64 > 1024)) bn_abort("heap table size");
      powerbuf_free = static_cast<BN_ULONG *>(OPENSSL_malloc(powerbuf_len + 64));
      if (powerbuf_free == nullptr) goto err;
      powerbuf = reinterpret_cast<BN_ULONG *>(
          (reinterpret_cast<uintptr_t>(powerbuf_free) + 63) & ~static_cast<uintptr_t>(63));
      if ((reinterpret_cast<uintptr_t>(powerbuf) & 63) != 0) bn_abort("table alignment");
    }
    lc_memset(powerbuf, 0, powerbuf_len);

    // The accumulator and the base live in the table area as static-data records.
    bn_set_static_words(&tmp, powerbuf + (size_t)top * num_powers, top);
    tmp.width = 0;
    bn_set_static_words(&am, powerbuf + (size_t)top * (num_powers + 1), top);
    am.width = 0;
    if (!bn_one_to_montgomery(&tmp, mont, ctx) || !bn_resize_words(&tmp, top)) goto err;
    if (a->neg) bn_abort("a >= 0");
    if (constant_time_declassify_int(BN_ucmp(a, &mont->N) >= 0)) {
      bn_abort("a < N");
    }
    if (!BN_to_montgomery(&am, a, mont, ctx) || !bn_resize_words(&am, top)) goto err;

    if (top > 1) {
      BN_ULONG *np = am.d + top;
      const BN_ULONG *n0 = mont->ninv;
      lc_memcpy(np, mont->N.d, sizeof(BN_ULONG) * top);

      // Powers 0, 1, 2, 4, 8, 16, then each odd power and its doublings.
      bn_scatter5(tmp.d, top, powerbuf, 0);
      bn_scatter5(am.d, top, powerbuf, 1);
      bn_mul_mont(tmp.d, am.d, am.d, np, n0, top);
      bn_scatter5(tmp.d, top, powerbuf, 2);
      for (int i = 4; i < 32; i *= 2) {
        bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, top);
        bn_scatter5(tmp.d, top, powerbuf, i);
      }
      for (int i = 3; i < 32; i += 2) {
        bn_mul_mont_gather5(tmp.d, am.d, powerbuf, np, n0, top, i - 1);
        bn_scatter5(tmp.d, top, powerbuf, i);
        for (int j = 2 * i; j < 32; j *= 2) {
          bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, top);
          bn_scatter5(tmp.d, top, powerbuf, j);
        }
      }

      // The first window takes the top (bits - 1) % 5 + 1 bits, leaving a multiple of five.
      bits--;
      BN_ULONG wvalue = 0;
      for (int i = bits % 5; i >= 0; i--, bits--) wvalue = (wvalue << 1) + BN_is_bit_set(p, bits);
      bn_gather5(tmp.d, top, powerbuf, wvalue);
      if (!(bits >= -1 && (bits == -1 || bits % 5 == 4))) bn_abort("bits");

      if (top & 7) {
        while (bits >= 0) {
          for (int i = 0; i < 5; i++) bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, top);
          wvalue = 0;
          for (int i = 0; i < 5; i++, bits--) wvalue = (wvalue << 1) + BN_is_bit_set(p, bits);
          bn_mul_mont_gather5(tmp.d, tmp.d, powerbuf, np, n0, top, (int)wvalue);
        }
      } else {
        const uint8_t *p_bytes = reinterpret_cast<const uint8_t *>(p->d);
        const int max_bits = p->width * BN_BITS2;
        if (!(bits < max_bits)) bn_abort("bits < max_bits");
        // A window whose low bit lies in the last byte is read from that byte alone, so the
        // 16-bit loads below never reach past the limbs.
        if (bits >= 0 && bits - 4 >= max_bits - 8) {
          unsigned val = p_bytes[p->width * BN_BYTES - 1];
          val >>= (bits - 4) & 7;
          val &= 0x1f;
          bits -= 5;
          bn_power5(tmp.d, tmp.d, powerbuf, np, n0, top, (int)val);
        }
        while (bits >= 0) {
          const int first_bit = bits - 4;
          uint16_t val;
          lc_memcpy(&val, p_bytes + (first_bit >> 3), sizeof(val));
          val >>= first_bit & 7;
          val &= 0x1f;
          bits -= 5;
          bn_power5(tmp.d, tmp.d, powerbuf, np, n0, top, val);
        }
      }
      // The kernels leave tmp below R but possibly above N; the reduction out of Montgomery form
      // copes with that.
    } else {
      copy_to_prebuf(&tmp, top, powerbuf, 0);
      copy_to_prebuf(&am, top, powerbuf, 1);
      if (!BN_mod_mul_montgomery(&tmp, &am, &am, mont, ctx)) goto err;
      copy_to_prebuf(&tmp, top, powerbuf, 2);
      for (int i = 3; i < num_powers; i++) {
        if (!BN_mod_mul_montgomery(&tmp, &am, &tmp, mont, ctx)) goto err;
        copy_to_prebuf(&tmp, top, powerbuf, i);
      }
      bits--;
      int wvalue = 0;
      for (int i = bits % 5; i >= 0; i--, bits--) wvalue = (wvalue << 1) + BN_is_bit_set(p, bits);
      copy_from_prebuf(&tmp, top, powerbuf, wvalue);
      while (bits >= 0) {
        for (int i = 0; i < 5; i++) {
          if (!BN_mod_mul_montgomery(&tmp, &tmp, &tmp, mont, ctx)) goto err;
        }
        wvalue = 0;
        for (int i = 0; i < 5; i++, bits--) wvalue = (wvalue << 1) + BN_is_bit_set(p, bits);
        copy_from_prebuf(&am, top, powerbuf, wvalue);
        if (!BN_mod_mul_montgomery(&tmp, &tmp, &am, mont, ctx)) goto err;
      }
    }
    if (!BN_from_montgomery(rr, &tmp, mont, ctx)) goto err;
  }
  ret = 1;
err:
  BN_MONT_CTX_free(new_mont);
  if (powerbuf != nullptr && powerbuf_free == nullptr) OPENSSL_cleanse(powerbuf, powerbuf_len);
  OPENSSL_free(powerbuf_free);
  return ret;
}

extern "C" int BN_mod_exp_mont_consttime_x2(BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1,
                                            const BIGNUM *m1, const BN_MONT_CTX *mont1,
                                            BIGNUM *rr2, const BIGNUM *a2, const BIGNUM *p2,
                                            const BIGNUM *m2, const BN_MONT_CTX *mont2,
                                            BN_CTX *ctx) {
  // Both halves at once in 52-bit digits when the processor has IFMA and both are of one RSA
  // factor size with full-width operands; otherwise one after the other.
  const int s = a1->width;
  if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kRsazIfma) && (s == 16 || s == 24 || s == 32) &&
      p1->width == s && a2->width == s && p2->width == s &&
      constant_time_declassify_int((bn_num_bits_consttime(m1) == 64u * unsigned(s)) &
                                   (bn_num_bits_consttime(m2) == 64u * unsigned(s)))) {
    if (!bn_wexpand(rr1, (size_t)s) || !bn_wexpand(rr2, (size_t)s)) return 0;
    if (mont1 == nullptr || mont2 == nullptr) return 0;
    if (!constant_time_declassify_int(BN_is_odd(m1) & BN_is_odd(m2))) {
      OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
      return 0;
    }
    if (m1->neg || m2->neg) {
      OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
      return 0;
    }
    if (a1->neg || a2->neg || constant_time_declassify_int(BN_ucmp(a1, m1) >= 0) ||
        constant_time_declassify_int(BN_ucmp(a2, m2) >= 0)) {
      OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
      return 0;
    }
    const int ret = RSAZ_mod_exp_avx512_x2(rr1->d, a1->d, p1->d, m1->d, mont1->RR.d, mont1->ninv[0], rr2->d,
                                           a2->d, p2->d, m2->d, mont2->RR.d, mont2->ninv[0], 64 * s);
    rr1->width = s;
    rr1->neg = 0;
    rr2->width = s;
    rr2->neg = 0;
    return ret;
  }
  int ret = BN_mod_exp_mont_consttime(rr1, a1, p1, m1, ctx, mont1);
  ret &= BN_mod_exp_mont_consttime(rr2, a2, p2, m2, ctx, mont2);
  return ret;
}
