// Poly1305 in two forms that give the same tags:
//  - the two-lane vector form (SSE2): two accumulators in 26-bit limbs, one per 64-bit lane, take
//    alternate 16-byte blocks, so every step multiplies by r^4 and adds two more blocks times r^2;
//    input is buffered so that each step sees 64 bytes. At the end the lanes are multiplied by r^2
//    and r, added, and finished in the scalar form;
//  - the scalar form: three limbs of 44, 44 and 42 bits with 128-bit products, used for the first 32
//    bytes' worth of short messages and whenever the vector form is switched off.
// The final reduction selects by mask, so nothing branches on the key, the message or the
// accumulator.
#include "ovxlc/poly1305.h"

#include <emmintrin.h>
#include <string.h>

#include "crypto/cipher_extra/internal.h"
#include "crypto/internal.h"

namespace {

typedef unsigned __int128 uint128;
using OVX_LC_NAMESPACE::load_le64;
constexpr uint64_t mask44 = 0xfffffffffff, mask42 = 0x3ffffffffff;
constexpr uint32_t mask26 = 0x3ffffff;

struct State {
  // The two lanes' accumulators (limb i of lane 0 and lane 1 in the low halves of vector i), then
  // the 26-bit limbs of r, r^2 and r^4 and five times their limbs 1-4.
  __m128i lanes[5];
  uint32_t r1[5], s1[5], r2[5], s2[5], r4[5], s4[5];
  uint64_t r[3];  // r in 44-bit limbs, for the scalar form and the final fold
  uint64_t h[3];  // the scalar accumulator
  uint64_t pad[2];
  uint8_t buf[64];
  size_t buf_used;
  uint8_t vector;   // the form chosen at init
  uint8_t started;  // the vector form has taken its first 32 bytes
};
static_assert(sizeof(State) + 63 <= sizeof(poly1305_state));

State* state_of(poly1305_state* s) {
  uintptr_t p = (uintptr_t(*s) + 63) & ~uintptr_t(63);
  return reinterpret_cast<State*>(p);
}

// One step of the scalar form's reduction: d0..d2 (h times r) back to 44, 44 and 42 bits.
inline void carry44(uint128 d0, uint128 d1, uint128 d2, uint64_t& h0, uint64_t& h1, uint64_t& h2) {
  uint64_t c = uint64_t(d0 >> 44);
  h0 = uint64_t(d0) & mask44;
  d1 += c;
  c = uint64_t(d1 >> 44);
  h1 = uint64_t(d1) & mask44;
  d2 += c;
  c = uint64_t(d2 >> 42);
  h2 = uint64_t(d2) & mask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= mask44;
  h1 += c;
}

// (a0, a1, a2) * (b0, b1, b2) mod 2^130 - 5, partially reduced.
inline void mul44(uint64_t out[3], const uint64_t a[3], const uint64_t b[3]) {
  const uint64_t s1 = b[1] * (5 << 2), s2 = b[2] * (5 << 2);
  const uint128 d0 = uint128(a[0]) * b[0] + uint128(a[1]) * s2 + uint128(a[2]) * s1;
  const uint128 d1 = uint128(a[0]) * b[1] + uint128(a[1]) * b[0] + uint128(a[2]) * s2;
  const uint128 d2 = uint128(a[0]) * b[2] + uint128(a[1]) * b[1] + uint128(a[2]) * b[0];
  carry44(d0, d1, d2, out[0], out[1], out[2]);
}

// hibit is 2^128 as seen by the top limb for a full block, 0 for the padded last block.
void absorb(State* st, const uint8_t* in, size_t blocks, uint64_t hibit) {
  const uint64_t r0 = st->r[0], r1 = st->r[1], r2 = st->r[2];
  const uint64_t s1 = r1 * (5 << 2), s2 = r2 * (5 << 2);
  uint64_t h0 = st->h[0], h1 = st->h[1], h2 = st->h[2];
  for (; blocks > 0; blocks--, in += 16) {
    uint64_t t0 = load_le64(in), t1 = load_le64(in + 8);
    h0 += t0 & mask44;
    h1 += ((t0 >> 44) | (t1 << 20)) & mask44;
    h2 += ((t1 >> 24) & mask42) | hibit;
    uint128 d0 = uint128(h0) * r0 + uint128(h1) * s2 + uint128(h2) * s1;
    uint128 d1 = uint128(h0) * r1 + uint128(h1) * r0 + uint128(h2) * s2;
    uint128 d2 = uint128(h0) * r2 + uint128(h1) * r1 + uint128(h2) * r0;
    carry44(d0, d1, d2, h0, h1, h2);
  }
  st->h[0] = h0, st->h[1] = h1, st->h[2] = h2;
}

// Whole blocks of in[0, len) in the scalar form, then a partial last block with its 1 byte.
void absorb_tail(State* st, const uint8_t* in, size_t len) {
  absorb(st, in, len / 16, uint64_t(1) << 40);
  const size_t rest = len % 16;
  if (rest > 0) {
    uint8_t last[16] = {};
    memcpy(last, in + len - rest, rest);
    last[rest] = 1;
    absorb(st, last, 1, 0);
    OPENSSL_cleanse(last, sizeof last);
  }
}

// ---- The two-lane form ------------------------------------------------------------------------

// A value below 2^130 + 2^90 in 44-bit limbs as five 26-bit limbs (the top one may reach 2^26).
void to_limbs26(uint32_t out[5], const uint64_t in[3]) {
  uint64_t h0 = in[0], h1 = in[1], h2 = in[2];
  h2 += h1 >> 44;
  h1 &= mask44;
  out[0] = uint32_t(h0) & mask26;
  out[1] = uint32_t((h0 >> 26) | (h1 << 18)) & mask26;
  out[2] = uint32_t(h1 >> 8) & mask26;
  out[3] = uint32_t((h1 >> 34) | (h2 << 10)) & mask26;
  out[4] = uint32_t(h2 >> 16);
}

// Two consecutive blocks at in as the lanes' 26-bit limbs, each with its 2^128 bit.
inline void load_pair(__m128i m[5], const uint8_t* in) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  const __m128i lo = _mm_unpacklo_epi64(a, b), hi = _mm_unpackhi_epi64(a, b);
  const __m128i mask = _mm_set1_epi64x(mask26);
  m[0] = _mm_and_si128(lo, mask);
  m[1] = _mm_and_si128(_mm_srli_epi64(lo, 26), mask);
  m[2] = _mm_and_si128(_mm_or_si128(_mm_srli_epi64(lo, 52), _mm_slli_epi64(hi, 12)), mask);
  m[3] = _mm_and_si128(_mm_srli_epi64(hi, 14), mask);
  m[4] = _mm_or_si128(_mm_srli_epi64(hi, 40), _mm_set1_epi64x(1 << 24));
}

