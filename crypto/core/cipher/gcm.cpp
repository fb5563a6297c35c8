// GCM message processing. The hash runs over long stretches (3072 bytes, 192 blocks) after the
// counter-mode call that produced or will consume them, so both loops stay in their kernels.
#include "crypto/core/cipher/gcm.h"

#include <string.h>

#include "crypto/internal.h"

namespace {

using OVX_LC_NAMESPACE::load_be32;
using OVX_LC_NAMESPACE::load_be64;
using OVX_LC_NAMESPACE::store_be32;
using OVX_LC_NAMESPACE::store_be64;

constexpr uint64_t max_aad_len = uint64_t(1) << 61;
constexpr uint64_t max_message_len = (uint64_t(1) << 36) - 32;
constexpr size_t ghash_chunk = 3072;

void advance_counter(GCM128_CONTEXT* ctx, uint32_t blocks) {
  store_be32(ctx->Yi + 12, load_be32(ctx->Yi + 12) + blocks);
}

// The start shared by every message call: the length limit and closing a partial AAD block.
bool message_start(GCM128_CONTEXT* ctx, size_t len) {
  uint64_t total = ctx->len[1] + len;
  if (total < len || total > max_message_len) return false;
  ctx->len[1] = total;
  if (ctx->ares != 0) {
    ctx->gcm_key.gmult(ctx->Xi, ctx->gcm_key.Htable);
    ctx->ares = 0;
  }
  return true;
}

// Continues a partial block left by an earlier call. Returns false when the input ran out first.
// GHASH always absorbs the ciphertext: the output when encrypting, the input when decrypting.
bool finish_partial_block(GCM128_CONTEXT* ctx, const uint8_t*& in, uint8_t*& out, size_t& len,
                          bool encrypt) {
  unsigned n = ctx->mres;
  while (n != 0 && len > 0) {
    uint8_t c = *in;
    *out = uint8_t(c ^ ctx->EKi[n]);
    ctx->Xi[n] ^= encrypt ? *out : c;
    in++, out++, len--;
    n = (n + 1) % 16;
    if (n == 0) ctx->gcm_key.gmult(ctx->Xi, ctx->gcm_key.Htable);
  }
  ctx->mres = n;
  return n == 0;
}

void start_partial_block(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                         size_t len, bool encrypt) {
  if (len == 0) {
    ctx->mres = 0;
    return;
  }
  ctx->gcm_key.block(ctx->Yi, ctx->EKi, key);
  advance_counter(ctx, 1);
  for (size_t i = 0; i < len; i++) {
    uint8_t c = in[i];
    out[i] = uint8_t(c ^ ctx->EKi[i]);
    ctx->Xi[i] ^= encrypt ? out[i] : c;
  }
  ctx->mres = unsigned(len);
}

// Whole blocks with the one-block function, for callers without a counter-mode function.
void blocks_with_block_fn(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                          size_t blocks) {
  for (size_t i = 0; i < blocks; i++) {
    uint8_t ek[16];
    ctx->gcm_key.block(ctx->Yi, ek, key);
    advance_counter(ctx, 1);
    for (int j = 0; j < 16; j++) out[16 * i + j] = uint8_t(in[16 * i + j] ^ ek[j]);
  }
}

// The whole-block part of a message call, for both directions and both cipher forms.
void process_blocks(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t*& in, uint8_t*& out,
                    size_t& len, ctr128_f stream, bool encrypt) {
  while (len >= 16) {
    size_t chunk = len >= ghash_chunk ? ghash_chunk : len & ~size_t(15);
    // Decryption hashes the input before it is overwritten, so in-place operation is safe.
    if (!encrypt) ctx->gcm_key.ghash(ctx->Xi, ctx->gcm_key.Htable, in, chunk);
    if (stream != nullptr) {
      stream(in, out, chunk / 16, key, ctx->Yi);
      advance_counter(ctx, uint32_t(chunk / 16));
    } else {
      blocks_with_block_fn(ctx, key, in, out, chunk / 16);
    }
    if (encrypt) ctx->gcm_key.ghash(ctx->Xi, ctx->gcm_key.Htable, out, chunk);
    in += chunk, out += chunk, len -= chunk;
  }
}

// Whether this message runs on the wide AES-GCM kernels: an AES-NI key whose GHASH table is the
// AVX-512 one. Set-up and every later step ask the same question, so Yi keeps one form per message.
bool wide_kernels(const GCM128_CONTEXT* ctx, const AES_KEY* key) {
  if ((ctx->gcm_key.use_hw_gcm_crypt & 1) == 0 || ctx->gcm_key.ghash != gcm_ghash_vpclmulqdq_avx512 ||
      !crypto_gcm_avx512_enabled()) {
    return false;
  }
  // The kernels return untouched for any other schedule; a key here that is not AES-NI's is a bug.
  OVX_LC_ASSERT(key->rounds == 9 || key->rounds == 11 || key->rounds == 13);
  return true;
}

int crypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len,
          ctr128_f stream, bool encrypt) {
  if (!message_start(ctx, len)) return 0;
  if (wide_kernels(ctx, key)) {
    if (len != 0) {
      (encrypt ? aes_gcm_enc_update_vaes_avx512 : aes_gcm_dec_update_vaes_avx512)(key, ctx, &ctx->mres, in, len, out);
    }
    return 1;
  }
  if (!finish_partial_block(ctx, in, out, len, encrypt)) return 1;
  // The stitched kernel takes whole groups of six blocks; the counter-mode and GHASH loops below
  // finish what it leaves. Its mark in the key means the schedule and table are the ones it reads.
  if (stream != nullptr && (ctx->gcm_key.use_hw_gcm_crypt & 1) && ctx->gcm_key.ghash == gcm_ghash_avx &&
      OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kAesGcmAvx)) {
    size_t done = encrypt ? aesni_gcm_encrypt(in, out, len, key, ctx->Yi, ctx->gcm_key.Htable, ctx->Xi)
                          : aesni_gcm_decrypt(in, out, len, key, ctx->Yi, ctx->gcm_key.Htable, ctx->Xi);
    in += done, out += done, len -= done;
  }
  process_blocks(ctx, key, in, out, len, stream, encrypt);
  start_partial_block(ctx, key, in, out, len, encrypt);
  return 1;
}

