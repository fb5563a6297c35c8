// Seal throughput of AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305 on 16 KiB messages, ours beside
// nettle's (and libsodium's ChaCha20-Poly1305) in the same run, followed by the ratio to each peer.
#include <benchmark/benchmark.h>
#include <nettle/chacha-poly1305.h>
#include <nettle/gcm.h>
#include <sodium.h>

#include <vector>

#include "ratio_reporter.hpp"
#include "ovxlc/aead.h"

namespace {

constexpr size_t message_len = 16384;

void ours(benchmark::State& state, const EVP_AEAD* aead, size_t key_len) {
  std::vector<uint8_t> key(key_len, 1), nonce(12, 2), in(message_len, 3), out(message_len + 16);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  if (!EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), 0, nullptr)) {
    state.SkipWithError("init failed");
    return;
  }
  for (auto _ : state) {
    size_t len;
    EVP_AEAD_CTX_seal(&ctx, out.data(), &len, out.size(), nonce.data(), nonce.size(), in.data(),
                      in.size(), nullptr, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message_len));
  EVP_AEAD_CTX_cleanup(&ctx);
}

template <typename Ctx>
void nettle_gcm(benchmark::State& state, void (*set_key)(Ctx*, const uint8_t*),
                void (*set_iv)(Ctx*, size_t, const uint8_t*),
                void (*encrypt)(Ctx*, size_t, uint8_t*, const uint8_t*),
                void (*digest)(Ctx*, size_t, uint8_t*)) {
  std::vector<uint8_t> key(32, 1), nonce(12, 2), in(message_len, 3), out(message_len + 16);
  Ctx ctx;
  set_key(&ctx, key.data());
  for (auto _ : state) {
    set_iv(&ctx, nonce.size(), nonce.data());
    encrypt(&ctx, in.size(), out.data(), in.data());
    digest(&ctx, 16, out.data() + message_len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message_len));
}

void nettle_chacha(benchmark::State& state) {
  std::vector<uint8_t> key(32, 1), nonce(12, 2), in(message_len, 3), out(message_len + 16);
  chacha_poly1305_ctx ctx;
  chacha_poly1305_set_key(&ctx, key.data());
  for (auto _ : state) {
    chacha_poly1305_set_nonce(&ctx, nonce.data());
    chacha_poly1305_encrypt(&ctx, in.size(), out.data(), in.data());
    chacha_poly1305_digest(&ctx, 16, out.data() + message_len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message_len));
}

void sodium_chacha(benchmark::State& state) {
  std::vector<uint8_t> key(32, 1), nonce(12, 2), in(message_len, 3), out(message_len + 16);
  for (auto _ : state) {
    unsigned long long len;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, in.data(), in.size(), nullptr, 0, nullptr,
                                              nonce.data(), key.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message_len));
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::RegisterBenchmark("AES-128-GCM/16KiB/ovx_lc", ours, EVP_aead_aes_128_gcm(), 16);
  benchmark::RegisterBenchmark("AES-128-GCM/16KiB/nettle", nettle_gcm<gcm_aes128_ctx>,
                               gcm_aes128_set_key, gcm_aes128_set_iv, gcm_aes128_encrypt,
                               gcm_aes128_digest);
  benchmark::RegisterBenchmark("AES-256-GCM/16KiB/ovx_lc", ours, EVP_aead_aes_256_gcm(), 32);
  benchmark::RegisterBenchmark("AES-256-GCM/16KiB/nettle", nettle_gcm<gcm_aes256_ctx>,
                               gcm_aes256_set_key, gcm_aes256_set_iv, gcm_aes256_encrypt,
                               gcm_aes256_digest);
  benchmark::RegisterBenchmark("ChaCha20-Poly1305/16KiB/ovx_lc", ours, EVP_aead_chacha20_poly1305(), 32);
  benchmark::RegisterBenchmark("ChaCha20-Poly1305/16KiB/nettle", nettle_chacha);
  benchmark::RegisterBenchmark("ChaCha20-Poly1305/16KiB/libsodium", sodium_chacha);
  benchmark::Initialize(&argc, argv);
  ovx_lc_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
