// The RSA key record: life cycle, limits and consistency checks, the private-key caches, and the
// PKCS#1 v1.5 and PSS signature entry points over a digest.
#include <climits>
#include <cstring>

#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"
#include "ovxlc/nid.h"

#include "crypto/core/bn/internal.h"
#include "crypto/core/rsa/internal.h"

CRYPTO_EX_DATA_CLASS g_rsa_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

namespace {

// With null hooks and zero flags this table selects the built-in code, because the dispatching
// functions test a hook for null before calling it.
RSA_METHOD g_default_method;
CRYPTO_once_t g_default_method_once = CRYPTO_ONCE_INIT;
void init_default_method() { std::memset(&g_default_method, 0, sizeof(g_default_method)); }

// Reads the method table pointer from the very start of the ENGINE object, so it depends on that
// layout. A null result makes RSA_new_method fall back to the default table.
const RSA_METHOD *ptr_deref_or_null(const ENGINE *engine) {
  return engine == nullptr ? nullptr : *reinterpret_cast<const RSA_METHOD *const *>(engine);
}

// The shapes a key may have; anything else is refused.
enum class Shape { invalid, public_key, private_no_factors, private_no_crt, private_crt };

// Judges a key by which components are present, not by their values. The factors come as a pair
// and the CRT values as a triple: a key with n, e, d, p, q and dmp1 but no iqmp is invalid,
// because crt and no_crt are then both false.
Shape key_shape(const RSA *rsa, bool require_e) {
  if (rsa->n == nullptr) return Shape::invalid;
  const bool e = rsa->e != nullptr, d = rsa->d != nullptr;
  const bool factors = rsa->p != nullptr && rsa->q != nullptr;
  const bool no_factors = rsa->p == nullptr && rsa->q == nullptr;
  const bool crt = rsa->dmp1 != nullptr && rsa->dmq1 != nullptr && rsa->iqmp != nullptr;
  const bool no_crt = rsa->dmp1 == nullptr && rsa->dmq1 == nullptr && rsa->iqmp == nullptr;
  if (!d) return e && no_factors && no_crt ? Shape::public_key : Shape::invalid;
  // This is where require_e matters: n and d alone pass for RSA_check_key but not for
  // RSA_check_fips.
  if (no_factors && no_crt) return e || !require_e ? Shape::private_no_factors : Shape::invalid;
  if (!e || !factors) return Shape::invalid;
  if (no_crt) return Shape::private_no_crt;
  return crt ? Shape::private_crt : Shape::invalid;
}

// The product of the 132 odd primes from 3 to 751.
const BN_ULONG kSmallPrimesProduct[17] = {
    0xc43093333ef4e3e1, 0x71161eb6cd2d655f, 0x95e2238c0bf94862, 0x3eb233d324f7912b,
    0x6b55514bbf26c483, 0x0a84d8175a144871, 0x77d12fee9b82210a, 0xdb5b93c297f050b3,
    0x4acad6b94d6c026b, 0xeb7751f354aec893, 0xdba5336836bc85c4, 0xd85a1b287f5ec78e,
    0x2eb072d86b322244, 0xbba511125e2b3aea, 0x36ed1a6c0e2486bf, 0x5f270460ec0c5727,
    0x00000000000017b1};
// Filled by init_small_primes; a reader has to go through CRYPTO_once first, as RSA_check_fips
// does.
BIGNUM g_small_primes;
CRYPTO_once_t g_small_primes_once = CRYPTO_ONCE_INIT;
void init_small_primes() { bn_set_static_words(&g_small_primes, kSmallPrimesProduct, 17); }

// The DER headers of DigestInfo that precede each digest in a PKCS#1 v1.5 signature.
struct PkcsPrefix {
  int nid;
  // The exact length a caller's digest must have for this row.
  uint8_t digest_len;
  // How many entries of bytes are in use; the rest of the array is zero fill and must not be
  // copied.
  uint8_t len;
  uint8_t bytes[19];
};
// RSA_add_pkcs1_prefix scans this until it meets NID_undef, so new rows belong above the last one.
const PkcsPrefix kPKCS1SigPrefixes[] = {
    {NID_md5, 16, 18,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
      0x00, 0x04, 0x10}},
    {NID_sha1, 20, 15,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {NID_sha224, 28, 19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04,
      0x05, 0x00, 0x04, 0x1c}},
    {NID_sha256, 32, 19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
      0x05, 0x00, 0x04, 0x20}},
    {NID_sha384, 48, 19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
      0x05, 0x00, 0x04, 0x30}},
    {NID_sha512, 64, 19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
      0x05, 0x00, 0x04, 0x40}},
    {NID_sha512_224, 28, 19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05,
      0x05, 0x00, 0x04, 0x1c}},
    {NID_sha512_256, 32, 19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06,
      0x05, 0x00, 0x04, 0x20}},
    {NID_sha3_224, 28, 19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x07,
      0x05, 0x00, 0x04, 0x1c}},
    {NID_sha3_256, 32, 19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08,
      0x05, 0x00, 0x04, 0x20}},
    {NID_sha3_384, 48, 19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x09,
      0x05, 0x00, 0x04, 0x30}},
    {NID_sha3_512, 64, 19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0a,
      0x05, 0x00, 0x04, 0x40}},
    {NID_undef, 0, 0, {}},
};

}  // namespace

