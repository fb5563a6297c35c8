// The DSA record and the internal entries of the DSA code.
#ifndef OVX_LC_CRYPTO_DSA_INTERNAL_H
#define OVX_LC_CRYPTO_DSA_INTERNAL_H

#include "ovxlc/dsa.h"
#include "ovxlc/ex_data.h"
#include "ovxlc/thread.h"

#include "crypto/internal.h"

struct dsa_st {
  BIGNUM *p, *q, *g;          // domain parameters
  BIGNUM *pub_key, *priv_key;  // y and x, either may be null
  // Guards the two Montgomery contexts, created on first use.
  CRYPTO_MUTEX method_mont_lock;
  BN_MONT_CTX *method_mont_p, *method_mont_q;
  CRYPTO_refcount_t references;
  CRYPTO_EX_DATA ex_data;
};

// The operation data of a DSA key-object context.
struct DSA_PKEY_CTX {
  int nbits;          // parameter generation: bits of p (2048)
  int qbits;          // and of q (256)
  const EVP_MD *pmd;  // digest of parameter generation; null: chosen by qbits
  const EVP_MD *md;   // digest whose length signed input must have; null: any length
};

OVX_LC_BEGIN_C

// The bounds every entry runs on untrusted records; one error and 0 on the first violation.
int dsa_check_key(const DSA *dsa) OVX_LC_SYM(dsa_check_key);

// FIPS 186-2 style generation with digest md (q has the digest's length). seed may be null (a
// random one is drawn); out_counter and out_h, when given, receive the counter and h of the result.
int dsa_internal_paramgen(DSA *dsa, size_t bits, const EVP_MD *md, const uint8_t *seed_in, size_t seed_len,
                          int *out_counter, unsigned long *out_h, BN_GENCB *cb) OVX_LC_SYM(dsa_internal_paramgen);

// The signing core with a given nonce k in [1, q) at q's width; null when r or s is zero (the
// caller draws again) or on error (an entry is pushed). *out_retry says which.
DSA_SIG *dsa_sign_with_nonce(const DSA *dsa, int *out_retry, const BIGNUM *k, const uint8_t *digest,
                             size_t digest_len, BN_CTX *ctx) OVX_LC_SYM(dsa_sign_with_nonce);

OVX_LC_END_C

#endif
