// Poly1305 in three limbs of 44, 44 and 42 bits with 128-bit products; the final reduction selects
// by mask, so nothing branches on the key, the message or the accumulator.
#include "ovxlc/poly1305.h"

#include <string.h>

#include "crypto/internal.h"

namespace {

typedef unsigned __int128 uint128;
using OVX_LC_NAMESPACE::load_le64;
constexpr uint64_t mask44 = 0xfffffffffff, mask42 = 0x3ffffffffff;

struct State {
  uint64_t r[3];
  uint64_t h[3];
  uint64_t pad[2];
  uint8_t buf[16];
  size_t buf_used;
};
static_assert(sizeof(State) + 63 <= sizeof(poly1305_state));

State* state_of(poly1305_state* s) {
  uintptr_t p = (uintptr_t(*s) + 63) & ~uintptr_t(63);
  return reinterpret_cast<State*>(p);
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
  st->h[0] = h0, st->h[1] = h1, st->h[2] = h2;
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
}

void CRYPTO_poly1305_update(poly1305_state* state, const uint8_t* in, size_t in_len) {
  State* st = state_of(state);
  if (st->buf_used > 0) {
    size_t todo = 16 - st->buf_used;
    if (todo > in_len) todo = in_len;
    OVX_LC_NAMESPACE::lc_memcpy(st->buf + st->buf_used, in, todo);
    st->buf_used += todo;
    in += todo, in_len -= todo;
    if (st->buf_used < 16) return;
    absorb(st, st->buf, 1, uint64_t(1) << 40);
    st->buf_used = 0;
  }
  size_t whole = in_len / 16;
  absorb(st, in, whole, uint64_t(1) << 40);
  in += 16 * whole, in_len -= 16 * whole;
  OVX_LC_NAMESPACE::lc_memcpy(st->buf, in, in_len);
  st->buf_used = in_len;
}

void CRYPTO_poly1305_finish(poly1305_state* state, uint8_t mac[16]) {
  State* st = state_of(state);
  if (st->buf_used > 0) {
    // A final partial block carries its 1 bit right after its last byte.
    uint8_t last[16] = {};
    memcpy(last, st->buf, st->buf_used);
    last[st->buf_used] = 1;
    absorb(st, last, 1, 0);
    OPENSSL_cleanse(last, sizeof last);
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
