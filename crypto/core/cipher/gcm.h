// GCM (NIST SP 800-38D) over a 128-bit block cipher, with the portable constant-time GHASH.
//
// A GCM128_KEY is built once per AEAD key and then only read, so it may be shared by threads. Each
// seal or open copies it into its own GCM128_CONTEXT on the stack. Calling order for one message:
// gcm_setiv, any number of CRYPTO_gcm128_aad, any number of encrypt (or decrypt) calls, then
// CRYPTO_gcm128_tag or CRYPTO_gcm128_finish. No function here queues an error.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/core/aes/internal.h"

extern "C" {

// A field element as two 64-bit halves, high half first.
typedef struct {
  uint64_t hi, lo;
} u128;

typedef void (*gmult_func)(uint8_t Xi[16], const u128 Htable[16]);
typedef void (*ghash_func)(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len);

typedef struct {
  u128 Htable[16];  // private to the selected GHASH implementation
  gmult_func gmult;
  ghash_func ghash;
  block128_f block;
  uint8_t use_hw_gcm_crypt;  // bit 0: the fused assembler kernels may run with this key
} GCM128_KEY;

// The wide-vector kernels receive this record itself and read it at fixed offsets, pinned below.
typedef struct {
  uint8_t Yi[16];
  uint8_t EKi[16];
  uint8_t EK0[16];
  uint64_t len[2];  // AAD bytes, message bytes
  uint8_t Xi[16];
  GCM128_KEY gcm_key;
  uint32_t mres;  // bytes of the current partial message block already processed: 0 to 15, or 16
                  // (a whole block still to be multiplied by H) as the wide kernels leave it
  uint32_t ares;  // bytes of the current partial AAD block already absorbed, 0 to 15
} GCM128_CONTEXT;

void CRYPTO_gcm128_init_key(GCM128_KEY* gcm_key, const AES_KEY* aes_key, block128_f block,
                            int block_is_hwaes) OVX_LC_SYM(CRYPTO_gcm128_init_key);
void gcm_init_key(gmult_func* out_mult, ghash_func* out_hash, u128 Htable[16], int* out_is_avx,
                  const uint8_t H[16]) OVX_LC_SYM(gcm_init_key);
void gcm_setiv(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* iv, size_t iv_len) OVX_LC_SYM(gcm_setiv);
int CRYPTO_gcm128_aad(GCM128_CONTEXT* ctx, const uint8_t* aad, size_t len) OVX_LC_SYM(CRYPTO_gcm128_aad);
int CRYPTO_gcm128_encrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                          size_t len) OVX_LC_SYM(CRYPTO_gcm128_encrypt);
int CRYPTO_gcm128_decrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                          size_t len) OVX_LC_SYM(CRYPTO_gcm128_decrypt);
int aes_gcm_encrypt_dispatch(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in,
                             uint8_t* out, size_t len, ctr128_f stream) OVX_LC_SYM(aes_gcm_encrypt_dispatch);
int aes_gcm_decrypt_dispatch(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in,
                             uint8_t* out, size_t len, ctr128_f stream) OVX_LC_SYM(aes_gcm_decrypt_dispatch);
int CRYPTO_gcm128_finish(GCM128_CONTEXT* ctx, const uint8_t* tag, size_t len) OVX_LC_SYM(CRYPTO_gcm128_finish);
void CRYPTO_gcm128_tag(GCM128_CONTEXT* ctx, uint8_t* tag, size_t len) OVX_LC_SYM(CRYPTO_gcm128_tag);
// A whole short message with a 12-byte IV in one call, without a GCM128_CONTEXT: one counter-mode
// call from J0 gives the tag mask and the message's keystream together, and one GHASH call covers
// the AAD's last block, the message and the lengths (AAD over 16 bytes takes one call more). A
// context's fixed cost (its set-up and wipe, single blocks through AES and GHASH at every step) is
// most of the work for a message this short, a TLS record of a small request or answer. `ctr` must
// be the schedule's counter-mode function. Seal writes the ciphertext and a tag of tag_len (at
// most 16) bytes. Open hashes the ciphertext first (so in and out may be the same buffer, not
// otherwise overlap), decrypts and returns whether the tag matched: on 0 the caller must wipe out.
#define GCM_SHORT_MESSAGE_MAX 256
// Where the wide AES-GCM kernels overtake the AES-NI form (text and AAD bytes of one message), as
// measured at the per-message dispatch in gcm.cpp.
#define GCM_WIDE_MIN_BYTES 192
void gcm_seal_short(const GCM128_KEY* gcm_key, const AES_KEY* key, ctr128_f ctr, const uint8_t iv[12],
                    const uint8_t* aad, size_t aad_len, const uint8_t* in, uint8_t* out, size_t len,
                    uint8_t* tag, size_t tag_len) OVX_LC_SYM(gcm_seal_short);
