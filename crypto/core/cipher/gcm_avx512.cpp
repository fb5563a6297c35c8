// GHASH and AES-GCM on AVX-512 with VAES and VPCLMULQDQ: four blocks per 512-bit vector.
//
// Every value that enters GHASH is held reflected (the 16 bytes of a block reversed, so that one
// 128-bit lane reads as a big-endian number) and every power of H in its twisted form (the
// reflected H^k times x^-1), which lets a plain carry-less product plus one reduction land on the
// reflected GCM product. The key table holds H^16 .. H^1 in that form, 16 bytes each, H^k at entry
// 16 - k: loading four consecutive entries pairs the highest power with lane 0, the block that
// comes first in the message.
//
// The encryption and decryption kernels share one body, instantiated per AES key size and
// direction. The counter block in the context (Yi) is kept reflected on this path, its 32-bit
// counter a little-endian number in the first four bytes; it holds the counter of the last block
// encrypted. partial_block_length (the context's mres) counts the bytes of an unfinished last block
// whose ciphertext is already in Xi but not yet multiplied by H; it may be 16 (a whole block still
// waiting), which the glue's finish step and the next call both complete.
//
// Calls with more than 256 bytes left work through a 64-byte-aligned frame on the stack: H^48 .. H^1
// (made per call from the key table) and three slots of 16 reflected ciphertext blocks. The AES
// rounds of each batch of 16 blocks carry the GHASH products of the batch two back, and a pass of
// 48 blocks is reduced once. The powers are wiped before the call returns.
//
// Branches and table indexes depend only on lengths, on partial_block_length and on the key's round
// count; the tails use byte-masked loads and stores, so no byte outside the buffers is touched.
#include <immintrin.h>
#include <string.h>

#include "crypto/core/cipher/gcm.h"

#pragma GCC push_options
// GCC 12's 512-bit intrinsics start from an "undefined" vector that its own warning then flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,vaes,vpclmulqdq,aes,pclmul,ssse3")

