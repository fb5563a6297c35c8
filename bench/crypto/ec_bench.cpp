// ECDSA signing and verification and ECDH on P-256, P-384 and P-521, beside nettle's in the same
// run; each curve both on its x86-64 kernels and on the portable code (the kernels switched off as
// the tests do). After the table it prints operations per second of each and the ratio
// ours / nettle (above 1 is faster); for P-521 ECDH also its floor ("ovx_lc_floor": the point
// arithmetic of the scalar multiplication alone) against nettle's agreement.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/core/ec/nistp_x86_64.h"
#include "crypto/core/ec/p256_x86_64.h"
#include "machine.hpp"
#include "ovxlc/ec_key.h"
#include "ovxlc/ecdh.h"
#include "ovxlc/ecdsa.h"
#include "ovxlc/nid.h"

namespace {

namespace lc = OVX_LC_NAMESPACE;

struct Curve {
  const char *name;
  int nid;
  const struct ecc_curve *(*nettle)();
  size_t digest_len;
  lc::Kernel *kernels[2];  // switched off for the portable runs
  bool portable;
};
const Curve kP256 = {"p256", NID_X9_62_prime256v1, nettle_get_secp_256r1, 32, {}, false};
const Curve kP384 = {"p384", NID_secp384r1, nettle_get_secp_384r1, 48, {&lc::kP384Mulx, &lc::kP384Plain}, false};
const Curve kP384Portable = {"p384", NID_secp384r1, nettle_get_secp_384r1, 48,
                             {&lc::kP384Mulx, &lc::kP384Plain}, true};
const Curve kP521 = {"p521", NID_secp521r1, nettle_get_secp_521r1, 64, {&lc::kP521Mulx, &lc::kP521Plain}, false};
const Curve kP521Portable = {"p521", NID_secp521r1, nettle_get_secp_521r1, 64,
                             {&lc::kP521Mulx, &lc::kP521Plain}, true};

// The curve's kernels off for the run when it measures the portable code.
class PathGuard {
 public:
  explicit PathGuard(const Curve &c) : m_curve(c) { set(c.portable); }
  ~PathGuard() { set(false); }

 private:
  void set(bool off) const {
    for (lc::Kernel *k : m_curve.kernels) {
      if (k != nullptr) k->disabled_for_test = off;
    }
  }
  const Curve &m_curve;
};

void nettle_random(void *ctx, size_t len, uint8_t *out) {
  auto *rng = static_cast<std::mt19937_64 *>(ctx);
  for (size_t i = 0; i < len; i++) out[i] = uint8_t((*rng)());
}

EC_KEY *our_key(const Curve &c) {
  EC_KEY *key = EC_KEY_new();
  EC_KEY_set_group(key, EC_GROUP_new_by_curve_name(c.nid));
  EC_KEY_generate_key(key);
  return key;
}

void ours_sign(benchmark::State &state, const Curve *c) {
  PathGuard path(*c);
  EC_KEY *key = our_key(*c);
  uint8_t digest[64] = {1, 2, 3}, sig[128];
  unsigned len;
  for (auto _ : state) {
    if (!ECDSA_sign(0, digest, c->digest_len, sig, &len, key)) state.SkipWithError("sign failed");
  }
  EC_KEY_free(key);
}

void ours_verify(benchmark::State &state, const Curve *c) {
  PathGuard path(*c);
  EC_KEY *key = our_key(*c);
  uint8_t digest[64] = {1, 2, 3}, sig[128];
  unsigned len;
  ECDSA_sign(0, digest, c->digest_len, sig, &len, key);
  for (auto _ : state) {
    if (ECDSA_verify(0, digest, c->digest_len, sig, len, key) != 1) state.SkipWithError("verify failed");
  }
  EC_KEY_free(key);
}

void ours_ecdh(benchmark::State &state, const Curve *c) {
  PathGuard path(*c);
  EC_KEY *a = our_key(*c), *b = our_key(*c);
  uint8_t out[66];
  for (auto _ : state) {
    size_t len = sizeof(out);
    if (!ECDH_compute_key_fips(out, &len, EC_KEY_get0_public_key(b), a)) state.SkipWithError("ecdh failed");
  }
  EC_KEY_free(a);
  EC_KEY_free(b);
}

// A P-256 benchmark with the P-256 kernels switched off through their test switch.
template <void (*kBench)(benchmark::State &, const Curve *)>
void p256_portable(benchmark::State &state, const Curve *c) {
  using namespace OVX_LC_NAMESPACE;
  kP256Adx.disabled_for_test.store(true);
  kP256Nohw.disabled_for_test.store(true);
  kBench(state, c);
  kP256Adx.disabled_for_test.store(false);
  kP256Nohw.disabled_for_test.store(false);
}

struct NettleKey {
  struct ecc_point pub;
  struct ecc_scalar priv;
  std::mt19937_64 rng{7};
  explicit NettleKey(const Curve &c) {
    ecc_point_init(&pub, c.nettle());
    ecc_scalar_init(&priv, c.nettle());
    ecdsa_generate_keypair(&pub, &priv, &rng, nettle_random);
  }
  ~NettleKey() {
    ecc_point_clear(&pub);
    ecc_scalar_clear(&priv);
  }
};

void nettle_sign(benchmark::State &state, const Curve *c) {
  NettleKey key(*c);
  uint8_t digest[64] = {1, 2, 3};
  struct dsa_signature sig;
  dsa_signature_init(&sig);
  for (auto _ : state) ecdsa_sign(&key.priv, &key.rng, nettle_random, c->digest_len, digest, &sig);
  dsa_signature_clear(&sig);
}

void nettle_verify(benchmark::State &state, const Curve *c) {
  NettleKey key(*c);
  uint8_t digest[64] = {1, 2, 3};
  struct dsa_signature sig;
  dsa_signature_init(&sig);
  ecdsa_sign(&key.priv, &key.rng, nettle_random, c->digest_len, digest, &sig);
  for (auto _ : state) {
    if (!ecdsa_verify(&key.pub, c->digest_len, digest, &sig)) state.SkipWithError("verify failed");
  }
  dsa_signature_clear(&sig);
}

void nettle_ecdh(benchmark::State &state, const Curve *c) {
  NettleKey a(*c), b(*c);
  struct ecc_point shared;
  ecc_point_init(&shared, c->nettle());
  for (auto _ : state) ecc_point_mul(&shared, &a.priv, &b.pub);
  ecc_point_clear(&shared);
}

// The floor of a P-521 agreement on its MULX kernels: the 528 doublings and 111 additions of its
// scalar multiplication alone (no recoding, table, inversion or key checks), on arbitrary field
// elements (the formulas take the same time for any). An agreement cannot beat this without faster
// field kernels or point formulas.
void p521_ladder_floor(benchmark::State &state) {
  if (!lc::usable(lc::kP521Mulx)) {
    state.SkipWithError("no MULX/ADX here");
    return;
  }
  std::mt19937_64 rng(7);
  uint64_t a[27], b[27];
  for (size_t i = 0; i < 27; i++) {
    a[i] = rng() & (i % 9 == 8 ? 0x1ff : ~uint64_t(0));
    b[i] = rng() & (i % 9 == 8 ? 0x1ff : ~uint64_t(0));
  }
  for (auto _ : state) {
    for (int i = 0; i < 528; i++) lc::p521_jdouble_mulx(a, a);
    for (int i = 0; i < 111; i++) lc::p521_jscalarmul_add_mulx(a, a, b);
    benchmark::DoNotOptimize(a);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      // Repetitions keep their fastest run; aggregates are left out.
      if (run.iterations == 0 || run.run_type == Run::RT_Aggregate) continue;
      // CPU time: on a shared core the wall time also counts the other jobs' turns.
      auto [it, fresh] = m_ns.emplace(run.benchmark_name(), run.GetAdjustedCPUTime());
      if (!fresh) it->second = std::min(it->second, run.GetAdjustedCPUTime());
    }
  }

