// Private interface of the RSA code: the key record with its caches, blinding, the default
// operations behind the public entry points, and the test hook of key generation.
#ifndef OVX_LC_CRYPTO_CORE_RSA_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_RSA_INTERNAL_H

#include "ovxlc/rsa.h"

#include "crypto/internal.h"

struct rsa_st {
  const RSA_METHOD *meth;
  BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
  RSASSA_PSS_PARAMS *pss;
  CRYPTO_EX_DATA ex_data;
  CRYPTO_refcount_t references;
  int flags;

  // Everything below is guarded by lock (see rsa_freeze_private_key and the blinding cache).
  CRYPTO_MUTEX lock;
  BN_MONT_CTX *mont_n, *mont_p, *mont_q;
  BIGNUM *d_fixed, *dmp1_fixed, *dmq1_fixed;  // exponents at the widths of n, p and q
  BIGNUM *iqmp_mont;                          // iqmp in Montgomery form modulo p
  size_t num_blindings;
  BN_BLINDING **blindings;
  unsigned char *blindings_inuse;
  uint64_t blinding_fork_generation;
  unsigned private_key_frozen : 1;
};

OVX_LC_BEGIN_C

extern CRYPTO_EX_DATA_CLASS g_rsa_ex_data_class OVX_LC_SYM(g_rsa_ex_data_class);

int rsa_check_public_key(const RSA *rsa) OVX_LC_SYM(rsa_check_public_key);
int rsa_freeze_private_key(RSA *rsa, BN_CTX *ctx) OVX_LC_SYM(rsa_freeze_private_key);
void rsa_invalidate_key(RSA *rsa) OVX_LC_SYM(rsa_invalidate_key);
size_t rsa_default_size(const RSA *rsa) OVX_LC_SYM(rsa_default_size);

// f^e mod n of the RSA_size bytes at in into out (RSA_size bytes); for verification and encryption.
// The library code of the caller's file decides the entry's file.
int rsa_public_op(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len, BN_CTX *ctx)
    OVX_LC_SYM(rsa_public_op);
// Runs one of the method's raw hooks (sign_raw, verify_raw, encrypt, decrypt).
typedef int (*rsa_raw_hook)(int in_len, const uint8_t *in, uint8_t *out, RSA *rsa, int padding);
int rsa_call_raw_hook(rsa_raw_hook hook, RSA *rsa, size_t *out_len, uint8_t *out,
                      const uint8_t *in, size_t in_len, int padding) OVX_LC_SYM(rsa_call_raw_hook);
int rsa_default_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len)
    OVX_LC_SYM(rsa_default_private_transform);
int rsa_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len)
    OVX_LC_SYM(rsa_private_transform);
int rsa_default_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                         const uint8_t *in, size_t in_len, int padding)
    OVX_LC_SYM(rsa_default_sign_raw);
int rsa_verify_raw_no_self_test(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                const uint8_t *in, size_t in_len, int padding)
    OVX_LC_SYM(rsa_verify_raw_no_self_test);
int rsa_sign_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len, uint8_t *out,
                          unsigned *out_len, RSA *rsa) OVX_LC_SYM(rsa_sign_no_self_test);
int rsa_verify_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len,
                            const uint8_t *sig, size_t sig_len, RSA *rsa)
    OVX_LC_SYM(rsa_verify_no_self_test);

// Blinding values of one private operation: A = r^e and Ai = r^-1, both in Montgomery form mod n.
struct bn_blinding_st {
  BIGNUM *A;
  BIGNUM *Ai;
  int counter;  // uses since the factor was drawn; BN_BLINDING_COUNTER - 1 forces a fresh one
};
BN_BLINDING *BN_BLINDING_new(void) OVX_LC_SYM(BN_BLINDING_new);
void BN_BLINDING_free(BN_BLINDING *b) OVX_LC_SYM(BN_BLINDING_free);
void BN_BLINDING_invalidate(BN_BLINDING *b) OVX_LC_SYM(BN_BLINDING_invalidate);
int BN_BLINDING_convert(BIGNUM *n, BN_BLINDING *b, const BIGNUM *e, const BN_MONT_CTX *mont_ctx,
                        BN_CTX *ctx) OVX_LC_SYM(BN_BLINDING_convert);
int BN_BLINDING_invert(BIGNUM *n, const BN_BLINDING *b, BN_MONT_CTX *mont_ctx, BN_CTX *ctx)
    OVX_LC_SYM(BN_BLINDING_invert);

// The record lent to one private operation and its slot (MAX_BLINDINGS_PER_RSA for a temporary).
BN_BLINDING *rsa_blinding_get(RSA *rsa, size_t *index_used, BN_CTX *ctx)
    OVX_LC_SYM(rsa_blinding_get);
void rsa_blinding_release(RSA *rsa, BN_BLINDING *blinding, size_t index_used)
    OVX_LC_SYM(rsa_blinding_release);

// Key generation draws its prime candidates through this function (BN_rand unless a test injects a
// source of its own).
typedef int (*rsa_prime_candidate_fn)(BIGNUM *rnd, int bits, int top, int bottom);
extern rsa_prime_candidate_fn rsa_prime_candidate_source OVX_LC_SYM(rsa_prime_candidate_source);

// Puts the larger of two secret primes of equal width in p, exchanging the words of both under a
// mask: neither the comparison nor the exchange branches on them.
void rsa_order_primes(BIGNUM *p, BIGNUM *q) OVX_LC_SYM(rsa_order_primes);

// 1 when the secret exponent d exceeds the public bound, 0 otherwise; the comparison reads every
// word of both without branching on d, and only the answer is made public.
int rsa_d_exceeds(const BIGNUM *d, const BIGNUM *bound) OVX_LC_SYM(rsa_d_exceeds);

OVX_LC_END_C

#endif  // OVX_LC_CRYPTO_CORE_RSA_INTERNAL_H