namespace {
namespace wide_gcm {

// Read-only tables. The 64-byte ones hold one 16-byte lane per block position of a vector.
alignas(64) constexpr uint8_t byte_reflect_mask[64] = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
// x^128 = x^127 + x^126 + x^121 + 1 reflected, arranged for the two-phase reduction below.
alignas(64) constexpr uint64_t ghash_reduction_constant[8] = {
    0x1c2000000, 0xc200000000000000, 0x1c2000000, 0xc200000000000000,
    0x1c2000000, 0xc200000000000000, 0x1c2000000, 0xc200000000000000};
// The 16 bytes at offset p shift a block down by p bytes (an index with the top bit set gives
// zero); the 16 bytes at offset 32 - t are a mask of t leading 0xff bytes.
alignas(16) constexpr uint8_t partial_shift_table[48] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Additions to reflected counter blocks: the counter is the first 32-bit word of each lane.
alignas(64) constexpr uint32_t counter_add_1234_le[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
alignas(64) constexpr uint32_t counter_add_4444_le[16] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0};
// The J0 of a 12-byte IV around the IV bytes.
alignas(16) constexpr uint8_t j0_of_12_byte_iv[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Entry t: the mask of a masked load or store of the first t bytes.
constexpr auto make_masks16() {
  struct { uint16_t v[17]; } t{};
  for (int i = 0; i <= 16; i++) t.v[i] = uint16_t((1u << i) - 1);
  return t;
}
constexpr auto make_masks64() {
  struct { uint64_t v[65]; } t{};
  for (int i = 0; i < 64; i++) t.v[i] = (uint64_t(1) << i) - 1;
  t.v[64] = ~uint64_t(0);
  return t;
}
constexpr auto byte_mask16_table = make_masks16();
constexpr auto byte_mask64_table = make_masks64();

inline __m512i reflect(__m512i v) { return _mm512_shuffle_epi8(v, _mm512_load_si512(byte_reflect_mask)); }
inline __m128i reflect(__m128i v) { return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(byte_reflect_mask))); }
inline __m128i loadu128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void storeu128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m512i xor3(__m512i a, __m512i b, __m512i c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
inline __m128i xor3(__m128i a, __m128i b, __m128i c) { return _mm_ternarylogic_epi64(a, b, c, 0x96); }

// The unreduced sums of a batch: high-by-high, low-by-low and the two cross products, per lane.
struct Sums {
  __m512i hi, lo, mid;
  Sums() : hi(_mm512_setzero_si512()), lo(_mm512_setzero_si512()), mid(_mm512_setzero_si512()) {}
};

// Adds the four carry-less products of each lane of a with the same lane of h.
inline void mul_add(Sums& s, __m512i a, __m512i h) {
  s.hi = _mm512_xor_si512(s.hi, _mm512_clmulepi64_epi128(a, h, 0x11));
  s.lo = _mm512_xor_si512(s.lo, _mm512_clmulepi64_epi128(a, h, 0x00));
  s.mid = xor3(s.mid, _mm512_clmulepi64_epi128(a, h, 0x01), _mm512_clmulepi64_epi128(a, h, 0x10));
}

// Two-phase reduction of each lane's (hi:lo) by the constant.
inline __m512i reduce_halves(__m512i hi, __m512i lo) {
  const __m512i p = _mm512_load_si512(ghash_reduction_constant);
  lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(_mm512_clmulepi64_epi128(p, lo, 0x01), 8));
  __m512i u = _mm512_bsrli_epi128(_mm512_clmulepi64_epi128(p, lo, 0x00), 4);
  __m512i v = _mm512_bslli_epi128(_mm512_clmulepi64_epi128(p, lo, 0x10), 4);
  return xor3(hi, u, v);
}

// Folds the middle term, then the four lanes, and reduces: the sum of every lane's product.
inline __m128i reduce(const Sums& s) {
  __m512i hi = _mm512_xor_si512(s.hi, _mm512_bsrli_epi128(s.mid, 8));
  __m512i lo = _mm512_xor_si512(s.lo, _mm512_bslli_epi128(s.mid, 8));
  __m256i hi2 = _mm256_xor_si256(_mm512_castsi512_si256(hi), _mm512_extracti64x4_epi64(hi, 1));
  __m256i lo2 = _mm256_xor_si256(_mm512_castsi512_si256(lo), _mm512_extracti64x4_epi64(lo, 1));
  __m128i hi1 = _mm_xor_si128(_mm256_castsi256_si128(hi2), _mm256_extracti128_si256(hi2, 1));
  __m128i lo1 = _mm_xor_si128(_mm256_castsi256_si128(lo2), _mm256_extracti128_si256(lo2, 1));
  return _mm512_castsi512_si128(reduce_halves(_mm512_zextsi128_si512(hi1), _mm512_zextsi128_si512(lo1)));
}

// Lane-wise product, each lane reduced on its own (for making powers).
inline __m512i mul_lanes(__m512i a, __m512i b) {
  Sums s;
  mul_add(s, a, b);
  return reduce_halves(_mm512_xor_si512(s.hi, _mm512_bsrli_epi128(s.mid, 8)),
                       _mm512_xor_si512(s.lo, _mm512_bslli_epi128(s.mid, 8)));
}

inline __m128i mul1(__m128i a, __m128i b) {
  return _mm512_castsi512_si128(mul_lanes(_mm512_zextsi128_si512(a), _mm512_zextsi128_si512(b)));
}

inline __m512i entries(const void* table, int first) {
  return _mm512_loadu_si512(static_cast<const uint8_t*>(table) + 16 * first);
}

// Entries first .. first+3, lanes at or past entry `end` read as zero (and are not read).
inline __m512i entries_below(const void* table, int first, int end) {
  int lanes = end - first;
  lanes = lanes < 0 ? 0 : lanes > 4 ? 4 : lanes;
  return _mm512_maskz_loadu_epi64(__mmask8((1u << (2 * lanes)) - 1), static_cast<const uint8_t*>(table) + 16 * first);
}

inline __m128i h1(const u128* table) { return loadu128(reinterpret_cast<const uint8_t*>(table) + 240); }

// The 768-byte power area, H^k at entry 48 - k, and the three ciphertext slots of the bulk path.
struct alignas(64) Frame {
  __m512i powers[12];
  __m512i slots[3][4];
};

// Writes H^48 .. H^(48 - 4 * groups + 1) above the copied key table (entries 32..47): each group of
// four is the group eight powers below it times H^8.
inline void extend_powers(Frame& f, int groups) {
  const __m512i h8 = _mm512_broadcast_i32x4(_mm512_castsi512_si128(f.powers[10]));
  // Unrolled: the loops over lanes and key powers have fixed counts and must be written out, or GCC
  // keeps the vectors in memory.
  #pragma GCC unroll 16
  for (int g = 7; g > 7 - groups; g--) f.powers[g] = mul_lanes(f.powers[g + 2], h8);
}

inline void copy_key_table(Frame& f, const u128* table) {
  #pragma GCC unroll 16
  for (int i = 0; i < 4; i++) f.powers[8 + i] = entries(table, 4 * i);
}

// Keeps the compiler from dropping the wipe of a frame that is about to go out of scope.
inline void wipe_powers(Frame& f) {
  for (__m512i& v : f.powers) v = _mm512_setzero_si512();
  __asm__ volatile("" : : "r"(f.powers) : "memory");
}

// GHASH of n (1..16) blocks in four vectors, the state folded into the first: X' = sum of block j
// times H^(n + 1 - j), taken from key-table entries 16 - n .. 15. Lanes past n add nothing.
inline void hash_up_to_16(Sums& s, const __m512i (&blocks)[4], int n, const u128* table) {
  #pragma GCC unroll 16
  for (int i = 0; i < 4; i++) {
    if (4 * i < n) mul_add(s, blocks[i], entries_below(table, 16 - n + 4 * i, 16));
  }
}

// x' = (x ^ B0) * P0 ^ B1 * P1 ^ ... over 4 * vectors blocks, block j with the power at `powers`
// entry j, reduced once.
inline __m128i hash_chunk(__m128i x, const uint8_t* in, int vectors, const void* powers) {
  Sums s;
  #pragma GCC unroll 16
  for (int i = 0; i < vectors; i++) {
    __m512i b = reflect(_mm512_loadu_si512(in + 64 * i));
    if (i == 0) b = _mm512_xor_si512(b, _mm512_zextsi128_si512(x));
    mul_add(s, b, entries(powers, 4 * i));
  }
  return reduce(s);
}

// The bulk GHASH that the glue and the IV set-up share, 48 blocks at a time with the frame's powers
// (made on first need), then one chunk of 32 or 16 blocks, then the last 1 to 16 blocks.
inline __m128i ghash_bulk(__m128i x, const u128* table, const uint8_t* in, size_t len) {
  Frame f;
  int groups_made = 0;
  const auto make_powers = [&](int groups) {
    if (groups_made == 0) copy_key_table(f, table);
    if (groups > groups_made) {
      extend_powers(f, groups);
      groups_made = groups;
    }
  };
  for (; len >= 768; in += 768, len -= 768) {
    make_powers(8);
    x = hash_chunk(x, in, 12, f.powers);
  }
  if (len >= 512) {
    make_powers(4);
    x = hash_chunk(x, in, 8, f.powers + 4);
    in += 512, len -= 512;
  } else if (len >= 256) {
    x = hash_chunk(x, in, 4, table);
    in += 256, len -= 256;
  }
  if (len != 0) {
    const int n = int((len + 15) / 16);
    __m512i b[4] = {};
    for (int i = 0; 64 * size_t(i) < len; i++) {
      size_t t = len - 64 * size_t(i);
      b[i] = reflect(_mm512_maskz_loadu_epi8(byte_mask64_table.v[t > 64 ? 64 : t], in + 64 * i));
    }
    b[0] = _mm512_xor_si512(b[0], _mm512_zextsi128_si512(x));
    Sums s;
    hash_up_to_16(s, b, n, table);
    x = reduce(s);
  }
  if (groups_made != 0) wipe_powers(f);
  return x;
}

// ---- AES-GCM --------------------------------------------------------------------------------

inline __m512i round_key(const AES_KEY* key, int i) {
  return _mm512_broadcast_i32x4(loadu128(reinterpret_cast<const uint8_t*>(key->rd_key) + 16 * i));
}

// One AES pass over V vectors; Nr is the number of rounds (10, 12 or 14).
template <int Nr, int V>
inline void aes_pass(__m512i (&b)[V], const AES_KEY* key) {
  const __m512i k0 = round_key(key, 0);
  #pragma GCC unroll 16
  for (int j = 0; j < V; j++) b[j] = _mm512_xor_si512(b[j], k0);
#pragma GCC unroll 16
  for (int r = 1; r < Nr; r++) {
    const __m512i k = round_key(key, r);
    #pragma GCC unroll 16
    for (int j = 0; j < V; j++) b[j] = _mm512_aesenc_epi128(b[j], k);
  }
  const __m512i kl = round_key(key, Nr);
  #pragma GCC unroll 16
  for (int j = 0; j < V; j++) b[j] = _mm512_aesenclast_epi128(b[j], kl);
}

// Counter blocks for the next 4V blocks after the reflected counter y (inc32 in every lane), in
// AES-input order; y advances by `advance`.
template <int V>
inline void counter_blocks(__m512i (&b)[V], __m128i& y, int advance) {
  __m512i c = _mm512_add_epi32(_mm512_broadcast_i32x4(y), _mm512_load_si512(counter_add_1234_le));
  const __m512i four = _mm512_load_si512(counter_add_4444_le);
  #pragma GCC unroll 16
  for (int j = 0; j < V; j++) {
    b[j] = reflect(c);
    c = _mm512_add_epi32(c, four);
  }
  y = _mm_add_epi32(y, _mm_cvtsi32_si128(advance));
}

// Running state of one call.
struct Stream {
  const uint8_t* in;
  uint8_t* out;
  size_t len;  // bytes left
  __m128i y;   // reflected counter of the last block encrypted
  __m128i x;   // reflected GHASH state
};

// Sixteen whole blocks at the current position; their reflected ciphertext goes to `slot`. The
// products of another slot, handed in as `hash`, are computed between the rounds by the caller's
// lambda so that they overlap the AES work.
template <int Nr, bool Enc, typename Hash>
inline void batch16(Stream& st, const AES_KEY* key, __m512i (&slot)[4], Hash&& hash) {
  __m512i b[4];
  counter_blocks(b, st.y, 16);
  hash();
  aes_pass<Nr>(b, key);
  #pragma GCC unroll 16
  for (int j = 0; j < 4; j++) {
    const __m512i in = _mm512_loadu_si512(st.in + 64 * j);
    const __m512i out = _mm512_xor_si512(b[j], in);
    _mm512_storeu_si512(st.out + 64 * j, out);
    _mm512_store_si512(&slot[j], reflect(Enc ? out : in));
  }
  st.in += 256, st.out += 256, st.len -= 256;
}

// Adds the 16 blocks of a slot times the 16 powers from entry `first` of the frame (H^(48 - first)
// down), the state folded into its first block when given.
inline void hash_slot(Sums& s, const __m512i (&slot)[4], const Frame& f, int first, const __m128i* x) {
  #pragma GCC unroll 16
  for (int j = 0; j < 4; j++) {
    __m512i b = _mm512_load_si512(&slot[j]);
    if (j == 0 && x != nullptr) b = _mm512_xor_si512(b, _mm512_zextsi128_si512(*x));
    mul_add(s, b, entries(f.powers, first + 4 * j));
  }
}

// The last 1 to 16 blocks of a call (st.len bytes, 1 to 256). Their GHASH chain starts from `x`
// (zero when the state already sits in the pending products `s`) and is reduced together with s.
// The last block stays pending (in Xi unmultiplied, keystream kept in EKi) when it is partial, or
// when it is the sixteenth.
template <int Nr, bool Enc, int V>
inline void final_blocks(Stream& st, const AES_KEY* key, GCM128_CONTEXT* ctx, uint32_t* pending_len,
                         Sums& s, __m128i x) {
  const size_t r_len = st.len;
  const int n = int((r_len + 15) / 16);
  const bool pending = (r_len % 16) != 0 || n == 16;
  const int m = pending ? n - 1 : n;  // blocks multiplied now
  __m512i b[V];
  counter_blocks(b, st.y, n);
  aes_pass<Nr>(b, key);
  const size_t t = r_len - 64 * (V - 1);
  const __mmask64 mask = byte_mask64_table.v[t];
  __m512i h[4] = {};
  #pragma GCC unroll 16
  for (int j = 0; j < V; j++) {
    const __m512i in = j < V - 1 ? _mm512_loadu_si512(st.in + 64 * j) : _mm512_maskz_loadu_epi8(mask, st.in + 64 * j);
    b[j] = _mm512_xor_si512(b[j], in);
    if (j < V - 1) {
      _mm512_storeu_si512(st.out + 64 * j, b[j]);
      h[j] = reflect(Enc ? b[j] : in);
    } else {
      _mm512_mask_storeu_epi8(st.out + 64 * j, mask, b[j]);
      h[j] = reflect(Enc ? _mm512_maskz_mov_epi8(mask, b[j]) : in);
    }
  }
  // Block n: ciphertext (or plaintext) bytes, then the keystream beyond the message.
  const int lane = (n - 1) % 4;
  const __m512i pick = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 2 * lane + 1, 2 * lane);
  const __m128i last_out = _mm512_castsi512_si128(_mm512_permutexvar_epi64(pick, b[V - 1]));
  const __m128i last_hash = _mm512_castsi512_si128(_mm512_permutexvar_epi64(pick, h[V - 1]));
  h[0] = _mm512_xor_si512(h[0], _mm512_zextsi128_si512(x));
  const u128* table = ctx->gcm_key.Htable;
  #pragma GCC unroll 16
  for (int i = 0; i < V; i++) {
    if (4 * i < m) mul_add(s, h[i], entries_below(table, 16 - m + 4 * i, 16));
  }
  st.x = reduce(s);
  if (pending) {
    st.x = xor3(st.x, last_hash, m == 0 ? x : _mm_setzero_si128());
    storeu128(ctx->EKi, last_out);
    *pending_len = uint32_t(r_len - 16 * size_t(n - 1));
  } else {
    *pending_len = 0;
  }
  st.in += r_len, st.out += r_len, st.len = 0;
}

