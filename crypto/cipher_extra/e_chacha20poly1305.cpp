// ChaCha20-Poly1305 (RFC 8439 section 2.8) as an AEAD method. The state is the 32-byte key only, so
// one context may seal and open on any number of threads at once.
#include <string.h>

#include "crypto/core/cipher/internal.h"
#include "crypto/internal.h"
#include "ovxlc/chacha.h"
#include "ovxlc/poly1305.h"
#include "crypto/chacha/internal.h"
#include "crypto/cipher_extra/internal.h"

namespace {
// RFC 8439 allows 2^32 blocks of 64 bytes with counters from 1: just under 2^38 bytes.
constexpr uint64_t max_in_len = (uint64_t(1) << 38) - 64;

// Laid over the context's opaque state; the tag length is kept in ctx->tag_len and the nonce comes
// with each call.
struct ChaChaState {
  uint8_t key[32];
};

const ChaChaState* state_of(const EVP_AEAD_CTX* ctx) {
  return reinterpret_cast<const ChaChaState*>(ctx->state.opaque);
}

// Zero-fills up to the next 16-byte boundary: len 20 adds 12 zeros, while 0 or a multiple of 16
// adds none.
void poly_pad16(poly1305_state* poly, size_t len) {
  static const uint8_t zeros[16] = {};
  if (len % 16 != 0) CRYPTO_poly1305_update(poly, zeros, 16 - len % 16);
}

void poly_le64(poly1305_state* poly, uint64_t v) {
  uint8_t b[8];
  OVX_LC_NAMESPACE::store_le64(b, v);
  CRYPTO_poly1305_update(poly, b, 8);
}

// The fused routines' data block: key, block counter 0, nonce.
void fill_data_block(uint8_t* data, const uint8_t* key, const uint8_t* nonce) {
  // Bytes 0-31 hold the key, 32-35 the counter and 36-47 the nonce. Sealing adds its own fields
  // from byte 48, and the fused routines return the tag in the first 16 bytes, over the key.
  memcpy(data, key, 32);
  memset(data + 32, 0, 4);
  memcpy(data + 36, nonce, 12);
}

int chacha20_poly1305_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  // The default is turned into 16 before the range check, so the stored value is a real length of
  // at most 16 and fits uint8_t. A shorter length truncates the tag.
  if (tag_len == EVP_AEAD_DEFAULT_TAG_LENGTH) tag_len = 16;
  if (tag_len > 16) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (key_len != 32) return 0;
  memcpy(reinterpret_cast<ChaChaState*>(ctx->state.opaque)->key, key, 32);
  ctx->tag_len = uint8_t(tag_len);
  return 1;
}

}  // namespace

extern "C" {

// Portable tag computation for both directions. Poly1305 runs over the padded ad, the padded
// ciphertext and then the two lengths; ct and extra count as one ciphertext.
void chacha20_poly1305_calc_tag(uint8_t tag[16], const uint8_t key[32], const uint8_t nonce[12],
                                const uint8_t* ad, size_t ad_len, const uint8_t* ct, size_t ct_len,
                                const uint8_t* extra, size_t extra_len) {
  alignas(64) uint8_t poly_key[32] = {};
  // Encrypting zeros yields the raw key stream. Block 0 is used for the one-time key alone, which
  // is why text starts at counter 1.
  CRYPTO_chacha_20(poly_key, poly_key, sizeof poly_key, key, nonce, 0);
  alignas(64) poly1305_state poly;
  CRYPTO_poly1305_init(&poly, poly_key);
  CRYPTO_poly1305_update(&poly, ad, ad_len);
  poly_pad16(&poly, ad_len);
  CRYPTO_poly1305_update(&poly, ct, ct_len);
  CRYPTO_poly1305_update(&poly, extra, extra_len);
  // Padding follows the joint length: ct_len 20 and extra_len 5 make 25 bytes, so 7 zeros follow.
  // Padding each part separately would change the tag.
  poly_pad16(&poly, ct_len + extra_len);
  poly_le64(&poly, ad_len);
  poly_le64(&poly, ct_len + extra_len);
  CRYPTO_poly1305_finish(&poly, tag);
  OPENSSL_cleanse(poly_key, sizeof poly_key);
  OPENSSL_cleanse(&poly, sizeof poly);
}
}

