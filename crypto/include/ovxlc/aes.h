/* AES (FIPS 197): key schedules, one-block encryption and decryption.
 *
 * An AES_KEY is filled by one of the set-key functions and afterwards only read, so one key may be
 * used by any number of threads at once. Its content belongs to the implementation that built it
 * (chosen by the processor's capabilities): copy the whole record, never edit it. Every operation is
 * constant time: no branch and no memory index depends on the key or the data. */
#ifndef OVXLC_AES_H
#define OVXLC_AES_H

#include "ovxlc/base.h"
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AES_ENCRYPT 1
#define AES_DECRYPT 0
#define AES_BLOCK_SIZE 16
#define AES_MAXNR 14

typedef struct aes_key_st {
  uint32_t rd_key[4 * (AES_MAXNR + 1)];
  uint32_t rounds;
} AES_KEY;

/* Builds the encryption schedule. Returns 0, or -2 when bits is not 128, 192 or 256 (the record is
 * then untouched). */
OVX_LC_EXPORT int AES_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aes_key) OVX_LC_SYM(AES_set_encrypt_key);
/* Builds the decryption schedule; same results. */
OVX_LC_EXPORT int AES_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aes_key) OVX_LC_SYM(AES_set_decrypt_key);

/* One 16-byte block; in and out may be the same buffer. */
OVX_LC_EXPORT void AES_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) OVX_LC_SYM(AES_encrypt);
OVX_LC_EXPORT void AES_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) OVX_LC_SYM(AES_decrypt);

/* AES_encrypt for enc == AES_ENCRYPT, AES_decrypt for enc == AES_DECRYPT; null pointers or another
 * enc value stop the process. */
OVX_LC_EXPORT void AES_ecb_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key, int enc) OVX_LC_SYM(AES_ecb_encrypt);

#ifdef __cplusplus
}
#endif

#endif
