// primality_test_schema_v1.json: "value" is a signed big-endian integer in two's complement; a valid
// case is a prime, an invalid one is not (composites, 0, 1, negatives of primes). Each is judged by the
// library's probabilistic test with the checks it uses for the value's size and trial division.
#include <vector>

#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/bn.h"
#include "ovxlc/err.h"

namespace {

using wycheproof::Json;

// The integer of a two's-complement byte string; nullptr on an allocation failure.
BIGNUM *signed_value(std::vector<uint8_t> bytes) {
  const bool negative = !bytes.empty() && (bytes[0] & 0x80) != 0;
  if (negative) {
    // The magnitude of a negative value: invert and add one.
    for (uint8_t &b : bytes) b = uint8_t(~b);
    for (size_t i = bytes.size(); i-- > 0;) {
      if (++bytes[i] != 0) break;
    }
  }
  BIGNUM *n = BN_bin2bn(bytes.data(), bytes.size(), nullptr);
  if (n != nullptr) BN_set_negative(n, negative);
  return n;
}

wycheproof::Counts run_primality_tests(const Json &file) {
  wycheproof::Counts counts;
  BN_CTX *ctx = BN_CTX_new();
  for (const Json &group : file.value("testGroups", Json::array())) {
    for (const Json &test : group.value("tests", Json::array())) {
      bool parsed = true;
      BIGNUM *n = signed_value(wycheproof::hex(test["value"], &parsed));
      int prime = 0;
      const bool ran = parsed && n != nullptr && ctx != nullptr &&
                       BN_primality_test(&prime, n, BN_prime_checks_for_size(int(BN_num_bits(n))), ctx,
                                         /*do_trial_division=*/1, nullptr);
      BN_free(n);
      ERR_clear_error();
      if (!ran) {
        wycheproof::record_check(counts, test, parsed ? "primality test failed to run" : "malformed hex");
        continue;
      }
      wycheproof::record(counts, test, prime == 1);
    }
  }
  BN_CTX_free(ctx);
  return counts;
}

}  // namespace

OVX_WYCHEPROOF_SCHEMA("primality_test_schema_v1.json", run_primality_tests);
