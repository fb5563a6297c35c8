// The default RSA operations: the public-key and private-key transforms (blinding, Chinese-remainder
// exponentiation, result check), the raw sign and verify entry points, the blinding cache, and key
// generation.
#include <climits>
#include <cstring>

#include "ovxlc/err.h"
#include "ovxlc/mem.h"

#include "crypto/core/bn/internal.h"
#include "crypto/core/rand/internal.h"
#include "crypto/core/rsa/internal.h"

// generate_prime draws its candidates through this pointer, so replacing it affects every key
// generated afterwards.
rsa_prime_candidate_fn rsa_prime_candidate_source = BN_rand;

// Adapts a method hook to the 1-or-0 convention used here: a negative return is failure, anything
// else is the output length, so 256 becomes *out_len = 256 and a result of 1. The hook is not told
// the capacity of out, so the caller must provide enough room.
int rsa_call_raw_hook(rsa_raw_hook hook, RSA *rsa, size_t *out_len, uint8_t *out,
                      const uint8_t *in, size_t in_len, int padding) {
  // The hooks take an int length.
  if (in_len > INT_MAX) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_OVERFLOW);
    return 0;
  }
  const int ret = hook((int)in_len, in, out, rsa, padding);
  if (ret < 0) return 0;
  *out_len = (size_t)ret;
  return 1;
}

// Computes in^e mod n on big-endian bytes and writes RSA_size(rsa) bytes. The key must have passed
// rsa_check_public_key. An input of n or more is refused; otherwise s and s + n would count as the
// same signature.
int rsa_public_op(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len, BN_CTX *ctx) {
  BN_CTX_start(ctx);
  BIGNUM *f = BN_CTX_get(ctx), *result = BN_CTX_get(ctx);
  int ok = 0;
  if (result == nullptr || BN_bin2bn(in, len, f) == nullptr) goto out;
  if (BN_ucmp(f, rsa->n) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    goto out;
  }
  // mont_n is created on first use under the key's lock and then shared by later public and
  // private operations.
  if (!BN_MONT_CTX_set_locked(&rsa->mont_n, &rsa->lock, rsa->n, ctx) ||
      !BN_mod_exp_mont(result, f, rsa->e, &rsa->mont_n->N, ctx, rsa->mont_n)) {
    goto out;
  }
  // The padded form restores leading zero bytes that the number itself does not hold. A type 1
  // block begins with one, and its checker looks for it.
  if (!BN_bn2bin_padded(out, RSA_size(rsa), result)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto out;
  }
  ok = 1;
out:
  BN_CTX_end(ctx);
  return ok;
}

// Pads into a scratch block of modulus size and hands that to the private transform. max_out must
// cover a full block, because a signature has that length whatever the input's length.
int rsa_default_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                         const uint8_t *in, size_t in_len, int padding) {
  const size_t size = RSA_size(rsa);
  if (max_out < size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  uint8_t *buf = static_cast<uint8_t *>(OPENSSL_malloc(size));
  if (buf == nullptr) return 0;
  int ok = 0;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ok = RSA_padding_add_PKCS1_type_1(buf, size, in, in_len);
      break;
    case RSA_NO_PADDING:
      ok = RSA_padding_add_none(buf, size, in, in_len);
      break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      break;
  }
  // A failed padding step skips the transform, so the private key is not applied to a half-built
  // block.
  ok = ok && rsa_private_transform(rsa, out, buf, size);
  if (ok) *out_len = size;
  OPENSSL_free(buf);
  return ok;
}

int RSA_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                 size_t in_len, int padding) {
  if (rsa->meth->sign_raw != nullptr) {
    return rsa_call_raw_hook(rsa->meth->sign_raw, rsa, out_len, out, in, in_len, padding);
  }
  return rsa_default_sign_raw(rsa, out_len, out, max_out, in, in_len, padding);
}

