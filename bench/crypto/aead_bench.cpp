// AEAD throughput, ours beside nettle's and libsodium's (ChaCha20-Poly1305, and AES-256-GCM, the only
// AES-GCM it has) in the same run, followed by the ratio to each peer: AES-128-GCM and AES-256-GCM
// seal and open at 16 KiB and 1 MiB on each dispatch path ("ovx_lc.<path>"; the kernels' test switch
// picks the path while the key is set up, which fixes it for the context), ChaCha20-Poly1305 seal at
// 16 KiB. The AES-GCM runs also count time-stamp-counter cycles per byte ("tsc_per_byte").
#include <benchmark/benchmark.h>
#include <nettle/chacha-poly1305.h>
#include <nettle/gcm.h>
#include <sodium.h>

#include <string.h>
#include <x86intrin.h>

#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "crypto/core/cipher/internal.h"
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

// The AES-GCM kernels, switched off in turn to force a path.
struct GcmPath {
  const char* name;
  bool ghash_avx512, ghash_avx, ghash_clmul, aes_hw;
};
constexpr GcmPath gcm_paths[] = {{"avx512", true, true, true, true},
                                 {"aesni_avx", false, true, true, true},
                                 {"aesni_clmul", false, false, true, true},
                                 {"portable", false, false, false, false}};

// Runs body once per iteration and records the time-stamp-counter cycles per byte.
template <typename Body>
void timed_loop(benchmark::State& state, size_t len, Body&& body) {
  const uint64_t start = __rdtsc();
  for (auto _ : state) body();
  const uint64_t cycles = __rdtsc() - start;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
  if (state.iterations() > 0) state.counters["tsc_per_byte"] = double(cycles) / double(state.iterations() * len);
}

void ours_gcm_path(benchmark::State& state, const EVP_AEAD* aead, size_t key_len, GcmPath path,
                   size_t len, bool open) {
  namespace lc = OVX_LC_NAMESPACE;
  if (path.ghash_avx512 && !lc::usable(lc::kGhashAvx512)) {
    state.SkipWithError("no AVX-512 with VAES and VPCLMULQDQ here");
    return;
  }
  lc::kGhashAvx512.disabled_for_test = !path.ghash_avx512;
  lc::kGhashAvx.disabled_for_test = !path.ghash_avx;
  lc::kGhashClmul.disabled_for_test = !path.ghash_clmul;
  lc::kAesHw.disabled_for_test = !path.aes_hw;
  std::vector<uint8_t> key(key_len, 1), nonce(12, 2), in(len, 3), sealed(len + 16), out(len + 16);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  bool ok = EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), 0, nullptr);
  for (lc::Kernel* k : {&lc::kGhashAvx512, &lc::kGhashAvx, &lc::kGhashClmul, &lc::kAesHw}) k->disabled_for_test = false;
  size_t sealed_len = 0;
  if (!ok || !EVP_AEAD_CTX_seal(&ctx, sealed.data(), &sealed_len, sealed.size(), nonce.data(), nonce.size(),
                                in.data(), in.size(), nullptr, 0)) {
    state.SkipWithError("init or seal failed");
    return;
  }
  timed_loop(state, len, [&] {
    size_t out_len;
    if (open) {
      EVP_AEAD_CTX_open(&ctx, out.data(), &out_len, out.size(), nonce.data(), nonce.size(), sealed.data(),
                        sealed_len, nullptr, 0);
    } else {
      EVP_AEAD_CTX_seal(&ctx, out.data(), &out_len, out.size(), nonce.data(), nonce.size(), in.data(),
                        in.size(), nullptr, 0);
    }
    benchmark::DoNotOptimize(out.data());
  });
  EVP_AEAD_CTX_cleanup(&ctx);
}

