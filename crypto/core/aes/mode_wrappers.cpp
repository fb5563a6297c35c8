/*
 * One 16-byte block goes through AES_encrypt or AES_decrypt as enc says, so key must hold the
 * matching schedule.
 */
#include "crypto/core/aes/internal.h"
#include "crypto/internal.h"

extern "C" void AES_ecb_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key, int enc) {
  OVX_LC_ASSERT(in && out && key);
  OVX_LC_ASSERT((AES_ENCRYPT == enc) || (AES_DECRYPT == enc));
  if (enc == AES_ENCRYPT) {
    AES_encrypt(in, out, key);
  } else {
    AES_decrypt(in, out, key);
  }
}
