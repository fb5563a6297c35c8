// AEAD throughput, ours beside nettle's and libsodium's in the same run, followed by the ratio to each
// peer: AES-128-GCM and AES-256-GCM seal and open at 16 B, 64 B, 256 B, 1 KiB, 16 KiB and 1 MiB, by default
// ("ovx_lc": the kernel chosen per message) and on each dispatch path ("ovx_lc.<path>": the wide
// AVX-512 kernels at every length first, then the AES-NI forms; the kernels' test switch picks the
// path while the key is set up, which fixes it for the context, and the wide-at-every-length row
// keeps the per-message choice switched off while it runs; libsodium has AES-256-GCM only), and
// ChaCha20-Poly1305 seal and open at 16 B, 1 KiB and 16 KiB (beside nettle and libsodium).
#include <benchmark/benchmark.h>
#include <nettle/chacha-poly1305.h>
#include <nettle/gcm.h>
#include <sodium.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "machine.hpp"
#include "ratio_reporter.hpp"
#include "crypto/chacha/internal.h"
#include "crypto/core/aes/internal.h"
#include "crypto/core/cipher/gcm.h"
#include "crypto/core/cipher/internal.h"
#include "ovxlc/aead.h"

namespace {

// Times sealing and opening in the library, nettle and libsodium over the same fill bytes, with
// one function per implementation and the cipher, length and direction passed in as arguments.
// Each function sets up its buffers, and any message an open row needs, before the timed loop,
// then reports the text bytes processed. main registers the rows under names built from cipher,
// direction, size and implementation, runs them through one reporter and asks that reporter for
// the ratios at the end. The kernels' disabled_for_test flags are shared by the whole process, so
// a row that sets them affects what later rows run on. sodium_init has to come before the
// libsodium rows.
constexpr size_t message_len = 16384;

// Open runs on a message sealed once beforehand.
void ours(benchmark::State& state, const EVP_AEAD* aead, size_t key_len, bool open, size_t text_len) {
  // Hides the file-level constant of the same name, so the buffers and the byte count below follow
  // this row's length and not 16384.
  const size_t message_len = text_len;
  // A sealed message is the text plus a 16-byte tag, so 16 bytes of text need 32 bytes of room in
  // both sealed and out.
  std::vector<uint8_t> key(key_len, 1), nonce(12, 2), in(message_len, 3), sealed(message_len + 16),
      out(message_len + 16);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  size_t sealed_len = 0;
  // A tag length of 0 asks for the AEAD's default. The message is sealed even for a seal row,
  // which brings a failing key or cipher to light before anything is timed.
  if (!EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), 0, nullptr) ||
      !EVP_AEAD_CTX_seal(&ctx, sealed.data(), &sealed_len, sealed.size(), nonce.data(), nonce.size(), in.data(),
                         in.size(), nullptr, 0)) {
    state.SkipWithError("init or seal failed");
    return;
  }
  for (auto _ : state) {
    size_t len;
    if (open) {
      benchmark::DoNotOptimize(EVP_AEAD_CTX_open(&ctx, out.data(), &len, out.size(), nonce.data(), nonce.size(),
                                                 sealed.data(), sealed_len, nullptr, 0));
    } else {
      EVP_AEAD_CTX_seal(&ctx, out.data(), &len, out.size(), nonce.data(), nonce.size(), in.data(), in.size(),
                        nullptr, 0);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Only text counts towards throughput: a 1 KiB row adds 1024 bytes per iteration, although
  // sealing writes 1040.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message_len));
  EVP_AEAD_CTX_cleanup(&ctx);
}

namespace lc = OVX_LC_NAMESPACE;

// A path switches off the AES-GCM kernels ahead of it in dispatch order; `per_message` ones stay
// off while the path runs (the per-message choice), the others only while the key is set up.
struct GcmPath {
  const char* name;
  std::vector<lc::Kernel*> off;
  std::vector<lc::Kernel*> per_message = {};
};
// From aesni_gcm_stitched down, each list holds all of the one before it plus the kernels that
// would otherwise be picked ahead of this path. A kernel added near the front of the dispatch
// order therefore belongs in every later list too. The avx512 entry has to stay first, because
// ours_gcm_path recognises it by its address.
const GcmPath gcm_paths[] = {
    {"avx512", {}, {&lc::kAesGcmShort}},
    {"aesni_gcm_stitched", {&lc::kGhashAvx512}},
    {"aesni_avx", {&lc::kGhashAvx512, &lc::kAesGcmAvx}},
    {"aesni_clmul", {&lc::kGhashAvx512, &lc::kAesGcmAvx, &lc::kGhashAvx}},
    {"aesni_ssse3", {&lc::kGhashAvx512, &lc::kAesGcmAvx, &lc::kGhashAvx, &lc::kGhashClmul}},
    {"vpaes_ssse3", {&lc::kGhashAvx512, &lc::kAesGcmAvx, &lc::kGhashAvx, &lc::kGhashClmul, &lc::kAesHw}},
    {"portable",
     {&lc::kGhashAvx512, &lc::kAesGcmAvx, &lc::kGhashAvx, &lc::kGhashClmul, &lc::kGhashSsse3, &lc::kAesHw, &lc::kVpaes}},
};

void ours_gcm_path(benchmark::State& state, const EVP_AEAD* aead, size_t key_len, const GcmPath* path,
                   size_t len, bool open) {
  // The avx512 path forces nothing off at key setup, so without this check a processor lacking
  // those instructions would be timed on some other kernel under the avx512 name.
  if (path == &gcm_paths[0] && !lc::usable(lc::kGhashAvx512)) {
    state.SkipWithError("no AVX-512 with VAES and VPCLMULQDQ here");
    return;
  }
  for (lc::Kernel* k : path->off) k->disabled_for_test = true;
  for (lc::Kernel* k : path->per_message) k->disabled_for_test = true;
  std::vector<uint8_t> key(key_len, 1), nonce(12, 2), in(len, 3), sealed(len + 16), out(len + 16);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  bool ok = EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), 0, nullptr);
  // The context has its path by now, so these flags go back at once, before the first seal. The
  // per_message ones stay set through the timed loop, since that choice is made again for each
  // message.
  for (lc::Kernel* k : path->off) k->disabled_for_test = false;
  size_t sealed_len = 0;
  if (!ok || !EVP_AEAD_CTX_seal(&ctx, sealed.data(), &sealed_len, sealed.size(), nonce.data(), nonce.size(),
                                in.data(), in.size(), nullptr, 0)) {
    state.SkipWithError("init or seal failed");
    return;
  }
  for (auto _ : state) {
    size_t out_len;
    if (open) {
      EVP_AEAD_CTX_open(&ctx, out.data(), &out_len, out.size(), nonce.data(), nonce.size(), sealed.data(),
                        sealed_len, nullptr, 0);
    } else {
      EVP_AEAD_CTX_seal(&ctx, out.data(), &out_len, out.size(), nonce.data(), nonce.size(), in.data(),
                        in.size(), nullptr, 0);
    }
    benchmark::DoNotOptimize(out.data());
  }
  // The default rows and the other paths read the same flag, so it has to be cleared before the
  // next row starts.
  for (lc::Kernel* k : path->per_message) k->disabled_for_test = false;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
  EVP_AEAD_CTX_cleanup(&ctx);
}