  void print_ratios() const {
    std::printf("\noperations per second, ovx_lc vs nettle (same run; ratio above 1 is faster):\n");
    for (const auto &[name, nettle_us] : m_ns) {
      const size_t slash = name.find("/nettle");
      if (slash == std::string::npos) continue;
      const std::string op = name.substr(0, slash);
      for (const char *ours : {"/ovx_lc", "/ovx_lc_kernel", "/ovx_lc_portable", "/ovx_lc_floor"}) {
        auto o = m_ns.find(op + ours);
        if (o == m_ns.end() || o->second == 0) continue;
        std::printf("  %-12s %-16s %9.0f/s vs nettle %9.0f/s  ratio %.2f\n", op.c_str(), ours + 1, 1e6 / o->second,
                    1e6 / nettle_us, nettle_us / o->second);
      }
    }
  }

 private:
  std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char **argv) {
  // P-256 as one path; P-384 and P-521 on their kernels and on the portable code.
  struct Row {
    const Curve *ours;
    const char *suffix;
    bool with_nettle;
  };
  for (const Row &row : {Row{&kP256, "ovx_lc", true}, Row{&kP384, "ovx_lc_kernel", true},
                         Row{&kP384Portable, "ovx_lc_portable", false}, Row{&kP521, "ovx_lc_kernel", true},
                         Row{&kP521Portable, "ovx_lc_portable", false}}) {
    const Curve *c = row.ours;
    const std::string name = c->name, ours = std::string("/") + row.suffix;
    benchmark::RegisterBenchmark((name + "_sign" + ours).c_str(), ours_sign, c)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "_verify" + ours).c_str(), ours_verify, c)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "_ecdh" + ours).c_str(), ours_ecdh, c)->Unit(benchmark::kMicrosecond);
    if (!row.with_nettle) continue;
    benchmark::RegisterBenchmark((name + "_sign/nettle").c_str(), nettle_sign, c)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "_verify/nettle").c_str(), nettle_verify, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "_ecdh/nettle").c_str(), nettle_ecdh, c)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("p256_sign/ovx_lc_portable", p256_portable<ours_sign>, &kP256)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("p256_verify/ovx_lc_portable", p256_portable<ours_verify>, &kP256)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("p256_ecdh/ovx_lc_portable", p256_portable<ours_ecdh>, &kP256)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("p521_ecdh/ovx_lc_floor", p521_ladder_floor)->Unit(benchmark::kMicrosecond);
  ovx_lc_bench::print_machine({{"P-256", {&lc::kP256Adx, &lc::kP256Nohw}},
                               {"P-384", {&lc::kP384Mulx, &lc::kP384Plain}},
                               {"P-521", {&lc::kP521Mulx, &lc::kP521Plain}}});
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
