// Modular exponentiation at RSA sizes (2048 and 4096 bits, full-width secret exponents) with the
// library's constant-time path beside GMP's mpz_powm_sec, and the dual exponentiation of the RSA
// private-key halves (two 1024- or 2048-bit moduli) beside two mpz_powm_sec, in one run. After the Google Benchmark
// table it prints one line per size: ours / GMP in operations per second (above 1 is faster), from
// the fastest of the interleaved repetitions (CPU time).
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "crypto/core/bn/internal.h"
#include "machine.hpp"
#include "../bench_main.hpp"
#include "interleaved.hpp"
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

// The two halves of an RSA private-key operation (CRT): two exponentiations of half the size, fused
// on AVX-512 IFMA processors, beside two mpz_powm_sec.
void ours_x2(benchmark::State &state) {
  const int bits = (int)state.range(0);
  Operands o1(bits), o2(bits + 1);
  mpz_setbit(o2.m, bits - 1), mpz_clrbit(o2.m, bits);
  mpz_mod(o2.a, o2.a, o2.m), mpz_clrbit(o2.p, bits);
  BIGNUM *m1 = to_bn(o1.m), *a1 = to_bn(o1.a), *p1 = to_bn(o1.p), *m2 = to_bn(o2.m), *a2 = to_bn(o2.a),
         *p2 = to_bn(o2.p), *r1 = BN_new(), *r2 = BN_new();
  BN_CTX *ctx = BN_CTX_new();
  BN_MONT_CTX *mont1 = BN_MONT_CTX_new_consttime(m1, ctx), *mont2 = BN_MONT_CTX_new_consttime(m2, ctx);
  for (auto _ : state) {
    if (!BN_mod_exp_mont_consttime_x2(r1, a1, p1, m1, mont1, r2, a2, p2, m2, mont2, ctx)) {
      state.SkipWithError("mod_exp_x2 failed");
    }
    benchmark::DoNotOptimize(r1->d);
  }
  BN_MONT_CTX_free(mont1), BN_MONT_CTX_free(mont2);
  BN_CTX_free(ctx);
  for (BIGNUM *b : {m1, a1, p1, m2, a2, p2, r1, r2}) BN_free(b);
}

void gmp_x2(benchmark::State &state) {
  const int bits = (int)state.range(0);
  Operands o1(bits), o2(bits + 1);
  mpz_setbit(o2.m, bits - 1), mpz_clrbit(o2.m, bits);
  mpz_mod(o2.a, o2.a, o2.m), mpz_clrbit(o2.p, bits);
  mpz_t r;
  mpz_init(r);
  for (auto _ : state) {
    mpz_powm_sec(r, o1.a, o1.p, o1.m);
    mpz_powm_sec(r, o2.a, o2.p, o2.m);
    benchmark::DoNotOptimize(r->_mp_d);
  }
  mpz_clear(r);
}

// The fastest repetition of each, in CPU time: the machine is shared, and the repetitions are
// interleaved.
std::map<std::string, double> bn_ns;

void keep_bn_times(const ovx_bench::Section::Runs &runs) { ovx_lc_bench::keep_fastest(runs, bn_ns); }

void print_bn_ratios() {
  bool header = false;
  for (const char *what : {"mod_exp_consttime", "mod_exp_consttime_x2"}) {
    for (const char *bits : {"1024", "2048", "4096"}) {
      auto o = bn_ns.find(std::string(what) + "/ovx_lc/" + bits);
      auto g = bn_ns.find(std::string(what) + "/gmp/" + bits);
      if (o == bn_ns.end() || g == bn_ns.end() || o->second == 0) continue;
      if (!std::exchange(header, true))
        std::printf("\nmod_exp speed ratio ovx_lc / GMP mpz_powm_sec (same run; above 1 is faster):\n");
      std::printf("  %-20s %s bits: %9.3f ms vs %9.3f ms  ratio %.2f\n", what, bits, o->second, g->second,
                  g->second / o->second);
    }
  }
}

void register_bn() {
  benchmark::RegisterBenchmark("mod_exp_consttime/ovx_lc", ours)
      ->Arg(2048)
      ->Arg(4096)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("mod_exp_consttime/gmp", gmp)
      ->Arg(2048)
      ->Arg(4096)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("mod_exp_consttime_x2/ovx_lc", ours_x2)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("mod_exp_consttime_x2/gmp", gmp_x2)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
  namespace lc = OVX_LC_NAMESPACE;
  ovx_lc_bench::print_machine({{"mod_exp_consttime 2048, 4096 (one exponent)", {&lc::kRsazIfma, &lc::kBnMulxGather}},
                               {"mod_exp_consttime_x2", {&lc::kRsazIfma}}});
}

const ovx_bench::Section bn_section{register_bn, keep_bn_times, print_bn_ratios};

}  // namespace
