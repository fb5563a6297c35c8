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

OVX_LC_END_C

#endif