const RSA_METHOD *RSA_default_method(void) {
  CRYPTO_once(&g_default_method_once, init_default_method);
  return &g_default_method;
}

RSA *RSA_new(void) { return RSA_new_method(nullptr); }

// Returns an object with one reference and no key components, or null. The zeroed allocation
// matters: rsa_invalidate_key and RSA_free later release whatever the pointers hold, so unset ones
// must be null.
RSA *RSA_new_method(const ENGINE *engine) {
  RSA *rsa = static_cast<RSA *>(OPENSSL_zalloc(sizeof(RSA)));
  if (rsa == nullptr) return nullptr;
  rsa->meth = ptr_deref_or_null(engine);
  if (rsa->meth == nullptr) rsa->meth = RSA_default_method();
  rsa->references = 1;
  // The flags are copied at creation. The exponent and blinding checks read this copy, while
  // RSA_is_opaque reads the method's own flags.
  rsa->flags = rsa->meth->flags;
  CRYPTO_MUTEX_init(&rsa->lock);
  CRYPTO_new_ex_data(&rsa->ex_data);
  // The init hook runs last so that it sees a working lock and ex_data. On failure the object is
  // unwound by hand instead of through RSA_free, so finish is not called for an object whose init
  // failed.
  if (rsa->meth->init != nullptr && !rsa->meth->init(rsa)) {
    CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
    CRYPTO_MUTEX_cleanup(&rsa->lock);
    OPENSSL_free(rsa);
    return nullptr;
  }
  return rsa;
}

int RSA_up_ref(RSA *rsa) {
  CRYPTO_refcount_inc(&rsa->references);
  return 1;
}

// Drops everything derived from the key components but keeps the components themselves, including
// an iqmp that rsa_freeze_private_key filled in. It must run when components change, since the
// freeze skips caches that are already there. It takes no lock, so no other thread may be using
// the key.
void rsa_invalidate_key(RSA *rsa) {
  rsa->private_key_frozen = 0;
  BN_MONT_CTX_free(rsa->mont_n);
  BN_MONT_CTX_free(rsa->mont_p);
  BN_MONT_CTX_free(rsa->mont_q);
  BN_free(rsa->d_fixed);
  BN_free(rsa->dmp1_fixed);
  BN_free(rsa->dmq1_fixed);
  BN_free(rsa->iqmp_mont);
  rsa->mont_n = rsa->mont_p = rsa->mont_q = nullptr;
  rsa->d_fixed = rsa->dmp1_fixed = rsa->dmq1_fixed = rsa->iqmp_mont = nullptr;
  for (size_t i = 0; i < rsa->num_blindings; i++) BN_BLINDING_free(rsa->blindings[i]);
  OPENSSL_free(rsa->blindings);
  OPENSSL_free(rsa->blindings_inuse);
  rsa->blindings = nullptr;
  rsa->blindings_inuse = nullptr;
  rsa->num_blindings = 0;
  rsa->blinding_fork_generation = 0;
}

