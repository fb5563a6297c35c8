// The x86-64 kernels under valgrind's memcheck with every key, message and operand byte marked
// secret: a branch or a memory index that depends on them is reported. Each kernel runs directly
// when the (virtual) processor has it, and the program names the ones it ran. Valgrind cannot run
// the SHA extensions or AVX-512: those kernels are checked by the disassembly test instead.
#include <stdio.h>
#include <string.h>

#include "crypto/chacha/internal.h"
#include "crypto/cipher_extra/internal.h"
#include "crypto/core/bn/internal.h"
#include "crypto/core/md5/internal.h"
#include "crypto/core/sha/internal.h"
#include "crypto/internal.h"

namespace {

using OVX_LC_NAMESPACE::cpu_has;
using OVX_LC_NAMESPACE::Kernel;

template <typename T>
void secret(T &object) {
  CONSTTIME_SECRET(&object, sizeof object);
}

uint8_t sink = 0;
template <typename T>
void consume(T &object) {
  CONSTTIME_DECLASSIFY(&object, sizeof object);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&object);
  for (size_t i = 0; i < sizeof object; i++) sink ^= p[i];
}

// The Intel flag only ranks the AVX forms; the instructions are what valgrind must run.
bool runs(const Kernel &k, const char *name) {
  const uint32_t need[4] = {k.need[0] & ~(1u << 30), k.need[1], k.need[2], k.need[3]};
  const bool ok = cpu_has(need);
  printf("%s %s\n", ok ? "checked" : "not available here:", name);
  return ok;
}