// Recovers the padded block with the public key, then strips the padding the caller names. Key and
// lengths are checked before anything is allocated. Without padding, out receives the whole block
// and *out_len is the modulus size.
int rsa_verify_raw_no_self_test(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                const uint8_t *in, size_t in_len, int padding) {
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (!rsa_check_public_key(rsa)) return 0;
  const size_t size = RSA_size(rsa);
  if (max_out < size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  // The length must match exactly, so a signature with leading zero bytes dropped or added is
  // refused.
  if (in_len != size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    return 0;
  }
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  // Without padding the result can go straight into out, which was just found large enough.
  // Otherwise a scratch block holds it until the padding is removed.
  uint8_t *buf = padding == RSA_NO_PADDING ? out : static_cast<uint8_t *>(OPENSSL_malloc(size));
  int ok = 0;
  if (buf != nullptr && rsa_public_op(rsa, buf, in, in_len, ctx)) {
    switch (padding) {
      case RSA_PKCS1_PADDING:
        ok = RSA_padding_check_PKCS1_type_1(out, out_len, size, buf, size);
        if (!ok) OPENSSL_PUT_ERROR(RSA, RSA_R_PADDING_CHECK_FAILED);
        break;
      case RSA_NO_PADDING:
        *out_len = size;
        ok = 1;
        break;
      default:
        OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
        break;
    }
  }
  // Frees the scratch block only; in the unpadded case buf is the caller's memory.
  if (buf != out) OPENSSL_free(buf);
  BN_CTX_free(ctx);
  return ok;
}

int RSA_verify_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                   size_t in_len, int padding) {
  if (rsa->meth->verify_raw != nullptr) {
    return rsa_call_raw_hook(rsa->meth->verify_raw, rsa, out_len, out, in, in_len, padding);
  }
  return rsa_verify_raw_no_self_test(rsa, out_len, out, max_out, in, in_len, padding);
}