template <int Nr, bool Enc>
inline void final_blocks_any(Stream& st, const AES_KEY* key, GCM128_CONTEXT* ctx, uint32_t* pending_len,
                             Sums& s, __m128i x) {
  switch ((st.len + 63) / 64) {
    case 1: return final_blocks<Nr, Enc, 1>(st, key, ctx, pending_len, s, x);
    case 2: return final_blocks<Nr, Enc, 2>(st, key, ctx, pending_len, s, x);
    case 3: return final_blocks<Nr, Enc, 3>(st, key, ctx, pending_len, s, x);
    default: return final_blocks<Nr, Enc, 4>(st, key, ctx, pending_len, s, x);
  }
}

// Blocks the final batch of st.len bytes multiplies now (its last block may stay pending).
inline int multiplied_blocks(size_t len) {
  const int n = int((len + 15) / 16);
  return (len % 16) != 0 || n == 16 ? n - 1 : n;
}

// More than 256 bytes: two slots of ciphertext ahead of the hash, 48 blocks per reduction.
template <int Nr, bool Enc>
inline void bulk(Stream& st, const AES_KEY* key, GCM128_CONTEXT* ctx, uint32_t* pending_len) {
  Frame f;
  const auto nothing = [] {};
  batch16<Nr, Enc>(st, key, f.slots[0], nothing);
  copy_key_table(f, ctx->gcm_key.Htable);
  if (st.len < 256) {
    // 257 to 511 bytes at entry: slot 0 and the rest of the message in one sum.
    extend_powers(f, 4);
    Sums s;
    hash_slot(s, f.slots[0], f, 32 - multiplied_blocks(st.len), &st.x);
    final_blocks_any<Nr, Enc>(st, key, ctx, pending_len, s, _mm_setzero_si128());
    wipe_powers(f);
    return;
  }
  batch16<Nr, Enc>(st, key, f.slots[1], nothing);
  extend_powers(f, 8);
  while (st.len >= 768) {
    Sums s;
    batch16<Nr, Enc>(st, key, f.slots[2], [&] { hash_slot(s, f.slots[0], f, 0, &st.x); });
    batch16<Nr, Enc>(st, key, f.slots[0], [&] { hash_slot(s, f.slots[1], f, 16, nullptr); });
    batch16<Nr, Enc>(st, key, f.slots[1], [&] { hash_slot(s, f.slots[2], f, 32, nullptr); });
    st.x = reduce(s);
  }
  // The two pending slots, then what is left (0 to 767 bytes).
  Sums s;
  if (st.len >= 512) {
    batch16<Nr, Enc>(st, key, f.slots[2], [&] { hash_slot(s, f.slots[0], f, 0, &st.x); });
    batch16<Nr, Enc>(st, key, f.slots[0], [&] { hash_slot(s, f.slots[1], f, 16, nullptr); });
    hash_slot(s, f.slots[2], f, 32, nullptr);
    st.x = reduce(s);
    s = Sums();
    if (st.len == 0) {
      hash_slot(s, f.slots[0], f, 32, &st.x);
      st.x = reduce(s);
    } else {
      hash_slot(s, f.slots[0], f, 32 - multiplied_blocks(st.len), &st.x);
      final_blocks_any<Nr, Enc>(st, key, ctx, pending_len, s, _mm_setzero_si128());
    }
  } else if (st.len >= 256) {
    batch16<Nr, Enc>(st, key, f.slots[2], [&] { hash_slot(s, f.slots[0], f, 0, &st.x); });
    hash_slot(s, f.slots[1], f, 16, nullptr);
    hash_slot(s, f.slots[2], f, 32, nullptr);
    st.x = reduce(s);
    if (st.len != 0) {
      // The new blocks start a chain of their own from the reduced state.
      s = Sums();
      final_blocks_any<Nr, Enc>(st, key, ctx, pending_len, s, st.x);
    }
  } else {
    const int k = st.len == 0 ? 0 : multiplied_blocks(st.len);
    hash_slot(s, f.slots[0], f, 16 - k, &st.x);
    hash_slot(s, f.slots[1], f, 32 - k, nullptr);
    if (st.len == 0) {
      st.x = reduce(s);
    } else {
      final_blocks_any<Nr, Enc>(st, key, ctx, pending_len, s, _mm_setzero_si128());
    }
  }
  wipe_powers(f);
}

