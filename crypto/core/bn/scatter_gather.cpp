// The window-5 power table of the constant-time exponentiation: 32 entries stored column-wise
// (limb i of entry j at table[32 * i + j]), so that limb i of every entry lies in the same four
// cache lines and a gather can read all of them at the cost of one.
#include "crypto/core/bn/internal.h"

extern "C" {

void bn_scatter5(const BN_ULONG *inp, size_t num, BN_ULONG *table, size_t idx) {
  // idx is the public number of the power being stored.
  for (size_t i = 0; i < num; i++) table[32 * i + idx] = inp[i];
}

void bn_gather5(BN_ULONG *out, size_t num, const BN_ULONG *table, size_t idx) {
  if (num == 0) return;
  // One mask per column; an index outside 0..31 matches none and yields zeros.
  const uint32_t want = (uint32_t)idx;
  BN_ULONG masks[32];
  for (uint32_t j = 0; j < 32; j++) masks[j] = value_barrier_w(constant_time_eq_w(want, j));
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG *row = table + 32 * i;
    BN_ULONG acc0 = 0, acc1 = 0;
    for (size_t j = 0; j < 32; j += 2) {
      acc0 |= row[j] & masks[j];
      acc1 |= row[j + 1] & masks[j + 1];
    }
    out[i] = acc0 | acc1;
  }
  OPENSSL_cleanse(masks, sizeof(masks));
}

}  // extern "C"
