// BitPack of FIPS 203 and FIPS 204: 256 values of w bits laid end to end, value 0 first, each least
// significant bit first. Shared by ML-KEM and ML-DSA; loops over public sizes only.
#ifndef OVX_LC_CRYPTO_CORE_MLKEM_BITPACK_H
#define OVX_LC_CRYPTO_CORE_MLKEM_BITPACK_H

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {

inline void bitpack_256(uint8_t *out, const uint32_t *values, int w) {
  uint64_t acc = 0;
  int bits = 0;
  for (int i = 0; i < 256; i++) {
    acc |= uint64_t{values[i]} << bits;
    bits += w;
    while (bits >= 8) {
      *out++ = uint8_t(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

inline void bitunpack_256(uint32_t *values, const uint8_t *in, int w) {
  uint64_t acc = 0;
  int bits = 0;
  const uint32_t mask = (uint32_t{1} << w) - 1;
  for (int i = 0; i < 256; i++) {
    while (bits < w) {
      acc |= uint64_t{*in++} << bits;
      bits += 8;
    }
    values[i] = uint32_t(acc) & mask;
    acc >>= w;
    bits -= w;
  }
}

}  // namespace OVX_LC_NAMESPACE

#endif