// Per-lane multiplier: limbs r and five times limbs 1-4 (s[0] unused).
struct LaneMul {
  __m128i r[5], s[5];
};

LaneMul broadcast(const uint32_t r[5], const uint32_t s[5]) {
  LaneMul m;
  for (int i = 0; i < 5; i++) {
    m.r[i] = _mm_set1_epi64x(r[i]);
    m.s[i] = _mm_set1_epi64x(s[i]);
  }
  return m;
}

// The product of the low 32 bits of each 64-bit lane.
inline __m128i mul(__m128i a, __m128i b) { return _mm_mul_epu32(a, b); }

// d += h * k lane by lane, without reduction: limb i of the product takes h_j r_(i-j) for j <= i
// and h_j 5 r_(i+5-j) for j > i (2^130 = 5 mod p). The loops unroll into straight-line code.
inline void mul_add(__m128i d[5], const __m128i h[5], const LaneMul& k) {
#pragma GCC unroll 5
  for (int i = 0; i < 5; i++) {
    __m128i acc = d[i];
#pragma GCC unroll 5
    for (int j = 0; j < 5; j++) acc = _mm_add_epi64(acc, mul(h[j], j <= i ? k.r[i - j] : k.s[i + 5 - j]));
    d[i] = acc;
  }
}

// The lanes' sums back to limbs of about 26 bits (the carry out of the top limb comes back times 5).
inline void carry26(__m128i h[5], __m128i d[5]) {
  const __m128i mask = _mm_set1_epi64x(mask26);
  __m128i c;
  c = _mm_srli_epi64(d[0], 26), d[0] = _mm_and_si128(d[0], mask), d[1] = _mm_add_epi64(d[1], c);
  c = _mm_srli_epi64(d[3], 26), d[3] = _mm_and_si128(d[3], mask), d[4] = _mm_add_epi64(d[4], c);
  c = _mm_srli_epi64(d[1], 26), d[1] = _mm_and_si128(d[1], mask), d[2] = _mm_add_epi64(d[2], c);
  c = _mm_srli_epi64(d[4], 26), d[4] = _mm_and_si128(d[4], mask);
  d[0] = _mm_add_epi64(d[0], _mm_add_epi64(c, _mm_slli_epi64(c, 2)));
  c = _mm_srli_epi64(d[2], 26), d[2] = _mm_and_si128(d[2], mask), d[3] = _mm_add_epi64(d[3], c);
  c = _mm_srli_epi64(d[0], 26), d[0] = _mm_and_si128(d[0], mask), d[1] = _mm_add_epi64(d[1], c);
  c = _mm_srli_epi64(d[3], 26), d[3] = _mm_and_si128(d[3], mask), d[4] = _mm_add_epi64(d[4], c);
  for (int i = 0; i < 5; i++) h[i] = d[i];
}