// n bytes from `from` to `to`, whole blocks 16 bytes at a time: fixed-size copies are single
// loads and stores, where a copy of a length that varies is a call.
void copy_blocks(uint8_t* to, const uint8_t* from, size_t n) {
  const size_t whole = n / 16;
  for (size_t i = 0; i < whole; i++) memcpy(to + 16 * i, from + 16 * i, 16);
  if (n % 16 != 0) memcpy(to + 16 * whole, from + 16 * whole, n % 16);
}

// The short path works in one buffer: a slot block, the message's blocks (the last zero-padded)
// and the lengths block. Counter mode from J0 over the slot and the message gives the tag mask in
// the slot and the message encrypted or decrypted behind it; with the AAD's last block in the slot,
// the buffer is then one run of GHASH input after the AAD's earlier blocks. The hash and the tag
// mask (kept aside while the slot takes the AAD) sit in front of it, so that one wipe covers all.
class ShortBuffer {
 public:
  // Whole blocks are copied 16 bytes at a time and the lengths block is one 16-byte store, so the
  // kernels' 16-byte loads of them are forwarded from those stores instead of waiting for them.
  ShortBuffer(const uint8_t* in, size_t n) : m_len(n), m_blocks((n + 15) / 16) {
    memset(slot(), 0, 16);
    if (n % 16 != 0) memset(message() + 16 * (n / 16), 0, 16);
    copy_blocks(message(), in, n);
  }
  uint8_t* mask() { return m_area; }
  uint8_t* xi() { return m_area + 16; }
  uint8_t* slot() { return m_area + 32; }
  uint8_t* message() { return m_area + 48; }
  size_t blocks() const { return m_blocks; }

  // Counter mode over the slot and the message from J0 (the IV and a counter of 1).
  void crypt(const AES_KEY* key, ctr128_f ctr, const uint8_t iv[12]) {
    uint8_t J0[16];
    memcpy(J0, iv, 12);
    store_be32(J0 + 12, 1);
    ctr(slot(), slot(), 1 + m_blocks, key, J0);
  }

  // GHASH of the AAD, then the message blocks as they are now, then the lengths, into xi();
  // overwrites the slot. Under the wide kernels' crossover a key with their table hashes as the
  // AVX form does, over that table.
  void hash(const GCM128_KEY* gcm_key, const uint8_t* aad, size_t aad_len) {
    const ghash_func ghash = gcm_below_wide(gcm_key, m_len, aad_len) ? gcm_ghash_avx_wide_table : gcm_key->ghash;
    uint8_t* Xi = xi();
    memset(Xi, 0, 16);
    const size_t aad_blocks = (aad_len + 15) / 16;
    uint8_t* start = message();
    if (aad_blocks != 0) {
      const size_t before = 16 * (aad_blocks - 1);
      if (before != 0) ghash(Xi, gcm_key->Htable, aad, before);
      memset(slot(), 0, 16);
      memcpy(slot(), aad + before, aad_len - before);
      start = slot();
    }
    uint8_t* lengths = message() + 16 * m_blocks;
    typedef uint64_t Halves __attribute__((vector_size(16)));
    const Halves bits = {__builtin_bswap64(uint64_t(aad_len) * 8), __builtin_bswap64(uint64_t(m_len) * 8)};
    memcpy(lengths, &bits, 16);
    ghash(Xi, gcm_key->Htable, start, size_t(lengths + 16 - start));
  }