int gcm_open_short(const GCM128_KEY* gcm_key, const AES_KEY* key, ctr128_f ctr, const uint8_t iv[12],
                   const uint8_t* aad, size_t aad_len, const uint8_t* in, uint8_t* out, size_t len,
                   const uint8_t* tag, size_t tag_len) OVX_LC_SYM(gcm_open_short);
// Whether a message of len bytes with aad_len bytes of AAD runs on the AES-NI form though its key
// holds the AVX-512 table: text and AAD together under GCM_WIDE_MIN_BYTES, and kAesGcmShort usable.
int gcm_below_wide(const GCM128_KEY* key, size_t len, size_t aad_len) OVX_LC_SYM(gcm_below_wide);
// The key one message through a context runs with: for a message gcm_below_wide picks, the key's
// AVX form (the stitched kernel and the AVX GHASH) is written to *narrow (Htable entries 0-11, the
// functions and flags; the caller wipes narrow->Htable after the message) and returned; for any
// other message, and any other key, `key` itself. The one-call path makes the same choice itself.
const GCM128_KEY* gcm_message_key(const GCM128_KEY* key, size_t len, size_t aad_len, GCM128_KEY* narrow)
    OVX_LC_SYM(gcm_message_key);
int crypto_gcm_clmul_enabled(void) OVX_LC_SYM(crypto_gcm_clmul_enabled);
int crypto_gcm_avx512_enabled(void) OVX_LC_SYM(crypto_gcm_avx512_enabled);

// Portable GHASH: POLYVAL on byte-reversed operands, Htable entry 0 holding H times x.
void gcm_init_nohw(u128 Htable[16], const uint64_t H[2]) OVX_LC_SYM(gcm_init_nohw);
void gcm_gmult_nohw(uint8_t Xi[16], const u128 Htable[16]) OVX_LC_SYM(gcm_gmult_nohw);
void gcm_ghash_nohw(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) OVX_LC_SYM(gcm_ghash_nohw);
// Carry-less-multiply GHASH (table layout in gcm_clmul.cpp). ghash lengths are positive multiples of
// 16. The AVX form fills twelve table entries, the SSE form six; the first six are the same.
void gcm_init_clmul(u128 Htable[16], const uint64_t H[2]) OVX_LC_SYM(gcm_init_clmul);
void gcm_gmult_clmul(uint8_t Xi[16], const u128 Htable[16]) OVX_LC_SYM(gcm_gmult_clmul);
void gcm_ghash_clmul(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) OVX_LC_SYM(gcm_ghash_clmul);
void gcm_init_avx(u128 Htable[16], const uint64_t H[2]) OVX_LC_SYM(gcm_init_avx);
// The AVX table (entries 0-11) of the H whose AVX-512 table is `wide`.
void gcm_init_avx_from_avx512(u128 Htable[16], const u128 wide[16]) OVX_LC_SYM(gcm_init_avx_from_avx512);
void gcm_gmult_avx(uint8_t Xi[16], const u128 Htable[16]) OVX_LC_SYM(gcm_gmult_avx);
void gcm_ghash_avx(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) OVX_LC_SYM(gcm_ghash_avx);
// The AVX form's GHASH over the AVX-512 table (its H^1 .. H^8, each power's Karatsuba term computed
// from it): the one-call path's hash under the wide kernels' crossover, with no AVX table to build
// and wipe per message. Lengths as for gcm_ghash_avx.
void gcm_ghash_avx_wide_table(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len)
    OVX_LC_SYM(gcm_ghash_avx_wide_table);
// AVX-512 GHASH (layout in gcm_avx512.cpp): H^16 .. H^1 twisted, H^k at entry 16 - k. ghash takes
// any length, a final partial block hashed zero-padded.
void gcm_init_vpclmulqdq_avx512(u128 Htable[16], const uint64_t H[2]) OVX_LC_SYM(gcm_init_vpclmulqdq_avx512);
void gcm_gmult_vpclmulqdq_avx512(uint8_t Xi[16], const u128 Htable[16]) OVX_LC_SYM(gcm_gmult_vpclmulqdq_avx512);
void gcm_ghash_vpclmulqdq_avx512(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) OVX_LC_SYM(gcm_ghash_vpclmulqdq_avx512);
// The IV set-up of the wide AES-GCM kernels: EK0, and J0 reflected in Yi (not advanced). The key
// must come from aes_hw_set_encrypt_key and ctx->gcm_key from the AVX-512 GHASH set-up.
void gcm_setiv_vaes_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, const uint8_t* iv, size_t iv_len) OVX_LC_SYM(gcm_setiv_vaes_avx512);
// The wide AES-GCM kernels: the whole of one encryption (decryption) call of a message whose IV was
// set by gcm_setiv_vaes_avx512. partial_block_length points at ctx->mres, which they leave at 0 to
// 16. A schedule whose rounds is not 9, 11 or 13 makes them return with nothing touched.
void aes_gcm_enc_update_vaes_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, uint32_t* partial_block_length,
                                    const uint8_t* in, size_t len, uint8_t* out) OVX_LC_SYM(aes_gcm_enc_update_vaes_avx512);
