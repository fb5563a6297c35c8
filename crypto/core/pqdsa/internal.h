// The ML-DSA parameter-set records and their operation tables, looked up by NID.
#ifndef OVX_LC_CRYPTO_CORE_PQDSA_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_PQDSA_INTERNAL_H

#include "crypto/internal.h"
#include "ovxlc/bytestring.h"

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

// The key record of an EVP_PKEY of type EVP_PKEY_PQDSA. Buffers are the record's own and are wiped
// when freed. A private key set from its expanded bytes has no seed.
typedef struct {
  const PQDSA *pqdsa;
  uint8_t *public_key;
  uint8_t *private_key;
  uint8_t *seed;
} PQDSA_KEY;

PQDSA_KEY *PQDSA_KEY_new(void) OVX_LC_SYM(PQDSA_KEY_new);
// Chooses the set and allocates all three buffers zeroed; 0 on a null argument or no memory.
int PQDSA_KEY_init(PQDSA_KEY *key, const PQDSA *pqdsa) OVX_LC_SYM(PQDSA_KEY_init);
void PQDSA_KEY_free(PQDSA_KEY *key) OVX_LC_SYM(PQDSA_KEY_free);
const PQDSA *PQDSA_KEY_get0_dsa(const PQDSA_KEY *key) OVX_LC_SYM(PQDSA_KEY_get0_dsa);

// The setters need the key's set chosen. Each checks the exact length of its input, and a failing
// setter leaves the record as it was (the public-key setter drops the old key before copying).
int PQDSA_KEY_set_raw_public_key(PQDSA_KEY *key, CBS *in) OVX_LC_SYM(PQDSA_KEY_set_raw_public_key);
// Derives the public key; refuses an expanded key whose parts do not belong together.
int PQDSA_KEY_set_raw_private_key(PQDSA_KEY *key, CBS *in) OVX_LC_SYM(PQDSA_KEY_set_raw_private_key);
// Expands both keys from a 32-byte seed, which the record keeps.
int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY *key, CBS *in) OVX_LC_SYM(PQDSA_KEY_set_raw_keypair_from_seed);
// A seed with an expanded private key: the public key derived from each must be the same.
int PQDSA_KEY_set_raw_keypair(PQDSA_KEY *key, CBS *seed, CBS *private_key) OVX_LC_SYM(PQDSA_KEY_set_raw_keypair);

OVX_LC_END_C

#endif
