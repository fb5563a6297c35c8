// ChaCha20-Poly1305 in one pass over the text on x86-64: the ChaCha20 vector kernels make the key
// stream a batch at a time (eight blocks on the AVX2 path, four on the SSE path) and the same batch of
// ciphertext is absorbed into Poly1305 while it is still in the cache: before decryption when
// opening (so in-place use is safe), right after encryption when sealing. On the AVX2 path a text of
// at most 64 bytes takes its key stream from the pass that makes the one-time key (two blocks side
// by side), so a short message costs one ChaCha20 pass, not two scalar blocks.
//
// Poly1305 runs on three 64-bit limbs with 128-bit products and a partial reduction by 2^130 = 5,
// so h stays below 5 * 2^128 between blocks; only the tag is fully reduced.
#include <immintrin.h>
#include <string.h>

#include "crypto/chacha/avx2_blocks.h"
#include "crypto/chacha/internal.h"
#include "crypto/cipher_extra/internal.h"
#include "crypto/cipher_extra/poly1305_step.h"
#include "crypto/core/bn/constant_time.h"
#include "crypto/internal.h"

namespace {

using OVX_LC_NAMESPACE::load_le32;
using OVX_LC_NAMESPACE::load_le64;
using OVX_LC_NAMESPACE::store_le64;
using OVX_LC_NAMESPACE::poly1305_step::poly_block;
using OVX_LC_NAMESPACE::poly1305_step::poly_block_mulx;

struct Poly {
  uint64_t r0, r1, s0, s1;
  uint64_t h0 = 0, h1 = 0, h2 = 0;

  void block(uint64_t m0, uint64_t m1) { poly_block(h0, h1, h2, r0, r1, m0, m1); }
  void blocks(const uint8_t *p, size_t n) {
    uint64_t a0 = h0, a1 = h1, a2 = h2;
    const uint64_t k0 = r0, k1 = r1;
    for (; n >= 16; n -= 16, p += 16) poly_block(a0, a1, a2, k0, k1, load_le64(p), load_le64(p + 8));
    h0 = a0, h1 = a1, h2 = a2;
  }
  // The last 1-15 bytes, zero-padded.
  void padded(const uint8_t *p, size_t n) {
    uint8_t buf[16] = {};
    memcpy(buf, p, n);
    block(load_le64(buf), load_le64(buf + 8));
  }
  void all(const uint8_t *p, size_t n) {
    blocks(p, n);
    if (n % 16 != 0) padded(p + n / 16 * 16, n % 16);
  }
  // Fully reduced h plus s, by conditional selection of h - p.
  void tag(uint8_t out[16]) {
    uint64_t b;
    const uint64_t g0 = CRYPTO_subc_u64(h0, 0xfffffffffffffffb, 0, &b);
    const uint64_t g1 = CRYPTO_subc_u64(h1, 0xffffffffffffffff, b, &b);
    CRYPTO_subc_u64(h2, 3, b, &b);
    const uint64_t keep = 0 - b;  // all ones when h < p
    h0 = (h0 & keep) | (g0 & ~keep);
    h1 = (h1 & keep) | (g1 & ~keep);
    uint64_t c;
    store_le64(out, CRYPTO_addc_u64(h0, s0, 0, &c));
    store_le64(out + 8, CRYPTO_addc_u64(h1, s1, c, &c));
  }
  ~Poly() { OPENSSL_cleanse(this, sizeof(*this)); }
};

using StreamKernel = void (*)(uint8_t *, const uint8_t *, size_t, const uint32_t[8], const uint32_t[4]);

struct Setup {
  uint32_t key[8];
  uint32_t counter[4];
  StreamKernel kernel;
  size_t batch;
  bool avx2;
  bool one_block;     // the text's whole key stream is in block1
  uint8_t block1[64];
  ~Setup() { OPENSSL_cleanse(this, sizeof(*this)); }
};

// The quarter rounds of four columns (or diagonals) of two blocks at once.
__attribute__((target("avx2"), always_inline)) inline void two_block_rows(__m256i &a, __m256i &b, __m256i &c,
                                                                          __m256i &d, __m256i rot16, __m256i rot8) {
  a = _mm256_add_epi32(a, b), d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot16);
  c = _mm256_add_epi32(c, d), b = _mm256_xor_si256(b, c);
  b = _mm256_or_si256(_mm256_slli_epi32(b, 12), _mm256_srli_epi32(b, 20));
  a = _mm256_add_epi32(a, b), d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot8);
  c = _mm256_add_epi32(c, d), b = _mm256_xor_si256(b, c);
  b = _mm256_or_si256(_mm256_slli_epi32(b, 7), _mm256_srli_epi32(b, 25));
}

