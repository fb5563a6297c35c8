// The ML-KEM parameter-set records and their operation tables. The key envelope's KEM layer looks a
// record up by NID, sizes its buffers from it and reaches the algorithm only through `method`.
#ifndef OVX_LC_CRYPTO_CORE_KEM_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_KEM_INTERNAL_H

#include "crypto/internal.h"

OVX_LC_BEGIN_C

// Every length argument holds the buffer's capacity on entry and the exact size on success; every
// operation returns 1 on success and 0 on failure, leaving the lengths unchanged on failure.
typedef struct {
  int (*keygen_deterministic)(uint8_t *public_key, size_t *public_key_len, uint8_t *secret_key,
                              size_t *secret_key_len, const uint8_t *seed);
  int (*encaps_deterministic)(uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,
                              size_t *shared_secret_len, const uint8_t *public_key, const uint8_t *seed);
  int (*encaps)(uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,
                size_t *shared_secret_len, const uint8_t *public_key);
  // The ciphertext is read as exactly the set's ciphertext_len bytes; the caller checks its length.
  int (*decaps)(uint8_t *shared_secret, size_t *shared_secret_len, const uint8_t *ciphertext,
                const uint8_t *secret_key);
} KEM_METHOD;

typedef struct {
  int nid;
  const uint8_t *oid;
  uint8_t oid_len;
  const char *name;
  size_t public_key_len;
  size_t secret_key_len;
  size_t ciphertext_len;
  size_t shared_secret_len;
  size_t keygen_seed_len;
  size_t encaps_seed_len;
  const KEM_METHOD *method;
} KEM;

// The record of NID_MLKEM512, NID_MLKEM768 or NID_MLKEM1024, filled on first use; else null.
const KEM *KEM_find_kem_by_nid(int nid) OVX_LC_SYM(KEM_find_kem_by_nid);

// The key record of an EVP_PKEY of type EVP_PKEY_KEM. Buffers are the record's own.
typedef struct {
  const KEM *kem;
  uint8_t *public_key;
  uint8_t *secret_key;
  uint8_t *seed;  // only for keys generated here or read from a seed
} KEM_KEY;

KEM_KEY *KEM_KEY_new(void) OVX_LC_SYM(KEM_KEY_new);
// Chooses the set and allocates the public and secret buffers; 0 on a null argument or no memory.
int KEM_KEY_init(KEM_KEY *key, const KEM *kem) OVX_LC_SYM(KEM_KEY_init);
void KEM_KEY_free(KEM_KEY *key) OVX_LC_SYM(KEM_KEY_free);
const KEM *KEM_KEY_get0_kem(const KEM_KEY *key) OVX_LC_SYM(KEM_KEY_get0_kem);
// Copies exactly the set's length; the caller has checked it.
int KEM_KEY_set_raw_public_key(KEM_KEY *key, const uint8_t *in) OVX_LC_SYM(KEM_KEY_set_raw_public_key);
int KEM_KEY_set_raw_secret_key(KEM_KEY *key, const uint8_t *in) OVX_LC_SYM(KEM_KEY_set_raw_secret_key);
// Both halves and the seed from a seed of keygen_seed_len bytes, into a key without halves.
int KEM_KEY_set_raw_keypair_from_seed(KEM_KEY *key, const uint8_t *seed, size_t seed_len)
    OVX_LC_SYM(KEM_KEY_set_raw_keypair_from_seed);

OVX_LC_END_C

#endif
