// CTR_DRBG of SP 800-90A with AES-256 and no derivation function: 48-byte seeds, a 32-bit counter
// field in V, additional input applied before and after each generate call.
#include <string.h>

#include "crypto/core/cipher/internal.h"
#include "crypto/core/rand/internal.h"
#include "crypto/internal.h"

namespace {

// Generates pseudorandom bytes by encrypting a running counter block V under an AES-256 key. Init
// starts from a zero key and V, reseed from the current ones, and both mix the seed in through
// ctr_drbg_update, which replaces key and V. Generate ends with the same update, so the key that
// made the output is gone afterwards. A state must be initialized before use, and generate refuses
// once reseed_counter passes its limit, until a reseed or init.
constexpr uint64_t max_reseed_counter = uint64_t(1) << 48;
constexpr size_t max_chunk = 8192;

// Only the last four bytes of V count, and they wrap modulo 2^32 without a carry into the other
// twelve.
uint32_t counter_of(const CTR_DRBG_STATE* drbg) { return OVX_LC_NAMESPACE::load_be32(drbg->v + 12); }

void set_counter(CTR_DRBG_STATE* drbg, uint32_t c) { OVX_LC_NAMESPACE::store_be32(drbg->v + 12, c); }

void set_key(CTR_DRBG_STATE* drbg, const uint8_t key[32]) {
  drbg->ctr_fn = aes_ctr_set_key(&drbg->key_schedule, nullptr, &drbg->block_fn, key, 32);
}

bool overlaps(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  return buffers_alias(a, a_len, b, b_len);
}

}  // namespace

extern "C" {

// data_len must be at most 48, the size of temp; 0 with a null data is allowed, as nothing is
// read.
void ctr_drbg_update(CTR_DRBG_STATE* drbg, const uint8_t* data, size_t data_len) {
  uint8_t temp[48];
  for (int i = 0; i < 3; i++) {
    set_counter(drbg, counter_of(drbg) + 1);
    drbg->block_fn(drbg->v, temp + 16 * i, &drbg->key_schedule);
  }
  for (size_t i = 0; i < data_len; i++) temp[i] ^= data[i];
  set_key(drbg, temp);
  memcpy(drbg->v, temp + 32, 16);
  OPENSSL_cleanse(temp, sizeof temp);
}

int CTR_DRBG_init(CTR_DRBG_STATE* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                  const uint8_t* personalization, size_t personalization_len) {
  // An overlap is refused because XORing equal bytes would cancel the entropy; the state is still
  // untouched here.
  if (personalization_len > CTR_DRBG_ENTROPY_LEN ||
      (personalization_len > 0 &&
       overlaps(personalization, personalization_len, entropy, CTR_DRBG_ENTROPY_LEN))) {
    return 0;
  }
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  memcpy(seed, entropy, sizeof seed);
  for (size_t i = 0; i < personalization_len; i++) seed[i] ^= personalization[i];
  // Instantiate: Key = 0 and V = 0, then Update(seed).
  static const uint8_t zero_key[32] = {};
  set_key(drbg, zero_key);
  memset(drbg->v, 0, sizeof drbg->v);
  ctr_drbg_update(drbg, seed, sizeof seed);
  drbg->reseed_counter = 1;
  OPENSSL_cleanse(seed, sizeof seed);
  return 1;
}

int CTR_DRBG_reseed(CTR_DRBG_STATE* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                    const uint8_t* additional, size_t additional_len) {
  if (additional_len > CTR_DRBG_ENTROPY_LEN ||
      (additional_len > 0 && overlaps(additional, additional_len, entropy, CTR_DRBG_ENTROPY_LEN))) {
    return 0;
  }
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  memcpy(seed, entropy, sizeof seed);
  for (size_t i = 0; i < additional_len; i++) seed[i] ^= additional[i];
  ctr_drbg_update(drbg, seed, sizeof seed);
  drbg->reseed_counter = 1;
  OPENSSL_cleanse(seed, sizeof seed);
  return 1;
}

int CTR_DRBG_generate(CTR_DRBG_STATE* drbg, uint8_t* out, size_t out_len,
                      const uint8_t* additional, size_t additional_len) {
  if (out_len > CTR_DRBG_MAX_GENERATE_LENGTH || drbg->reseed_counter > max_reseed_counter ||
      additional_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  if (additional_len > 0) ctr_drbg_update(drbg, additional, additional_len);
  // For 100 bytes, whole is 96 and the last 4 come from the single block below.
  size_t whole = out_len & ~size_t(15);
  while (whole > 0) {
    size_t chunk = whole < max_chunk ? whole : max_chunk;
    size_t blocks = chunk / 16;
    // The counter mode XORs its keystream into the input, so a zeroed buffer receives the plain
    // keystream.
    memset(out, 0, chunk);
    uint32_t start = counter_of(drbg);
    set_counter(drbg, start + 1);
    drbg->ctr_fn(out, out, blocks, &drbg->key_schedule, drbg->v);
    // V must end on the last block used: from 5, three blocks use 6, 7 and 8, and the next one
    // takes 9.
    set_counter(drbg, start + uint32_t(blocks));
    out += chunk, out_len -= chunk, whole -= chunk;
  }
  if (out_len > 0) {
    uint8_t block[16];
    set_counter(drbg, counter_of(drbg) + 1);
    drbg->block_fn(drbg->v, block, &drbg->key_schedule);
    memcpy(out, block, out_len);
    OPENSSL_cleanse(block, sizeof block);
  }
  // The trailing update always runs; without additional input it mixes in nothing, which is the
  // same as the 48 zero bytes of SP 800-90A.
  ctr_drbg_update(drbg, additional, additional_len);
  drbg->reseed_counter++;
  return 1;
}

// This also wipes the cipher function pointers, so the state needs CTR_DRBG_init before further
// use.
void CTR_DRBG_clear(CTR_DRBG_STATE* drbg) { OPENSSL_cleanse(drbg, sizeof *drbg); }
}