  // The tag, EK0 XOR the hash, into xi(); `mask` holds EK0.
  void tag(const uint8_t mask[16]) {
    for (int i = 0; i < 16; i++) m_area[16 + i] ^= mask[i];
  }

  // The tag mask, the hash, the keystream and the plaintext, with the rest of the part in use.
  void wipe() { OPENSSL_cleanse(m_area, 48 + 16 * (m_blocks + 1)); }

 private:
  uint8_t m_area[48 + GCM_SHORT_MESSAGE_MAX + 16];
  size_t m_len;
  size_t m_blocks;  // of the message, padded
};

}  // namespace

extern "C" {

void gcm_seal_short(const GCM128_KEY* gcm_key, const AES_KEY* key, ctr128_f ctr, const uint8_t iv[12],
                    const uint8_t* aad, size_t aad_len, const uint8_t* in, uint8_t* out, size_t len,
                    uint8_t* tag, size_t tag_len) {
  OVX_LC_ASSERT(len <= GCM_SHORT_MESSAGE_MAX && tag_len <= 16);
  ShortBuffer buf(in, len);
  buf.crypt(key, ctr, iv);
  // The keystream past the message is not ciphertext: GHASH pads with zeros.
  memset(buf.message() + len, 0, 16 * buf.blocks() - len);
  copy_blocks(out, buf.message(), len);
  memcpy(buf.mask(), buf.slot(), 16);
  buf.hash(gcm_key, aad, aad_len);
  buf.tag(buf.mask());
  copy_blocks(tag, buf.xi(), tag_len);
  buf.wipe();
}

int gcm_open_short(const GCM128_KEY* gcm_key, const AES_KEY* key, ctr128_f ctr, const uint8_t iv[12],
                   const uint8_t* aad, size_t aad_len, const uint8_t* in, uint8_t* out, size_t len,
                   const uint8_t* tag, size_t tag_len) {
  OVX_LC_ASSERT(len <= GCM_SHORT_MESSAGE_MAX && tag_len <= 16);
  ShortBuffer buf(in, len);
  buf.hash(gcm_key, aad, aad_len);
  memset(buf.slot(), 0, 16);
  buf.crypt(key, ctr, iv);
  buf.tag(buf.slot());
  const int ok = CRYPTO_memcmp(buf.xi(), tag, tag_len) == 0;
  // Decrypted either way, so that nothing branches on the tag; the caller wipes a refused output.
  copy_blocks(out, buf.message(), len);
  buf.wipe();
  return ok;
}

// Dispatch per message. The key's GHASH table is chosen once (gcm_init_key: AVX-512, AVX, CLMUL,
// SSSE3, portable); a key with the AVX-512 table still runs a message on the AES-NI form when its
// text and AAD together are under GCM_WIDE_MIN_BYTES: AES-NI counter mode with the AVX form's GHASH
// over the same table on the one-call path (gcm_ghash_avx_wide_table), and the stitched kernel with
// the AVX table taken from the wide one through a context (a nonce other than 12 bytes). Under the
// crossover the wide GHASH's set-up (masked 512-bit loads, four lanes folded) costs more than its
// products. Measured on an AMD EPYC (Zen 4: VAES, VPCLMULQDQ, AVX-512), seal and open with no AAD,
// fastest of seven interleaved repetitions, wide / AES-NI form throughput:
//   bytes           16         32         64         96         128        192        256
//   AES-128-GCM     0.82-0.89  0.86-0.92  0.86-0.97  0.88-0.91  0.78-1.00  1.05-1.14  1.16-1.27
//   AES-256-GCM     0.93-0.96  0.87-0.89  0.94-0.96  1.00-1.01  0.92-0.99  0.94-1.00  1.11-1.23
// and through a context from 257 bytes the wide kernels lead the stitched one at every length
// (1.06-1.53 at 257-512 bytes, 1.5-2.5 from 1 KiB). Under the crossover the one-call path hashed in
// one 128-bit lane over the wide table (four products a block; the AES-NI row of the table above),
// which at 64 bytes on that Zen 4 was slower than a key with the AVX table (0.95-1.49 of nettle,
// below that key). The AVX form's GHASH (three products a block) reads the wide table's powers as
// they are, each one's Karatsuba term computed rather than loaded. On an AMD EPYC without AVX-512
// ("AMD EPYC", family 25 model 1: AVX2, VAES, VPCLMULQDQ), medians of nine: 80 bytes hashed in
// 19.6-20.0 ns over the wide layout against 20.2-21.3 over the AVX table, a 16- to 176-byte seal
// took 0.91-1.06 times a key with the AVX table's, and building and wiping that table per message
// instead added 10-14 ns (15-19% at 16 and 64 bytes). That processor cannot run the wide kernels,
// so the crossover itself was not measured again there.
int gcm_below_wide(const GCM128_KEY* key, size_t len, size_t aad_len) {
  return key->ghash == gcm_ghash_vpclmulqdq_avx512 && len < GCM_WIDE_MIN_BYTES &&
         aad_len < GCM_WIDE_MIN_BYTES - len && OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kAesGcmShort);
}

