// The signed-window scalar multiplication shared by the P-384 and P-521 kernels: a table of 1P..16P,
// selection that reads every entry, and the main loop of five doublings and one addition per 5-bit
// digit. P supplies the curve's point routines as static members: dbl(r, a), add(r, a, b) and
// negate_y(point, mask); a point is W = 3N words. No branch and no address depends on the digits.
#ifndef OVX_LC_CRYPTO_CORE_EC_NISTP_WINDOWS_H
#define OVX_LC_CRYPTO_CORE_EC_NISTP_WINDOWS_H

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE::nistp {

// s = entry m of the table (m in 1..16), or the all-zero point for m = 0.
template <size_t W>
__attribute__((always_inline)) inline void select_entry(uint64_t *s, const uint64_t (*table)[W], uint64_t m) {
  for (size_t i = 0; i < W; i++) s[i] = 0;
  for (size_t k = 1; k <= 16; k++) {
    const uint64_t mask = value_barrier(ct_eq_mask_u64(m, k));
    for (size_t i = 0; i < W; i++) s[i] |= table[k - 1][i] & mask;
  }
}

// The additions' special cases over the computed sum in out: P2 when only Z1 is zero, P1 when only
// Z2 is; both zero leaves the sum, which is then all zero.
template <size_t W>
__attribute__((always_inline)) inline void infinity_cases(uint64_t *out, const uint64_t *p1, const uint64_t *p2,
                                                          uint64_t z1nz, uint64_t z2nz) {
  const uint64_t take_p2 = value_barrier(~z1nz & z2nz), take_p1 = value_barrier(z1nz & ~z2nz);
  for (size_t i = 0; i < W; i++) {
    out[i] = (p2[i] & take_p2) | (p1[i] & take_p1) | (out[i] & ~(take_p1 | take_p2));
  }
}

// table[j - 1] = j * table[0] for j = 2..16: even entries double their half, odd ones add table[0]
// to the entry below.
template <size_t W, class P>
void build_table(uint64_t (*table)[W]) {
  for (size_t j = 2; j <= 16; j++) {
    if (j % 2 == 0) {
      P::dbl(table[j - 1], table[j / 2 - 1]);
    } else {
      P::add(table[j - 1], table[j - 2], table[0]);
    }
  }
}

// For each of the digits, read from the top five bits of the SW-word s (shifted out as used):
// acc = 32 acc + (digit - 16) P.
template <size_t W, size_t SW, class P>
void windows(uint64_t *acc, uint64_t *s, const uint64_t (*table)[W], int digits) {
  uint64_t sel[W];
  for (int i = 0; i < digits; i++) {
    for (int j = 0; j < 5; j++) P::dbl(acc, acc);
    const uint64_t d = (s[SW - 1] >> 59) - 16;
    for (size_t w = SW - 1; w > 0; w--) s[w] = (s[w] << 5) | (s[w - 1] >> 59);
    s[0] <<= 5;
    const uint64_t sign = 0 - (d >> 63);
    select_entry<W>(sel, table, (d ^ sign) - sign);
    P::negate_y(sel, sign);
    P::add(acc, acc, sel);
  }
}

}  // namespace OVX_LC_NAMESPACE::nistp

#endif