// nettle's open: decrypt, then the digest compared with the tag.
template <typename Ctx>
void nettle_gcm_sized(benchmark::State& state, void (*set_key)(Ctx*, const uint8_t*),
                      void (*set_iv)(Ctx*, size_t, const uint8_t*),
                      void (*crypt)(Ctx*, size_t, uint8_t*, const uint8_t*),
                      void (*digest)(Ctx*, size_t, uint8_t*), size_t len, bool open) {
  std::vector<uint8_t> key(32, 1), nonce(12, 2), in(len, 3), out(len + 16);
  uint8_t tag[16] = {};
  Ctx ctx;
  set_key(&ctx, key.data());
  timed_loop(state, len, [&] {
    set_iv(&ctx, nonce.size(), nonce.data());
    crypt(&ctx, in.size(), out.data(), in.data());
    digest(&ctx, 16, out.data() + len);
    if (open) benchmark::DoNotOptimize(memcmp(out.data() + len, tag, 16));
    benchmark::DoNotOptimize(out.data());
  });
}

// libsodium's AES-256-GCM (it has no AES-128-GCM); its open checks the tag before it decrypts.
void sodium_gcm(benchmark::State& state, size_t len, bool open) {
  if (!crypto_aead_aes256gcm_is_available()) {
    state.SkipWithError("libsodium's AES-GCM needs AES-NI and PCLMULQDQ");
    return;
  }
  std::vector<uint8_t> key(32, 1), nonce(12, 2), in(len, 3), sealed(len + 16), out(len + 16);
  unsigned long long n;
  crypto_aead_aes256gcm_encrypt(sealed.data(), &n, in.data(), len, nullptr, 0, nullptr, nonce.data(), key.data());
  timed_loop(state, len, [&] {
    if (open) {
      benchmark::DoNotOptimize(crypto_aead_aes256gcm_decrypt(out.data(), &n, nullptr, sealed.data(), sealed.size(),
                                                             nullptr, 0, nonce.data(), key.data()));
    } else {
      crypto_aead_aes256gcm_encrypt(out.data(), &n, in.data(), len, nullptr, 0, nullptr, nonce.data(), key.data());
    }
    benchmark::DoNotOptimize(out.data());
  });
}

void register_gcm_paths() {
  struct {
    const char* name;
    const EVP_AEAD* aead;
    size_t key_len;
  } ciphers[] = {{"AES-128-GCM", EVP_aead_aes_128_gcm(), 16}, {"AES-256-GCM", EVP_aead_aes_256_gcm(), 32}};
  for (const auto& c : ciphers) {
    for (size_t len : {size_t(16384), size_t(1) << 20}) {
      for (bool open : {false, true}) {
        std::string base = std::string(c.name) + (open ? "/open/" : "/seal/") + (len == 16384 ? "16KiB" : "1MiB");
        for (const GcmPath& path : gcm_paths) {
          benchmark::RegisterBenchmark((base + "/ovx_lc." + path.name).c_str(), ours_gcm_path, c.aead, c.key_len,
                                       path, len, open);
        }
        if (c.key_len == 16) {
          benchmark::RegisterBenchmark((base + "/nettle").c_str(), nettle_gcm_sized<gcm_aes128_ctx>,
                                       gcm_aes128_set_key, gcm_aes128_set_iv,
                                       open ? gcm_aes128_decrypt : gcm_aes128_encrypt, gcm_aes128_digest, len, open);
        } else {
          benchmark::RegisterBenchmark((base + "/nettle").c_str(), nettle_gcm_sized<gcm_aes256_ctx>,
                                       gcm_aes256_set_key, gcm_aes256_set_iv,
                                       open ? gcm_aes256_decrypt : gcm_aes256_encrypt, gcm_aes256_digest, len, open);
          benchmark::RegisterBenchmark((base + "/libsodium").c_str(), sodium_gcm, len, open);
        }
      }
    }
  }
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
  benchmark::RegisterBenchmark("ChaCha20-Poly1305/16KiB/ovx_lc", ours, EVP_aead_chacha20_poly1305(), 32);
  benchmark::RegisterBenchmark("ChaCha20-Poly1305/16KiB/nettle", nettle_chacha);
  benchmark::RegisterBenchmark("ChaCha20-Poly1305/16KiB/libsodium", sodium_chacha);
  register_gcm_paths();
  benchmark::Initialize(&argc, argv);
  ovx_lc_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
