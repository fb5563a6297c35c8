// RSA-2048, RSA-3072 and RSA-4096 PKCS#1 v1.5 signing (the private-key operation, blinded and
// checked) and verification with SHA-256 digests, the library beside nettle (GMP) on the same keys, in one run.
// After the Google Benchmark table it prints operations per second for each (the fastest of the
// interleaved repetitions, CPU time) and the ratio ovx_lc / nettle (above 1 is faster). Before the
// table: the big-number kernels each operation runs on.
#include <benchmark/benchmark.h>
#include <nettle/bignum.h>
#include <nettle/rsa.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../bench_main.hpp"
#include "crypto/core/bn/internal.h"
#include "interleaved.hpp"
#include "machine.hpp"
#include "ovxlc/bytestring.h"
#include "ovxlc/mem.h"
#include "ovxlc/nid.h"
#include "ovxlc/rand.h"
#include "ovxlc/rsa.h"

namespace {

void rsa_nettle_random(void *, size_t len, uint8_t *dst) { RAND_bytes(dst, len); }

struct Key {
  RSA *rsa = nullptr;
  rsa_public_key pub;
  rsa_private_key priv;
  std::vector<uint8_t> sig;
  mpz_t nettle_sig;
  uint8_t digest[32] = {1, 2, 3};

  explicit Key(int bits) {
    rsa = RSA_new();
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    RSA_generate_key_ex(rsa, bits, e, nullptr);
    BN_free(e);
    CBB cbb;
    uint8_t *der;
    size_t der_len;
    CBB_init(&cbb, 0);
    RSA_marshal_private_key(&cbb, rsa);
    CBB_finish(&cbb, &der, &der_len);
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
    rsa_keypair_from_der(&pub, &priv, 0, der_len, der);
    OPENSSL_free(der);
    sig.resize(RSA_size(rsa));
    unsigned len;
    RSA_sign(NID_sha256, digest, 32, sig.data(), &len, rsa);
    mpz_init(nettle_sig);
    nettle_mpz_set_str_256_u(nettle_sig, sig.size(), sig.data());
  }
};

Key &key(int bits) {
  static std::map<int, Key *> keys;
  auto it = keys.find(bits);
  if (it == keys.end()) it = keys.emplace(bits, new Key(bits)).first;
  return *it->second;
}

void sign_ovx(benchmark::State &state) {
  Key &k = key((int)state.range(0));
  std::vector<uint8_t> sig(k.sig.size());
  unsigned len;
  for (auto _ : state) benchmark::DoNotOptimize(RSA_sign(NID_sha256, k.digest, 32, sig.data(), &len, k.rsa));
}
void sign_nettle(benchmark::State &state) {
  Key &k = key((int)state.range(0));
  mpz_t s;
  mpz_init(s);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rsa_sha256_sign_digest_tr(&k.pub, &k.priv, nullptr, rsa_nettle_random, k.digest, s));
  }
  mpz_clear(s);
}
void verify_ovx(benchmark::State &state) {
  Key &k = key((int)state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(RSA_verify(NID_sha256, k.digest, 32, k.sig.data(), k.sig.size(), k.rsa));
  }
}
void verify_nettle(benchmark::State &state) {
  Key &k = key((int)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(rsa_sha256_verify_digest(&k.pub, k.digest, k.nettle_sig));
}

// The fastest repetition of each: the machine is shared, and the repetitions are interleaved.
std::map<std::string, double> rsa_ns;

void keep_rsa_times(const ovx_bench::Section::Runs &runs) { ovx_lc_bench::keep_fastest(runs, rsa_ns); }

void print_rsa_ratios() {
  bool header = false;
  for (const char *bits : {"2048", "3072", "4096"}) {
    for (const char *op : {"sign", "verify"}) {
      auto ours = rsa_ns.find(std::string(op) + "_ovx/" + bits);
      auto peer = rsa_ns.find(std::string(op) + "_nettle/" + bits);
      if (ours == rsa_ns.end() || peer == rsa_ns.end() || ours->second == 0) continue;
      if (!std::exchange(header, true))
        std::printf("\noperations per second, ovx_lc vs nettle (same run; ratio above 1 is faster):\n");
      std::printf("  RSA-%s %-7s %10.0f /s vs %10.0f /s  ratio %.2f\n", bits, op, 1e9 / ours->second,
                  1e9 / peer->second, peer->second / ours->second);
    }
  }
}

// Signing is a constant-time exponentiation per CRT half; verification the public exponent, which
// takes the 52-bit products where the processor has IFMA, else the Montgomery rows.
void describe_rsa() {
  namespace lc = OVX_LC_NAMESPACE;
  ovx_lc_bench::print_machine({{"RSA sign", {&lc::kRsazIfma, &lc::kBnMulxGather}},
                               {"RSA verify", {&lc::kRsazIfma, &lc::kBnMulx}}});
}

const ovx_bench::Section rsa_section{describe_rsa, keep_rsa_times, print_rsa_ratios};

}  // namespace

BENCHMARK(sign_ovx)->Arg(2048)->Arg(3072)->Arg(4096);
BENCHMARK(sign_nettle)->Arg(2048)->Arg(3072)->Arg(4096);
BENCHMARK(verify_ovx)->Arg(2048)->Arg(3072)->Arg(4096);
BENCHMARK(verify_nettle)->Arg(2048)->Arg(3072)->Arg(4096);
