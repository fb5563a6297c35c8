// AES internals shared by the block cipher, GCM and the random generator.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovxlc/aes.h"

extern "C" {

// Transforms one 16-byte block; in and out may be the same buffer.
typedef void (*block128_f)(const uint8_t in[16], uint8_t out[16], const AES_KEY* key);

// Counter mode over whole blocks: block i is XORed with AES(ivec with bytes 12-15 replaced by the
// big-endian (c + i) mod 2^32, c being ivec's own counter). ivec is not written.
typedef void (*ctr128_f)(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                         const uint8_t ivec[16]);

// The portable bit-sliced implementation. Its schedule is the FIPS 197 expanded key in byte order
// and `rounds` is 10, 12 or 14; decryption uses the same schedule.
int aes_nohw_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aes_key) OVX_LC_SYM(aes_nohw_set_encrypt_key);
int aes_nohw_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aes_key) OVX_LC_SYM(aes_nohw_set_decrypt_key);
void aes_nohw_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) OVX_LC_SYM(aes_nohw_encrypt);
void aes_nohw_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) OVX_LC_SYM(aes_nohw_decrypt);
void aes_nohw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                   const AES_KEY* key, const uint8_t ivec[16]) OVX_LC_SYM(aes_nohw_ctr32_encrypt_blocks);

// The AES-NI implementation. Its schedule holds the same round keys as the portable one, but
// `rounds` is 9, 11 or 13 (the full rounds between the first and the last round key) and decryption
// has its own schedule, in the order of the equivalent inverse cipher. The set-up routines return
// -1 for a null pointer, then -2 for a bad length, and write nothing in either case.
int aes_hw_set_encrypt_key(const uint8_t* user_key, unsigned bits, AES_KEY* key) OVX_LC_SYM(aes_hw_set_encrypt_key);
int aes_hw_set_decrypt_key(const uint8_t* user_key, unsigned bits, AES_KEY* key) OVX_LC_SYM(aes_hw_set_decrypt_key);
void aes_hw_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) OVX_LC_SYM(aes_hw_encrypt);
void aes_hw_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) OVX_LC_SYM(aes_hw_decrypt);
void aes_hw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                                 const uint8_t ivec[16]) OVX_LC_SYM(aes_hw_ctr32_encrypt_blocks);
// ECB over floor(length / 16) blocks; enc non-zero encrypts (encryption schedule), zero decrypts
// (decryption schedule).
void aes_hw_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, int enc) OVX_LC_SYM(aes_hw_ecb_encrypt);
// CBC; ivec holds the chaining value and receives the last ciphertext block. Decryption lengths are
// multiples of 16. Encryption pads a trailing partial block with zeros and writes it whole, so out
// needs room for length rounded up to 16.
void aes_hw_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, uint8_t ivec[16],
                        int enc) OVX_LC_SYM(aes_hw_cbc_encrypt);
// XTS (IEEE 1619) with data key key1 (an encryption or decryption schedule) and tweak key key2
// (always an encryption schedule); length at least 16, a trailing partial block by ciphertext stealing.
void aes_hw_xts_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key1, const AES_KEY* key2,
                        const uint8_t iv[16]) OVX_LC_SYM(aes_hw_xts_encrypt);
void aes_hw_xts_decrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key1, const AES_KEY* key2,
                        const uint8_t iv[16]) OVX_LC_SYM(aes_hw_xts_decrypt);

// The vector-permutation implementation (SSSE3). Its schedule holds the round keys in the internal
// basis and drifted forms of vpaes.cpp, `rounds` 9, 11 or 13 as for AES-NI, a decryption schedule of
// its own; it is usable by these routines only. The set-up routines check nothing (the callers
// accept 128, 192 and 256 bits only) and return 0. CBC processes floor(length / 16) blocks.
int vpaes_set_encrypt_key(const uint8_t* user_key, unsigned bits, AES_KEY* key) OVX_LC_SYM(vpaes_set_encrypt_key);
int vpaes_set_decrypt_key(const uint8_t* user_key, unsigned bits, AES_KEY* key) OVX_LC_SYM(vpaes_set_decrypt_key);
void vpaes_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) OVX_LC_SYM(vpaes_encrypt);
void vpaes_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) OVX_LC_SYM(vpaes_decrypt);
void vpaes_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                                const uint8_t ivec[16]) OVX_LC_SYM(vpaes_ctr32_encrypt_blocks);
void vpaes_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, uint8_t ivec[16],
                       int enc) OVX_LC_SYM(vpaes_cbc_encrypt);
}

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {
// The AES kernels, in the order the dispatchers try them before the portable routine (capability
// word 1: bit 25 AES-NI, bit 9 SSSE3). A schedule
// belongs to the kernel that built it: set-up and use make the same test.
inline constinit Kernel kAesHw{"aes_hw", {0, 1u << 25, 0, 0}, true};
inline constinit Kernel kVpaes{"vpaes", {0, 1u << 9, 0, 0}, true};
}  // namespace OVX_LC_NAMESPACE
