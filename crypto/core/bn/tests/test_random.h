// Test-only deterministic random source behind RAND_bytes.
#ifndef OVX_LC_CRYPTO_CORE_BN_TESTS_TEST_RANDOM_H
#define OVX_LC_CRYPTO_CORE_BN_TESTS_TEST_RANDOM_H

#include <cstdint>

void bn_test_seed_random(uint64_t seed);

#endif