const GCM128_KEY* gcm_message_key(const GCM128_KEY* key, size_t len, size_t aad_len, GCM128_KEY* narrow) {
  if (!gcm_below_wide(key, len, aad_len)) return key;
  gcm_init_avx_from_avx512(narrow->Htable, key->Htable);
  narrow->gmult = gcm_gmult_avx;
  narrow->ghash = gcm_ghash_avx;
  narrow->block = key->block;
  narrow->use_hw_gcm_crypt = key->use_hw_gcm_crypt;
  return narrow;
}

int crypto_gcm_clmul_enabled(void) {
  return (OPENSSL_ia32cap_P[0] & (1u << 24)) && (OPENSSL_ia32cap_P[1] & (1u << 1));
}

int crypto_gcm_avx512_enabled(void) {
  return (OPENSSL_ia32cap_P[3] & (1u << 9)) && (OPENSSL_ia32cap_P[3] & (1u << 10)) &&
         (OPENSSL_ia32cap_P[2] & (1u << 16)) && (OPENSSL_ia32cap_P[2] & (1u << 17)) &&
         (OPENSSL_ia32cap_P[2] & (1u << 30)) && (OPENSSL_ia32cap_P[2] & (1u << 31));
}

void gcm_init_key(gmult_func* out_mult, ghash_func* out_hash, u128 Htable[16], int* out_is_avx,
                  const uint8_t H_bytes[16]) {
  uint64_t H[2] = {load_be64(H_bytes), load_be64(H_bytes + 8)};
  *out_is_avx = 0;
  // The AVX and AVX-512 tables are the ones the fused AES-GCM kernels read: the stitched kernel
  // the AVX one, the wide kernels the AVX-512 one.
  using OVX_LC_NAMESPACE::usable;
  if (usable(OVX_LC_NAMESPACE::kGhashAvx512)) {
    gcm_init_vpclmulqdq_avx512(Htable, H);
    *out_mult = gcm_gmult_vpclmulqdq_avx512;
    *out_hash = gcm_ghash_vpclmulqdq_avx512;
    *out_is_avx = 1;
  } else if (usable(OVX_LC_NAMESPACE::kGhashAvx)) {
    gcm_init_avx(Htable, H);
    *out_mult = gcm_gmult_avx;
    *out_hash = gcm_ghash_avx;
    *out_is_avx = 1;
  } else if (usable(OVX_LC_NAMESPACE::kGhashClmul)) {
    gcm_init_clmul(Htable, H);
    *out_mult = gcm_gmult_clmul;
    *out_hash = gcm_ghash_clmul;
  } else if (usable(OVX_LC_NAMESPACE::kGhashSsse3)) {
    gcm_init_ssse3(Htable, H);
    *out_mult = gcm_gmult_ssse3;
    *out_hash = gcm_ghash_ssse3;
  } else {
    gcm_init_nohw(Htable, H);
    *out_mult = gcm_gmult_nohw;
    *out_hash = gcm_ghash_nohw;
  }
  OPENSSL_cleanse(H, sizeof H);
}

void CRYPTO_gcm128_init_key(GCM128_KEY* gcm_key, const AES_KEY* aes_key, block128_f block,
                            int block_is_hwaes) {
  memset(gcm_key, 0, sizeof *gcm_key);
  gcm_key->block = block;
  uint8_t H[16] = {};
  block(H, H, aes_key);
  int is_avx;
  gcm_init_key(&gcm_key->gmult, &gcm_key->ghash, gcm_key->Htable, &is_avx, H);
  OPENSSL_cleanse(H, sizeof H);
  gcm_key->use_hw_gcm_crypt = (is_avx && block_is_hwaes) ? 1 : 0;
}

