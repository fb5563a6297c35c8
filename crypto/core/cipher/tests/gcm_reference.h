// GCM reference arithmetic for the GHASH tests: the bitwise multiplication of SP 800-38D, which the
// fast forms must match, and the key in the form gcm_init_key hands to the table set-ups.
#pragma once

#include <stdint.h>
#include <string.h>

namespace gcm_reference {

// x = x * y in GF(2^128), one bit at a time.
inline void mult(uint8_t x[16], const uint8_t y[16]) {
  uint8_t z[16] = {}, v[16];
  memcpy(v, y, 16);
  for (int i = 0; i < 128; i++) {
    if ((x[i / 8] >> (7 - i % 8)) & 1) {
      for (int j = 0; j < 16; j++) z[j] ^= v[j];
    }
    bool lsb = v[15] & 1;
    for (int j = 15; j > 0; j--) v[j] = uint8_t((v[j] >> 1) | (v[j - 1] << 7));
    v[0] >>= 1;
    if (lsb) v[0] ^= 0xe1;
  }
  memcpy(x, z, 16);
}

// Two big-endian halves.
inline void key_halves(const uint8_t h[16], uint64_t out[2]) {
  memcpy(&out[0], h, 8), memcpy(&out[1], h + 8, 8);
  out[0] = __builtin_bswap64(out[0]), out[1] = __builtin_bswap64(out[1]);
}

}  // namespace gcm_reference
