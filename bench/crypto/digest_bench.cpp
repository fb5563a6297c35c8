// SHA-1, SHA-256, SHA-512, SHA-384 and SHA3-256 throughput of the library beside nettle's, in one
// run. After the usual Google Benchmark table it prints one line per digest and size: ours / nettle
// (above 1 is faster than nettle).
#include <benchmark/benchmark.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <nettle/sha3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "ovxlc/digest.h"

namespace {

std::vector<uint8_t> input(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 31 + 7);
  return v;
}

void ours(benchmark::State &state, const EVP_MD *(*md)()) {
  const auto data = input(size_t(state.range(0)));
  uint8_t out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, nullptr, md(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

template <typename Ctx, void (*Init)(Ctx *), void (*Update)(Ctx *, size_t, const uint8_t *),
          void (*Digest)(Ctx *, size_t, uint8_t *), size_t kSize>
void nettle(benchmark::State &state) {
  const auto data = input(size_t(state.range(0)));
  uint8_t out[64];
  for (auto _ : state) {
    Ctx ctx;
    Init(&ctx);
    Update(&ctx, data.size(), data.data());
    Digest(&ctx, kSize, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void register_pair(const char *name, const EVP_MD *(*md)(), void (*peer)(benchmark::State &)) {
  for (const char *who : {"ovx_lc", "nettle"}) {
    auto *b = std::string(who) == "ovx_lc"
                  ? benchmark::RegisterBenchmark((std::string(name) + "/ovx_lc").c_str(), ours, md)
                  : benchmark::RegisterBenchmark((std::string(name) + "/nettle").c_str(), peer);
    b->Arg(64)->Arg(1024)->Arg(16384);
  }
}

}  // namespace

int main(int argc, char **argv) {
  register_pair("sha1", EVP_sha1, nettle<sha1_ctx, sha1_init, sha1_update, sha1_digest, SHA1_DIGEST_SIZE>);
  register_pair("sha256", EVP_sha256,
                nettle<sha256_ctx, sha256_init, sha256_update, sha256_digest, SHA256_DIGEST_SIZE>);
  register_pair("sha512", EVP_sha512,
                nettle<sha512_ctx, sha512_init, sha512_update, sha512_digest, SHA512_DIGEST_SIZE>);
  register_pair("sha384", EVP_sha384,
                nettle<sha384_ctx, sha384_init, sha384_update, sha384_digest, SHA384_DIGEST_SIZE>);
  register_pair("sha3_256", EVP_sha3_256,
                nettle<sha3_256_ctx, sha3_256_init, sha3_256_update, sha3_256_digest, SHA3_256_DIGEST_SIZE>);
  benchmark::Initialize(&argc, argv);
  ovx_lc_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