namespace {

int chacha20_poly1305_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                                   size_t* out_tag_len, size_t max_out_tag_len,
                                   const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                   size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                   const uint8_t* ad, size_t ad_len) {
  const size_t tag_len = ctx->tag_len;
  // An unsigned sum that wrapped is smaller than tag_len; catching it here lets the size check
  // below rely on the sum.
  if (extra_in_len + tag_len < tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < extra_in_len + tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The longest accepted text fills 2^32 - 1 blocks, so counters run from 1 to 0xffffffff and
  // never come back to block 0, the source of the one-time key.
  if (uint64_t(in_len) >= max_in_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  const uint8_t* key = state_of(ctx)->key;
  if (extra_in_len > 0) {
    // The extra input continues the plaintext's key stream: block 1 + in_len / 64, byte in_len % 64.
    uint32_t block_counter = uint32_t(1 + in_len / 64);
    // With in_len 100 the extra input starts in block 2 at byte 36, takes the 28 bytes left there,
    // and goes on from byte 0 of block 3.
    size_t offset = in_len % 64;
    uint8_t block[64];
    for (size_t done = 0; done < extra_in_len; offset = 0) {
      memset(block, 0, sizeof block);
      CRYPTO_chacha_20(block, block, sizeof block, key, nonce, block_counter++);
      for (size_t i = offset; i < 64 && done < extra_in_len; i++, done++) {
        out_tag[done] = uint8_t(extra_in[done] ^ block[i]);
      }
    }
    OPENSSL_cleanse(block, sizeof block);
  }
  if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kChaChaPolySse41)) {
    uint8_t data[64];
    fill_data_block(data, key, nonce);
    const uint8_t* extra_ct = out_tag;
    const uint64_t extra_ct_len = extra_in_len;
    // The extra bytes are already encrypted in out_tag, since the tag covers ciphertext. The
    // routine reads this pointer and length back and advances both in data when extra bytes
    // complete the last partial text block.
    memcpy(data + 48, &extra_ct, sizeof(extra_ct));
    OVX_LC_NAMESPACE::store_le64(data + 56, extra_ct_len);
    chacha20_poly1305_seal_asm(out, in, in_len, ad, ad_len, data);
    memcpy(out_tag + extra_in_len, data, tag_len);
    *out_tag_len = extra_in_len + tag_len;
    OPENSSL_cleanse(data, sizeof data);
    return 1;
  }
  // Encryption comes first because the tag is computed over the ciphertext in out.
  CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
  uint8_t tag[16];
  chacha20_poly1305_calc_tag(tag, key, nonce, ad, ad_len, out, in_len, out_tag, extra_in_len);
  memcpy(out_tag + extra_in_len, tag, tag_len);
  *out_tag_len = extra_in_len + tag_len;
  OPENSSL_cleanse(tag, sizeof tag);
  return 1;
}

int chacha20_poly1305_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                                  size_t nonce_len, const uint8_t* in, size_t in_len,
                                  const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                                  size_t ad_len) {
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The length must match exactly, so a truncated tag is refused and the comparison below reads no
  // further than in_tag_len bytes.
  if (in_tag_len != ctx->tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  if (uint64_t(in_len) >= max_in_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  const uint8_t* key = state_of(ctx)->key;
  if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kChaChaPolySse41)) {
    // Opening has no extra input, so the block ends after the nonce, at 48 bytes.
    uint8_t data[48];
    fill_data_block(data, key, nonce);
    chacha20_poly1305_open_asm(out, in, in_len, ad, ad_len, data);
    // CRYPTO_memcmp takes the same time wherever the bytes differ. The plaintext is already in out
    // by now, so it must not be used when the result is 0.
    const int ok = CRYPTO_memcmp(data, in_tag, ctx->tag_len) == 0;
    OPENSSL_cleanse(data, sizeof data);
    if (!ok) OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return ok;
  }
  // The tag covers the ciphertext, so it is computed before decryption overwrites it in place.
  uint8_t tag[16];
  chacha20_poly1305_calc_tag(tag, key, nonce, ad, ad_len, in, in_len, nullptr, 0);
  CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
  int ok = CRYPTO_memcmp(tag, in_tag, ctx->tag_len) == 0;
  OPENSSL_cleanse(tag, sizeof tag);
  if (!ok) OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
  return ok;
}

// The overhead equals the longest tag because the ciphertext is as long as the text. The
// extra-input flag matches the handling in the seal method.
constexpr EVP_AEAD make_chacha_aead() {
  EVP_AEAD a = {};
  a.key_len = 32;
  a.nonce_len = 12;
  a.overhead = 16;
  a.max_tag_len = 16;
  a.aead_id = 5;
  a.seal_scatter_supports_extra_in = 1;
  a.init = chacha20_poly1305_init;
  a.cleanup = aead_cleanup_nothing;
  a.seal_scatter = chacha20_poly1305_seal_scatter;
  a.open_gather = chacha20_poly1305_open_gather;
  a.copy_state = aead_copy_state;
  return a;
}

constexpr EVP_AEAD chacha20_poly1305_aead = make_chacha_aead();

}  // namespace

// The table is a constant with static lifetime, so callers share one pointer and never free it.
extern "C" const EVP_AEAD* EVP_aead_chacha20_poly1305(void) { return &chacha20_poly1305_aead; }
