// The DH record and the internal entries of the Diffie-Hellman code.
#ifndef OVX_LC_CRYPTO_CORE_DH_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_DH_INTERNAL_H

#include "ovxlc/dh.h"
#include "ovxlc/thread.h"

#include "crypto/internal.h"

struct dh_st {
  BIGNUM *p, *g, *q;  // q may be null: no subgroup order known
  BIGNUM *pub_key, *priv_key;
  // Bits of generated private values when q is absent; 0: derived from p.
  unsigned priv_length;
  // Guards method_mont_p, created on first use.
  CRYPTO_MUTEX method_mont_p_lock;
  BN_MONT_CTX *method_mont_p;
  int flags;
  CRYPTO_refcount_t references;
};

// The operation data of a DH key-object context.
struct DH_PKEY_CTX {
  int pad;        // derivation pads the secret to DH_size
  int prime_len;  // parameter generation: bits of p (2048)
  int generator;  // and g (2)
};

OVX_LC_BEGIN_C

// The shared value peer_pub^x mod p into out_shared, after the checks of the peer's value; refuses
// the degenerate results 0, 1 and p - 1.
int dh_compute_key(DH *dh, BIGNUM *out_shared, const BIGNUM *peer_pub, BN_CTX *ctx) OVX_LC_SYM(dh_compute_key);

OVX_LC_END_C

#endif
