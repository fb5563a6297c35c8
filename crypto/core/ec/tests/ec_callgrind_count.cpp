// Runs the NIST-curve kernel scalar multiplications for a list of scalars, each between callgrind
// client requests that count only that call and dump its count as "<routine>/k<i>". The script
// ec_callgrind_count.sh runs this under callgrind and checks that every scalar of a routine costs
// the same number of instructions. Both kernel forms are called directly: valgrind shows no ADX in
// CPUID but runs the instructions.
#include <valgrind/callgrind.h>

#include <cstring>

#include "crypto/core/ec/nistp_x86_64.h"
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

// P-384 and P-521 (nine words, the wider one): 0, 1 and two pseudo-random values.
struct WideScalars {
  BN_ULONG k[4][9];
};
constexpr WideScalars make_wide_scalars() {
  WideScalars out{{{0}, {1}}};
  uint64_t seed = 7;
  for (size_t s = 2; s < 4; s++)
    for (BN_ULONG &w : out.k[s]) w = seed = seed * 6364136223846793005u + 1442695040888963407u;
  return out;
}
constexpr WideScalars kWide = make_wide_scalars();

template <size_t N, size_t W, typename F>
void count(const char *routine, const BN_ULONG (&scalars)[N][W], F &&f) {
  f(scalars[0]);  // the first call also resolves the library's symbols
  char label[64];
  for (size_t i = 0; i < N; i++) {
    CALLGRIND_START_INSTRUMENTATION;
    f(scalars[i]);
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
  count("p256_montjscalarmul_plain", kScalars, [&](const BN_ULONG *k) { p256_montjscalarmul_plain(out, k, point); });
  count("p256_montjscalarmul_mulx", kScalars, [&](const BN_ULONG *k) { p256_montjscalarmul_mulx(out, k, point); });

  // A fixed point for the wider curves: plain (1, 2, 1) for P-521, the same words for P-384's
  // Montgomery form; the count must not depend on whether it lies on the curve.
  uint64_t pt384[18] = {1, 0, 0, 0, 0, 0, 2}, pt521[27] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 2}, wide[27];
  pt384[12] = pt521[18] = 1;
  count("p384_montjscalarmul_plain", kWide.k, [&](const uint64_t *k) { p384_montjscalarmul_plain(wide, k, pt384); });
  count("p384_montjscalarmul_mulx", kWide.k, [&](const uint64_t *k) { p384_montjscalarmul_mulx(wide, k, pt384); });
  count("p521_jscalarmul_plain", kWide.k, [&](const uint64_t *k) { p521_jscalarmul_plain(wide, k, pt521); });
  count("p521_jscalarmul_mulx", kWide.k, [&](const uint64_t *k) { p521_jscalarmul_mulx(wide, k, pt521); });
  // k·G on each kernel form (valgrind shows no ADX in CPUID but runs the instructions).
  auto mul_base = [&](const BN_ULONG *k) {
    EC_SCALAR s = {};
    std::memcpy(s.words, k, 32);
    EC_JACOBIAN r;
    group->meth->mul_base(group, &r, &s);
  };
  OPENSSL_ia32cap_P[2] |= kP256Adx.need[2];
  count("p256_mul_base_mulx", kScalars, mul_base);
  kP256Adx.disabled_for_test.store(true);
  count("p256_mul_base_plain", kScalars, mul_base);
  return 0;
}