// Drops one reference and destroys the object with the last. The finish hook runs first, while the
// components it may want to look at are still in place.
void RSA_free(RSA *rsa) {
  if (rsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&rsa->references)) return;
  if (rsa->meth->finish != nullptr) rsa->meth->finish(rsa);
  CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
  for (BIGNUM *bn : {rsa->n, rsa->e, rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1, rsa->iqmp}) {
    BN_free(bn);
  }
  RSASSA_PSS_PARAMS_free(rsa->pss);
  rsa_invalidate_key(rsa);
  CRYPTO_MUTEX_cleanup(&rsa->lock);
  OPENSSL_free(rsa);
}

unsigned RSA_bits(const RSA *rsa) { return BN_num_bits(rsa->n); }
const BIGNUM *RSA_get0_n(const RSA *rsa) { return rsa->n; }
const BIGNUM *RSA_get0_e(const RSA *rsa) { return rsa->e; }

int RSA_is_opaque(const RSA *rsa) {
  return rsa->meth != nullptr && (rsa->meth->flags & RSA_FLAG_OPAQUE) != 0;
}

// Modulus length rounded up to whole bytes: 2049 bits give 257.
size_t rsa_default_size(const RSA *rsa) { return BN_num_bytes(rsa->n); }

// The length of a signature and of each padded block. A method may supply its own figure;
// otherwise it is taken from n. The assert covers the narrowing to unsigned.
unsigned RSA_size(const RSA *rsa) {
  const size_t size = rsa->meth->size != nullptr ? rsa->meth->size(rsa) : rsa_default_size(rsa);
  OVX_LC_ASSERT(size < UINT_MAX);
  return (unsigned)size;
}