namespace {

// I mod p for I < p*q with q below R_p: I*R^-1 and back, both in constant time.
int mod_montgomery(BIGNUM *r, const BIGNUM *I, const BN_MONT_CTX *mont_p, const BIGNUM *q,
                   BN_CTX *ctx) {
  // Montgomery reduction modulo p needs its input below p * R, and I < p * q with q below R
  // ensures that.
  if (!bn_less_than_montgomery_R(q, mont_p)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return BN_from_montgomery(r, I, mont_p, ctx) && BN_to_montgomery(r, r, mont_p, ctx);
}

// Chinese-remainder exponentiation of I < n.
int mod_exp(BIGNUM *r0, const BIGNUM *I, RSA *rsa, BN_CTX *ctx) {
  const BIGNUM *n = &rsa->mont_n->N, *p = &rsa->mont_p->N, *q = &rsa->mont_q->N;
  BN_CTX_start(ctx);
  BIGNUM *r1 = BN_CTX_get(ctx), *m1 = BN_CTX_get(ctx), *t = BN_CTX_get(ctx),
         *r0p = BN_CTX_get(ctx);
  // The joint call yields m1 = I^dmq1 mod q and t = I^dmp1 mod p, which are then combined. With p
  // = 11, q = 5, dmp1 = 7, dmq1 = 3, iqmp = 9 and I = 2: m1 = 3, t = 7, (7 - 3) * 9 mod 11 = 3,
  // and 3 * 5 + 3 = 18, which is 2^7 mod 55. m1 is reduced modulo p before the subtraction because
  // a loaded key may have q larger than p.
  int ok =
      r0p != nullptr &&
      mod_montgomery(r1, I, rsa->mont_q, p, ctx) &&
      mod_montgomery(r0p, I, rsa->mont_p, q, ctx) &&
      BN_mod_exp_mont_consttime_x2(m1, r1, rsa->dmq1_fixed, q, rsa->mont_q, t, r0p,
                                   rsa->dmp1_fixed, p, rsa->mont_p, ctx) &&
      // r0 = (m2 - m1) * iqmp mod p, then r0 * q + m1.
      mod_montgomery(r1, m1, rsa->mont_p, q, ctx) &&
      bn_mod_sub_consttime(t, t, r1, p, ctx) &&
      BN_mod_mul_montgomery(t, t, rsa->iqmp_mont, rsa->mont_p, ctx) &&
      bn_mul_consttime(r0, t, q, ctx) && bn_uadd_consttime(r0, r0, m1);
  if (ok) {
    // The sum is at most (p - 1) * q + (q - 1) = n - 1, so no final reduction is needed.
    OVX_LC_ASSERT(constant_time_declassify_int(BN_ucmp(r0, n) < 0));
    bn_assert_fits_in_bytes(r0, BN_num_bytes(n));
    // The limbs past n's width are zero (just asserted), so narrowing needs no look at them.
    if (r0->width > n->width) r0->width = n->width;
    ok = bn_resize_words(r0, (size_t)n->width);
  }
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

// Computes in^d mod n in a fixed order: range check, freeze, blind, exponentiate, check with e,
// unblind, serialize. out is written in the last step, so an earlier failure leaves it untouched.
// len must be the byte length of n.
int rsa_default_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len) {
  if (rsa->n == nullptr || rsa->d == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  BN_CTX_start(ctx);
  BIGNUM *f = BN_CTX_get(ctx), *result = BN_CTX_get(ctx), *n_minus_1 = BN_CTX_get(ctx),
         *v = BN_CTX_get(ctx);
  BN_BLINDING *blinding = nullptr;
  size_t blinding_index = 0;
  // Blinding raises its factor to e, so a key flagged as having no public exponent goes without
  // it.
  const bool do_blinding = (rsa->flags & (RSA_FLAG_NO_BLINDING | RSA_FLAG_NO_PUBLIC_EXPONENT)) == 0;
  int ok = 0;
  if (v == nullptr) goto out;
  OVX_LC_ASSERT(len == BN_num_bytes(rsa->n));
  if (BN_bin2bn(in, len, f) == nullptr || !BN_sub(n_minus_1, rsa->n, BN_value_one())) goto out;
  // 0, 1 and n - 1 are their own images under every exponent: refusing them keeps a caller from
  // learning anything from them and keeps the blinded input a unit.
  if (BN_ucmp(f, n_minus_1) >= 0 || BN_is_zero(f) || BN_is_one(f)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    goto out;
  }
  // Must come before blinding and exponentiation, which use mont_n and d_fixed.
  if (!rsa_freeze_private_key(rsa, ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto out;
  }
  if (do_blinding) {
    if (rsa->e == nullptr) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_NO_PUBLIC_EXPONENT);
      goto out;
    }
    blinding = rsa_blinding_get(rsa, &blinding_index, ctx);
    if (blinding == nullptr) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      goto out;
    }
    // Replaces f by f * r^e mod n for a secret r. The exponentiation then gives f^d * r, and the
    // inversion near the end removes r. From here on f is the blinded value.
    if (!BN_BLINDING_convert(f, blinding, rsa->e, rsa->mont_n, ctx)) goto out;
  }
  // The CRT path works with numbers about half as long, but mod_montgomery needs each prime to be
  // below the other's Montgomery radius. A 1536-bit p with a 512-bit q fails that, and the key
  // then uses d_fixed modulo n.
  if (rsa->p != nullptr && rsa->q != nullptr && rsa->e != nullptr && rsa->dmp1 != nullptr &&
      rsa->dmq1 != nullptr && rsa->iqmp != nullptr && rsa->mont_p != nullptr &&
      rsa->mont_q != nullptr && bn_less_than_montgomery_R(rsa->q, rsa->mont_p) &&
      bn_less_than_montgomery_R(rsa->p, rsa->mont_q)) {
    if (!mod_exp(result, f, rsa, ctx)) goto out;
  } else if (!BN_mod_exp_mont_consttime(result, f, rsa->d_fixed, &rsa->mont_n->N, ctx,
                                        rsa->mont_n)) {
    goto out;
  }
  // A fault in the exponentiation (or an inconsistent key) must not hand out a value that reveals
  // the factors; check the result with the public exponent.
  if (rsa->e != nullptr) {
    // Compares against the blinded f, so this has to happen before the blinding is removed from
    // result.
    if (!BN_mod_exp_mont(v, result, rsa->e, &rsa->mont_n->N, ctx, rsa->mont_n)) goto out;
    if (!constant_time_declassify_int(BN_equal_consttime(v, f))) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      goto out;
    }
  }
  if (blinding != nullptr && !BN_BLINDING_invert(result, blinding, rsa->mont_n, ctx)) goto out;
  OVX_LC_ASSERT(result->width == rsa->mont_n->N.width);
  if (!BN_bn2bin_padded(out, len, result)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto out;
  }
  ok = 1;
out:
  // Runs on failure as well; a record that was not returned would stay marked as in use for the
  // life of the cache.
  if (blinding != nullptr) rsa_blinding_release(rsa, blinding, blinding_index);
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

// Lends a blinding record to one caller, who must hand it back to rsa_blinding_release with the
// same index. The in-use flags, changed under the write lock, keep two threads from getting the
// same record, so the arithmetic with it can run outside the lock. A free record is reused first;
// otherwise the cache grows, up to MAX_BLINDINGS_PER_RSA.
BN_BLINDING *rsa_blinding_get(RSA *rsa, size_t *index_used, BN_CTX *ctx) {
  (void)ctx;
  const uint64_t fork_generation = CRYPTO_get_fork_ube_generation();
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  // After a fork, parent and child would otherwise use the same factors. Without fork detection
  // (generation 0) nothing tells us, so every use draws a fresh factor.
  if (fork_generation != rsa->blinding_fork_generation || fork_generation == 0) {
    for (size_t i = 0; i < rsa->num_blindings; i++) BN_BLINDING_invalidate(rsa->blindings[i]);
    rsa->blinding_fork_generation = fork_generation;
  }
  BN_BLINDING *ret = nullptr;
  for (size_t i = 0; i < rsa->num_blindings; i++) {
    if (rsa->blindings_inuse[i] == 0) {
      rsa->blindings_inuse[i] = 1;
      *index_used = i;
      ret = rsa->blindings[i];
      break;
    }
  }
  // With the cache full and busy, the caller gets a temporary record. The index
  // MAX_BLINDINGS_PER_RSA, one past the last possible slot, tells the release function to free it.
  if (ret == nullptr && rsa->num_blindings >= MAX_BLINDINGS_PER_RSA) {
    CRYPTO_MUTEX_unlock_write(&rsa->lock);
    *index_used = MAX_BLINDINGS_PER_RSA;
    return BN_BLINDING_new();
  }
  if (ret == nullptr) {
    // Grow the cache by doubling: concurrency on one key rarely needs many records.
    const size_t old = rsa->num_blindings;
    // The sizes run 1, 2, 4 and so on up to the cap. All old slots are busy at this point, so slot
    // old is the first free one.
    size_t count = old == 0 ? 1 : 2 * old;
    if (count > MAX_BLINDINGS_PER_RSA) count = MAX_BLINDINGS_PER_RSA;
    BN_BLINDING **blindings =
        static_cast<BN_BLINDING **>(OPENSSL_calloc(count, sizeof(BN_BLINDING *)));
    unsigned char *inuse = static_cast<unsigned char *>(OPENSSL_zalloc(count));
    bool ok = blindings != nullptr && inuse != nullptr;
    if (ok) {
      if (old != 0) {
        std::memcpy(blindings, rsa->blindings, old * sizeof(BN_BLINDING *));
        std::memcpy(inuse, rsa->blindings_inuse, old);
      }
      for (size_t i = old; ok && i < count; i++) {
        blindings[i] = BN_BLINDING_new();
        ok = blindings[i] != nullptr;
      }
    }
    if (!ok) {
      if (blindings != nullptr) {
        // Starts at old because the records below it still belong to the live cache; only their
        // pointers were copied.
        for (size_t i = old; i < count; i++) BN_BLINDING_free(blindings[i]);
      }
      OPENSSL_free(blindings);
      OPENSSL_free(inuse);
      CRYPTO_MUTEX_unlock_write(&rsa->lock);
      return nullptr;
    }
    inuse[old] = 1;
    *index_used = old;
    ret = blindings[old];
    // Frees just the old arrays, since the records themselves live on through the copied pointers.
    OPENSSL_free(rsa->blindings);
    OPENSSL_free(rsa->blindings_inuse);
    rsa->blindings = blindings;
    rsa->blindings_inuse = inuse;
    rsa->num_blindings = count;
  }
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ret;
}

// Frees a temporary record, or marks a cached one as available again while keeping it for reuse.
void rsa_blinding_release(RSA *rsa, BN_BLINDING *blinding, size_t index_used) {
  if (index_used == MAX_BLINDINGS_PER_RSA) {
    BN_BLINDING_free(blinding);
    return;
  }
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  rsa->blindings_inuse[index_used] = 0;
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
}

// Key generation.

namespace {

// floor(sqrt(2) * 2^2047), little-endian 64-bit words.
const BN_ULONG kRSASqrtTwo[32] = {
    0x4d7c60a5e633e3e1, 0x5fcf8f7bca3ea33b, 0xc246785e92957023, 0xf9acce41797f2805,
    0xfdfe170fd3b1f780, 0xd24f4a763facb882, 0x18838a2eaff5f3b2, 0xc1fcbddea2f7dc33,
    0xdea06241f7aa81c2, 0xf6a1be3fca221307, 0x332a5e9f7bda1ebf, 0x0104dc01fe32352f,
    0xb8cf341b6f8236c7, 0x4264dabcd528b651, 0xf4d3a02cebc93e0c, 0x81394ab6d8fd0efd,
    0xeaa4a0899040ca4a, 0xf52f120f836e582e, 0xcb2a634331f3c84d, 0xc6d5a8a38bb7e9dc,
    0x460abc722f7c4e33, 0xcab1bc911688458a, 0x53059c6011bc337b, 0xd2202e8742af1f4e,
    0x780487363dfa2768, 0x0f74a85e439c7b4a, 0xa8b1fe6fdc83db39, 0x4afc83043ab8a2c3,
    0xed17ac8583339915, 0x1d6f60ba893ba84c, 0x597d89b3754abe9f, 0xb504f333f9de6484,
};

}  // namespace

// Makes p the larger prime without branching on secret values, so that q is already reduced modulo
// p when iqmp is computed. swap is all ones if p < q and zero otherwise. For the words 5 and 9, t
// = 5 ^ 9 = 12, and XORing it into both gives 9 and 5.
void rsa_order_primes(BIGNUM *p, BIGNUM *q) {
  OVX_LC_ASSERT(p->width == q->width && !p->neg && !q->neg);
  const crypto_word_t swap = 0u - (crypto_word_t)(bn_cmp_words_consttime(p->d, p->width, q->d, q->width) < 0);
  for (int i = 0; i < p->width; i++) {
    const BN_ULONG t = (p->d[i] ^ q->d[i]) & swap;
    p->d[i] ^= t;
    q->d[i] ^= t;
  }
}

// Strictly greater: a d equal to the bound returns 0 and leads to new primes.
int rsa_d_exceeds(const BIGNUM *d, const BIGNUM *bound) {
  OVX_LC_ASSERT(!d->neg && !bound->neg);
  int above = bn_cmp_words_consttime(d->d, size_t(d->width), bound->d, size_t(bound->width)) > 0;
  // Whether key generation draws new primes is observable anyway, and almost never happens.
  CONSTTIME_DECLASSIFY(&above, sizeof(above));
  return above;
}

namespace {

// Draws odd numbers of the given length until one is probably prime and suits e. p is null for the
// first prime and is the first prime when the second is sought. Cheap range tests come before the
// costly primality test. bits must be a multiple of the word size, and both bounds must have been
// scaled to it.
int generate_prime(BIGNUM *out, int bits, const BIGNUM *e, const BIGNUM *p, const BIGNUM *sqrt2,
                   const BIGNUM *pow2_bits_100, BN_CTX *ctx, BN_GENCB *cb) {
  if ((bits % BN_BITS2) != 0) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  OVX_LC_ASSERT(BN_is_pow2(pow2_bits_100));
  OVX_LC_ASSERT(BN_is_bit_set(pow2_bits_100, bits - 100));
  if (bits >= INT_MAX / 32) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  // e = 3 rules out more candidates (p - 1 must not be a multiple of 3), so allow more of them.
  const int limit = BN_is_word(e, 3) ? bits * 8 : bits * 5;
  int ret = 0, tries = 0, rand_tries = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) goto err;
  for (;;) {
    // rand_tries counts every draw for the callback, while tries counts only those that got past
    // the range checks. A callback that returns 0 aborts the search.
    if (!rsa_prime_candidate_source(out, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
        !BN_GENCB_call(cb, BN_GENCB_GENERATED, rand_tries++)) {
      goto err;
    }
    // Both checks compare secret values in constant time; only their outcome becomes public, and a
    // rejected candidate is thrown away, so it tells nothing about the prime that is kept.
    if (p != nullptr) {
      // Far enough from the other prime that n does not factor by Fermat's method.
      if (!bn_abs_sub_consttime(tmp, out, p, ctx)) goto err;
      // For 1024-bit primes this drops a candidate within 2^924 of the other prime.
      if (constant_time_declassify_int(BN_ucmp(tmp, pow2_bits_100) <= 0)) continue;
    }
    // Above sqrt(2) * 2^(bits-1), so that p*q has exactly 2*bits bits. These rejections are not
    // counted: they say nothing about the primality of what is drawn.
    if (constant_time_declassify_int(BN_ucmp(out, sqrt2) <= 0)) continue;
    if (!bn_odd_number_is_obviously_composite(out)) {
      int relatively_prime = 0, is_probable_prime = 0;
      if (!BN_sub(tmp, out, BN_value_one()) ||
          !bn_is_relatively_prime(&relatively_prime, tmp, e, ctx)) {
        goto err;
      }
      // e needs an inverse modulo out - 1. With e = 3 the prime 7 is unusable, because 6 shares
      // the factor 3 and no d would exist.
      if (relatively_prime) {
        if (!BN_primality_test(&is_probable_prime, out, 0, ctx, 0, cb)) goto err;
        if (is_probable_prime) {
          // The err label is the success exit as well; ret tells the two apart.
          ret = 1;
          goto err;
        }
      }
    }
    tries++;
    // Composites and primes that do not suit e both count towards the limit. rsa_generate_key_impl
    // recognizes this error code and starts over.
    if (tries >= limit) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_TOO_MANY_ITERATIONS);
      goto err;
    }
    if (!BN_GENCB_call(cb, 2, tries)) goto err;
  }
err:
  BN_CTX_end(ctx);
  return ret;
}

