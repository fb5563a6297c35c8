#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovxlc/base.h"

extern "C" {

// XORs len (> 0) bytes of in with the key stream from the counter block {counter, nonce words};
// the caller keeps the 32-bit counter from wrapping inside one call. in may equal out.
void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]) OVX_LC_SYM(ChaCha20_ctr32_nohw);
}