// Range checks on n and e that need no factors. rsa_verify_raw_no_self_test runs them before each
// public operation, so they bound the work a key can cause. A missing e passes only with
// RSA_FLAG_NO_PUBLIC_EXPONENT.
int rsa_check_public_key(const RSA *rsa) {
  if (rsa->n == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  const unsigned n_bits = BN_num_bits(rsa->n);
  if (n_bits > OPENSSL_RSA_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  // Montgomery arithmetic, used for the exponentiations modulo n, needs an odd modulus.
  if (!BN_is_odd(rsa->n) || BN_is_negative(rsa->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (rsa->e == nullptr) {
    if (rsa->flags & RSA_FLAG_NO_PUBLIC_EXPONENT) return 1;
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  const unsigned e_bits = BN_num_bits(rsa->e);
  // Zero already fails as even, so e_bits < 2 is there for e = 1, with which a signature would
  // equal its own padded message.
  if (!BN_is_odd(rsa->e) || BN_is_negative(rsa->e) || e_bits < 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  // The flag lifts the 33-bit limit, but e must still be smaller than n.
  if (rsa->flags & RSA_FLAG_LARGE_PUBLIC_EXPONENT) {
    if (BN_ucmp(rsa->e, rsa->n) >= 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
      return 0;
    }
  } else if (e_bits > 33) {
    // A small e keeps verification cheap and rules out keys crafted to make it expensive.
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  return 1;
}

// Checks that the components fit together, without testing p and q for primality. For example p =
// 11, q = 5, n = 55, e = 3, d = 7, dmp1 = 7, dmq1 = 3 and iqmp = 9 pass the arithmetic: d * e = 21
// is 1 modulo both 10 and 4, and 9 * 5 = 45 is 1 modulo 11.
int RSA_check_key(const RSA *rsa) {
  if (rsa == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const Shape shape = key_shape(rsa, /*require_e=*/false);
  if (shape == Shape::invalid) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!rsa_check_public_key(rsa)) return 0;
  // Without factors there is nothing to compare d with, so a key holding just n and d, with or
  // without e, passes on the range checks alone.
  if (shape == Shape::public_key || shape == Shape::private_no_factors) return 1;

  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  BN_CTX_start(ctx);
  BIGNUM *pm1 = BN_CTX_get(ctx), *qm1 = BN_CTX_get(ctx), *t = BN_CTX_get(ctx),
         *de = BN_CTX_get(ctx), *r1 = BN_CTX_get(ctx), *r2 = BN_CTX_get(ctx);
  int ok = 0;
  // Once BN_CTX_get fails, later calls on the same context fail too, so testing the last result
  // covers all six.
  if (r2 == nullptr) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto out;
  }
  // Limits the size of the product before it is computed. Together with p * q = n it also excludes
  // the split 1 * n.
  if (BN_is_negative(rsa->p) || BN_cmp(rsa->p, rsa->n) >= 0 || BN_is_negative(rsa->q) ||
      BN_cmp(rsa->q, rsa->n) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    goto out;
  }
  if (!bn_mul_consttime(t, rsa->p, rsa->q, ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto out;
  }
  if (BN_cmp(t, rsa->n) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_N_NOT_EQUAL_P_Q);
    goto out;
  }
  if (!BN_sub(pm1, rsa->p, BN_value_one()) || !BN_sub(qm1, rsa->q, BN_value_one())) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto out;
  }
  // d*e must be 1 modulo p-1 and q-1 (it then is modulo lcm(p-1, q-1)).
  if (!bn_mul_consttime(de, rsa->d, rsa->e, ctx) ||
      !bn_div_consttime(nullptr, r1, de, pm1, BN_num_bits(pm1), ctx) ||
      !bn_div_consttime(nullptr, r2, de, qm1, BN_num_bits(qm1), ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto out;
  }
  if (!BN_is_one(r1) || !BN_is_one(r2)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_D_E_NOT_CONGRUENT_TO_1);
    goto out;
  }
  if (shape == Shape::private_no_crt) {
    ok = 1;
    goto out;
  }
  if (!bn_div_consttime(nullptr, r1, rsa->d, pm1, BN_num_bits(pm1), ctx) ||
      !bn_div_consttime(nullptr, r2, rsa->d, qm1, BN_num_bits(qm1), ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto out;
  }
  if (BN_cmp(r1, rsa->dmp1) != 0 || BN_cmp(r2, rsa->dmq1) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    goto out;
  }
  // iqmp must be reduced as well as correct: in the example above 20 also inverts 5 modulo 11, but
  // it is refused because it is not below p.
  if (BN_cmp(rsa->iqmp, rsa->p) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    goto out;
  }
  if (!bn_mul_consttime(t, rsa->iqmp, rsa->q, ctx) ||
      !bn_div_consttime(nullptr, r1, t, rsa->p, BN_num_bits(rsa->p), ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    goto out;
  }
  if (!BN_is_one(r1)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    goto out;
  }
  ok = 1;
out:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

// A signature over one byte with SHA-256, checked with the public half.
static int rsa_pairwise_test(RSA *rsa) {
  static const uint8_t kMessage = 0;
  uint8_t digest[32];
  unsigned digest_len = 0;
  const unsigned size = RSA_size(rsa);
  uint8_t *sig = static_cast<uint8_t *>(OPENSSL_malloc(size));
  unsigned sig_len = 0;
  // OPENSSL_free(sig) serves both causes here: sig is null if the allocation failed and owned if
  // the digest did.
  if (sig == nullptr || !EVP_Digest(&kMessage, 1, digest, &digest_len, EVP_sha256(), nullptr)) {
    OPENSSL_free(sig);
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const int ok = RSA_sign(NID_sha256, digest, digest_len, sig, &sig_len, rsa) &&
                 RSA_verify(NID_sha256, digest, digest_len, sig, sig_len, rsa);
  OPENSSL_free(sig);
  return ok;
}

// Adds to RSA_check_key a lower bound on e, tests on n itself and, for private keys, a trial
// signature. The key is not const because signing freezes it and fills its blinding cache.
int RSA_check_fips(RSA *rsa) {
  if (rsa == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const Shape shape = key_shape(rsa, /*require_e=*/true);
  if (rsa->e == nullptr || shape == Shape::invalid) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!RSA_check_key(rsa)) return 0;
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  CRYPTO_once(&g_small_primes_once, init_small_primes);
  BN_CTX_start(ctx);
  BIGNUM *g = BN_CTX_get(ctx);
  bn_primality_result_t primality = bn_probably_prime;
  const unsigned e_bits = BN_num_bits(rsa->e);
  // An odd e of more than 16 bits is above 2^16: 65537 has 17 bits and passes, 3 does not. The gcd
  // shows that n has none of the small primes as a factor. primality starts as probably prime, so
  // the last comparison holds only if the test itself found n composite and not a prime power, as
  // a product of two distinct primes is.
  const int ok = g != nullptr && e_bits > 16 && e_bits <= 256 && BN_is_odd(rsa->n) &&
                 BN_is_odd(rsa->e) && BN_gcd(g, rsa->n, &g_small_primes, ctx) && BN_is_one(g) &&
                 BN_enhanced_miller_rabin_primality_test(&primality, rsa->n, 0, ctx, nullptr) &&
                 primality == bn_non_prime_power_composite;
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  if (!ok) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  // A public key cannot sign, so the pairwise test is left to private keys.
  if (shape == Shape::public_key) return 1;
  if (!rsa_pairwise_test(rsa)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  return 1;
}

// Sets *out only on success, so a failed copy leaves the cache pointer null and a later freeze
// tries it again.
static int resized_copy(BIGNUM **out, const BIGNUM *in, size_t width) {
  BIGNUM *copy = BN_dup(in);
  if (copy == nullptr || !bn_resize_words(copy, width)) {
    BN_free(copy);
    return 0;
  }
  *out = copy;
  return 1;
}

// Builds the values that private operations reuse, once per key. The read lock gives a cheap
// answer for a frozen key; the flag is tested again under the write lock because another thread
// may have done the work in between. Each piece is built only if absent, so a call after a failed
// one continues from what exists. rsa_default_private_transform then reads the caches without the
// lock, so components must not change without rsa_invalidate_key.
int rsa_freeze_private_key(RSA *rsa, BN_CTX *ctx) {
  CRYPTO_MUTEX_lock_read(&rsa->lock);
  const bool frozen = rsa->private_key_frozen;
  CRYPTO_MUTEX_unlock_read(&rsa->lock);
  if (frozen) return 1;

  CRYPTO_MUTEX_lock_write(&rsa->lock);
  int ok = 0;
  if (rsa->private_key_frozen) {
    ok = 1;
    goto out;
  }
  // A public operation may have set mont_n already, since rsa_public_op fills the same field.
  if (rsa->mont_n == nullptr) {
    rsa->mont_n = BN_MONT_CTX_new_for_modulus(rsa->n, ctx);
    if (rsa->mont_n == nullptr) goto out;
  }
  // Fixed widths keep the exponentiations' running time independent of the exponents' values.
  if (rsa->d != nullptr && rsa->d_fixed == nullptr &&
      !resized_copy(&rsa->d_fixed, rsa->d, (size_t)rsa->mont_n->N.width)) {
    goto out;
  }
  // The CRT caches need e as well as the factors: rsa_default_private_transform takes the CRT path
  // only when it can check the result with e.
  if (rsa->e != nullptr && rsa->p != nullptr && rsa->q != nullptr) {
    if (rsa->mont_p == nullptr) rsa->mont_p = BN_MONT_CTX_new_consttime(rsa->p, ctx);
    if (rsa->mont_p == nullptr) goto out;
    if (rsa->mont_q == nullptr) rsa->mont_q = BN_MONT_CTX_new_consttime(rsa->q, ctx);
    if (rsa->mont_q == nullptr) goto out;
    if (rsa->dmp1 != nullptr && rsa->dmq1 != nullptr) {
      // A missing iqmp is computed as q^-1 mod p and kept as a component of the key; for p = 11
      // and q = 5 it is 9.
      if (rsa->iqmp == nullptr) {
        BIGNUM *iqmp = BN_new();
        if (iqmp == nullptr ||
            !bn_mod_inverse_secret_prime(iqmp, rsa->q, rsa->p, ctx, rsa->mont_p)) {
          BN_free(iqmp);
          goto out;
        }
        rsa->iqmp = iqmp;
      }
      if (rsa->dmp1_fixed == nullptr &&
          !resized_copy(&rsa->dmp1_fixed, rsa->dmp1, (size_t)rsa->mont_p->N.width)) {
        goto out;
      }
      if (rsa->dmq1_fixed == nullptr &&
          !resized_copy(&rsa->dmq1_fixed, rsa->dmq1, (size_t)rsa->mont_q->N.width)) {
        goto out;
      }
      // Kept in Montgomery form, as iqmp * R, so that the single Montgomery multiplication in
      // mod_exp, which divides by R, gives a plain product.
      if (rsa->iqmp_mont == nullptr) {
        BIGNUM *iqmp_mont = BN_new();
        if (iqmp_mont == nullptr || !BN_to_montgomery(iqmp_mont, rsa->iqmp, rsa->mont_p, ctx)) {
          BN_free(iqmp_mont);
          goto out;
        }
        rsa->iqmp_mont = iqmp_mont;
      }
    }
  }
  // Set last, when every cache the key calls for exists, because readers that see the flag skip
  // all of the above.
  rsa->private_key_frozen = 1;
  ok = 1;
out:
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ok;
}

// Raw private operation on a block that is already padded; a method hook replaces the built-in
// version entirely.
int rsa_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len) {
  if (rsa->meth->private_transform != nullptr) {
    return rsa->meth->private_transform(rsa, out, in, len);
  }
  return rsa_default_private_transform(rsa, out, in, len);
}

int RSA_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len) {
  return rsa_private_transform(rsa, out, in, len);
}

// Produces the message that gets padded: the header row for the hash followed by the digest, 19 +
// 32 = 51 bytes for SHA-256. The caller must free *out_msg only if *is_alloced is 1, as it may
// point at the caller's own digest. The outputs are not written on failure, so callers initialize
// them first.
int RSA_add_pkcs1_prefix(uint8_t **out_msg, size_t *out_msg_len, int *is_alloced, int hash_nid,
                         const uint8_t *digest, size_t digest_len) {
  if (hash_nid == NID_md5_sha1) {
    // TLS 1.0 and 1.1 sign the concatenated digests without a DigestInfo.
    if (digest_len != 36) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
      return 0;
    }
    *out_msg = const_cast<uint8_t *>(digest);
    *out_msg_len = digest_len;
    *is_alloced = 0;
    return 1;
  }
  for (const PkcsPrefix *row = kPKCS1SigPrefixes; row->nid != NID_undef; row++) {
    if (row->nid != hash_nid) continue;
    // A digest of the wrong length would contradict the length encoded in the header.
    if (digest_len != row->digest_len) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
      return 0;
    }
    const size_t len = row->len + digest_len;
    if (len < digest_len) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_TOO_LONG);
      return 0;
    }
    uint8_t *msg = static_cast<uint8_t *>(OPENSSL_malloc(len));
    if (msg == nullptr) return 0;
    std::memcpy(msg, row->bytes, row->len);
    std::memcpy(msg + row->len, digest, digest_len);
    *out_msg = msg;
    *out_msg_len = len;
    *is_alloced = 1;
    return 1;
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
  return 0;
}

// A sign hook receives the bare digest and takes over prefix and padding. Otherwise the prefixed
// digest goes through type 1 padding and the private transform. out must have room for
// RSA_size(rsa) bytes, since that size is passed on as the buffer's capacity.
int rsa_sign_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len, uint8_t *out,
                          unsigned *out_len, RSA *rsa) {
  if (rsa->meth->sign != nullptr) {
    // The hook takes an unsigned length, so a longer size_t would be cut off.
    if (digest_len > UINT_MAX) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_OVERFLOW);
      return 0;
    }
    return rsa->meth->sign(hash_nid, digest, (unsigned)digest_len, out, out_len, rsa);
  }
  const unsigned size = RSA_size(rsa);
  uint8_t *msg = nullptr;
  size_t msg_len = 0, len = 0;
  int is_alloced = 0;
  // Calls the default function directly, so a method's sign_raw hook plays no part here, though
  // its private_transform hook still does.
  int ok = RSA_add_pkcs1_prefix(&msg, &msg_len, &is_alloced, hash_nid, digest, digest_len) &&
           rsa_default_sign_raw(rsa, &len, out, size, msg, msg_len, RSA_PKCS1_PADDING);
  if (ok && len > UINT_MAX) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_OVERFLOW);
    ok = 0;
  }
  if (ok) *out_len = (unsigned)len;
  if (is_alloced) OPENSSL_free(msg);
  return ok;
}