// Moves every component and cache from src into dst, leaving src empty.
void move_key(RSA *dst, RSA *src) {
  // dst's old caches must go first, because the mont pointers below are overwritten without being
  // freed. src's blinding records are not moved; they go when src is freed, and dst builds its
  // own.
  rsa_invalidate_key(dst);
  // The two tables are matched by position, so a field added to one must be added to the other at
  // the same place.
  BIGNUM **fields[] = {&dst->n, &dst->e, &dst->d, &dst->p, &dst->q, &dst->dmp1, &dst->dmq1,
                       &dst->iqmp, &dst->d_fixed, &dst->dmp1_fixed, &dst->dmq1_fixed,
                       &dst->iqmp_mont};
  BIGNUM **from[] = {&src->n, &src->e, &src->d, &src->p, &src->q, &src->dmp1, &src->dmq1,
                     &src->iqmp, &src->d_fixed, &src->dmp1_fixed, &src->dmq1_fixed,
                     &src->iqmp_mont};
  for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); i++) {
    BN_free(*fields[i]);
    *fields[i] = *from[i];
    *from[i] = nullptr;
  }
  dst->mont_n = src->mont_n;
  dst->mont_p = src->mont_p;
  dst->mont_q = src->mont_q;
  src->mont_n = src->mont_p = src->mont_q = nullptr;
  // The flag travels with the caches it vouches for, so dst does not have to be frozen again.
  dst->private_key_frozen = src->private_key_frozen;
  src->private_key_frozen = 0;
}

