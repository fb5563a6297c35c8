// Runs the portable, AES-NI and vector-permutation AES, the portable, CLMUL (also over the AVX-512 table's layout) and 4-bit table GHASH, the stitched AES-GCM, ChaCha20 and Poly1305 code with every key and data byte marked
// undefined for valgrind's memcheck: a branch or a memory index that depends on them is reported as
// a use of an uninitialised value. CTest runs this under valgrind with --error-exitcode; the floor's
// canary run shows that the check fires.
#include <stdio.h>

#include <initializer_list>

#include "crypto/chacha/internal.h"
#include "crypto/core/cipher/internal.h"
#include "crypto/cipher_extra/internal.h"
#include "crypto/internal.h"
#include "ovxlc/aes.h"
#include "ovxlc/chacha.h"
#include "ovxlc/poly1305.h"

namespace {

template <typename T>
void secret(T& object) {
  CONSTTIME_SECRET(&object, sizeof object);
}

template <typename T>
void declassify(T& object) {
  CONSTTIME_DECLASSIFY(&object, sizeof object);
}

// Keeps results alive without branching on them.
uint8_t sink = 0;
template <typename T>
void consume(T& object) {
  declassify(object);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&object);
  for (size_t i = 0; i < sizeof object; i++) sink ^= p[i];
}

void aes_all_key_sizes() {
  for (unsigned bits : {128u, 192u, 256u}) {
    uint8_t key[32] = {1, 2, 3}, block[64] = {4, 5, 6}, iv[16] = {7};
    secret(key);
    secret(block);
    secret(iv);
    AES_KEY ks;
    aes_nohw_set_encrypt_key(key, bits, &ks);
    aes_nohw_encrypt(block, block, &ks);
    aes_nohw_decrypt(block, block, &ks);
    aes_nohw_ctr32_encrypt_blocks(block, block, 4, &ks, iv);
    consume(ks);
    consume(block);
    if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kAesHw)) {
      AES_KEY dec;
      secret(block);
      aes_hw_set_encrypt_key(key, bits, &ks);
      aes_hw_set_decrypt_key(key, bits, &dec);
      aes_hw_encrypt(block, block, &ks);
      aes_hw_decrypt(block, block, &dec);
      // Nine blocks: the eight-block loop and the tail.
      uint8_t many[9 * 16] = {8};
      secret(many);
      aes_hw_ctr32_encrypt_blocks(many, many, 9, &ks, iv);
      // The bulk modes: the eight-block loops with a remainder, XTS with stealing.
      aes_hw_ecb_encrypt(many, many, sizeof many, &ks, 1);
      aes_hw_ecb_encrypt(many, many, sizeof many, &dec, 0);
      aes_hw_cbc_encrypt(many, many, sizeof many - 5, &ks, iv, 1);
      aes_hw_cbc_encrypt(many, many, sizeof many, &dec, iv, 0);
      aes_hw_xts_encrypt(many, many, sizeof many - 5, &ks, &ks, iv);
      aes_hw_xts_decrypt(many, many, sizeof many - 5, &dec, &ks, iv);
      consume(ks), consume(dec), consume(block), consume(many);
    }
    if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kVpaes)) {
      AES_KEY dec;
      uint8_t many[5 * 16] = {8};
      secret(block), secret(many);
      vpaes_set_encrypt_key(key, bits, &ks);
      vpaes_set_decrypt_key(key, bits, &dec);
      vpaes_encrypt(block, block, &ks);
      vpaes_decrypt(block, block, &dec);
      vpaes_ctr32_encrypt_blocks(many, many, 5, &ks, iv);  // the single block and the pairs
      vpaes_cbc_encrypt(many, many, sizeof many, &ks, iv, 1);
      vpaes_cbc_encrypt(many, many, sizeof many, &dec, iv, 0);
      consume(ks), consume(dec), consume(block), consume(many);
    }
  }
}

void ghash_kernels() {
  const struct {
    const OVX_LC_NAMESPACE::Kernel* k;
    void (*init)(u128*, const uint64_t*);
    gmult_func gmult;
    ghash_func ghash;
  } forms[] = {{&OVX_LC_NAMESPACE::kGhashAvx, gcm_init_avx, gcm_gmult_avx, gcm_ghash_avx},
               {&OVX_LC_NAMESPACE::kGhashClmul, gcm_init_clmul, gcm_gmult_clmul, gcm_ghash_clmul},
               {&OVX_LC_NAMESPACE::kGhashSsse3, gcm_init_ssse3, gcm_gmult_ssse3, gcm_ghash_ssse3}};
  for (const auto& f : forms) {
    if (!OVX_LC_NAMESPACE::usable(*f.k)) {
      printf("not available here: %s\n", f.k->name);
      continue;
    }
    printf("checked %s\n", f.k->name);
    uint64_t h[2] = {0x8000000000000001u, 3};
    uint8_t xi[16] = {1}, data[16 * 13] = {2};
    secret(h), secret(xi), secret(data);
    u128 table[16];
    f.init(table, h);
    f.gmult(xi, table);
    f.ghash(xi, table, data, sizeof data);  // the bulk loop and every tail shape it has
    f.ghash(xi, table, data, 16 * 3);
    if (f.ghash == gcm_ghash_avx) {
      // The AVX form over the AVX-512 table's layout too: H^k at entry 16 - k.
      printf("checked gcm_ghash_avx_wide_table\n");
      u128 wide[16] = {};
      const int entry_of_power[8] = {0, 1, 3, 4, 6, 7, 9, 10};
      for (int k = 1; k <= 8; k++) wide[16 - k] = table[entry_of_power[k - 1]];
      gcm_ghash_avx_wide_table(xi, wide, data, sizeof data);
      gcm_ghash_avx_wide_table(xi, wide, data, 16 * 3);
    }
    consume(table), consume(xi);
  }
}

