// CPU-jitter entropy: the variation in execution time of a memory-bound loop, measured with the
// time-stamp counter. Each time delta passes three online health tests (repetition count, adaptive
// proportion, lag predictor) and is absorbed into a SHA3-256 pool, from which 32 bytes are taken at
// a time. A process-wide start-up test checks the hash and the timer before the first collector.
#include <string.h>
#include <unistd.h>
#include <x86intrin.h>

#include "crypto/core/rand/internal.h"
#include "crypto/internal.h"
#include "ovxlc/sha.h"

namespace {

// The pool is the library's SHA3-256; a finished pool starts again empty.
constexpr size_t sha3_rate = 136;
using Sha3 = KECCAK1600_CTX;

void jitter_sha3_init(Sha3* s) { SHA3_Init_bits(s, 256); }

void jitter_sha3_update(Sha3* s, const uint8_t* in, size_t len) { SHA3_Update(s, in, len); }

void jitter_sha3_final(Sha3* s, uint8_t out[32]) {
  SHA3_Final_md(out, s);
  jitter_sha3_init(s);
}

// Health-test cutoffs by oversampling rate.
constexpr uint16_t apt_cutoff[15] = {0, 325, 422, 459, 477, 488, 494, 499, 502, 505, 507, 508, 509, 510, 511};
constexpr uint16_t apt_cutoff_permanent[15] = {0,   355, 447, 479, 494, 502, 507, 510,
                                               512, 512, 512, 512, 512, 512, 512};
constexpr uint32_t lag_global_cutoff[21] = {0,      66443,  93504,  104761, 110875, 114707, 117330,
                                            119237, 120686, 121823, 122739, 123493, 124124, 124660,
                                            125120, 125520, 125871, 126181, 126457, 126704, 126926};
constexpr uint32_t lag_local_cutoff[21] = {0,   38,  75,  111, 146, 181, 215, 250, 284, 318, 351,
                                           385, 419, 452, 485, 518, 551, 584, 617, 650, 683};

constexpr uint32_t fail_rct = 0x1, fail_apt = 0x2, fail_lag = 0x4;
constexpr uint32_t fail_rct_permanent = 0x10000, fail_apt_permanent = 0x20000;
constexpr unsigned apt_window = 512;
constexpr unsigned lag_window = 131072;
constexpr unsigned lag_history = 8;
constexpr uint8_t state_apt_base_set = 1, state_health_enabled = 2, state_buffer_from_flags = 8;
constexpr size_t default_buffer = 131072;

}  // namespace

struct jitter_entropy_collector {
  Sha3* pool;
  uint64_t last_stamp;
  uint32_t flags;
  uint32_t oversampling;
  uint8_t* access_buffer;
  uint32_t access_mask;
  uint32_t access_loops;
  uint32_t repeat_run;
  uint32_t prop_limit;
  uint32_t prop_limit_hard;
  uint32_t prop_seen;
  uint32_t prop_hits;
  uint64_t prop_base;
  uint32_t failures;
  uint8_t state;
  uint64_t delta_divisor;
  uint32_t lag_limit_total, lag_limit_run;
  uint32_t lag_hits, lag_run;
  uint32_t lag_best;
  uint32_t lag_seen;
  uint64_t lag_deltas[lag_history];
  uint32_t lag_scores[lag_history];
};

