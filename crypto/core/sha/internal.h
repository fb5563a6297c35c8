// SHA kernels: the portable compression functions and the x86-64 kernels that replace them.
#ifndef OVX_LC_CRYPTO_CORE_SHA_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_SHA_INTERNAL_H

#include "crypto/internal.h"
#include "ovxlc/sha.h"

namespace OVX_LC_NAMESPACE {

// Capability bits (word, mask) used below.
inline constexpr uint32_t kCapIntel0 = 1u << 30;         // word 0: Intel processor (library flag)
inline constexpr uint32_t kCapSsse3_1 = 1u << 9;         // word 1
inline constexpr uint32_t kCapAvx_1 = 1u << 28;          // word 1
inline constexpr uint32_t kCapAvx2_2 = 1u << 5;          // word 2
inline constexpr uint32_t kCapBmi1_2 = 1u << 3;          // word 2
inline constexpr uint32_t kCapBmi2_2 = 1u << 8;          // word 2
inline constexpr uint32_t kCapShaExt_2 = 1u << 29;       // word 2

// In dispatch order; the portable routine follows the last.
inline constinit Kernel kSha1Hw{"sha1_hw", {0, kCapSsse3_1, kCapShaExt_2, 0}, true};
inline constinit Kernel kSha1Avx2{"sha1_avx2", {0, kCapSsse3_1, kCapAvx2_2 | kCapBmi2_2 | kCapBmi1_2, 0}, true};
inline constinit Kernel kSha1Avx{"sha1_avx", {kCapIntel0, kCapAvx_1 | kCapSsse3_1, 0, 0}, true};
inline constinit Kernel kSha1Ssse3{"sha1_ssse3", {0, kCapSsse3_1, 0, 0}, true};

inline constinit Kernel kSha256Hw{"sha256_hw", {0, 0, kCapShaExt_2, 0}, true};
inline constinit Kernel kSha256Avx{"sha256_avx", {kCapIntel0, kCapAvx_1 | kCapSsse3_1, 0, 0}, true};
inline constinit Kernel kSha256Ssse3{"sha256_ssse3", {0, kCapSsse3_1, 0, 0}, true};

// Neither SHA-512 form asks for an Intel processor: on AMD (Zen 4) the AVX form is about 1.5 times
// the portable one, and the AVX2 form faster again.
inline constinit Kernel kSha512Avx2{"sha512_avx2", {0, kCapAvx_1, kCapAvx2_2 | kCapBmi2_2, 0}, true};
inline constinit Kernel kSha512Avx{"sha512_avx", {0, kCapAvx_1 | kCapSsse3_1, 0, 0}, true};

// Keccak permutations: one state with BMI1, four states side by side with AVX2.
inline constinit Kernel kKeccakBmi1{"keccak_bmi1", {0, 0, kCapBmi1_2, 0}, true};
inline constinit Kernel kKeccakX4Avx2{"keccak_x4_avx2", {0, 0, kCapAvx2_2, 0}, true};

// The rates of SHAKE128 and SHAKE256 in bytes (1600-bit state less twice the security level).
inline constexpr size_t kShake128Rate = SHAKE128_BLOCKSIZE;
inline constexpr size_t kShake256Rate = SHAKE256_BLOCKSIZE;

// One sponge of a four-way run: absorb in_len bytes at `rate` with padding byte `pad`, then squeeze
// out_len bytes. A sponge with out_len 0 is not run.
struct KeccakSponge {
  const uint8_t *in;
  size_t in_len;
  size_t rate;
  uint8_t pad;
  uint8_t *out;
  size_t out_len;
};

// Permutations a sponge takes: one per whole input block, then one per output block (the first
// of which also takes the padded last input block).
constexpr size_t keccak_sponge_permutations(size_t in_len, size_t out_len, size_t rate) {
  return in_len / rate + (out_len + rate - 1) / rate;
}

// Up to four independent sponges side by side, through the four-way permutation, each with its own
// input, rate, padding and output length; the run takes as many permutations as the longest.
// Afterwards state k of A continues sponge k's output stream (permute, then extract) if that
// sponge took the full run, or if the four-way kernel is not usable (states are then permuted one at
// a time and a finished one is left alone); otherwise it was permuted further after it finished.
void keccak_x4_sponges(uint64_t A[100], const KeccakSponge sponges[4]);

// SHA-256 (out_len 32) or SHA-224 (out_len 28) of head || data without a context, head being 0 or
// 64 bytes (HMAC's padded key). Without a head the message's whole blocks are hashed in place and
// the padding is written behind its tail in a block of its own buffer; with one, head and a message
// whose padded form fits four blocks go to the block function in one call. Where a context's
// Update and Final copy and call more, for short messages those fixed costs are most of the time.
// Every buffer that held message bytes or chaining words is wiped, and only those bytes.
void sha256_one_shot(uint8_t *out, size_t out_len, const uint8_t *head, size_t head_len, const uint8_t *data,
                     size_t len);
// The common step of the SHA-1 and SHA-256 one-shots (FIPS 180-4, 5.1.1 padding: 0x80, zeros, the
// length in bits as a big-endian 64-bit number ending a block). The message's whole blocks are
// hashed where they are, before anything is written (no store then waits on, or falsely aliases,
// their loads); then its tail and the padding are built in the one or two blocks of buf, each
// 16-byte lane in a register and stored once, so that the kernel's 16-byte loads of them are
// forwarded from those stores rather than waiting for narrow stores to reach the cache. Returns
// the bytes of buf that held message, for the caller's wipe (the rest holds only padding).
template <size_t kBlock, size_t kBufLen, typename Word>
size_t hash_and_pad_tail(Word *h, uint8_t (&buf)[kBufLen], const uint8_t *data, size_t len,
                         void (*block)(Word *, const uint8_t *, size_t)) {
  static_assert(kBufLen >= 2 * kBlock);
  typedef uint8_t Lane __attribute__((vector_size(16)));
  typedef uint64_t Halves __attribute__((vector_size(16)));
  // 16 bytes from offset 16 - k hold the marker 0x80 at byte k.
  alignas(16) static constexpr uint8_t kMarker[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  const size_t whole = len / kBlock, tail = len % kBlock;
  if (whole != 0) block(h, data, whole);
  const uint8_t *rest = data + whole * kBlock;
  const size_t padded = tail + 8 < kBlock ? kBlock : 2 * kBlock;
  for (size_t i = 0; i < padded; i += 16) {
    Lane v = {};
    if (i + 16 <= tail) {
      std::memcpy(&v, rest + i, 16);
    } else {
      if (i < tail) std::memcpy(&v, rest + i, tail - i);
      if (i <= tail) {
        Lane marker;
        std::memcpy(&marker, kMarker + 16 - (tail - i), 16);
        v |= marker;
      }
    }
    if (i + 16 == padded) v |= (Lane)(Halves){0, __builtin_bswap64(uint64_t(len) << 3)};
    std::memcpy(buf + i, &v, 16);
  }
  block(h, buf, padded / kBlock);
  return tail;
}

// The common step of the SHA-384/512 one-shots: whole blocks straight from data when the
// padded message would not fit buf, the rest copied into buf and padded there (FIPS 180-4, 5.1: 0x80,
// zeros, and the length in bits as a big-endian number of kLenBytes ending a block), then hashed in
// one call. Returns the bytes of buf that hold message or padding, for the caller's wipe.
template <size_t kBlock, size_t kLenBytes, size_t kBufLen, typename Word>
size_t pad_and_hash(Word *h, uint8_t (&buf)[kBufLen], const uint8_t *data, size_t len,
                    void (*block)(Word *, const uint8_t *, size_t)) {
  size_t tail = len;  // bytes of the message in buf
  if (len + kLenBytes + 1 <= kBufLen) {
    lc_memcpy(buf, data, len);
  } else {
    block(h, data, len / kBlock);
    tail = len % kBlock;
    lc_memcpy(buf, data + len - tail, tail);
  }
  const size_t padded = (tail + kLenBytes) / kBlock * kBlock + kBlock;
  buf[tail] = 0x80;
  __builtin_memset(buf + tail + 1, 0, padded - 8 - tail - 1);
  store_be64(buf + padded - 8, uint64_t(len) << 3);
  if (kLenBytes == 16) store_be64(buf + padded - 16, uint64_t(len) >> 61);
  block(h, buf, padded / kBlock);
  return padded;
}
// SHA-1 of data without a context, in the same way: a message whose padded form fits four blocks
// goes to the block function in one call, so a 64-byte message reaches the two-block kernels whole.
void sha1_one_shot(uint8_t out[20], const uint8_t *data, size_t len);
// SHA-384 (out_len 48) or SHA-512 (64) of data without a context, in the same way: a message whose
// padded form fits two 128-byte blocks goes to the block function in one call.
void sha512_one_shot(uint8_t *out, size_t out_len, const uint8_t *data, size_t len);
// HMAC-SHA256 (out_len 32) or HMAC-SHA224 (28) of data under the 64-byte key block (the key, or
// its digest for a key longer than a block, padded with zeros): both hashes through the one-shot,
// the padded keys written straight into its message buffer, one wipe at the end.
void sha256_hmac_one_shot(uint8_t *out, size_t out_len, const uint8_t key_block[64], const uint8_t *data,
                          size_t len);

// One SHA-512 round, wk = W[t] + K[t]: afterwards h holds the new a and d the new e, and bc (b ^ c on
// entry) the next round's b ^ c. Sigma1 is added last on the way to the new e and Sigma0 last on the
// way to the new a, each as three independent rotations, so the chain from one round's e or a to the
// next is one rotation, two exclusive ors and one addition.
inline void sha512_round(uint64_t a, uint64_t b, uint64_t &d, uint64_t e, uint64_t f, uint64_t g, uint64_t &h,
                         uint64_t &bc, uint64_t wk) {
  const uint64_t hkc = h + wk + (((f ^ g) & e) ^ g);
  const uint64_t s1 = rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41);
  d = (d + hkc) + s1;
  const uint64_t ab = a ^ b;
  const uint64_t s0 = rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39);
  h = s0 + ((b ^ (ab & bc)) + (hkc + s1));
  bc = ab;
}

}  // namespace OVX_LC_NAMESPACE