// The ChaCha20 blocks `counter` and `counter + 1` in one pass: the four rows of both side by side in
// the two lanes of four AVX2 registers, diagonals made by rotating rows within each lane. A text of
// at most 64 bytes needs no more, so block 0 (the one-time key) and its key stream come together.
__attribute__((target("avx2"))) void two_blocks_avx2(uint8_t out[128], const uint32_t key[8],
                                                     const uint32_t counter[4]) {
  const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                                         5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5,
                                        6, 11, 8, 9, 10, 15, 12, 13, 14);
  const __m256i a0 = _mm256_setr_epi32(0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x61707865, 0x3320646e,
                                       0x79622d32, 0x6b206574);
  const __m256i b0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(key)));
  const __m256i c0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 4)));
  const __m256i d0 =
      _mm256_add_epi32(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(counter))),
                       _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 0));
  __m256i a = a0, b = b0, c = c0, d = d0;

  for (int i = 0; i < 10; i++) {
    two_block_rows(a, b, c, d, rot16, rot8);
    b = _mm256_shuffle_epi32(b, 0x39), c = _mm256_shuffle_epi32(c, 0x4e), d = _mm256_shuffle_epi32(d, 0x93);
    two_block_rows(a, b, c, d, rot16, rot8);
    b = _mm256_shuffle_epi32(b, 0x93), c = _mm256_shuffle_epi32(c, 0x4e), d = _mm256_shuffle_epi32(d, 0x39);
  }
  a = _mm256_add_epi32(a, a0), b = _mm256_add_epi32(b, b0), c = _mm256_add_epi32(c, c0), d = _mm256_add_epi32(d, d0);
  __m256i *o = reinterpret_cast<__m256i *>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(c, d, 0x20));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(a, b, 0x31));
  _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(c, d, 0x31));
  _mm256_zeroupper();
}

// Reads the data block, chooses the path and derives the one-time key from block 0; on the AVX2
// path a text of up to 64 bytes gets its key stream from the same pass.
void set_up(Setup *st, Poly *poly, const uint8_t *data, size_t text_len) {
  for (int i = 0; i < 8; i++) st->key[i] = load_le32(data + 4 * i);
  for (int i = 0; i < 4; i++) st->counter[i] = load_le32(data + 32 + 4 * i);
  if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kChaChaPolyAvx2)) {
    st->kernel = ChaCha20_ctr32_avx2, st->batch = 512, st->avx2 = true;
  } else {
    st->kernel = ChaCha20_ctr32_ssse3_4x, st->batch = 256, st->avx2 = false;
  }
  st->one_block = st->avx2 && text_len <= 64;
  alignas(32) uint8_t blocks[128] = {};
  if (st->one_block) {
    two_blocks_avx2(blocks, st->key, st->counter);
    memcpy(st->block1, blocks + 64, 64);
  } else {
    ChaCha20_ctr32_nohw(blocks, blocks, 64, st->key, st->counter);
  }
  poly->r0 = load_le64(blocks) & 0x0ffffffc0fffffff;
  poly->r1 = load_le64(blocks + 8) & 0x0ffffffc0ffffffc;
  poly->s0 = load_le64(blocks + 16);
  poly->s1 = load_le64(blocks + 24);
  OPENSSL_cleanse(blocks, sizeof(blocks));
  st->counter[0]++;
}

// XORs len bytes with the key stream from the current counter and moves the counter on.
void stream(Setup *st, uint8_t *out, const uint8_t *in, size_t len) {
  if (st->one_block) {
    for (size_t i = 0; i < len; i++) out[i] = uint8_t(in[i] ^ st->block1[i]);
  } else if (len <= 128) {
    ChaCha20_ctr32_nohw(out, in, len, st->key, st->counter);
  } else {
    st->kernel(out, in, len, st->key, st->counter);
  }
  st->counter[0] += uint32_t(len / 64);
}

// The AVX2 main loops: eight blocks per pass, with 30 of the 32 Poly1305 steps of 512 bytes placed
// inside the ten double rounds (three in each) and the last two after them. Opening absorbs the
// pass's own ciphertext before decrypting it; sealing absorbs the previous pass's ciphertext, so
// the last pass's stays for the caller. Both return the bytes done (a multiple of 512).
__attribute__((target("avx2,bmi2"))) size_t open_avx2(Setup *st, Poly *poly, uint8_t *out, const uint8_t *in,
                                                     size_t in_len) {
  using namespace OVX_LC_NAMESPACE::chacha_avx2;
  __m256i state[16];
  load_state(state, st->key, st->counter);
  uint64_t h0 = poly->h0, h1 = poly->h1, h2 = poly->h2;
  const uint64_t r0 = poly->r0, r1 = poly->r1, s1 = r1 + (r1 >> 2);
  size_t done = 0;
  for (; in_len - done >= 512; done += 512) {
    const uint8_t *c = in + done;
    __m256i blocks[16];
    keystream(blocks, state, [&](int i, int k) { poly_block_mulx(h0, h1, h2, r0, r1, s1, c + 48 * i + 16 * k); });
    poly_block_mulx(h0, h1, h2, r0, r1, s1, c + 480);
    poly_block_mulx(h0, h1, h2, r0, r1, s1, c + 496);
    xor512(out + done, c, blocks);
    next_state(state);
  }
  poly->h0 = h0, poly->h1 = h1, poly->h2 = h2;
  st->counter[0] += uint32_t(done / 64);
  _mm256_zeroupper();
  return done;
}

