// SHA-3, SHAKE (FIPS 202) and the pre-standard KECCAK-256 over one context. Whole blocks are absorbed
// straight from the caller's buffer and whole output blocks squeezed straight into it; only partial
// blocks go through buf.
#include "crypto/core/sha/internal.h"

using namespace OVX_LC_NAMESPACE;

namespace {
// The suffix bits that separate the functions, lowest bit first, followed by the first 1 of the
// padding: 01 then 1 gives 0x06, 1111 then 1 gives 0x1f, and no suffix gives 0x01.
constexpr uint8_t kPadSha3 = 0x06, kPadShake = 0x1f, kPadKeccak = 0x01;
// Input is accepted only while absorbing. SHAKE_Squeeze moves to squeezing and may be repeated;
// the Final calls that write output move to finished, after which only a new Init helps.
constexpr uint8_t kAbsorbing = 0, kSqueezing = 1, kFinished = 2;
}  // namespace

extern "C" {

// Sets neither pad, block_size nor md_size: each caller must do so before data is absorbed.
void SHA3_Init(KECCAK1600_CTX *ctx) {
  std::memset(ctx->A, 0, sizeof(ctx->A));
  ctx->state = kAbsorbing;
  ctx->buf_load = 0;
}

int SHA3_Init_bits(KECCAK1600_CTX *ctx, size_t bits) {
  if (ctx == nullptr || (bits != 224 && bits != 256 && bits != 384 && bits != 512)) {
    return 0;
  }
  SHA3_Init(ctx);
  ctx->pad = kPadSha3;
  // The capacity is twice the digest length and the rate is what remains: for 256 bits, (1600 -
  // 512) / 8 = 136 bytes.
  ctx->block_size = (1600 - 2 * bits) / 8;
  ctx->md_size = bits / 8;
  return 1;
}

// On success buf_load is always below block_size, which leaves SHA3_Final room for the pad byte.
int SHA3_Update(KECCAK1600_CTX *ctx, const void *data_void, size_t len) {
  if (ctx->state != kAbsorbing) {
    return 0;
  }
  auto *data = static_cast<const uint8_t *>(data_void);
  const size_t r = ctx->block_size;
  size_t k = ctx->buf_load;
  if (k > 0) {
    size_t room = r - k;
    // Input that exactly fills the block is absorbed at once: with r = 136 and k = 130, 5 bytes
    // are only buffered, while 6 empty the buffer.
    if (len < room) {
      lc_memcpy(ctx->buf + k, data, len);
      ctx->buf_load = k + len;
      return 1;
    }
    std::memcpy(ctx->buf + k, data, room);
    if (Keccak1600_Absorb(ctx->A, ctx->buf, r, r) != 0) {
      return 0;
    }
    ctx->buf_load = 0;
    data += room;
    len -= room;
  }
  if (len >= r) {
    // Absorb takes whole blocks and returns the count of bytes left over, which go to buf below.
    size_t rest = Keccak1600_Absorb(ctx->A, data, len, r);
    data += len - rest;
    len = rest;
  }
  lc_memcpy(ctx->buf, data, len);
  ctx->buf_load = len;
  return 1;
}

// Only pads and absorbs the last block; the output pointer is unused. The state stays kAbsorbing,
// so the caller squeezes and then sets the new state.
int SHA3_Final(uint8_t *, KECCAK1600_CTX *ctx) {
  if (ctx->state != kAbsorbing) {
    return 0;
  }
  const size_t r = ctx->block_size, k = ctx->buf_load;
  std::memset(ctx->buf + k, 0, r - k);
  ctx->buf[k] = ctx->pad;
  // Must be an OR: when k = r - 1 the pad byte and the closing bit share one byte, for SHA-3 0x06
  // | 0x80 = 0x86.
  ctx->buf[r - 1] |= 0x80;
  if (Keccak1600_Absorb(ctx->A, ctx->buf, r, r) != 0) {
    return 0;
  }
  ctx->buf_load = 0;
  return 1;
}

int SHA3_Final_md(uint8_t *out, KECCAK1600_CTX *ctx) {
  if (out == nullptr || ctx == nullptr) {
    return 0;
  }
  if (ctx->md_size == 0) {
    return 1;
  }
  if (!SHA3_Final(out, ctx)) {
    return 0;
  }
  Keccak1600_Squeeze(ctx->A, out, ctx->md_size, ctx->block_size, ctx->state);
  ctx->state = kFinished;
  return 1;
}

int SHAKE_Init(KECCAK1600_CTX *ctx, size_t rate) {
  if (ctx == nullptr || (rate != SHAKE128_BLOCKSIZE && rate != SHAKE256_BLOCKSIZE)) {
    return 0;
  }
  SHA3_Init(ctx);
  ctx->block_size = rate;
  ctx->md_size = 0;
  ctx->pad = kPadShake;
  return 1;
}

// Gives all its output in one call. A length of 0 succeeds without padding, so the context can
// still absorb.
int SHAKE_Final(uint8_t *out, KECCAK1600_CTX *ctx, size_t len) {
  if (out == nullptr || ctx == nullptr) {
    return 0;
  }
  ctx->md_size = len;
  if (len == 0) {
    return 1;
  }
  if (!SHA3_Final(out, ctx)) {
    return 0;
  }
  Keccak1600_Squeeze(ctx->A, out, len, ctx->block_size, ctx->state);
  ctx->state = kFinished;
  return 1;
}

// Successive calls continue one output stream; the first one pads and ends the input.
int SHAKE_Squeeze(uint8_t *out, KECCAK1600_CTX *ctx, size_t len) {
  if (out == nullptr || ctx == nullptr) {
    return 0;
  }
  ctx->md_size = len;
  if (len == 0) {
    return 1;
  }
  if (ctx->state == kFinished) {
    return 0;
  }
  if (ctx->state == kAbsorbing && !SHA3_Final(out, ctx)) {
    return 0;
  }
  const size_t r = ctx->block_size;
  // Once squeezing, buf_load counts output bytes not yet handed out, no longer pending input.
  // SHA3_Final has just set it to 0 on the first call.
  size_t k = ctx->buf_load;
  if (k > 0) {
    // The unread bytes sit at the end of the last squeezed block.
    if (len <= k) {
      std::memcpy(out, ctx->buf + r - k, len);
      ctx->buf_load = k - len;
      return 1;
    }
    std::memcpy(out, ctx->buf + r - k, k);
    out += k;
    len -= k;
    ctx->buf_load = 0;
  }
  if (len > r) {
    // With r = 136 and len = 300, 272 bytes go straight to out and the last 28 come through buf.
    size_t whole = len / r * r;
    Keccak1600_Squeeze(ctx->A, out, whole, r, ctx->state);
    // Set before the squeeze below, which must see that output has already been taken from A.
    ctx->state = kSqueezing;
    out += whole;
    len -= whole;
    if (len == 0) {
      return 1;
    }
  }
  Keccak1600_Squeeze(ctx->A, ctx->buf, r, r, ctx->state);
  std::memcpy(out, ctx->buf, len);
  ctx->state = kSqueezing;
  // After 100 bytes of a 136-byte block 36 remain, so the next call reads on from buf + 136 - 36 =
  // buf + 100.
  ctx->buf_load = r - len;
  return 1;
}

uint8_t *SHA3_256(const uint8_t *data, size_t len, uint8_t out[SHA3_256_DIGEST_LENGTH]) {
  KECCAK1600_CTX ctx;
  // Null data is accepted only with len 0. The chain stops at the first failure, and the context
  // is wiped either way.
  const bool ok = SHA3_Init_bits(&ctx, 256) && (len == 0 || (data != nullptr && SHA3_Update(&ctx, data, len))) &&
                  SHA3_Final_md(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : nullptr;
}

uint8_t *SHA3_512(const uint8_t *data, size_t len, uint8_t out[SHA3_512_DIGEST_LENGTH]) {
  KECCAK1600_CTX ctx;
  const bool ok = SHA3_Init_bits(&ctx, 512) && (len == 0 || (data != nullptr && SHA3_Update(&ctx, data, len))) &&
                  SHA3_Final_md(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : nullptr;
}

uint8_t *SHAKE256(const uint8_t *data, size_t len, uint8_t *out, size_t out_len) {
  KECCAK1600_CTX ctx;
  // With out_len 0 this succeeds and returns out with nothing written.
  const bool ok = SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE) &&
                  (len == 0 || (data != nullptr && SHA3_Update(&ctx, data, len))) && SHAKE_Final(out, &ctx, out_len);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : nullptr;
}

int KECCAK256_Init(KECCAK1600_CTX *ctx) {
  if (ctx == nullptr) {
    return 0;
  }
  SHA3_Init(ctx);
  ctx->pad = kPadKeccak;
  ctx->block_size = 136;
  ctx->md_size = KECCAK256_DIGEST_LENGTH;
  return 1;
}

int KECCAK256_Update(KECCAK1600_CTX *ctx, const void *data, size_t len) {
  if (ctx == nullptr) {
    return 0;
  }
  // Null data with a nonzero len, or a context whose block size is still 0, falls through and
  // fails; an empty update succeeds.
  if (data != nullptr && len != 0 && ctx->block_size != 0) {
    return SHA3_Update(ctx, data, len);
  }
  return len == 0;
}

int KECCAK256_Final(uint8_t out[KECCAK256_DIGEST_LENGTH], KECCAK1600_CTX *ctx) {
  return SHA3_Final_md(out, ctx);  // the same finish; only the pad byte set at initialisation differs
}

}  // extern "C"
