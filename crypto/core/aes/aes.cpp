// AES entry points. Each call picks the implementation from the capability words, so a key record is
// always handed back to the implementation that built it.
#include "crypto/core/aes/internal.h"

using OVX_LC_NAMESPACE::kAesHw;
using OVX_LC_NAMESPACE::kVpaes;
using OVX_LC_NAMESPACE::usable;

extern "C" {

int AES_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aes_key) {
  if (usable(kAesHw)) return aes_hw_set_encrypt_key(key, bits, aes_key);
  // Bit 6 cleared maps 192 to 128: together with 256 that accepts exactly 128, 192 and 256.
  if ((bits & ~64u) != 128 && bits != 256) return -2;
  if (usable(kVpaes)) return vpaes_set_encrypt_key(key, bits, aes_key);
  return aes_nohw_set_encrypt_key(key, bits, aes_key);
}

int AES_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aes_key) {
  if (usable(kAesHw)) return aes_hw_set_decrypt_key(key, bits, aes_key);
  if ((bits & ~64u) != 128 && bits != 256) return -2;
  if (usable(kVpaes)) return vpaes_set_decrypt_key(key, bits, aes_key);
  return aes_nohw_set_decrypt_key(key, bits, aes_key);
}

void AES_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) {
  if (usable(kAesHw)) return aes_hw_encrypt(in, out, key);
  if (usable(kVpaes)) return vpaes_encrypt(in, out, key);
  aes_nohw_encrypt(in, out, key);
}

void AES_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) {
  if (usable(kAesHw)) return aes_hw_decrypt(in, out, key);
  if (usable(kVpaes)) return vpaes_decrypt(in, out, key);
  aes_nohw_decrypt(in, out, key);
}
}
