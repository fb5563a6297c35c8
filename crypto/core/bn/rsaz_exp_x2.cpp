// Conversion between 64-bit limbs and the 52-bit digits of the radix-2^52 (AVX-512 IFMA)
// exponentiation kernels.
#include "crypto/core/bn/internal.h"

static const uint64_t kDigitMask = (UINT64_C(1) << 52) - 1;

static int number_of_digits(int bitsize, int digit_size) {
  return (bitsize + digit_size - 1) / digit_size;
}

// Little-endian load of up to eight bytes at in[offset], taking bytes at or past `len` as zero so
// that nothing beyond the limbs is read.
static uint64_t load_le(const uint8_t *in, size_t len, size_t offset, size_t count) {
  uint64_t v = 0;
  for (size_t k = 0; k < count; k++) {
    if (offset + k < len) v |= (uint64_t)in[offset + k] << (8 * k);
  }
  return v;
}

static void store_le(uint8_t *out, uint64_t v, size_t count) {
  for (size_t k = 0; k < count; k++) out[k] = (uint8_t)(v >> (8 * k));
}

extern "C" {

void to_words52(BN_ULONG *out, int out_len, const BN_ULONG *in, int in_bitsize) {
  if (out == nullptr) bn_abort("out != NULL");
  if (in == nullptr) bn_abort("in != NULL");
  if (!(out_len >= number_of_digits(in_bitsize, 52))) {
    bn_abort("out_len >= number_of_digits(in_bitsize, DIGIT_SIZE)");
  }
  // Treat the limbs as a little-endian byte string; the limb count bounds every read.
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(in);
  const size_t in_len = (size_t)number_of_digits(in_bitsize, 64) * sizeof(BN_ULONG);
  size_t pos = 0;
  int written = 0;
  int bits = in_bitsize;
  for (; bits >= 104; bits -= 104, pos += 13) {
    out[written++] = load_le(bytes, in_len, pos, 8) & kDigitMask;
    out[written++] = (load_le(bytes, in_len, pos + 6, 8) >> 4) & kDigitMask;
  }
  if (bits > 52) {
    out[written++] = load_le(bytes, in_len, pos, 8) & kDigitMask;
    const int rest = bits - 52;
    // The remaining bits start at bit 4 of byte 6 of the tail.
    const size_t count = (size_t)(rest + 4 + 7) / 8;
    out[written++] = (load_le(bytes, in_len, pos + 6, count) >> 4) & kDigitMask;
  } else if (bits > 0) {
    out[written++] = load_le(bytes, in_len, pos, (size_t)(bits + 7) / 8) & kDigitMask;
  }
  for (; written < out_len; written++) out[written] = 0;
}

void from_words52(BN_ULONG *out, int out_bitsize, const BN_ULONG *in) {
  if (out == nullptr) bn_abort("out != NULL");
  if (in == nullptr) bn_abort("in != NULL");
  if (out_bitsize <= 0) return;
  const int out_limbs = number_of_digits(out_bitsize, 64);
  lc_memset(out, 0, sizeof(BN_ULONG) * out_limbs);
  uint8_t *bytes = reinterpret_cast<uint8_t *>(out);
  size_t pos = 0;
  int bits = out_bitsize;
  for (; bits >= 104; bits -= 104, pos += 13, in += 2) {
    store_le(bytes + pos, in[0], 8);
    // Bytes 6 to 12: the eighth byte of this value is always zero, so it is not stored and the
    // last step stays inside the output.
    store_le(bytes + pos + 6, (in[0] >> 48) | (in[1] << 4), 7);
  }
  if (bits > 0) {
    // Up to 104 bits: digit 0 plus digit 1 shifted by 52, written byte by byte.
    const unsigned __int128 v =
        (unsigned __int128)in[0] | (bits > 52 ? (unsigned __int128)in[1] << 52 : 0);
    const int count = (bits + 7) / 8;
    for (int k = 0; k < count; k++) bytes[pos + k] = (uint8_t)(v >> (8 * k));
  }
}

}  // extern "C"