int RSA_sign(int hash_nid, const uint8_t *digest, size_t digest_len, uint8_t *out,
             unsigned *out_len, RSA *rsa) {
  return rsa_sign_no_self_test(hash_nid, digest, digest_len, out, out_len, rsa);
}

// Rebuilds the expected message and compares it with the recovered one instead of parsing the
// latter, so a differently encoded header or extra bytes make the signature fail.
int rsa_verify_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len,
                            const uint8_t *sig, size_t sig_len, RSA *rsa) {
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  // The prefix step would refuse this too, but only after the public operation had been paid for.
  if (hash_nid == NID_md5_sha1 && digest_len != 36) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t size = RSA_size(rsa);
  uint8_t *buf = static_cast<uint8_t *>(OPENSSL_malloc(size));
  if (buf == nullptr) return 0;
  uint8_t *msg = nullptr;
  size_t len = 0, msg_len = 0;
  int is_alloced = 0, ok = 0;
  if (RSA_verify_raw(rsa, &len, buf, size, sig, sig_len, RSA_PKCS1_PADDING) &&
      RSA_add_pkcs1_prefix(&msg, &msg_len, &is_alloced, hash_nid, digest, digest_len)) {
    // The lengths must match before the comparison, which reads len bytes from both buffers.
    if (len != msg_len) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
    } else if (CRYPTO_memcmp(buf, msg, len) != 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_MISMATCHED_SIGNATURE);
    } else {
      ok = 1;
    }
  }
  OPENSSL_free(buf);
  if (is_alloced) OPENSSL_free(msg);
  return ok;
}