// The shifts drop any remainder: 16384 gives 16KiB and 1 << 20 gives 1MiB, but 1500 would give
// 1KiB and share its name with the 1024 row.
std::string size_name(size_t len) {
  if (len < 1024) return std::to_string(len) + "B";
  if (len < (size_t(1) << 20)) return std::to_string(len >> 10) + "KiB";
  return std::to_string(len >> 20) + "MiB";
}

// nettle's open: decrypt, then the digest compared with the tag.
template <typename Ctx>
void nettle_gcm_sized(benchmark::State& state, void (*set_key)(Ctx*, const uint8_t*),
                      void (*set_iv)(Ctx*, size_t, const uint8_t*),
                      void (*crypt)(Ctx*, size_t, uint8_t*, const uint8_t*),
                      void (*digest)(Ctx*, size_t, uint8_t*), size_t len, bool open) {
  // set_key takes no length and reads as much as its cipher needs, so the 32 bytes serve AES-256
  // and AES-128 uses the first 16.
  std::vector<uint8_t> key(32, 1), nonce(12, 2), in(len, 3), out(len + 16);
  uint8_t tag[16] = {};
  Ctx ctx;
  set_key(&ctx, key.data());
  for (auto _ : state) {
    // Setting the nonce restarts the counter and the running hash, so each iteration is a complete
    // message. The key schedule stays outside the loop, as it does in the library's own rows.
    set_iv(&ctx, nonce.size(), nonce.data());
    crypt(&ctx, in.size(), out.data(), in.data());
    digest(&ctx, 16, out.data() + len);
    // The input is the plain fill and tag stays zero, so the outcome of the comparison means
    // nothing here; the row measures the cost of decrypting, hashing and comparing.
    if (open) benchmark::DoNotOptimize(memcmp(out.data() + len, tag, 16));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

// libsodium has AES-256-GCM only, and only where the processor has AES-NI and PCLMULQDQ.
void sodium_aes256gcm(benchmark::State& state, size_t len, bool open) {
  // This has to come before the first encrypt call, because libsodium's AES-GCM functions may not
  // be called on a processor without those instructions.
  if (!crypto_aead_aes256gcm_is_available()) {
    state.SkipWithError("libsodium's AES-256-GCM needs AES-NI and PCLMULQDQ");
    return;
  }
  std::vector<uint8_t> key(32, 1), nonce(12, 2), in(len, 3), sealed(len + 16), out(len + 16);
  unsigned long long sealed_len = 0, out_len = 0;
  crypto_aead_aes256gcm_encrypt(sealed.data(), &sealed_len, in.data(), in.size(), nullptr, 0, nullptr, nonce.data(),
                                key.data());
  for (auto _ : state) {
    if (open) {
      benchmark::DoNotOptimize(crypto_aead_aes256gcm_decrypt(out.data(), &out_len, nullptr, sealed.data(), sealed_len,
                                                             nullptr, 0, nonce.data(), key.data()));
    } else {
      crypto_aead_aes256gcm_encrypt(out.data(), &out_len, in.data(), in.size(), nullptr, 0, nullptr, nonce.data(),
                                    key.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

// Two ciphers, six sizes and two directions make 24 base names. Each gets the default row, seven
// path rows and nettle, and AES-256 also gets libsodium, for 228 rows in all.
void register_gcm_paths() {
  struct {
    const char* name;
    const EVP_AEAD* aead;
    size_t key_len;
  } ciphers[] = {{"AES-128-GCM", EVP_aead_aes_128_gcm(), 16}, {"AES-256-GCM", EVP_aead_aes_256_gcm(), 32}};
  for (const auto& c : ciphers) {
    for (size_t len : {size_t(16), size_t(64), size_t(256), size_t(1024), size_t(16384), size_t(1) << 20}) {
      for (bool open : {false, true}) {
        // Gives, for example, AES-256-GCM/open/1KiB, to which each implementation adds its suffix,
        // as in /ovx_lc.aesni_avx.
        std::string base = std::string(c.name) + (open ? "/open/" : "/seal/") + size_name(len);
        benchmark::RegisterBenchmark((base + "/ovx_lc").c_str(), ours, c.aead, c.key_len, open, len);
        for (const GcmPath& path : gcm_paths) {
          // The row keeps a pointer to the path until it runs, long after this function has
          // returned, so the paths must live in the static array and not in a local copy.
          benchmark::RegisterBenchmark((base + "/ovx_lc." + path.name).c_str(), ours_gcm_path, c.aead, c.key_len,
                                       &path, len, open);
        }
        // nettle has a separate context type and set of functions for each key size, so the key
        // length picks the template instance.
        if (c.key_len == 16) {
          benchmark::RegisterBenchmark((base + "/nettle").c_str(), nettle_gcm_sized<gcm_aes128_ctx>,
                                       gcm_aes128_set_key, gcm_aes128_set_iv,
                                       open ? gcm_aes128_decrypt : gcm_aes128_encrypt, gcm_aes128_digest, len, open);
        } else {
          benchmark::RegisterBenchmark((base + "/nettle").c_str(), nettle_gcm_sized<gcm_aes256_ctx>,
                                       gcm_aes256_set_key, gcm_aes256_set_iv,
                                       open ? gcm_aes256_decrypt : gcm_aes256_encrypt, gcm_aes256_digest, len, open);
          benchmark::RegisterBenchmark((base + "/libsodium").c_str(), sodium_aes256gcm, len, open);
        }
      }
    }
  }
}

void nettle_chacha(benchmark::State& state, size_t text_len) {
  const size_t message_len = text_len;
  std::vector<uint8_t> key(32, 1), nonce(12, 2), in(message_len, 3), out(message_len + 16);
  chacha_poly1305_ctx ctx;
  chacha_poly1305_set_key(&ctx, key.data());
  for (auto _ : state) {
    // Done for each message because it also derives the Poly1305 key from the nonce, work that the
    // other two libraries do inside every seal call.
    chacha_poly1305_set_nonce(&ctx, nonce.data());
    chacha_poly1305_encrypt(&ctx, in.size(), out.data(), in.data());
    chacha_poly1305_digest(&ctx, 16, out.data() + message_len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message_len));
}

void sodium_chacha(benchmark::State& state, bool open, size_t text_len) {
  const size_t message_len = text_len;
  std::vector<uint8_t> key(32, 1), nonce(12, 2), in(message_len, 3), sealed(message_len + 16), out(message_len + 16);
  // libsodium reports lengths through unsigned long long pointers, so size_t variables would not
  // fit these calls.
  unsigned long long sealed_len = 0, len = 0;
  // The ietf form takes the 12-byte nonce used in the other ChaCha20 rows; libsodium's older form
  // takes 8 bytes.
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len, in.data(), in.size(), nullptr, 0, nullptr,
                                            nonce.data(), key.data());
  for (auto _ : state) {
    if (open) {
      benchmark::DoNotOptimize(crypto_aead_chacha20poly1305_ietf_decrypt(
          out.data(), &len, nullptr, sealed.data(), sealed_len, nullptr, 0, nonce.data(), key.data()));
    } else {
      crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, in.data(), in.size(), nullptr, 0, nullptr,
                                                nonce.data(), key.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message_len));
}

}  // namespace

int main(int argc, char** argv) {
  // A return of 1 means already initialised, so only a negative value counts as failure.
  if (sodium_init() < 0) return 1;
  // 16 KiB, 1 KiB, and 16 bytes, where the one-time key and the key stream cost more than the text.
  for (const auto& [name, len] :
       {std::pair<const char*, size_t>{"16KiB", message_len}, {"1KiB", 1024}, {"16B", 16}}) {
    // Seal names carry no direction here, unlike the AES-GCM ones: ChaCha20-Poly1305/1KiB seals
    // and ChaCha20-Poly1305/open/1KiB opens.
    const std::string seal = std::string("ChaCha20-Poly1305/") + name, open = std::string("ChaCha20-Poly1305/open/") + name;
    benchmark::RegisterBenchmark((seal + "/ovx_lc").c_str(), ours, EVP_aead_chacha20_poly1305(), 32, false, len);
    benchmark::RegisterBenchmark((seal + "/nettle").c_str(), nettle_chacha, len);
    benchmark::RegisterBenchmark((seal + "/libsodium").c_str(), sodium_chacha, false, len);
    benchmark::RegisterBenchmark((open + "/ovx_lc").c_str(), ours, EVP_aead_chacha20_poly1305(), 32, true, len);
    benchmark::RegisterBenchmark((open + "/libsodium").c_str(), sodium_chacha, true, len);
  }
  register_gcm_paths();
  namespace lc = OVX_LC_NAMESPACE;
  // With no additional data in these rows, the 16 B and 64 B messages fall under the group below
  // 192 bytes, and those from 256 B up under the first.
  ovx_lc_bench::print_machine(
      {{"AES-GCM by default from 192 bytes (the rows with a path name force it)",
        {&lc::kGhashAvx512, &lc::kAesGcmAvx, &lc::kGhashAvx, &lc::kGhashClmul, &lc::kAesHw, &lc::kGhashSsse3,
         &lc::kVpaes}},
       {"AES-GCM by default under 192 bytes (text and AAD)", {&lc::kAesGcmShort, &lc::kAesGcmAvx, &lc::kGhashAvx, &lc::kGhashClmul,
                                            &lc::kAesHw, &lc::kGhashSsse3, &lc::kVpaes}},
       {"ChaCha20-Poly1305", {&lc::kChaChaPolyAvx2, &lc::kChaChaPolySse41}}});
  // Takes the benchmark flags out of argc and argv, and must come before the run so that filters
  // and repetitions apply.
  benchmark::Initialize(&argc, argv);
  ovx_lc_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The reporter receives its results during the run, so the ratios can only be printed after it.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
