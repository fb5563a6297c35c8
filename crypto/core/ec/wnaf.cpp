// Scalar recodings: width-w NAF for the variable-time sums and Booth recoding of signed windows for
// the constant-time batch multiplication.
#include "crypto/core/ec/internal.h"

namespace OVX_LC_NAMESPACE {

void ec_compute_wNAF(const EC_GROUP *group, int8_t *out, const EC_SCALAR *scalar, size_t bits, int w) {
  OVX_LC_ASSERT(0 < w && w <= 7);
  OVX_LC_ASSERT(bits != 0);
  const int bit = 1 << w;
  const int next_bit = bit << 1;
  const int mask = next_bit - 1;
  const size_t width = size_t(group->order.N.width);
  int window_val = int(scalar->words[0] & BN_ULONG(mask));
  for (size_t j = 0; j < bits + 1; j++) {
    OVX_LC_ASSERT(0 <= window_val && window_val <= next_bit);
    int digit = 0;
    if (window_val & 1) {
      OVX_LC_ASSERT(0 < window_val && window_val < next_bit);
      if (window_val & bit) {
        digit = window_val - next_bit;
        // Near the top a positive digit avoids a result one digit longer.
        if (j + size_t(w) + 1 >= bits) digit = window_val & (mask >> 1);
      } else {
        digit = window_val;
      }
      OVX_LC_ASSERT(-bit < digit && digit < bit);
      OVX_LC_ASSERT(digit & 1);
      window_val -= digit;
    }
    out[j] = int8_t(digit);
    window_val >>= 1;
    window_val += bit * bn_is_bit_set_words(scalar->words, width, j + size_t(w) + 1);
  }
  OVX_LC_ASSERT(window_val == 0);
}

void ec_GFp_nistp_recode_scalar_bits(crypto_word_t *sign, crypto_word_t *digit, crypto_word_t in) {
  crypto_word_t s = 0 - ((in >> 5) & 1);
  crypto_word_t d = 63 - in;
  d = (d & s) | (in & ~s);
  *sign = s & 1;
  *digit = (d >> 1) + (d & 1);
}

}  // namespace OVX_LC_NAMESPACE