// One attempt: a new key in rsa, or 0 with the cause on the error queue.
int generate_key_attempt(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb) {
  // Rounds down to a multiple of 128, so 2100 becomes 2048 and each prime is a multiple of 64
  // bits, as generate_prime requires.
  const int bits_r = bits - bits % 128;
  // At least 256 bits gives primes of at least 128, which keeps prime_bits - 100 positive.
  if (bits_r < 256) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (BN_num_bits(e_value) > 32) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  const int prime_bits = bits_r / 2;
  int ok = 0;
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  BN_CTX_start(ctx);
  BIGNUM *pm1 = BN_CTX_get(ctx), *qm1 = BN_CTX_get(ctx), *lcm = BN_CTX_get(ctx),
         *sqrt2 = BN_CTX_get(ctx), *pow2_prime_bits = BN_CTX_get(ctx),
         *pow2_bits_100 = BN_CTX_get(ctx);
  if (pow2_bits_100 == nullptr || !BN_set_bit(pow2_bits_100, prime_bits - 100) ||
      !BN_set_bit(pow2_prime_bits, prime_bits)) {
    goto bn_err;
  }
  // These pointers are overwritten without being freed, so rsa must come in empty. On failure the
  // caller frees what was built. iqmp stays null here and is computed by rsa_freeze_private_key.
  rsa->n = BN_new();
  rsa->d = BN_new();
  rsa->e = BN_dup(e_value);
  rsa->p = BN_new();
  rsa->q = BN_new();
  rsa->dmp1 = BN_new();
  rsa->dmq1 = BN_new();
  if (rsa->n == nullptr || rsa->d == nullptr || rsa->e == nullptr || rsa->p == nullptr ||
      rsa->q == nullptr || rsa->dmp1 == nullptr || rsa->dmq1 == nullptr ||
      !bn_set_words(sqrt2, kRSASqrtTwo, 32)) {
    goto bn_err;
  }
  OVX_LC_ASSERT(BN_num_bits(sqrt2) == 2048);
  // Scales the constant to the prime length: a 2048-bit key shifts it right by 1024 bits, and a
  // 4096-bit key uses it as it is. Rounding down does no harm, since candidates must be strictly
  // larger.
  if (bits_r < 4096) {
    if (!BN_rshift(sqrt2, sqrt2, 2048 - prime_bits)) goto bn_err;
  } else if (bits_r > 4096) {
    // The rounded-up constant keeps the bound above sqrt(2) * 2^(prime_bits-1) after the shift.
    if (!BN_add_word(sqrt2, 1) || !BN_lshift(sqrt2, sqrt2, prime_bits - 2048)) goto bn_err;
  }
  OVX_LC_ASSERT(BN_num_bits(sqrt2) == (unsigned)prime_bits);

  for (;;) {
    if (!generate_prime(rsa->p, prime_bits, rsa->e, nullptr, sqrt2, pow2_bits_100, ctx, cb) ||
        !BN_GENCB_call(cb, 3, 0) ||
        !generate_prime(rsa->q, prime_bits, rsa->e, rsa->p, sqrt2, pow2_bits_100, ctx, cb) ||
        !BN_GENCB_call(cb, 3, 1)) {
      goto bn_err;
    }
    rsa_order_primes(rsa->p, rsa->q);
    // d = e^-1 mod lcm(p-1, q-1): the smallest working exponent.
    int no_inverse = 0;
    // With p = 11, q = 5 and e = 3, lcm(10, 4) is 20 and d is 7.
    if (!BN_sub(pm1, rsa->p, BN_value_one()) || !BN_sub(qm1, rsa->q, BN_value_one()) ||
        !bn_lcm_consttime(lcm, pm1, qm1, ctx) ||
        !bn_mod_inverse_consttime(rsa->d, &no_inverse, rsa->e, lcm, ctx)) {
      goto bn_err;
    }
    // A d at most 2^prime_bits would be open to small-exponent attacks; it is vanishingly rare.
    if (rsa_d_exceeds(rsa->d, pow2_prime_bits)) break;
  }
  // The primes are odd, so subtracting 1 clears just the lowest bit and keeps the length. The
  // divisions below rely on that when they pass prime_bits as the divisor's size.
  OVX_LC_ASSERT(BN_num_bits(pm1) == (unsigned)prime_bits);
  OVX_LC_ASSERT(BN_num_bits(qm1) == (unsigned)prime_bits);
  if (!bn_mul_consttime(rsa->n, rsa->p, rsa->q, ctx) ||
      !bn_div_consttime(nullptr, rsa->dmp1, rsa->d, pm1, prime_bits, ctx) ||
      !bn_div_consttime(nullptr, rsa->dmq1, rsa->d, qm1, prime_bits, ctx)) {
    goto bn_err;
  }
  bn_set_minimal_width(rsa->n);
  if (BN_num_bits(rsa->n) != (unsigned)bits_r) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto out;
  }
  if (!rsa_freeze_private_key(rsa, ctx)) goto bn_err;
  // Tests the finished key, including the iqmp that the freeze just derived.
  if (!RSA_check_key(rsa)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    goto out;
  }
  ok = 1;
  goto out;
