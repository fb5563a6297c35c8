// A deterministic stand-in for the library's random generator, for the big-number tests while the
// generator is not part of the library: a splitmix64 stream that each test may reseed. Once the
// generator is there, the tests use it and reseeding does nothing.
#include "crypto/core/bn/tests/test_random.h"

#include <cstring>

#include "crypto/core/bn/internal.h"

#if !defined(OVX_LC_HAVE_RAND)
namespace {
thread_local uint64_t g_state = 0x9e3779b97f4a7c15u;

uint64_t next() {
  uint64_t z = (g_state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}
}  // namespace

void bn_test_seed_random(uint64_t seed) { g_state = seed; }

extern "C" int RAND_bytes(uint8_t *out, size_t len) {
  while (len > 0) {
    uint64_t v = next();
    size_t n = len < 8 ? len : 8;
    std::memcpy(out, &v, n);
    out += n;
    len -= n;
  }
  return 1;
}

extern "C" int RAND_bytes_with_user_input(uint8_t *out, size_t len, const uint8_t user_input[32]) {
  OVX_LC_ASSERT(user_input != nullptr);
  return RAND_bytes(out, len);
}

#else

void bn_test_seed_random(uint64_t) {}

#endif
