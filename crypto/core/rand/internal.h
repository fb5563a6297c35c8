// Random generation internals: the CTR_DRBG, the operating-system and CPU entropy, the
// uniqueness-breaking-event (fork and snapshot) generation and the CPU-jitter collector.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/core/aes/internal.h"
#include "ovxlc/base.h"

OVX_LC_BEGIN_C

#define CTR_DRBG_ENTROPY_LEN 48
#define CTR_DRBG_MAX_GENERATE_LENGTH 65536

typedef struct {
  AES_KEY key_schedule;
  block128_f block_fn;
  ctr128_f ctr_fn;
  uint8_t v[16];  // only the last four bytes, a big-endian counter, ever change between updates
  uint64_t reseed_counter;
} CTR_DRBG_STATE;

// All return 1 on success and 0 on failure (a length over 48, an overlapping buffer, a request over
// 65536 bytes or past the reseed limit).
int CTR_DRBG_init(CTR_DRBG_STATE* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                  const uint8_t* personalization, size_t personalization_len)
    OVX_LC_SYM(CTR_DRBG_init);
int CTR_DRBG_reseed(CTR_DRBG_STATE* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                    const uint8_t* additional, size_t additional_len) OVX_LC_SYM(CTR_DRBG_reseed);
int CTR_DRBG_generate(CTR_DRBG_STATE* drbg, uint8_t* out, size_t out_len,
                      const uint8_t* additional, size_t additional_len)
    OVX_LC_SYM(CTR_DRBG_generate);
void CTR_DRBG_clear(CTR_DRBG_STATE* drbg) OVX_LC_SYM(CTR_DRBG_clear);
void ctr_drbg_update(CTR_DRBG_STATE* drbg, const uint8_t* data, size_t data_len)
    OVX_LC_SYM(ctr_drbg_update);

// The calling thread's generator counters: generate calls since its last seeding and reseeds so far.
// Returns 0 (and leaves both alone) before the thread's first request. For tests.
int rand_thread_counters(uint64_t* calls_since_seed, uint64_t* reseed_count)
    OVX_LC_SYM(rand_thread_counters);

// Operating-system entropy. The blocking fill waits until the kernel pool is seeded and stops the
// process on failure; the non-blocking one returns 0 with buf zeroed while the pool is not seeded.
void rand_entropy_fill(uint8_t* buf, size_t len) OVX_LC_SYM(rand_entropy_fill);
int rand_entropy_fill_if_ready(uint8_t* buf, size_t len) OVX_LC_SYM(rand_entropy_fill_if_ready);
int rand_entropy_fill48(uint8_t buf[48]) OVX_LC_SYM(rand_entropy_fill48);
int rand_entropy_fill_core(uint8_t* buf, size_t len, int block) OVX_LC_SYM(rand_entropy_fill_core);

// RDRAND in 8-byte words: len must be a non-zero multiple of 8; up to ten attempts, each from the
// start of the buffer. The single attempt returns 0 at the first failed draw (see rdrand_fill_with).
int rdrand_fill_retry(uint8_t* buf, size_t len) OVX_LC_SYM(rdrand_fill_retry);
int rdrand_multiple8_fill(uint8_t* buf, size_t len) OVX_LC_SYM(rdrand_multiple8_fill);
int rdrand_available(void) OVX_LC_SYM(rdrand_available);

// Uniqueness-breaking events. The fork generation is 0 when fork detection is unsupported.
uint64_t CRYPTO_get_fork_ube_generation(void) OVX_LC_SYM(CRYPTO_get_fork_ube_generation);
int CRYPTO_get_vm_ube_generation(uint32_t* out) OVX_LC_SYM(CRYPTO_get_vm_ube_generation);
int vm_ube_device_present(void) OVX_LC_SYM(vm_ube_device_present);
const char* vm_ube_sysgenid(void) OVX_LC_SYM(vm_ube_sysgenid);
// 1 and the combined generation, or 0 when either detector is unavailable.
int CRYPTO_get_ube_generation(uint64_t* out) OVX_LC_SYM(CRYPTO_get_ube_generation);

// The CPU-jitter collector.
struct jitter_entropy_collector;
struct jitter_entropy_collector* jitter_entropy_collector_alloc(unsigned oversampling,
                                                                uint32_t flags)
    OVX_LC_SYM(jitter_entropy_collector_alloc);
// len on success, a negative code on failure (-1 null collector, -2/-6 repetition count
// intermittent/permanent, -3/-7 adaptive proportion, -5 lag predictor).
long jitter_entropy_read(struct jitter_entropy_collector* c, uint8_t* out, size_t len)
    OVX_LC_SYM(jitter_entropy_read);
void jitter_entropy_collector_free(struct jitter_entropy_collector* c)
    OVX_LC_SYM(jitter_entropy_collector_free);
// 0, or the start-up test's error code.
int jitter_entropy_init(void) OVX_LC_SYM(jitter_entropy_init);

#define JENT_DISABLE_MEMORY_ACCESS 0x4
#define JENT_FORCE_INTERNAL_TIMER 0x8
#define JENT_DISABLE_INTERNAL_TIMER 0x10
#define JENT_FORCE_FIPS 0x20

OVX_LC_END_C

#include <string.h>

namespace OVX_LC_NAMESPACE {

// One RDRAND attempt over len bytes (a multiple of 8) with the draw step given: draw(&word) returns
// false when the processor delivered nothing. A value of 0 or all ones counts as a failure too (some
// broken processors return a constant). Words before a failure stay written.
template <typename Draw>
int rdrand_fill_with(uint8_t* buf, size_t len, Draw&& draw) {
  for (; len != 0; buf += 8, len -= 8) {
    unsigned long long word;
    if (!draw(&word)) return 0;
    if (word == 0 || word == ~0ull) return 0;
    memcpy(buf, &word, 8);
  }
  return 1;
}

// Up to ten attempts of fill(buf, len); lengths other than non-zero multiples of 8 are refused.
template <typename Fill>
int rdrand_retry_with(uint8_t* buf, size_t len, Fill&& fill) {
  if (len == 0 || len % 8 != 0) return 0;
  for (int i = 0; i < 10; i++) {
    if (fill(buf, len)) return 1;
  }
  return 0;
}

}  // namespace OVX_LC_NAMESPACE