void aes_gcm_dec_update_vaes_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, uint32_t* partial_block_length,
                                    const uint8_t* in, size_t len, uint8_t* out) OVX_LC_SYM(aes_gcm_dec_update_vaes_avx512);
// AES-GCM over whole groups of six blocks (AES-NI, PCLMULQDQ, AVX), on an AES-NI encryption
// schedule and the AVX GHASH table; they return the bytes done (96 x floor(len / 96)), or 0 below
// 288 bytes (encryption) or 96 bytes (decryption). Yi's counter word is advanced past the blocks done.
size_t aesni_gcm_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t Yi[16],
                         const u128 h_powers[16], uint8_t Xi[16]) OVX_LC_SYM(aesni_gcm_encrypt);
size_t aesni_gcm_decrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t Yi[16],
                         const u128 h_powers[16], uint8_t Xi[16]) OVX_LC_SYM(aesni_gcm_decrypt);
// The transposed 4-bit table of multiples of H that the SSSE3 GHASH routines read, and those
// routines: constant-time table lookups by byte shuffles.
void gcm_init_ssse3(u128 Htable[16], const uint64_t H[2]) OVX_LC_SYM(gcm_init_ssse3);
void gcm_gmult_ssse3(uint8_t Xi[16], const u128 Htable[16]) OVX_LC_SYM(gcm_gmult_ssse3);
void gcm_ghash_ssse3(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) OVX_LC_SYM(gcm_ghash_ssse3);

// Carry-less 64 x 64 -> 128-bit product and one GHASH multiplication by the prepared key (w0, w1).
void gcm_mul64_portable(uint64_t* out_lo, uint64_t* out_hi, uint64_t x, uint64_t y) OVX_LC_SYM(gcm_mul64_portable);
void gcm_gmult_portable(uint8_t Xi[16], const uint64_t key[2]) OVX_LC_SYM(gcm_gmult_portable);
}

static_assert(offsetof(GCM128_CONTEXT, Yi) == 0);
static_assert(offsetof(GCM128_CONTEXT, EKi) == 16);
static_assert(offsetof(GCM128_CONTEXT, EK0) == 32);
static_assert(offsetof(GCM128_CONTEXT, len) == 48);
static_assert(offsetof(GCM128_CONTEXT, Xi) == 64);
static_assert(offsetof(GCM128_CONTEXT, gcm_key) == 80);
static_assert(offsetof(GCM128_KEY, Htable) == 0);
static_assert(sizeof(GCM128_KEY) == 288);
static_assert(offsetof(GCM128_CONTEXT, mres) == 368);
static_assert(offsetof(GCM128_CONTEXT, ares) == 372);

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {
// The GHASH kernels in the order gcm_init_key tries them before the portable one (word 0 bit 24 with
// word 1 bit 1: PCLMULQDQ usable; bits 28 and 22: AVX and MOVBE; AVX-512 F, DQ, BW, VL with VAES and
// VPCLMULQDQ for the wide one, whose table also serves the wide AES-GCM kernels; bit 9: SSSE3).
inline constinit Kernel kGhashAvx512{
    "ghash_vpclmulqdq_avx512",
    {0, 0, (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31), (1u << 9) | (1u << 10)},
    true};
// The stitched AES-GCM kernels: AES-NI and MOVBE besides the AVX GHASH's needs. A key uses them
// when its table is the AVX one and its block function AES-NI.
inline constinit Kernel kAesGcmAvx{"aesni_gcm", {1u << 24, (1u << 1) | (1u << 22) | (1u << 25) | (1u << 28), 0, 0}, true};
// Per message, not per key: the AES-NI form for a message (text and AAD together) under
// GCM_WIDE_MIN_BYTES when the key holds the AVX-512 table (the one-call path's 128-bit GHASH over
// that table, or the stitched kernel with its AVX form); the needs of the AVX GHASH and the
// stitched kernel. Switched off, the wide kernels take every length.
inline constinit Kernel kAesGcmShort{"aesni_gcm_below_wide", {1u << 24, (1u << 1) | (1u << 22) | (1u << 25) | (1u << 28), 0, 0}, true};
inline constinit Kernel kGhashAvx{"ghash_avx", {1u << 24, (1u << 1) | (1u << 28) | (1u << 22), 0, 0}, true};
inline constinit Kernel kGhashClmul{"ghash_clmul", {1u << 24, 1u << 1, 0, 0}, true};
inline constinit Kernel kGhashSsse3{"ghash_ssse3", {0, 1u << 9, 0, 0}, true};
}  // namespace OVX_LC_NAMESPACE
