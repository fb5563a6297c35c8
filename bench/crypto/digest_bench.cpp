// SHA-1, SHA-256, SHA-512, SHA-384, SHA3-256 and HMAC-SHA256 throughput of the library beside
// nettle's, in one run, each through its one-shot call (EVP_Digest, HMAC; nettle's context on the
// stack). After the usual Google Benchmark table it prints one line per digest and size: ours /
// nettle (above 1 is faster than nettle). The processor and the compression kernels come first.
#include <benchmark/benchmark.h>
#include <nettle/hmac.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <nettle/sha3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crypto/core/sha/internal.h"
#include "machine.hpp"
#include "ratio_reporter.hpp"
#include "ovxlc/digest.h"
#include "ovxlc/hmac.h"

namespace {

// Fills the message with a fixed pattern, so both libraries hash the same bytes in every run. The
// cast keeps the low eight bits: index 8 gives 255, index 9 gives 286, stored as 30. As 31 is odd,
// the pattern repeats only after 256 bytes.
std::vector<uint8_t> input(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 31 + 7);
  return v;
}

// Takes the digest's accessor, not its result, and calls it inside the timed loop, so that lookup
// counts as part of each one-shot call.
void ours(benchmark::State &state, const EVP_MD *(*md)()) {
  const auto data = input(size_t(state.range(0)));
  uint8_t out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, nullptr, md(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  // Total bytes over all iterations, from which the library derives throughput: 1000 iterations at
  // 1024 bytes report 1,024,000.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The nettle functions are template arguments, so each instantiation has the plain benchmark
// signature that register_pair expects for its peer.
template <typename Ctx, void (*Init)(Ctx *), void (*Update)(Ctx *, size_t, const uint8_t *),
          void (*Digest)(Ctx *, size_t, uint8_t *), size_t kSize>
void nettle(benchmark::State &state) {
  const auto data = input(size_t(state.range(0)));
  // Must hold kSize bytes for each instantiation; the largest is SHA-512's 64.
  uint8_t out[64];
  for (auto _ : state) {
    // The context is set up anew for each message, so initialisation is timed here as it is within
    // EVP_Digest.
    Ctx ctx;
    Init(&ctx);
    Update(&ctx, data.size(), data.data());
    Digest(&ctx, kSize, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// HMAC with a 32-byte key, keyed afresh for every message on both sides.
const uint8_t kHmacKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Has the same parameters as ours, so register_pair can take it as its run argument.
void ours_hmac(benchmark::State &state, const EVP_MD *(*md)()) {
  const auto data = input(size_t(state.range(0)));
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned out_len;
  for (auto _ : state) {
    HMAC(md(), kHmacKey, sizeof(kHmacKey), data.data(), data.size(), out, &out_len);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void peer_hmac_sha256(benchmark::State &state) {
  const auto data = input(size_t(state.range(0)));
  uint8_t out[SHA256_DIGEST_SIZE];
  for (auto _ : state) {
    hmac_sha256_ctx ctx;
    // The key must be set before any data. For a 64-byte message, keying is two of five SHA-256
    // compressions (inner and outer pad); at 16384 bytes it is two of 260, so the small size shows
    // keying cost most.
    hmac_sha256_set_key(&ctx, sizeof(kHmacKey), kHmacKey);
    hmac_sha256_update(&ctx, data.size(), data.data());
    hmac_sha256_digest(&ctx, sizeof(out), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

using Ours = void (*)(benchmark::State &, const EVP_MD *(*)());

void register_pair(const char *name, const EVP_MD *(*md)(), void (*peer)(benchmark::State &), Ours run = ours) {
  for (const char *who : {"ovx_lc", "nettle"}) {
    auto *b = std::string(who) == "ovx_lc"
                  ? benchmark::RegisterBenchmark((std::string(name) + "/ovx_lc").c_str(), run, md)
                  : benchmark::RegisterBenchmark((std::string(name) + "/nettle").c_str(), peer);
    // Each size becomes state.range(0) and the last part of the row's name, as in
    // "sha1/ovx_lc/64".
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
  register_pair("hmac_sha256", EVP_sha256, peer_hmac_sha256, ours_hmac);
  namespace lc = OVX_LC_NAMESPACE;
  // print_machine stops at the first usable kernel, so the order within each list decides which
  // path is reported.
  ovx_lc_bench::print_machine({{"SHA-1", {&lc::kSha1Hw, &lc::kSha1Avx2, &lc::kSha1Avx, &lc::kSha1Ssse3}},
                               {"SHA-256 (and HMAC-SHA256)", {&lc::kSha256Hw, &lc::kSha256Avx, &lc::kSha256Ssse3}},
                               {"SHA-512, SHA-384", {&lc::kSha512Avx2, &lc::kSha512Avx}},
                               {"SHA3-256", {&lc::kKeccakBmi1}}});
  // Reads the benchmark flags, such as a filter, so it has to come before the run.
  benchmark::Initialize(&argc, argv);
  ovx_lc_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
