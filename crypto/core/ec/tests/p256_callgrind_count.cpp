// Runs the P-256 scalar multiplications for a list of scalars, each between callgrind client
// requests that count only that call and dump its count as "<routine>/k<i>". The script
// p256_callgrind_count.sh runs this under callgrind and checks that every scalar of a routine costs
// the same number of instructions.
#include <valgrind/callgrind.h>

#include <cstring>

#include "crypto/core/ec/p256_x86_64.h"

namespace {

using namespace OVX_LC_NAMESPACE;

// 0, 1, n - 1, n, 2^255, 2^256 - 1 and a value with the recoding's digit 8 everywhere.
const BN_ULONG kScalars[][4] = {
    {0, 0, 0, 0},
    {1, 0, 0, 0},
    {0xf3b9cac2fc632550, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000},
    {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000},
    {0, 0, 0, 0x8000000000000000},
    {~0ull, ~0ull, ~0ull, ~0ull},
    {0x8888888888888888, 0x8888888888888888, 0x8888888888888888, 0x0888888888888888},
};

template <typename F>
void count(const char *routine, F &&f) {
  f(kScalars[0]);  // the first call also resolves the library's symbols
  char label[64];
  for (size_t i = 0; i < sizeof(kScalars) / sizeof(kScalars[0]); i++) {
    CALLGRIND_START_INSTRUMENTATION;
    f(kScalars[i]);
    CALLGRIND_STOP_INSTRUMENTATION;
    std::snprintf(label, sizeof(label), "%s/k%zu", routine, i);
    CALLGRIND_DUMP_STATS_AT(label);
  }
}

}  // namespace

int main() {
  const EC_GROUP *group = EC_group_p256();
  BN_ULONG point[12], out[12];
  std::memcpy(point, group->generator.raw.X.words, 32);
  std::memcpy(point + 4, group->generator.raw.Y.words, 32);
  std::memcpy(point + 8, group->generator.raw.Z.words, 32);
  count("montjscalarmul_plain", [&](const BN_ULONG *k) { p256_montjscalarmul_plain(out, k, point); });
  count("montjscalarmul_mulx", [&](const BN_ULONG *k) { p256_montjscalarmul_mulx(out, k, point); });
  // k·G on each kernel form (valgrind shows no ADX in CPUID but runs the instructions).
  auto mul_base = [&](const BN_ULONG *k) {
    EC_SCALAR s = {};
    std::memcpy(s.words, k, 32);
    EC_JACOBIAN r;
    group->meth->mul_base(group, &r, &s);
  };
  OPENSSL_ia32cap_P[2] |= kP256Adx.need[2];
  count("mul_base_mulx", mul_base);
  kP256Adx.disabled_for_test.store(true);
  count("mul_base_plain", mul_base);
  return 0;
}