template <int Nr, bool Enc>
void update(const AES_KEY* key, GCM128_CONTEXT* ctx, uint32_t* pending_len, const uint8_t* in,
            size_t len, uint8_t* out) {
  if (len == 0) return;
  Stream st{in, out, len, _mm_setzero_si128(), reflect(loadu128(ctx->Xi))};
  // Finish the block an earlier call left open: its keystream is EKi from byte p on.
  const uint32_t p = *pending_len;
  if (p != 0) {
    const size_t avail = len < 16 ? len : 16;
    const __m128i data = _mm_maskz_loadu_epi8(byte_mask16_table.v[avail], in);
    const __m128i shift = loadu128(partial_shift_table + p);
    __m128i res = _mm_xor_si128(_mm_shuffle_epi8(loadu128(ctx->EKi), shift), data);
    const bool completes = len + p >= 16;
    const size_t used = completes ? 16 - p : len;
    const __m128i keep = loadu128(partial_shift_table + (completes ? 16 + p : 32 - len));
    res = _mm_and_si128(res, keep);
    const __m128i ct = Enc ? res : _mm_and_si128(data, keep);
    st.x = _mm_xor_si128(st.x, _mm_shuffle_epi8(reflect(ct), shift));
    if (completes) {
      st.x = mul1(st.x, h1(ctx->gcm_key.Htable));
      *pending_len = 0;
    } else {
      *pending_len = uint32_t(p + len);
    }
    _mm_mask_storeu_epi8(out, byte_mask16_table.v[used], res);
    st.in += used, st.out += used, st.len -= used;
  }
  if (st.len != 0) {
    st.y = loadu128(ctx->Yi);
    if (st.len <= 256) {
      Sums s;
      final_blocks_any<Nr, Enc>(st, key, ctx, pending_len, s, st.x);
    } else {
      bulk<Nr, Enc>(st, key, ctx, pending_len);
    }
    storeu128(ctx->Yi, st.y);
  }
  storeu128(ctx->Xi, reflect(st.x));
  _mm256_zeroupper();
}