OVX_LC_BEGIN_C
// Portable compression of `blocks` (at least one) consecutive blocks into native chaining words.
void sha1_block_data_order_nohw(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha1_block_data_order_nohw);
void sha256_block_data_order_nohw(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha256_block_data_order_nohw);
void sha512_block_data_order_nohw(uint64_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha512_block_data_order_nohw);
// x86-64 kernels with the same contracts (sha_x86_64.cpp).
void sha1_block_data_order_hw(uint32_t *state, const uint8_t *data, size_t blocks) OVX_LC_SYM(sha1_block_data_order_hw);
void sha1_block_data_order_avx2(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha1_block_data_order_avx2);
void sha1_block_data_order_avx(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha1_block_data_order_avx);
void sha1_block_data_order_ssse3(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha1_block_data_order_ssse3);
void sha256_block_data_order_hw(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha256_block_data_order_hw);
void sha256_block_data_order_avx(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha256_block_data_order_avx);
void sha256_block_data_order_ssse3(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha256_block_data_order_ssse3);
void sha512_block_data_order_avx(uint64_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha512_block_data_order_avx);
void sha512_block_data_order_avx2(uint64_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha512_block_data_order_avx2);
void KeccakF1600_bmi1(uint64_t A[25]) OVX_LC_SYM(KeccakF1600_bmi1);
void KeccakF1600_x4_avx2(uint64_t A[100]) OVX_LC_SYM(KeccakF1600_x4_avx2);
// The selectors: each call picks the kernel afresh. A one-shot that calls the block function twice
// picks it once, through the *_block_function form of the same choice.
typedef void (*sha32_block_fn)(uint32_t *state, const uint8_t *data, size_t blocks);
sha32_block_fn sha1_block_function(void) OVX_LC_SYM(sha1_block_function);
sha32_block_fn sha256_block_function(void) OVX_LC_SYM(sha256_block_function);
void sha1_block_data_order(uint32_t *state, const uint8_t *data, size_t blocks) OVX_LC_SYM(sha1_block_data_order);
void sha256_block_data_order(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha256_block_data_order);
void sha512_block_data_order(uint64_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(sha512_block_data_order);
OVX_LC_END_C

#endif