void gcm_setiv(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* iv, size_t iv_len) {
  memset(ctx->Yi, 0, sizeof ctx->Yi);
  memset(ctx->Xi, 0, sizeof ctx->Xi);
  ctx->len[0] = ctx->len[1] = 0;
  ctx->mres = ctx->ares = 0;
  if (wide_kernels(ctx, key)) {
    gcm_setiv_vaes_avx512(key, ctx, iv, iv_len);
    return;
  }
  if (iv_len == 12) {
    memcpy(ctx->Yi, iv, 12);
    ctx->Yi[15] = 1;
  } else {
    size_t len0 = iv_len;
    for (; iv_len >= 16; iv += 16, iv_len -= 16) {
      for (int i = 0; i < 16; i++) ctx->Yi[i] ^= iv[i];
      ctx->gcm_key.gmult(ctx->Yi, ctx->gcm_key.Htable);
    }
    if (iv_len > 0) {
      for (size_t i = 0; i < iv_len; i++) ctx->Yi[i] ^= iv[i];
      ctx->gcm_key.gmult(ctx->Yi, ctx->gcm_key.Htable);
    }
    uint8_t bits[8];
    store_be64(bits, uint64_t(len0) * 8);
    for (int i = 0; i < 8; i++) ctx->Yi[8 + i] ^= bits[i];
    ctx->gcm_key.gmult(ctx->Yi, ctx->gcm_key.Htable);
  }
  ctx->gcm_key.block(ctx->Yi, ctx->EK0, key);
  advance_counter(ctx, 1);
}

int CRYPTO_gcm128_aad(GCM128_CONTEXT* ctx, const uint8_t* aad, size_t len) {
  if (ctx->len[1] != 0) return 0;
  uint64_t total = ctx->len[0] + len;
  if (total < len || total > max_aad_len) return 0;
  ctx->len[0] = total;
  unsigned n = ctx->ares;
  if (n != 0) {
    while (n != 0 && len > 0) {
      ctx->Xi[n] ^= *aad++;
      len--;
      n = (n + 1) % 16;
    }
    if (n != 0) {
      ctx->ares = n;
      return 1;
    }
    ctx->gcm_key.gmult(ctx->Xi, ctx->gcm_key.Htable);
  }
  size_t whole = len & ~size_t(15);
  if (whole > 0) {
    ctx->gcm_key.ghash(ctx->Xi, ctx->gcm_key.Htable, aad, whole);
    aad += whole;
    len -= whole;
  }
  for (size_t i = 0; i < len; i++) ctx->Xi[i] ^= aad[i];
  ctx->ares = unsigned(len);
  return 1;
}

int CRYPTO_gcm128_encrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                          size_t len) {
  return crypt(ctx, key, in, out, len, nullptr, true);
}

int CRYPTO_gcm128_decrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                          size_t len) {
  return crypt(ctx, key, in, out, len, nullptr, false);
}

int aes_gcm_encrypt_dispatch(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in,
                             uint8_t* out, size_t len, ctr128_f stream) {
  return crypt(ctx, key, in, out, len, stream, true);
}

int aes_gcm_decrypt_dispatch(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in,
                             uint8_t* out, size_t len, ctr128_f stream) {
  return crypt(ctx, key, in, out, len, stream, false);
}

int CRYPTO_gcm128_finish(GCM128_CONTEXT* ctx, const uint8_t* tag, size_t len) {
  if (ctx->mres != 0 || ctx->ares != 0) ctx->gcm_key.gmult(ctx->Xi, ctx->gcm_key.Htable);
  uint8_t lengths[16];
  store_be64(lengths, ctx->len[0] * 8);
  store_be64(lengths + 8, ctx->len[1] * 8);
  for (int i = 0; i < 16; i++) ctx->Xi[i] ^= lengths[i];
  ctx->gcm_key.gmult(ctx->Xi, ctx->gcm_key.Htable);
  for (int i = 0; i < 16; i++) ctx->Xi[i] ^= ctx->EK0[i];
  return tag != nullptr && len <= 16 && CRYPTO_memcmp(ctx->Xi, tag, len) == 0;
}

void CRYPTO_gcm128_tag(GCM128_CONTEXT* ctx, uint8_t* tag, size_t len) {
  CRYPTO_gcm128_finish(ctx, nullptr, 0);
  memcpy(tag, ctx->Xi, len <= 16 ? len : 16);
}
}