int RSA_verify(int hash_nid, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
               size_t sig_len, RSA *rsa) {
  return rsa_verify_no_self_test(hash_nid, digest, digest_len, sig, sig_len, rsa);
}

// Signs a digest that has already been computed: the PSS block is built at full modulus size, so
// the raw step adds no padding of its own. salt_len takes the same special values as
// RSA_padding_add_PKCS1_PSS_mgf1.
int RSA_sign_pss_mgf1(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                      const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                      const EVP_MD *mgf1_md, int salt_len) {
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t size = RSA_size(rsa);
  uint8_t *em = static_cast<uint8_t *>(OPENSSL_malloc(size));
  if (em == nullptr) return 0;
  // Unlike RSA_sign, this goes through RSA_sign_raw and so honours a method's sign_raw hook.
  const int ok = RSA_padding_add_PKCS1_PSS_mgf1(rsa, em, digest, md, mgf1_md, salt_len) &&
                 RSA_sign_raw(rsa, out_len, out, max_out, em, size, RSA_NO_PADDING);
  OPENSSL_free(em);
  return ok;
}

int RSA_verify_pss_mgf1(RSA *rsa, const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                        const EVP_MD *mgf1_md, int salt_len, const uint8_t *sig, size_t sig_len) {
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t size = RSA_size(rsa);
  uint8_t *em = static_cast<uint8_t *>(OPENSSL_malloc(size));
  if (em == nullptr) return 0;
  size_t em_len = 0;
  int ok = RSA_verify_raw(rsa, &em_len, em, size, sig, sig_len, RSA_NO_PADDING);
  // A verify_raw hook reports its own length, while the PSS check reads a full RSA_size(rsa) bytes
  // of em.
  if (ok && em_len != size) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    ok = 0;
  }
  ok = ok && RSA_verify_PKCS1_PSS_mgf1(rsa, digest, md, mgf1_md, em, salt_len);
  OPENSSL_free(em);
  return ok;
}