// The first 32 bytes start the lanes; r^2 and r^4 are made for the steps and the fold. The scalar
// accumulator, unused until the fold sets it, holds them on the way (the state is wiped at the end).
void vector_start(State* st, const uint8_t* in) {
  load_pair(st->lanes, in);
  to_limbs26(st->r1, st->r);
  mul44(st->h, st->r, st->r);
  to_limbs26(st->r2, st->h);
  mul44(st->h, st->h, st->h);
  to_limbs26(st->r4, st->h);
  st->s1[0] = st->s2[0] = st->s4[0] = 0;
  for (int i = 1; i < 5; i++) {
    st->s1[i] = st->r1[i] * 5;
    st->s2[i] = st->r2[i] * 5;
    st->s4[i] = st->r4[i] * 5;
  }
  st->started = 1;
}

// Each 64 bytes: lanes = lanes * r^4 + (blocks 0, 1) * r^2 + (blocks 2, 3).
void vector_blocks(State* st, const uint8_t* in, size_t len) {
  const LaneMul k4 = broadcast(st->r4, st->s4), k2 = broadcast(st->r2, st->s2);
  __m128i h[5];
  for (int i = 0; i < 5; i++) h[i] = st->lanes[i];
  for (; len >= 64; len -= 64, in += 64) {
    __m128i m[5], d[5];
    load_pair(m, in + 32);
    for (int i = 0; i < 5; i++) d[i] = m[i];
    mul_add(d, h, k4);
    load_pair(m, in);
    mul_add(d, m, k2);
    carry26(h, d);
  }
  for (int i = 0; i < 5; i++) st->lanes[i] = h[i];
}

// The lanes as one scalar accumulator: lane 0 * r^2 + lane 1 * r, after an optional last 32 bytes
// (lanes = lanes * r^2 + those two blocks).
void vector_fold(State* st, const uint8_t* last32) {
  __m128i h[5], d[5];
  for (int i = 0; i < 5; i++) h[i] = st->lanes[i];
  if (last32 != nullptr) {
    load_pair(d, last32);
    mul_add(d, h, broadcast(st->r2, st->s2));
    carry26(h, d);
  }
  LaneMul k;
  for (int i = 0; i < 5; i++) {
    // lane 0 (low half) takes r^2, lane 1 takes r
    k.r[i] = _mm_set_epi64x(st->r1[i], st->r2[i]);
    k.s[i] = _mm_set_epi64x(st->s1[i], st->s2[i]);
    d[i] = _mm_setzero_si128();
  }
  mul_add(d, h, k);
  carry26(h, d);
  uint64_t l[5];
  for (int i = 0; i < 5; i++) l[i] = uint64_t(_mm_cvtsi128_si64(_mm_add_epi64(h[i], _mm_unpackhi_epi64(h[i], h[i]))));
  // Five limbs of at most 28 bits at 26-bit spacing, into 44, 44 and 42 bits.
  uint128 acc = uint128(l[0]) + (uint128(l[1]) << 26) + (uint128(l[2]) << 52);
  uint64_t h0 = uint64_t(acc) & mask44;
  acc >>= 44;
  acc += (uint128(l[3]) << 34) + (uint128(l[4]) << 60);
  uint64_t h1 = uint64_t(acc) & mask44;
  acc >>= 44;
  uint64_t h2 = uint64_t(acc);
  uint64_t c = h2 >> 42;
  h2 &= mask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= mask44;
  h1 += c;
  st->h[0] = h0, st->h[1] = h1, st->h[2] = h2;
}

// Input gathered into whole chunks of kChunk bytes: a partial chunk waits in the buffer, and each
// whole one (from the buffer or straight from the input) goes to absorb(bytes, length).
template <size_t kChunk, class Absorb>
void buffered(State* st, const uint8_t* in, size_t in_len, Absorb absorb) {
  if (st->buf_used > 0) {
    size_t todo = kChunk - st->buf_used;
    if (todo > in_len) todo = in_len;
    OVX_LC_NAMESPACE::lc_memcpy(st->buf + st->buf_used, in, todo);
    st->buf_used += todo;
    in += todo, in_len -= todo;
    if (st->buf_used < kChunk) return;
    absorb(st->buf, kChunk);
    st->buf_used = 0;
  }
  const size_t whole = in_len / kChunk * kChunk;
  absorb(in, whole);
  in += whole, in_len -= whole;
  OVX_LC_NAMESPACE::lc_memcpy(st->buf, in, in_len);
  st->buf_used = in_len;
}

