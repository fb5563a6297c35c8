// Modular exponentiation at RSA sizes (2048 and 4096 bits, full-width secret exponents) with the
// library's constant-time path beside GMP's mpz_powm_sec, in one run. After the Google Benchmark
// table it prints one line per size: ours / GMP in operations per second (above 1 is faster).
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ovxlc/bn.h"

namespace {

// Fixed operands: an odd modulus with its top bit set, a base below it and an exponent of the
// modulus's length, the shape of one half of an RSA private-key operation with twice the size.
struct Operands {
  mpz_t m, a, p;
  explicit Operands(int bits) {
    gmp_randstate_t rs;
    gmp_randinit_mt(rs);
    gmp_randseed_ui(rs, (unsigned long)bits);
    mpz_inits(m, a, p, nullptr);
    mpz_urandomb(m, rs, bits);
    mpz_setbit(m, bits - 1);
    mpz_setbit(m, 0);
    mpz_urandomm(a, rs, m);
    mpz_urandomb(p, rs, bits);
    gmp_randclear(rs);
  }
  ~Operands() { mpz_clears(m, a, p, nullptr); }
};

BIGNUM *to_bn(const mpz_t v) {
  std::vector<uint8_t> bytes((mpz_sizeinbase(v, 2) + 7) / 8);
  size_t n = 0;
  mpz_export(bytes.data(), &n, 1, 1, 1, 0, v);
  return BN_bin2bn(bytes.data(), n, nullptr);
}

void ours(benchmark::State &state) {
  Operands ops((int)state.range(0));
  BIGNUM *m = to_bn(ops.m), *a = to_bn(ops.a), *p = to_bn(ops.p), *r = BN_new();
  BN_CTX *ctx = BN_CTX_new();
  BN_MONT_CTX *mont = BN_MONT_CTX_new_consttime(m, ctx);
  for (auto _ : state) {
    if (!BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont)) state.SkipWithError("mod_exp failed");
    benchmark::DoNotOptimize(r->d);
  }
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
  BN_free(m);
  BN_free(a);
  BN_free(p);
  BN_free(r);
}

void gmp(benchmark::State &state) {
  Operands ops((int)state.range(0));
  mpz_t r;
  mpz_init(r);
  for (auto _ : state) {
    mpz_powm_sec(r, ops.a, ops.p, ops.m);
    benchmark::DoNotOptimize(r->_mp_d);
  }
  mpz_clear(r);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.iterations > 0) m_ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }

  void print_ratios() const {
    std::printf("\nmod_exp speed ratio ovx_lc / GMP mpz_powm_sec (same run; above 1 is faster):\n");
    for (const char *bits : {"2048", "4096"}) {
      auto o = m_ns.find(std::string("mod_exp_consttime/ovx_lc/") + bits);
      auto g = m_ns.find(std::string("mod_exp_consttime/gmp/") + bits);
      if (o == m_ns.end() || g == m_ns.end() || o->second == 0) continue;
      std::printf("  %s bits: %9.3f ms vs %9.3f ms  ratio %.2f\n", bits, o->second,
                  g->second, g->second / o->second);
    }
  }

 private:
  std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::RegisterBenchmark("mod_exp_consttime/ovx_lc", ours)
      ->Arg(2048)
      ->Arg(4096)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("mod_exp_consttime/gmp", gmp)
      ->Arg(2048)
      ->Arg(4096)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
