/* SHA-1 and SHA-2 (FIPS 180-4), and SHA-3, SHAKE and KECCAK-256 (FIPS 202).
 *
 * Contexts are caller-owned plain records; they hold no heap memory. All functions return 1 on
 * success and 0 on failure unless stated otherwise; no error is queued. */
#ifndef OVXLC_SHA_H
#define OVXLC_SHA_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

#define SHA_DIGEST_LENGTH 20
#define SHA224_DIGEST_LENGTH 28
#define SHA256_DIGEST_LENGTH 32
#define SHA384_DIGEST_LENGTH 48
#define SHA512_DIGEST_LENGTH 64
#define SHA512_224_DIGEST_LENGTH 28
#define SHA512_256_DIGEST_LENGTH 32
#define SHA_CBLOCK 64
#define SHA256_CBLOCK 64
#define SHA512_CBLOCK 128
#define SHA1_CHAINING_LENGTH 20
#define SHA256_CHAINING_LENGTH 32
#define SHA512_CHAINING_LENGTH 64

typedef struct sha_state_st {
  uint32_t h[5];
  uint32_t Nl, Nh; /* message length in bits */
  uint8_t data[SHA_CBLOCK];
  unsigned num;
} SHA_CTX;

typedef struct sha256_state_st {
  uint32_t h[8];
  uint32_t Nl, Nh;
  uint8_t data[SHA256_CBLOCK];
  unsigned num, md_len;
} SHA256_CTX;

typedef struct sha512_state_st {
  uint64_t h[8];
  uint64_t Nl, Nh;
  uint8_t p[SHA512_CBLOCK];
  unsigned num, md_len;
} SHA512_CTX;

OVX_LC_EXPORT int SHA1_Init(SHA_CTX *sha) OVX_LC_SYM(SHA1_Init);
OVX_LC_EXPORT int SHA1_Update(SHA_CTX *sha, const void *data, size_t len) OVX_LC_SYM(SHA1_Update);
OVX_LC_EXPORT int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA_CTX *sha) OVX_LC_SYM(SHA1_Final);
OVX_LC_EXPORT uint8_t *SHA1(const uint8_t *data, size_t len, uint8_t out[SHA_DIGEST_LENGTH]) OVX_LC_SYM(SHA1);

OVX_LC_EXPORT int SHA224_Init(SHA256_CTX *sha) OVX_LC_SYM(SHA224_Init);
OVX_LC_EXPORT int SHA224_Update(SHA256_CTX *sha, const void *data, size_t len) OVX_LC_SYM(SHA224_Update);
/* 0, writing nothing, when the context was not initialised for SHA-224. */
OVX_LC_EXPORT int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_CTX *sha) OVX_LC_SYM(SHA224_Final);
OVX_LC_EXPORT uint8_t *SHA224(const uint8_t *data, size_t len, uint8_t out[SHA224_DIGEST_LENGTH])
    OVX_LC_SYM(SHA224);
OVX_LC_EXPORT int SHA256_Init(SHA256_CTX *sha) OVX_LC_SYM(SHA256_Init);
OVX_LC_EXPORT int SHA256_Update(SHA256_CTX *sha, const void *data, size_t len) OVX_LC_SYM(SHA256_Update);
OVX_LC_EXPORT int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_CTX *sha) OVX_LC_SYM(SHA256_Final);
OVX_LC_EXPORT uint8_t *SHA256(const uint8_t *data, size_t len, uint8_t out[SHA256_DIGEST_LENGTH])
    OVX_LC_SYM(SHA256);

OVX_LC_EXPORT int SHA384_Init(SHA512_CTX *sha) OVX_LC_SYM(SHA384_Init);
OVX_LC_EXPORT int SHA384_Update(SHA512_CTX *sha, const void *data, size_t len) OVX_LC_SYM(SHA384_Update);
OVX_LC_EXPORT int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_CTX *sha) OVX_LC_SYM(SHA384_Final);
OVX_LC_EXPORT uint8_t *SHA384(const uint8_t *data, size_t len, uint8_t out[SHA384_DIGEST_LENGTH])
    OVX_LC_SYM(SHA384);
OVX_LC_EXPORT int SHA512_Init(SHA512_CTX *sha) OVX_LC_SYM(SHA512_Init);
OVX_LC_EXPORT int SHA512_Update(SHA512_CTX *sha, const void *data, size_t len) OVX_LC_SYM(SHA512_Update);
OVX_LC_EXPORT int SHA512_Final(uint8_t out[SHA512_DIGEST_LENGTH], SHA512_CTX *sha) OVX_LC_SYM(SHA512_Final);
OVX_LC_EXPORT uint8_t *SHA512(const uint8_t *data, size_t len, uint8_t out[SHA512_DIGEST_LENGTH])
    OVX_LC_SYM(SHA512);