void vector_update(State* st, const uint8_t* in, size_t in_len) {
  if (!st->started) {
    // More than 32 bytes in all start the lanes; up to 32 may still end in the scalar form.
    if (st->buf_used + in_len <= 32) {
      OVX_LC_NAMESPACE::lc_memcpy(st->buf + st->buf_used, in, in_len);
      st->buf_used += in_len;
      return;
    }
    const size_t todo = 32 - st->buf_used;
    OVX_LC_NAMESPACE::lc_memcpy(st->buf + st->buf_used, in, todo);
    in += todo, in_len -= todo;
    vector_start(st, st->buf);
    st->buf_used = 0;
  }
  buffered<64>(st, in, in_len, [st](const uint8_t* p, size_t n) { vector_blocks(st, p, n); });
}

void scalar_update(State* st, const uint8_t* in, size_t in_len) {
  buffered<16>(st, in, in_len, [st](const uint8_t* p, size_t n) { absorb(st, p, n / 16, uint64_t(1) << 40); });
}

}  // namespace

extern "C" {

void CRYPTO_poly1305_init(poly1305_state* state, const uint8_t key[32]) {
  State* st = state_of(state);
  uint64_t t0 = load_le64(key), t1 = load_le64(key + 8);
  // The clamp of RFC 8439 section 2.5, applied while splitting r into limbs.
  st->r[0] = t0 & 0xffc0fffffff;
  st->r[1] = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffff;
  st->r[2] = (t1 >> 24) & 0x00ffffffc0f;
  st->h[0] = st->h[1] = st->h[2] = 0;
  st->pad[0] = load_le64(key + 16);
  st->pad[1] = load_le64(key + 24);
  st->buf_used = 0;
  st->started = 0;
  st->vector = OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kPoly1305Sse2) ? 1 : 0;
}

void CRYPTO_poly1305_update(poly1305_state* state, const uint8_t* in, size_t in_len) {
  State* st = state_of(state);
  if (st->vector) {
    vector_update(st, in, in_len);
  } else {
    scalar_update(st, in, in_len);
  }
}

void CRYPTO_poly1305_finish(poly1305_state* state, uint8_t mac[16]) {
  State* st = state_of(state);
  if (st->started) {
    const bool pair = st->buf_used >= 32;
    vector_fold(st, pair ? st->buf : nullptr);
    absorb_tail(st, st->buf + (pair ? 32 : 0), st->buf_used - (pair ? 32 : 0));
  } else {
    absorb_tail(st, st->buf, st->buf_used);
  }
  uint64_t h0 = st->h[0], h1 = st->h[1], h2 = st->h[2], c;
  c = h1 >> 44, h1 &= mask44, h2 += c;
  c = h2 >> 42, h2 &= mask42, h0 += c * 5;
  c = h0 >> 44, h0 &= mask44, h1 += c;
  c = h1 >> 44, h1 &= mask44, h2 += c;
  c = h2 >> 42, h2 &= mask42, h0 += c * 5;
  c = h0 >> 44, h0 &= mask44, h1 += c;

  // g = h + 5 - 2^130; keep it when it did not go negative, that is when h >= 2^130 - 5.
  uint64_t g0 = h0 + 5;
  c = g0 >> 44, g0 &= mask44;
  uint64_t g1 = h1 + c;
  c = g1 >> 44, g1 &= mask44;
  uint64_t g2 = h2 + c - (uint64_t(1) << 42);
  uint64_t keep_g = (g2 >> 63) - 1;
  h0 = (h0 & ~keep_g) | (g0 & keep_g);
  h1 = (h1 & ~keep_g) | (g1 & keep_g);
  h2 = (h2 & ~keep_g) | (g2 & keep_g);

  const uint64_t t0 = st->pad[0], t1 = st->pad[1];
  h0 += t0 & mask44;
  c = h0 >> 44, h0 &= mask44;
  h1 += (((t0 >> 44) | (t1 << 20)) & mask44) + c;
  c = h1 >> 44, h1 &= mask44;
  h2 += ((t1 >> 24) & mask42) + c;
  h2 &= mask42;

  uint64_t lo = h0 | (h1 << 44), hi = (h1 >> 20) | (h2 << 24);
  memcpy(mac, &lo, 8);
  memcpy(mac + 8, &hi, 8);
  OPENSSL_cleanse(state, sizeof(poly1305_state));
}
}
