// Shared by the AES-GCM AEADs, the random generator and the interface layer's record keys.
#pragma once

#include "crypto/core/aes/internal.h"
#include "crypto/core/cipher/gcm.h"

extern "C" {

// Builds the encryption schedule of the implementation the processor selects, stores its one-block
// function in *out_block (when given), prepares gcm_key (when given) and returns that
// implementation's counter-mode function, never null. key_bytes must be 16, 24 or 32.
ctr128_f aes_ctr_set_key(AES_KEY* aes_key, GCM128_KEY* gcm_key, block128_f* out_block,
                         const uint8_t* key, size_t key_bytes) OVX_LC_SYM(aes_ctr_set_key);
}

#include "ovxlc/aead.h"

// The method record: read-only once built.
struct evp_aead_st {
  uint8_t key_len;
  uint8_t nonce_len;
  uint8_t overhead;
  uint8_t max_tag_len;
  uint16_t aead_id;
  int seal_scatter_supports_extra_in;

  int (*init)(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len);
  int (*init_with_direction)(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len,
                             enum evp_aead_direction_t direction);
  void (*cleanup)(EVP_AEAD_CTX* ctx);
  int (*open)(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
              const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
              const uint8_t* ad, size_t ad_len);
  int (*seal_scatter)(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                      size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len,
                      const uint8_t* in, size_t in_len, const uint8_t* extra_in,
                      size_t extra_in_len, const uint8_t* ad, size_t ad_len);
  int (*open_gather)(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce, size_t nonce_len,
                     const uint8_t* in, size_t in_len, const uint8_t* in_tag, size_t in_tag_len,
                     const uint8_t* ad, size_t ad_len);
  int (*get_iv)(const EVP_AEAD_CTX* ctx, const uint8_t** out_iv, size_t* out_len);
  size_t (*tag_len)(const EVP_AEAD_CTX* ctx, size_t in_len, size_t extra_in_len);
  int (*serialize_state)(const EVP_AEAD_CTX* ctx, CBB* cbb);
  int (*deserialize_state)(const EVP_AEAD_CTX* ctx, CBS* cbs);
  int (*copy_state)(EVP_AEAD_CTX* dst, const EVP_AEAD_CTX* src);
};

// Reason codes of the cipher library (30) used by the AEADs.
enum {
  CIPHER_R_BAD_DECRYPT = 101,
  CIPHER_R_BAD_KEY_LENGTH = 102,
  CIPHER_R_BUFFER_TOO_SMALL = 103,
  CIPHER_R_CTRL_NOT_IMPLEMENTED = 104,
  CIPHER_R_INVALID_NONCE_SIZE = 111,
  CIPHER_R_NO_EXTRA_IN_SUPPORT = 112,
  CIPHER_R_OUTPUT_ALIASES_INPUT = 115,
  CIPHER_R_TAG_TOO_LARGE = 116,
  CIPHER_R_TOO_LARGE = 117,
  CIPHER_R_UNSUPPORTED_KEY_SIZE = 120,
  CIPHER_R_UNSUPPORTED_NONCE_SIZE = 121,
  CIPHER_R_INVALID_OPERATION = 124,
  CIPHER_R_INVALID_NONCE = 125,
  CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX = 141,
};

// Whether [a, a + a_len) and [b, b + b_len) share a byte.
inline bool buffers_alias(const void* a, size_t a_len, const void* b, size_t b_len) {
  uintptr_t pa = uintptr_t(a), pb = uintptr_t(b);
  return pa < pb + b_len && pb < pa + a_len;
}

extern "C" {
// The generic copy_state of the read-only methods, and the cleanup of methods that own nothing.
int aead_copy_state(EVP_AEAD_CTX* dst, const EVP_AEAD_CTX* src) OVX_LC_SYM(aead_copy_state);
void aead_cleanup_nothing(EVP_AEAD_CTX* ctx) OVX_LC_SYM(aead_cleanup_nothing);
}