__attribute__((target("avx2,bmi2"))) size_t seal_avx2(Setup *st, Poly *poly, uint8_t *out, const uint8_t *in,
                                                     size_t in_len) {
  using namespace OVX_LC_NAMESPACE::chacha_avx2;
  __m256i state[16];
  load_state(state, st->key, st->counter);
  uint64_t h0 = poly->h0, h1 = poly->h1, h2 = poly->h2;
  const uint64_t r0 = poly->r0, r1 = poly->r1, s1 = r1 + (r1 >> 2);
  const uint8_t *pending = nullptr;
  size_t done = 0;
  for (; in_len - done >= 512; done += 512) {
    __m256i blocks[16];
    if (pending == nullptr) {
      keystream(blocks, state, [](int, int) {});
    } else {
      keystream(blocks, state,
                [&](int i, int k) { poly_block_mulx(h0, h1, h2, r0, r1, s1, pending + 48 * i + 16 * k); });
      poly_block_mulx(h0, h1, h2, r0, r1, s1, pending + 480);
      poly_block_mulx(h0, h1, h2, r0, r1, s1, pending + 496);
    }
    xor512(out + done, in + done, blocks);
    pending = out + done;
    next_state(state);
  }
  for (size_t i = 0; pending != nullptr && i < 512; i += 16) poly_block_mulx(h0, h1, h2, r0, r1, s1, pending + i);
  poly->h0 = h0, poly->h1 = h1, poly->h2 = h2;
  st->counter[0] += uint32_t(done / 64);
  _mm256_zeroupper();
  return done;
}

void lengths_and_tag(Poly *poly, uint8_t *data, uint64_t ad_len, uint64_t ct_len) {
  poly->block(ad_len, ct_len);
  poly->tag(data);
}

}  // namespace

extern "C" {

void chacha20_poly1305_open_asm(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
                                uint8_t *data) {
  Setup st;
  Poly poly;
  set_up(&st, &poly, data, in_len);
  poly.all(ad, ad_len);
  for (size_t done = st.avx2 ? open_avx2(&st, &poly, out, in, in_len) : 0; done < in_len;) {
    const size_t n = in_len - done < st.batch ? in_len - done : st.batch;
    poly.all(in + done, n);  // a short batch is the last one
    stream(&st, out + done, in + done, n);
    done += n;
  }
  lengths_and_tag(&poly, data, ad_len, in_len);
}

void chacha20_poly1305_seal_asm(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
                                uint8_t *data) {
  Setup st;
  Poly poly;
  set_up(&st, &poly, data, in_len);
  const uint8_t *extra;
  memcpy(&extra, data + 48, sizeof(extra));
  uint64_t extra_len = load_le64(data + 56);
  const uint64_t ct_len = in_len + extra_len;
  poly.all(ad, ad_len);
  size_t done = st.avx2 ? seal_avx2(&st, &poly, out, in, in_len) : 0;
  while (done < in_len) {
    const size_t n = in_len - done < st.batch ? in_len - done : st.batch;
    stream(&st, out + done, in + done, n);
    poly.blocks(out + done, n);
    done += n;
  }
  // A last piece of 1-15 text bytes is completed with extra ciphertext, and the data block records
  // how much of it that used.
  const size_t q = in_len % 16;
  if (q != 0) {
    uint8_t buf[16] = {};
    memcpy(buf, out + in_len - q, q);
    if (extra_len > 0) {
      const size_t n = extra_len < 16 - q ? size_t(extra_len) : 16 - q;
      memcpy(buf + q, extra, n);
      extra += n, extra_len -= n;
      memcpy(data + 48, &extra, sizeof(extra));
      store_le64(data + 56, extra_len);
    }
    poly.block(load_le64(buf), load_le64(buf + 8));
  }
  poly.all(extra, size_t(extra_len));
  lengths_and_tag(&poly, data, ad_len, ct_len);
}

}  // extern "C"