template <bool Enc>
inline void update_any(const AES_KEY* key, GCM128_CONTEXT* ctx, uint32_t* pending_len, const uint8_t* in,
                       size_t len, uint8_t* out) {
  switch (key->rounds) {
    case 9: return update<10, Enc>(key, ctx, pending_len, in, len, out);
    case 11: return update<12, Enc>(key, ctx, pending_len, in, len, out);
    case 13: return update<14, Enc>(key, ctx, pending_len, in, len, out);
    default: return;  // not a schedule of the AES instructions: nothing is read or written
  }
}

}  // namespace wide_gcm
}  // namespace

extern "C" {

void gcm_init_vpclmulqdq_avx512(u128 Htable[16], const uint64_t H[2]) {
  using namespace wide_gcm;
  __m128i h = _mm_set_epi64x(int64_t(H[0]), int64_t(H[1]));
  // Twist: shift left by one, folding the bit shifted out back in (chosen by mask, not by branch).
  const __m128i carry = _mm_srai_epi32(_mm_shuffle_epi32(h, 0xff), 31);
  h = _mm_or_si128(_mm_slli_epi64(h, 1), _mm_srli_epi64(_mm_bslli_si128(h, 8), 63));
  h = _mm_xor_si128(h, _mm_and_si128(carry, _mm_set_epi64x(int64_t(0xc200000000000000u), 1)));
  const __m128i h2 = mul1(h, h);
  // (H^2, H^1) times H^2, then the four lanes (H^4 .. H^1) times H^4 and H^8, then H^8..H^5 by H^8.
  const __m256i h21 = _mm256_setr_m128i(h2, h);
  const __m256i h43 = _mm512_castsi512_si256(
      mul_lanes(_mm512_castsi256_si512(h21), _mm512_broadcast_i32x4(h2)));
  const __m512i h4321 = _mm512_inserti64x4(_mm512_castsi256_si512(h43), h21, 1);
  const __m512i h8765 = mul_lanes(h4321, _mm512_broadcast_i32x4(_mm256_castsi256_si128(h43)));
  const __m512i h8 = _mm512_broadcast_i32x4(_mm512_castsi512_si128(h8765));
  uint8_t* t = reinterpret_cast<uint8_t*>(Htable);
  _mm512_storeu_si512(t, mul_lanes(h8765, h8));
  _mm512_storeu_si512(t + 64, mul_lanes(h4321, h8));
  _mm512_storeu_si512(t + 128, h8765);
  _mm512_storeu_si512(t + 192, h4321);
  _mm256_zeroupper();
}

void gcm_gmult_vpclmulqdq_avx512(uint8_t Xi[16], const u128 Htable[16]) {
  using namespace wide_gcm;
  storeu128(Xi, reflect(mul1(reflect(loadu128(Xi)), h1(Htable))));
  _mm256_zeroupper();
}

void gcm_ghash_vpclmulqdq_avx512(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  using namespace wide_gcm;
  storeu128(Xi, reflect(ghash_bulk(reflect(loadu128(Xi)), Htable, in, len)));
  _mm256_zeroupper();
}

void gcm_setiv_vaes_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, const uint8_t* iv, size_t iv_len) {
  using namespace wide_gcm;
  __m128i j0;
  if (iv_len == 12) {
    j0 = _mm_mask_loadu_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(j0_of_12_byte_iv)), 0x0fff, iv);
  } else {
    const u128* table = ctx->gcm_key.Htable;
    __m128i x = ghash_bulk(_mm_setzero_si128(), table, iv, iv_len);
    x = _mm_xor_si128(x, _mm_cvtsi64_si128(int64_t(uint64_t(iv_len) * 8)));
    j0 = reflect(mul1(x, h1(table)));
  }
  int nr = int(key->rounds) + 1;
  __m128i b = _mm_xor_si128(j0, loadu128(key->rd_key));
  for (int r = 1; r < nr; r++) b = _mm_aesenc_si128(b, loadu128(key->rd_key + 4 * r));
  storeu128(ctx->EK0, _mm_aesenclast_si128(b, loadu128(key->rd_key + 4 * nr)));
  storeu128(ctx->Yi, reflect(j0));
  _mm256_zeroupper();
}

void aes_gcm_enc_update_vaes_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, uint32_t* partial_block_length,
                                    const uint8_t* in, size_t len, uint8_t* out) {
  wide_gcm::update_any<true>(key, ctx, partial_block_length, in, len, out);
}

void aes_gcm_dec_update_vaes_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, uint32_t* partial_block_length,
                                    const uint8_t* in, size_t len, uint8_t* out) {
  wide_gcm::update_any<false>(key, ctx, partial_block_length, in, len, out);
}
}

#pragma GCC diagnostic pop
#pragma GCC pop_options