namespace {

using Collector = jitter_entropy_collector;

bool g_initialised = false;
uint64_t g_common_divisor = 0;
size_t g_cache_size = 0;
bool g_cache_size_known = false;

uint64_t time_stamp() { return __rdtsc(); }

size_t cache_size() {
  if (!g_cache_size_known) {
    long sum = 0;
    for (int name : {_SC_LEVEL1_DCACHE_SIZE, _SC_LEVEL2_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE}) {
      long v = sysconf(name);
      if (v > 0) sum += v;
    }
    size_t size = 0;
    if (sum > 0) {
      size = 1;
      while (size <= size_t(sum)) size <<= 1;
    }
    g_cache_size = size;
    g_cache_size_known = true;
  }
  return g_cache_size;
}

void memory_access(Collector* c) {
  if (c->access_buffer == nullptr) return;
  uint32_t s[4] = {0x8e93eec0, 0xce65608a, 0xa8d46b46, 0xe83cef69};
  uint8_t* bytes = reinterpret_cast<uint8_t*>(s);
  for (int i = 0; i < 16; i++) bytes[i] ^= uint8_t(time_stamp());
  for (uint32_t i = 0; i < c->access_loops + 1; i++) {
    uint32_t out = OVX_LC_NAMESPACE::rotl32(s[1] * 5, 7) * 9;
    uint32_t t = s[1] << 9;
    s[2] ^= s[0], s[3] ^= s[1], s[1] ^= s[2], s[0] ^= s[3], s[2] ^= t;
    s[3] = OVX_LC_NAMESPACE::rotl32(s[3], 11);
    c->access_buffer[out & c->access_mask]++;
  }
}

uint64_t lag_back(const Collector* c, unsigned distance) {
  return c->lag_deltas[(c->lag_seen - distance) % lag_history];
}

void adaptive_proportion(Collector* c, uint64_t delta) {
  if (!(c->state & state_apt_base_set)) {
    c->prop_base = delta;
    c->prop_hits = 1;
    c->prop_seen = 1;
    c->state |= state_apt_base_set;
    return;
  }
  if (delta == c->prop_base) {
    c->prop_hits++;
    if (c->prop_hits >= c->prop_limit_hard) {
      c->failures |= fail_apt_permanent;
    } else if (c->prop_hits == c->prop_limit) {
      c->failures |= fail_apt;
    }
  }
  c->prop_seen++;
  if (c->prop_seen > apt_window - 1) c->state &= uint8_t(~state_apt_base_set);
}

void lag_predictor(Collector* c, uint64_t delta) {
  if (c->lag_seen >= lag_history) {
    if (delta == lag_back(c, c->lag_best + 1)) {
      c->lag_hits++;
      c->lag_run++;
      if (c->lag_run >= c->lag_limit_run || c->lag_hits >= c->lag_limit_total) c->failures |= fail_lag;
    } else {
      c->lag_run = 0;
    }
    for (unsigned i = 0; i < lag_history; i++) {
      if (delta == lag_back(c, i + 1)) {
        c->lag_scores[i]++;
        if (c->lag_scores[i] > c->lag_scores[c->lag_best]) c->lag_best = i;
      }
    }
  }
  c->lag_deltas[c->lag_seen % lag_history] = delta;
  c->lag_seen++;
  if (c->lag_seen > lag_window - 1) {
    c->lag_hits = c->lag_run = c->lag_best = c->lag_seen = 0;
    memset(c->lag_deltas, 0, sizeof c->lag_deltas);
    memset(c->lag_scores, 0, sizeof c->lag_scores);
  }
}

void repetition_count(Collector* c, bool stuck) {
  if (!stuck) {
    c->repeat_run = 0;
    return;
  }
  c->repeat_run++;
  if (c->repeat_run >= c->oversampling * 60) {
    c->failures |= fail_rct_permanent;
  } else if (c->repeat_run == c->oversampling * 30) {
    c->failures |= fail_rct;
  }
}

void absorb_sample(Collector* c, uint64_t delta, bool stuck) {
  Sha3 tmp;
  jitter_sha3_init(&tmp);
  uint8_t fields[32 + 4 * 4 + 8 + 8] = {};
  OVX_LC_NAMESPACE::store_le32(fields + 32, c->repeat_run);
  OVX_LC_NAMESPACE::store_le32(fields + 36, c->prop_limit);
  OVX_LC_NAMESPACE::store_le32(fields + 40, c->prop_seen);
  OVX_LC_NAMESPACE::store_le32(fields + 44, c->prop_hits);
  OVX_LC_NAMESPACE::store_le64(fields + 48, c->prop_base);
  jitter_sha3_update(&tmp, fields, sizeof fields);
  uint8_t block[sha3_rate] = {};
  jitter_sha3_final(&tmp, block);
  OPENSSL_cleanse(&tmp, sizeof tmp);
  OVX_LC_NAMESPACE::store_le64(block + 32, stuck ? 0 : delta);
  jitter_sha3_update(c->pool, block, sizeof block);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(fields, sizeof fields);
}

// One measurement; returns whether it was stuck and the raw delta through *out_delta.
bool measure(Collector* c, uint64_t* out_delta, uint64_t* out_now) {
  memory_access(c);
  uint64_t now = time_stamp();
  uint64_t delta = (now - c->last_stamp) / c->delta_divisor;
  c->last_stamp = now;
  uint64_t newest = lag_back(c, 1), second = lag_back(c, 2);
  uint64_t delta2 = delta - newest;
  uint64_t delta3 = delta2 - (newest - second);
  adaptive_proportion(c, delta);
  lag_predictor(c, delta);
  bool stuck = delta == 0 || delta2 == 0 || delta3 == 0;
  repetition_count(c, stuck);
  absorb_sample(c, delta, stuck);
  if (out_delta != nullptr) *out_delta = delta;
  if (out_now != nullptr) *out_now = now;
  return stuck;
}

uint32_t health_result(const Collector* c) {
  return (c->state & state_health_enabled) ? c->failures : 0;
}

void gather(Collector* c) {
  measure(c, nullptr, nullptr);
  const unsigned wanted = ((c->state & state_health_enabled) ? 320 : 256) * c->oversampling;
  for (unsigned good = 0; good < wanted && health_result(c) == 0;) {
    if (!measure(c, nullptr, nullptr)) good++;
  }
}

void extract(Collector* c, uint8_t* out, size_t len) {
  uint8_t digest[32];
  jitter_sha3_final(c->pool, digest);
  OVX_LC_NAMESPACE::lc_memcpy(out, digest, len);
  jitter_sha3_update(c->pool, digest, sizeof digest);
  OPENSSL_cleanse(digest, sizeof digest);
}

unsigned clamp_index(unsigned v, unsigned max) { return v > max ? max : v; }

// The record without the start-up test or the first gather (the start-up test uses it itself).
Collector* collector_new(unsigned oversampling, uint32_t flags) {
  Collector* c = static_cast<Collector*>(OPENSSL_zalloc(sizeof(Collector)));
  if (c == nullptr) return nullptr;
  if (!(flags & JENT_DISABLE_MEMORY_ACCESS)) {
    size_t cap = (flags >> 28) != 0 ? size_t(1) << ((flags >> 28) + 14) : default_buffer;
    size_t cache = cache_size();
    size_t size = cache == 0 ? default_buffer : (cap < cache ? cap : cache);
    c->access_buffer = static_cast<uint8_t*>(OPENSSL_zalloc(size));
    if (c->access_buffer == nullptr) {
      OPENSSL_free(c);
      return nullptr;
    }
    c->access_mask = uint32_t(size - 1);
    c->access_loops = 128;
  }
  c->pool = static_cast<Sha3*>(OPENSSL_zalloc(sizeof(Sha3)));
  if (c->pool == nullptr) {
    OPENSSL_free(c->access_buffer);
    OPENSSL_free(c);
    return nullptr;
  }
  jitter_sha3_init(c->pool);
  c->oversampling = oversampling;
  c->flags = flags;
  if ((flags & JENT_FORCE_FIPS) || FIPS_mode()) c->state |= state_health_enabled;
  c->prop_limit = apt_cutoff[clamp_index(oversampling, 14)];
  c->prop_limit_hard = apt_cutoff_permanent[clamp_index(oversampling, 14)];
  if (oversampling >= 15) c->prop_limit = c->prop_limit_hard = 512;
  c->lag_limit_total = lag_global_cutoff[clamp_index(oversampling, 20)];
  c->lag_limit_run = lag_local_cutoff[clamp_index(oversampling, 20)];
  c->delta_divisor = g_common_divisor != 0 ? g_common_divisor : 1;
  return c;
}

uint64_t gcd64(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

int timer_test(unsigned oversampling) {
  constexpr int warmup = 100, recorded = 1024;
  Collector* c = collector_new(oversampling, JENT_DISABLE_INTERNAL_TIMER | JENT_FORCE_FIPS);
  if (c == nullptr) return 12;
  uint64_t* deltas = static_cast<uint64_t*>(OPENSSL_zalloc(recorded * sizeof(uint64_t)));
  if (deltas == nullptr) {
    jitter_entropy_collector_free(c);
    return 12;
  }
  int code = 0;
  int stuck_count = 0, not_increasing = 0;
  measure(c, nullptr, nullptr);
  for (int i = -warmup; i < recorded && code == 0; i++) {
    uint64_t previous = c->last_stamp, delta, now;
    bool stuck = measure(c, &delta, &now);
    if (now == 0 || previous == 0) {
      code = 1;
    } else if (delta == 0) {
      code = 2;
    } else if (i >= 0) {
      deltas[i] = delta;
      stuck_count += stuck;
      not_increasing += now <= previous;
    }
  }
  if (code == 0) {
    if (not_increasing > 3) {
      code = 3;
    } else if (uint32_t health = health_result(c); health != 0) {
      code = (health & (fail_rct | fail_rct_permanent)) ? 10 : 9;
    } else {
      uint64_t g = 0, sum = 0;
      for (int i = 0; i < recorded; i++) {
        g = gcd64(deltas[i], g);
        if (i > 0) sum += deltas[i] > deltas[i - 1] ? deltas[i] - deltas[i - 1] : deltas[i - 1] - deltas[i];
      }
      if (uint64_t(oversampling) * sum < recorded) {
        code = 6;
      } else if (g > 0x7ffffffe) {
        code = 2;
      } else if (g_common_divisor == 0) {
        g_common_divisor = g;
      }
    }
    if (code == 0 && stuck_count > recorded * 9 / 10) code = 8;
  }
  OPENSSL_free(deltas);
  jitter_entropy_collector_free(c);
  return code;
}

}  // namespace

extern "C" {

int jitter_entropy_init(void) {
  // SHA3-256("abc"), FIPS 202 example values.
  static const uint8_t kat[32] = {0x3a, 0x98, 0x5d, 0xa7, 0x4f, 0xe2, 0x25, 0xb2, 0x04, 0x5c, 0x17,
                                  0x2d, 0x6b, 0xd3, 0x90, 0xbd, 0x85, 0x5f, 0x08, 0x6e, 0x3e, 0x9d,
                                  0x52, 0x5b, 0x46, 0xbf, 0xe2, 0x45, 0x11, 0x43, 0x15, 0x32};
  Sha3 s;
  jitter_sha3_init(&s);
  jitter_sha3_update(&s, reinterpret_cast<const uint8_t*>("abc"), 3);
  uint8_t digest[32];
  jitter_sha3_final(&s, digest);
  if (memcmp(digest, kat, 32) != 0) return 11;

  uint64_t g = 0;
  for (uint64_t v = 0; v < 30; v += 3) g = gcd64(v, g);
  if (g != 3) return 13;

  int code = timer_test(3);
  if (code == 0) g_initialised = true;
  return code;
}

struct jitter_entropy_collector* jitter_entropy_collector_alloc(unsigned oversampling,
                                                                uint32_t flags) {
  // No in-library timer thread exists, so asking for one always fails.
  if (flags & JENT_FORCE_INTERNAL_TIMER) return nullptr;
  if (oversampling < 3) oversampling = 3;
  if (!g_initialised && jitter_entropy_init() != 0) return nullptr;
  Collector* c = collector_new(oversampling, flags);
  if (c == nullptr) return nullptr;
  gather(c);
  if ((flags >> 28) != 0) c->state |= state_buffer_from_flags;
  return c;
}

long jitter_entropy_read(struct jitter_entropy_collector* c, uint8_t* out, size_t len) {
  if (c == nullptr) return -1;
  for (size_t done = 0; done < len;) {
    gather(c);
    if (uint32_t health = health_result(c); health != 0) {
      if (health & fail_rct_permanent) return -6;
      if (health & fail_apt_permanent) return -7;
      if (health & fail_rct) return -2;
      if (health & fail_apt) return -3;
      return -5;
    }
    size_t todo = len - done < 32 ? len - done : 32;
    extract(c, out + done, todo);
    done += todo;
  }
  // Moves the pool past the delivered output.
  extract(c, nullptr, 0);
  return long(len);
}

void jitter_entropy_collector_free(struct jitter_entropy_collector* c) {
  if (c == nullptr) return;
  OPENSSL_free(c->pool);
  OPENSSL_free(c->access_buffer);
  OPENSSL_free(c);
}
}
