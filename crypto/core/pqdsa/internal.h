// The ML-DSA parameter-set records and their operation tables, looked up by NID.
#ifndef OVX_LC_CRYPTO_CORE_PQDSA_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_PQDSA_INTERNAL_H

#include "crypto/internal.h"

OVX_LC_BEGIN_C

// Every operation returns 1 on success and 0 on failure.
typedef struct {
  // Fills seed with keygen_seed_len fresh bytes and derives the pair from it.
  int (*keygen)(uint8_t *public_key, uint8_t *private_key, uint8_t *seed);
  int (*keygen_internal)(uint8_t *public_key, uint8_t *private_key, const uint8_t *seed);
  // Hedged signing; *signature_len becomes the signature size, or 0 on failure.
  int (*sign)(const uint8_t *private_key, uint8_t *signature, size_t *signature_len, const uint8_t *message,
              size_t message_len, const uint8_t *context, size_t context_len);
  int (*sign_extmu)(const uint8_t *private_key, uint8_t *signature, size_t *signature_len, const uint8_t *mu,
                    size_t mu_len);
  int (*verify)(const uint8_t *public_key, const uint8_t *signature, size_t signature_len,
                const uint8_t *message, size_t message_len, const uint8_t *context, size_t context_len);
  int (*verify_extmu)(const uint8_t *public_key, const uint8_t *signature, size_t signature_len,
                      const uint8_t *mu, size_t mu_len);
  // The public key of an expanded private key; fails for an inconsistent private key.
  int (*pack_pk_from_sk)(uint8_t *public_key, const uint8_t *private_key);
} PQDSA_METHOD;

typedef struct {
  int nid;
  const uint8_t *oid;
  uint8_t oid_len;
  const char *name;
  size_t public_key_len;
  size_t private_key_len;
  size_t signature_len;
  size_t keygen_seed_len;
  size_t sign_seed_len;
  size_t external_mu_len;
  const PQDSA_METHOD *method;
} PQDSA;

// The record of NID_MLDSA44, NID_MLDSA65 or NID_MLDSA87, filled on first use; else null (no error).
const PQDSA *PQDSA_find_dsa_by_nid(int nid) OVX_LC_SYM(PQDSA_find_dsa_by_nid);

OVX_LC_END_C

#endif