OVX_LC_EXPORT int SHA512_224_Init(SHA512_CTX *sha) OVX_LC_SYM(SHA512_224_Init);
OVX_LC_EXPORT int SHA512_224_Update(SHA512_CTX *sha, const void *data, size_t len) OVX_LC_SYM(SHA512_224_Update);
OVX_LC_EXPORT int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_CTX *sha)
    OVX_LC_SYM(SHA512_224_Final);
OVX_LC_EXPORT int SHA512_256_Init(SHA512_CTX *sha) OVX_LC_SYM(SHA512_256_Init);
OVX_LC_EXPORT int SHA512_256_Update(SHA512_CTX *sha, const void *data, size_t len) OVX_LC_SYM(SHA512_256_Update);
OVX_LC_EXPORT int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_CTX *sha)
    OVX_LC_SYM(SHA512_256_Final);
/* The SHA-512 final with the context's own output length; 0 for a null output. */
OVX_LC_EXPORT int sha512_final_impl(uint8_t *out, SHA512_CTX *sha) OVX_LC_SYM(sha512_final_impl);

/* Chaining-state export and import. Export fails when the context holds buffered bytes (the bit count
 * is not a whole number of blocks); import fails on such a count. Chaining bytes are the full
 * internal state as big-endian words: 20 (SHA-1), 32 (SHA-224/256), 64 (SHA-512 family). */
OVX_LC_EXPORT int SHA1_export_state(const SHA_CTX *ctx, uint8_t *out, uint64_t *out_bits) OVX_LC_SYM(SHA1_export_state);
OVX_LC_EXPORT int SHA224_export_state(const SHA256_CTX *ctx, uint8_t *out, uint64_t *out_bits)
    OVX_LC_SYM(SHA224_export_state);
OVX_LC_EXPORT int SHA256_export_state(const SHA256_CTX *ctx, uint8_t *out, uint64_t *out_bits)
    OVX_LC_SYM(SHA256_export_state);
OVX_LC_EXPORT int SHA384_export_state(const SHA512_CTX *ctx, uint8_t *out, uint64_t *out_bits)
    OVX_LC_SYM(SHA384_export_state);
OVX_LC_EXPORT int SHA512_export_state(const SHA512_CTX *ctx, uint8_t *out, uint64_t *out_bits)
    OVX_LC_SYM(SHA512_export_state);
OVX_LC_EXPORT int SHA512_224_export_state(const SHA512_CTX *ctx, uint8_t *out, uint64_t *out_bits)
    OVX_LC_SYM(SHA512_224_export_state);
OVX_LC_EXPORT int SHA512_256_export_state(const SHA512_CTX *ctx, uint8_t *out, uint64_t *out_bits)
    OVX_LC_SYM(SHA512_256_export_state);
OVX_LC_EXPORT int SHA1_import_state(SHA_CTX *ctx, const uint8_t *in, uint64_t bits) OVX_LC_SYM(SHA1_import_state);
OVX_LC_EXPORT int SHA224_import_state(SHA256_CTX *ctx, const uint8_t *in, uint64_t bits)
    OVX_LC_SYM(SHA224_import_state);
OVX_LC_EXPORT int SHA256_import_state(SHA256_CTX *ctx, const uint8_t *in, uint64_t bits)
    OVX_LC_SYM(SHA256_import_state);
OVX_LC_EXPORT int SHA384_import_state(SHA512_CTX *ctx, const uint8_t *in, uint64_t bits)
    OVX_LC_SYM(SHA384_import_state);
OVX_LC_EXPORT int SHA512_import_state(SHA512_CTX *ctx, const uint8_t *in, uint64_t bits)
    OVX_LC_SYM(SHA512_import_state);
OVX_LC_EXPORT int SHA512_224_import_state(SHA512_CTX *ctx, const uint8_t *in, uint64_t bits)
    OVX_LC_SYM(SHA512_224_import_state);
OVX_LC_EXPORT int SHA512_256_import_state(SHA512_CTX *ctx, const uint8_t *in, uint64_t bits)
    OVX_LC_SYM(SHA512_256_import_state);

/* Keccak (FIPS 202). */
#define SHA3_MAX_BLOCKSIZE 168
#define SHA3_224_DIGEST_LENGTH 28
#define SHA3_256_DIGEST_LENGTH 32
#define SHA3_384_DIGEST_LENGTH 48
#define SHA3_512_DIGEST_LENGTH 64
#define SHAKE128_BLOCKSIZE 168
#define SHAKE256_BLOCKSIZE 136
#define KECCAK256_DIGEST_LENGTH 32

/* state: 0 absorbing, 1 squeezing (SHAKE only), 2 finished. */
typedef struct keccak_st {
  uint64_t A[25];
  size_t block_size; /* rate in bytes */
  size_t md_size;
  size_t buf_load;   /* absorbing: bytes in buf; squeezing: unread bytes at the end of buf */
  uint8_t buf[SHA3_MAX_BLOCKSIZE];
  uint8_t pad;
  uint8_t state;
} KECCAK1600_CTX;