bn_err:
  // Adds a general error after the specific one. The retry logic reads the oldest entry, so it
  // still sees the cause.
  OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
out:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

// Builds the key in a temporary object and moves it into rsa only on success, so a failure leaves
// rsa as it was. The temporary uses the default method, so the hooks of rsa's own method take no
// part. The caller's earlier error entries are lost.
int rsa_generate_key_impl(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb,
                          int check_fips) {
  // A prime search that runs out of candidates is bad luck, not a fault: try again a few times.
  for (int attempt = 0; attempt < 4; attempt++) {
    ERR_clear_error();
    RSA *tmp = RSA_new();
    if (tmp == nullptr) return 0;
    if (generate_key_attempt(tmp, bits, e_value, cb)) {
      // A key that fails these checks ends the whole call; only an exhausted prime search is
      // retried.
      if (check_fips && !RSA_check_fips(tmp)) {
        RSA_free(tmp);
        return 0;
      }
      move_key(rsa, tmp);
      RSA_free(tmp);
      return 1;
    }
    RSA_free(tmp);
    // This returns the oldest entry, which is why the queue is cleared before each attempt: a
    // leftover error would be mistaken for this attempt's cause.
    const uint32_t err = ERR_peek_error();
    if (ERR_GET_LIB(err) != ERR_LIB_RSA || ERR_GET_REASON(err) != RSA_R_TOO_MANY_ITERATIONS) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

int RSA_generate_key_ex(RSA *rsa, int bits, const BIGNUM *e, BN_GENCB *cb) {
  return rsa_generate_key_impl(rsa, bits, e, cb, /*check_fips=*/0);
}

int RSA_generate_key_fips(RSA *rsa, int bits, BN_GENCB *cb) {
  // Sizes that generate_key_attempt would round are refused: 3000 fails here, where
  // RSA_generate_key_ex would quietly make a 2944-bit key.
  if (bits < 2048 || bits % 128 != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  BIGNUM *e = BN_new();
  const int ok = e != nullptr && BN_set_word(e, 65537) &&
                 rsa_generate_key_impl(rsa, bits, e, cb, /*check_fips=*/1);
  BN_free(e);
  return ok;
}
