/*
 * Expands an AES key with the first usable implementation, in the order AES-NI, vector-permute,
 * portable. Schedule, block function, GHASH key and the returned counter-mode function all come
 * from the same branch and must stay together, since each implementation reads its own schedule.
 */
#include "crypto/core/cipher/internal.h"
#include "crypto/internal.h"

extern "C" {

ctr128_f aes_ctr_set_key(AES_KEY* aes_key, GCM128_KEY* gcm_key, block128_f* out_block,
                         const uint8_t* key, size_t key_bytes) {
  OVX_LC_ASSERT(key_bytes == 128 / 8 || key_bytes == 192 / 8 || key_bytes == 256 / 8);
  if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kAesHw)) {
    aes_hw_set_encrypt_key(key, unsigned(key_bytes * 8), aes_key);
    if (out_block != nullptr) *out_block = aes_hw_encrypt;
    // The final 1 marks hardware AES, one of the conditions for the fused AES-GCM kernels; the
    // other branches pass 0.
    if (gcm_key != nullptr) CRYPTO_gcm128_init_key(gcm_key, aes_key, aes_hw_encrypt, 1);
    return aes_hw_ctr32_encrypt_blocks;
  }
  if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kVpaes)) {
    vpaes_set_encrypt_key(key, unsigned(key_bytes * 8), aes_key);
    if (out_block != nullptr) *out_block = vpaes_encrypt;
    if (gcm_key != nullptr) CRYPTO_gcm128_init_key(gcm_key, aes_key, vpaes_encrypt, 0);
    return vpaes_ctr32_encrypt_blocks;
  }
  aes_nohw_set_encrypt_key(key, unsigned(key_bytes * 8), aes_key);
  if (out_block != nullptr) *out_block = aes_nohw_encrypt;
  if (gcm_key != nullptr) CRYPTO_gcm128_init_key(gcm_key, aes_key, aes_nohw_encrypt, 0);
  return aes_nohw_ctr32_encrypt_blocks;
}
}
