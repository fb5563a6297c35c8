// The generic AEAD operations: length, overlap and capacity checks before the method runs, and the
// wipe of every output area when anything fails. A refusal for overlapping buffers is the one
// exception: the output then covers part of the caller's input, which nothing has read or written
// yet, and a wipe would destroy it, so such a call returns without touching either buffer.
#include <string.h>

#include "crypto/core/cipher/internal.h"
#include "crypto/internal.h"

namespace {

// Accepts a null pointer or a zero length, so the failure paths can call it whatever the caller
// passed as an empty output.
void wipe_output(uint8_t* out, size_t len) {
  if (out != nullptr && len > 0) memset(out, 0, len);
}

}  // namespace

extern "C" {

// Copies the method's state bytes as they are, so it suits a state that holds no pointer into its
// own context. Only state and state_offset are carried over; the method pointer and tag length are
// not touched here.
int aead_copy_state(EVP_AEAD_CTX* dst, const EVP_AEAD_CTX* src) {
  memcpy(&dst->state, &src->state, sizeof dst->state);
  dst->state_offset = src->state_offset;
  return 1;
}

// EVP_AEAD_CTX_cleanup calls the method's cleanup pointer without a null test, so a method with
// nothing to release still needs a function to put there.
void aead_cleanup_nothing(EVP_AEAD_CTX*) {}

// Leaves ctx->aead null, the mark of an uninitialised context, so cleaning up a zeroed context
// does nothing.
void EVP_AEAD_CTX_zero(EVP_AEAD_CTX* ctx) { memset(ctx, 0, sizeof *ctx); }

// For methods that do not care about direction. One that has only init_with_direction is refused
// here, and the direction passed below is a filler: with init set, the call it leads to never
// reads it.
int EVP_AEAD_CTX_init(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len,
                      size_t tag_len, void*) {
  if (aead->init == nullptr) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_OPERATION);
    ctx->aead = nullptr;
    return 0;
  }
  return EVP_AEAD_CTX_init_with_direction(ctx, aead, key, key_len, tag_len, evp_aead_open);
}

// Each failure leaves ctx->aead null, so a later EVP_AEAD_CTX_cleanup on the failed context
// returns at once instead of calling into a method that was not set up.
int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key,
                                     size_t key_len, size_t tag_len,
                                     enum evp_aead_direction_t direction) {
  if (key_len != aead->key_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_KEY_SIZE);
    ctx->aead = nullptr;
    return 0;
  }
  // Set before the method's own init runs, so that init can already see which AEAD the context
  // belongs to; it is taken back below if init fails.
  ctx->aead = aead;
  int ok = aead->init != nullptr ? aead->init(ctx, key, key_len, tag_len)
                                 : aead->init_with_direction(ctx, key, key_len, tag_len, direction);
  if (!ok) ctx->aead = nullptr;
  return ok;
}

// Clearing aead afterwards makes a second call harmless.
void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX* ctx) {
  if (ctx->aead == nullptr) return;
  ctx->aead->cleanup(ctx);
  ctx->aead = nullptr;
}

void EVP_AEAD_CTX_free(EVP_AEAD_CTX* ctx) {
  if (ctx == nullptr) return;
  EVP_AEAD_CTX_cleanup(ctx);
  OPENSSL_free(ctx);
}

// Writes ciphertext and tag as one run: the tag starts at out + in_len and may use what remains of
// max_out_len. With in_len 100 and max_out_len 116, 16 bytes remain for the tag and *out_len
// becomes 116. When in and out are the same buffer, the wipe after a failure takes the plaintext
// with it.
int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) {
  size_t tag_len;
  // Detects wrap-around of the total: with an overhead of 16 and in_len of SIZE_MAX - 7 the sum is
  // 8, which is smaller than in_len. The next test has to precede the seal, since max_out_len -
  // in_len would wrap otherwise.
  if (in_len + ctx->aead->overhead < in_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
  } else if (in_len > max_out_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
  } else if (buffers_alias(out, max_out_len, in, in_len) && out != in) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    *out_len = 0;
    return 0;
  } else if (ctx->aead->seal_scatter(ctx, out, out + in_len, &tag_len, max_out_len - in_len, nonce,
                                     nonce_len, in, in_len, nullptr, 0, ad, ad_len)) {
    *out_len = in_len + tag_len;
    return 1;
  }
  wipe_output(out, max_out_len);
  *out_len = 0;
  return 0;
}

int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                              size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                              size_t nonce_len, const uint8_t* in, size_t in_len,
                              const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) {
  // Encrypting exactly in place is allowed, a shifted overlap is not. The tag area must be clear
  // of both buffers even then, as the tag would overwrite text.
  if ((buffers_alias(out, in_len, in, in_len) && out != in) ||
      buffers_alias(out_tag, max_out_tag_len, out, in_len) ||
      buffers_alias(out_tag, max_out_tag_len, in, in_len)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    *out_tag_len = 0;
    return 0;
  } else if (extra_in_len > 0 && !ctx->aead->seal_scatter_supports_extra_in) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_NO_EXTRA_IN_SUPPORT);
  } else if (ctx->aead->seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce,
                                     nonce_len, in, in_len, extra_in, extra_in_len, ad, ad_len)) {
    return 1;
  }
  wipe_output(out, in_len);
  wipe_output(out_tag, max_out_tag_len);
  *out_tag_len = 0;
  return 0;
}

// A method with its own open does all the work; otherwise the input is split into ciphertext and
// trailing tag for EVP_AEAD_CTX_open_gather.
int EVP_AEAD_CTX_open(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) {
  if (buffers_alias(out, max_out_len, in, in_len) && out != in) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    *out_len = 0;
    return 0;
  } else if (ctx->aead->open != nullptr) {
    if (ctx->aead->open(ctx, out, out_len, max_out_len, nonce, nonce_len, in, in_len, ad, ad_len)) {
      return 1;
    }
  } else {
    // An initialised context always has its tag length.
    OVX_LC_ASSERT(ctx->tag_len != 0);
    // Wraps when the input is shorter than a tag, so the value must not be used before the next
    // test has passed. An input of 116 bytes with a 16-byte tag gives 100.
    size_t plaintext_len = in_len - ctx->tag_len;
    if (in_len < ctx->tag_len) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    } else if (max_out_len < plaintext_len) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    } else if (EVP_AEAD_CTX_open_gather(ctx, out, nonce, nonce_len, in, plaintext_len,
                                        in + plaintext_len, ctx->tag_len, ad, ad_len)) {
      *out_len = plaintext_len;
      return 1;
    }
  }
  wipe_output(out, max_out_len);
  *out_len = 0;
  return 0;
}

// Success means that the tag matched; out may be used only then.
int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                             size_t nonce_len, const uint8_t* in, size_t in_len,
                             const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                             size_t ad_len) {
  if (buffers_alias(out, in_len, in, in_len) && out != in) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    return 0;
  } else if (ctx->aead->open_gather == nullptr) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_NOT_IMPLEMENTED);
  } else if (ctx->aead->open_gather(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad,
                                    ad_len)) {
    return 1;
  }
  // Decryption runs before the tag check; this wipe keeps unauthenticated plaintext away.
  wipe_output(out, in_len);
  return 0;
}
}
