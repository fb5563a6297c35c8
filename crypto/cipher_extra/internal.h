#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovxlc/base.h"

OVX_LC_BEGIN_C
// The RFC 8439 AEAD tag over ad and the ciphertext, where the ciphertext is ct followed by extra.
void chacha20_poly1305_calc_tag(uint8_t tag[16], const uint8_t key[32], const uint8_t nonce[12],
                                const uint8_t* ad, size_t ad_len, const uint8_t* ct, size_t ct_len,
                                const uint8_t* extra, size_t extra_len)
    OVX_LC_SYM(chacha20_poly1305_calc_tag);
OVX_LC_END_C