// 700 bytes reach the stitched kernel (six groups) when the key has it, then the glue's tail; 37
// bytes take the one-call path.
void gcm_seal_and_open() {
  namespace lc = OVX_LC_NAMESPACE;
  printf("AES-GCM with %s, GHASH %s%s\n",
         lc::usable(lc::kAesHw) ? "aes_hw" : lc::usable(lc::kVpaes) ? "vpaes" : "portable AES",
         lc::usable(lc::kGhashAvx)     ? "avx"
         : lc::usable(lc::kGhashClmul) ? "clmul"
         : lc::usable(lc::kGhashSsse3) ? "ssse3"
                                       : "portable",
         lc::usable(lc::kAesGcmAvx) ? ", stitched" : "");
  uint8_t key[16] = {1}, nonce[12] = {2}, ad[20] = {3}, msg[700] = {4}, tag[16];
  secret(key);
  secret(nonce);
  secret(ad);
  secret(msg);
  AES_KEY ks;
  GCM128_KEY gcm_key;
  ctr128_f ctr = aes_ctr_set_key(&ks, &gcm_key, nullptr, key, sizeof key);
  GCM128_CONTEXT gcm = {};
  gcm.gcm_key = gcm_key;
  gcm_setiv(&gcm, &ks, nonce, sizeof nonce);
  CRYPTO_gcm128_aad(&gcm, ad, 5);
  CRYPTO_gcm128_aad(&gcm, ad + 5, sizeof ad - 5);
  aes_gcm_encrypt_dispatch(&gcm, &ks, msg, msg, 33, ctr);
  aes_gcm_encrypt_dispatch(&gcm, &ks, msg + 33, msg + 33, sizeof msg - 33, ctr);
  CRYPTO_gcm128_tag(&gcm, tag, sizeof tag);
  // Opening: the stitched kernel's decryption loop where the key allows it.
  gcm_setiv(&gcm, &ks, nonce, sizeof nonce);
  aes_gcm_decrypt_dispatch(&gcm, &ks, msg, msg, sizeof msg, ctr);
  CRYPTO_gcm128_tag(&gcm, tag, sizeof tag);
  // A long IV goes through GHASH as well.
  uint8_t long_iv[60] = {5};
  secret(long_iv);
  gcm_setiv(&gcm, &ks, long_iv, sizeof long_iv);
  // The one-call path for short messages: whole blocks and a partial one, sealed and opened.
  gcm_seal_short(&gcm_key, &ks, ctr, nonce, ad, 13, msg, msg, 37, tag, sizeof tag);
  int opened = gcm_open_short(&gcm_key, &ks, ctr, nonce, ad, 13, msg, msg, 37, tag, sizeof tag);
  consume(opened);
  consume(gcm);
  consume(msg);
  consume(tag);
}

void chacha_and_poly1305() {
  uint8_t key[32] = {1}, nonce[12] = {2}, msg[300] = {3}, ad[13] = {4}, tag[16];
  secret(key);
  secret(nonce);
  secret(msg);
  secret(ad);
  CRYPTO_chacha_20(msg, msg, sizeof msg, key, nonce, 1);
  alignas(64) poly1305_state poly;
  CRYPTO_poly1305_init(&poly, key);
  CRYPTO_poly1305_update(&poly, msg, 7);
  CRYPTO_poly1305_update(&poly, msg + 7, sizeof msg - 7);
  CRYPTO_poly1305_finish(&poly, tag);
  chacha20_poly1305_calc_tag(tag, key, nonce, ad, sizeof ad, msg, sizeof msg, msg, 5);
  consume(msg);
  consume(tag);
}

}  // namespace

int main() {
  aes_all_key_sizes();
  ghash_kernels();
  gcm_seal_and_open();
  // Again with the AES-NI and CLMUL kernels switched off (vpaes with the SSSE3 GHASH), then with
  // those too: the portable AES-GCM.
  for (auto* k : {&OVX_LC_NAMESPACE::kAesHw, &OVX_LC_NAMESPACE::kAesGcmAvx, &OVX_LC_NAMESPACE::kGhashAvx, &OVX_LC_NAMESPACE::kGhashClmul}) {
    k->disabled_for_test = true;
  }
  gcm_seal_and_open();
  OVX_LC_NAMESPACE::kVpaes.disabled_for_test = true;
  OVX_LC_NAMESPACE::kGhashSsse3.disabled_for_test = true;
  gcm_seal_and_open();
  chacha_and_poly1305();
  printf("constant-time run done (%u)\n", unsigned(sink & 1));
  return 0;
}