OVX_LC_EXPORT void SHA3_Init(KECCAK1600_CTX *ctx) OVX_LC_SYM(SHA3_Init);
/* bits: 224, 256, 384 or 512. */
OVX_LC_EXPORT int SHA3_Init_bits(KECCAK1600_CTX *ctx, size_t bits) OVX_LC_SYM(SHA3_Init_bits);
OVX_LC_EXPORT int SHA3_Update(KECCAK1600_CTX *ctx, const void *data, size_t len) OVX_LC_SYM(SHA3_Update);
/* Pads and absorbs the last block; out is not used. */
OVX_LC_EXPORT int SHA3_Final(uint8_t *out, KECCAK1600_CTX *ctx) OVX_LC_SYM(SHA3_Final);
OVX_LC_EXPORT int SHA3_Final_md(uint8_t *out, KECCAK1600_CTX *ctx) OVX_LC_SYM(SHA3_Final_md);
/* rate: 168 (SHAKE128) or 136 (SHAKE256). */
OVX_LC_EXPORT int SHAKE_Init(KECCAK1600_CTX *ctx, size_t rate) OVX_LC_SYM(SHAKE_Init);
OVX_LC_EXPORT int SHAKE_Final(uint8_t *out, KECCAK1600_CTX *ctx, size_t len) OVX_LC_SYM(SHAKE_Final);
/* The next len bytes of the output stream; may be called any number of times. */
OVX_LC_EXPORT int SHAKE_Squeeze(uint8_t *out, KECCAK1600_CTX *ctx, size_t len) OVX_LC_SYM(SHAKE_Squeeze);
OVX_LC_EXPORT uint8_t *SHA3_256(const uint8_t *data, size_t len, uint8_t out[SHA3_256_DIGEST_LENGTH])
    OVX_LC_SYM(SHA3_256);
OVX_LC_EXPORT uint8_t *SHA3_512(const uint8_t *data, size_t len, uint8_t out[SHA3_512_DIGEST_LENGTH])
    OVX_LC_SYM(SHA3_512);
OVX_LC_EXPORT uint8_t *SHAKE256(const uint8_t *data, size_t len, uint8_t *out, size_t out_len)
    OVX_LC_SYM(SHAKE256);

/* Pre-standard Keccak with pad byte 0x01. */
OVX_LC_EXPORT int KECCAK256_Init(KECCAK1600_CTX *ctx) OVX_LC_SYM(KECCAK256_Init);
OVX_LC_EXPORT int KECCAK256_Update(KECCAK1600_CTX *ctx, const void *data, size_t len) OVX_LC_SYM(KECCAK256_Update);
OVX_LC_EXPORT int KECCAK256_Final(uint8_t out[KECCAK256_DIGEST_LENGTH], KECCAK1600_CTX *ctx)
    OVX_LC_SYM(KECCAK256_Final);

/* Sponge primitives. Lanes are little-endian; r (the rate) is below 200 and a multiple of 8. */
OVX_LC_EXPORT void KeccakF1600(uint64_t A[25]) OVX_LC_SYM(KeccakF1600);
/* XORs len bytes (a multiple of 8, at most 168) into the state; copies len bytes (at most 168) out. */
OVX_LC_EXPORT void KeccakF1600_XORBytes(uint64_t A[25], const uint8_t *in, size_t len) OVX_LC_SYM(KeccakF1600_XORBytes);
OVX_LC_EXPORT void KeccakF1600_ExtractBytes(const uint64_t A[25], uint8_t *out, size_t len)
    OVX_LC_SYM(KeccakF1600_ExtractBytes);
/* Absorbs whole blocks and returns the bytes left over (len mod r). */
OVX_LC_EXPORT size_t Keccak1600_Absorb(uint64_t A[25], const uint8_t *in, size_t len, size_t r)
    OVX_LC_SYM(Keccak1600_Absorb);
/* Writes len bytes; with padded non-zero the state is permuted before the first byte. */
OVX_LC_EXPORT void Keccak1600_Squeeze(uint64_t A[25], uint8_t *out, size_t len, size_t r, int padded)
    OVX_LC_SYM(Keccak1600_Squeeze);
/* Four states side by side (state k at lanes 25k..25k+24), zeroed by the caller. */
OVX_LC_EXPORT void Keccak1600_Absorb_once_x4(uint64_t A[100], const uint8_t *in0, const uint8_t *in1,
                                             const uint8_t *in2, const uint8_t *in3, size_t in_len, size_t r,
                                             uint8_t pad) OVX_LC_SYM(Keccak1600_Absorb_once_x4);
OVX_LC_EXPORT void Keccak1600_Squeezeblocks_x4(uint64_t A[100], uint8_t *out0, uint8_t *out1, uint8_t *out2,
                                               uint8_t *out3, size_t blocks, size_t r)
    OVX_LC_SYM(Keccak1600_Squeezeblocks_x4);

OVX_LC_END_C

#endif
