// Shared by the AES-GCM AEADs, the random generator and the interface layer's record keys.
#pragma once

#include "crypto/core/aes/internal.h"
#include "crypto/core/cipher/gcm.h"

extern "C" {

// Builds the encryption schedule of the implementation the processor selects, stores its one-block
// function in *out_block (when given), prepares gcm_key (when given) and returns that
// implementation's counter-mode function, never null. key_bytes must be 16, 24 or 32.
ctr128_f aes_ctr_set_key(AES_KEY* aes_key, GCM128_KEY* gcm_key, block128_f* out_block,
                         const uint8_t* key, size_t key_bytes);
}