void digests() {
  uint32_t s32[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint64_t s64[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t msg[3 * 128] = {9};
  secret(s32), secret(s64), secret(msg);
  using T32 = void (*)(uint32_t *, const uint8_t *, size_t);
  const struct {
    const Kernel *k;
    T32 fn;
    const char *name;
  } k32[] = {{&OVX_LC_NAMESPACE::kSha1Avx2, sha1_block_data_order_avx2, "sha1_avx2"},
             {&OVX_LC_NAMESPACE::kSha1Avx, sha1_block_data_order_avx, "sha1_avx"},
             {&OVX_LC_NAMESPACE::kSha1Ssse3, sha1_block_data_order_ssse3, "sha1_ssse3"},
             {&OVX_LC_NAMESPACE::kSha256Avx, sha256_block_data_order_avx, "sha256_avx"},
             {&OVX_LC_NAMESPACE::kSha256Ssse3, sha256_block_data_order_ssse3, "sha256_ssse3"},
             {&OVX_LC_NAMESPACE::kMd5Asm, md5_block_asm_data_order, "md5"}};
  for (const auto &c : k32) {
    if (runs(*c.k, c.name)) c.fn(s32, msg, 3);
  }
  if (runs(OVX_LC_NAMESPACE::kSha512Avx2, "sha512_avx2")) sha512_block_data_order_avx2(s64, msg, 3);
  if (runs(OVX_LC_NAMESPACE::kSha512Avx, "sha512_avx")) sha512_block_data_order_avx(s64, msg, 3);
  consume(s32), consume(s64);
}

void chacha_and_aead() {
  uint32_t key[8] = {1, 2}, counter[4] = {3, 4};
  uint8_t buf[600] = {5};
  secret(key), secret(counter), secret(buf);
  using K = void (*)(uint8_t *, const uint8_t *, size_t, const uint32_t[8], const uint32_t[4]);
  const struct {
    const Kernel *k;
    K fn;
    const char *name;
  } ks[] = {{&OVX_LC_NAMESPACE::kChaChaSsse3, ChaCha20_ctr32_ssse3, "chacha20_ssse3"},
            {&OVX_LC_NAMESPACE::kChaChaSsse3x4, ChaCha20_ctr32_ssse3_4x, "chacha20_ssse3_4x"},
            {&OVX_LC_NAMESPACE::kChaChaAvx2, ChaCha20_ctr32_avx2, "chacha20_avx2"}};
  for (const auto &c : ks) {
    if (runs(*c.k, c.name)) c.fn(buf, buf, sizeof buf - 7, key, counter);
  }
  consume(buf);
  // The fused routines on both paths: the SSE path is forced by switching the AVX2 one off.
  if (runs(OVX_LC_NAMESPACE::kChaChaPolySse41, "chacha20_poly1305 (sse and avx2 paths)")) {
    for (bool avx2 : {true, false}) {
      OVX_LC_NAMESPACE::kChaChaPolyAvx2.disabled_for_test.store(!avx2);
      uint8_t data[64] = {1}, ad[21] = {2}, text[700] = {3}, extra[23] = {4};
      secret(data), secret(ad), secret(text), secret(extra);
      const uint8_t *extra_ct = extra;
      const uint64_t extra_len = sizeof extra;
      memcpy(data + 48, &extra_ct, 8), memcpy(data + 56, &extra_len, 8);
      chacha20_poly1305_seal_asm(text, text, sizeof text - 3, ad, sizeof ad, data);
      consume(data);
      memset(data, 1, 48);
      secret(data);
      chacha20_poly1305_open_asm(text, text, sizeof text - 3, ad, sizeof ad, data);
      consume(data), consume(text);
    }
    OVX_LC_NAMESPACE::kChaChaPolyAvx2.disabled_for_test.store(false);
  }
}

void montgomery(bool force_mulx) {
  constexpr size_t kNum = 16;
  BN_ULONG a[kNum], b[kNum], n[kNum], r[kNum];
  for (size_t i = 0; i < kNum; i++) a[i] = 3 * i + 1, b[i] = 5 * i + 2, n[i] = ~BN_ULONG(0) - 2 * i;
  n[0] |= 1;
  const BN_ULONG n0 = bn_neg_inv_mod_r_u64(n[0]);
  alignas(64) static BN_ULONG table[32 * kNum];
  for (size_t e = 0; e < 32; e++) bn_scatter5(a, kNum, table, e);
  int power = 19;
  secret(a), secret(b), secret(n), secret(table), secret(power);
  bn_mul4x_mont(r, a, b, n, &n0, kNum);
  bn_sqr8x_mont(r, a, 0, n, &n0, kNum);
  // Valgrind runs MULX, ADCX and ADOX but hides ADX from its virtual CPUID, so under it (--mulx)
  // the MULX forms are called directly.
  if (force_mulx || runs(OVX_LC_NAMESPACE::kBnMulx, "bn_mulx4x_mont, bn_sqr8x_mont (mulx)")) {
    if (force_mulx) printf("checked bn_mulx4x_mont, bn_sqr8x_mont (mulx), forced\n");
    bn_mulx4x_mont(r, a, b, n, &n0, kNum);
    bn_sqr8x_mont(r, a, 1, n, &n0, kNum);
  }
  // The gathered forms are the gather plus the products above.
  bn_mul_mont_gather5(r, a, table, n, &n0, int(kNum), power);
  bn_power5(r, a, table, n, &n0, int(kNum), power);

  consume(r);

  if (runs(OVX_LC_NAMESPACE::kRsaz1024Avx2, "rsaz_1024_avx2")) {
    uint64_t m16[16], base[16], exp[16], rr[16], res[16];
    for (int i = 0; i < 16; i++) m16[i] = ~uint64_t(0) - uint64_t(7 * i), base[i] = uint64_t(i) * 11, exp[i] = uint64_t(i) * 13 + 1;
    m16[0] |= 1;
    for (int i = 0; i < 16; i++) rr[i] = uint64_t(i);  // any value below m works for timing
    alignas(64) static uint64_t storage[696];
    const uint64_t k0 = bn_neg_inv_mod_r_u64(m16[0]);
    secret(base), secret(exp), secret(m16), secret(rr);
    RSAZ_1024_mod_exp_avx2(res, base, exp, m16, rr, k0, storage);
    consume(res);
  }
}

}  // namespace

int main(int argc, char **argv) {
  digests();
  chacha_and_aead();
  montgomery(argc > 1 && strcmp(argv[1], "--mulx") == 0);
  return sink == 0x5a ? 0 : 0;  // the value only keeps the results alive
}
