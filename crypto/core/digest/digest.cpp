// Digest contexts: bind a method record, own its state block, drive init, update and final.
#include "crypto/core/digest/internal.h"
#include "crypto/core/sha/internal.h"
#include "ovxlc/nid.h"

namespace {

// Room for the state of every built-in digest (the largest is the Keccak state).
constexpr size_t kOneShotState = 512;

// The flags must equal the HMAC flag exactly, so a context with a further flag bit set takes the
// plain digest path.
bool in_hmac_mode(const EVP_MD_CTX *ctx) { return ctx->flags == EVP_MD_CTX_FLAG_HMAC && ctx->pctx != nullptr; }

void check_pctx_invariant(const EVP_MD_CTX *ctx) {
  OVX_LC_ASSERT(ctx->pctx == nullptr || ctx->pctx_ops != nullptr);
}

}  // namespace

extern "C" {

int EVP_MD_type(const EVP_MD *md) { return md->type; }
size_t EVP_MD_size(const EVP_MD *md) { return md->md_size; }
uint32_t EVP_MD_flags(const EVP_MD *md) { return md->flags; }
size_t EVP_MD_block_size(const EVP_MD *md) { return md->block_size; }

// Overwrites without releasing, so use it on raw storage or once the owned parts are gone; on a
// live context it would leak the state block.
void EVP_MD_CTX_init(EVP_MD_CTX *ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

const EVP_MD *EVP_MD_CTX_md(const EVP_MD_CTX *ctx) { return ctx == nullptr ? nullptr : ctx->digest; }

size_t EVP_MD_CTX_size(const EVP_MD_CTX *ctx) { return EVP_MD_size(EVP_MD_CTX_md(ctx)); }

// Leaves a zeroed context, so a second cleanup finds nothing to release and a new init can follow.
int EVP_MD_CTX_cleanup(EVP_MD_CTX *ctx) {
  if (ctx == nullptr) {
    return 1;
  }
  OPENSSL_free(ctx->md_data);
  check_pctx_invariant(ctx);
  // The KEEP flag marks a key context that belongs to someone else and must survive this cleanup.
  if ((ctx->pctx != nullptr || ctx->pctx_ops != nullptr) && !(ctx->flags & EVP_MD_CTX_FLAG_KEEP_PKEY_CTX)) {
    ctx->pctx_ops->free(ctx->pctx);
  }
  EVP_MD_CTX_init(ctx);
  return 1;
}

void EVP_MD_CTX_cleanse(EVP_MD_CTX *ctx) {
  if (ctx == nullptr || ctx->md_data == nullptr || ctx->digest == nullptr) {
    return;
  }
  // The wipe comes first because its length is read from the digest record, and cleanup clears
  // both pointers.
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  EVP_MD_CTX_cleanup(ctx);
}

// Does everything that can fail first, the duplicate key context and the state block, so a 0
// return leaves out as it was. The caller must have initialised out, since its digest is read and
// its old contents are released.
int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in) {
  if (in == nullptr) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  check_pctx_invariant(in);
  EVP_PKEY_CTX *pctx = nullptr;
  if (in->pctx != nullptr) {
    pctx = in->pctx_ops->dup(in->pctx);
    if (pctx == nullptr) {
      return 0;
    }
  }
  if (in->digest == nullptr && in->pctx == nullptr) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  void *block = nullptr;
  if (in->digest != nullptr) {
    if (out->digest == in->digest) {
      block = out->md_data;  // reuse the destination's block
      // Detached from out so that the cleanup below does not free the block about to be filled.
      out->md_data = nullptr;
    } else {
      OVX_LC_ASSERT(in->digest->ctx_size != 0);
      block = OPENSSL_malloc(in->digest->ctx_size);
      if (block == nullptr) {
        if (pctx != nullptr) {
          in->pctx_ops->free(pctx);
        }
        return 0;
      }
    }
  }
  EVP_MD_CTX_cleanup(out);
  out->digest = in->digest;
  out->md_data = block;
  if (in->digest != nullptr && in->md_data != nullptr) {
    std::memcpy(block, in->md_data, in->digest->ctx_size);
  }
  out->update = in->update;
  // The duplicate made above belongs to out, so the flag must not carry over or cleanup would leak
  // it.
  out->flags = in->flags & ~uint64_t{EVP_MD_CTX_FLAG_KEEP_PKEY_CTX};
  out->pctx = pctx;
  out->pctx_ops = in->pctx_ops;
  return 1;
}

int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in) {
  EVP_MD_CTX_init(out);
  return EVP_MD_CTX_copy_ex(out, in);
}

// With the same digest already bound, the block is kept and only restarted; another digest gets a
// new block. type must not be null, as its ctx_size is read first.
int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *engine) {
  OVX_LC_ASSERT(type->ctx_size != 0);
  const bool hmac = in_hmac_mode(ctx);
  if (type != ctx->digest) {
    if (hmac) {
      // Allocated before the old block is freed, so a failure leaves the HMAC context unchanged.
      void *block = OPENSSL_zalloc(type->ctx_size);
      if (block == nullptr) {
        return 0;
      }
      OPENSSL_free(ctx->md_data);
      ctx->md_data = block;  // update stays the HMAC feed
    } else {
      OPENSSL_free(ctx->md_data);
      // Cleared before allocating, so that a failure leaves an unbound context which update and
      // final refuse, not a dangling pointer.
      ctx->digest = nullptr;
      ctx->md_data = nullptr;
      ctx->update = nullptr;
      ctx->md_data = OPENSSL_malloc(type->ctx_size);
      if (ctx->md_data == nullptr) {
        return 0;
      }
      ctx->update = type->update;
    }
    ctx->digest = type;
  }
  if (hmac) {
    check_pctx_invariant(ctx);
    return hmac_digest_init_from_pctx(ctx, engine);
  }
  ctx->digest->init(ctx);
  return 1;
}

int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t len) {
  if (ctx->update == nullptr) {
    return 0;
  }
  return ctx->update(ctx, data, len);
}

// After success the digest and its block stay bound but the state is wiped, so another message
// needs EVP_DigestInit_ex first. out must have room for md_size bytes.
int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, uint8_t *out, unsigned *out_size) {
  if (ctx->digest == nullptr) {
    return 0;
  }
  if (ctx->digest->flags & EVP_MD_FLAG_XOF) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  OVX_LC_ASSERT(ctx->digest->md_size <= EVP_MAX_MD_SIZE);
  ctx->digest->final(ctx, out);
  if (out_size != nullptr) {
    *out_size = ctx->digest->md_size;
  }
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  return 1;
}

int EVP_DigestFinal(EVP_MD_CTX *ctx, uint8_t *out, unsigned *out_size) {
  int ok = EVP_DigestFinal_ex(ctx, out, out_size);
  EVP_MD_CTX_cleanup(ctx);
  return ok;
}

int EVP_DigestFinalXOF(EVP_MD_CTX *ctx, uint8_t *out, size_t len) {
  if (ctx->digest == nullptr) {
    return 0;
  }
  if (!(ctx->digest->flags & EVP_MD_FLAG_XOF)) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  int ok = ctx->digest->finalXOF(ctx, out, len);
  // The context is emptied even when finalXOF fails, unlike after EVP_DigestFinal_ex, so more work
  // needs a new init.
  EVP_MD_CTX_cleanse(ctx);
  return ok;
}

// For extendable output *out_size is read as the requested length, so 100 there asks for 100
// bytes; for the other digests it is only written, with md_size, and may be null.
int EVP_Digest(const void *data, size_t len, uint8_t *out, unsigned *out_size, const EVP_MD *type, ENGINE *engine) {
  const bool xof = (type->flags & EVP_MD_FLAG_XOF) != 0;
  if (xof && out_size == nullptr) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (type->type == NID_sha256 || type->type == NID_sha224) {
    // Without a context: the padded message in one call of the block function.
    OVX_LC_NAMESPACE::sha256_one_shot(out, type->md_size, nullptr, 0, static_cast<const uint8_t *>(data), len);
    if (out_size != nullptr) *out_size = type->md_size;
    return 1;
  }
  if (type->type == NID_sha1) {
    OVX_LC_NAMESPACE::sha1_one_shot(out, static_cast<const uint8_t *>(data), len);
    if (out_size != nullptr) *out_size = type->md_size;
    return 1;
  }
  if (type->type == NID_sha512 || type->type == NID_sha384) {
    OVX_LC_NAMESPACE::sha512_one_shot(out, type->md_size, static_cast<const uint8_t *>(data), len);
    if (out_size != nullptr) *out_size = type->md_size;
    return 1;
  }
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  // The state of a one-shot lives on the stack: for short messages the allocation, its wipe and its
  // release cost as much as the hashing. The same steps as the context path, then the same wipe.
  alignas(16) uint8_t state[kOneShotState];
  if (type->ctx_size <= sizeof(state)) {
    ctx.digest = type;
    // The context borrows the stack block here, so no cleanup may run on it: that would pass stack
    // memory to OPENSSL_free.
    ctx.md_data = state;
    ctx.update = type->update;
    type->init(&ctx);
    int ok = type->update(&ctx, data, len);
    if (ok && xof) {
      ok = type->finalXOF(&ctx, out, *out_size);
    } else if (ok) {
      OVX_LC_ASSERT(type->md_size <= EVP_MAX_MD_SIZE);
      type->final(&ctx, out);
      if (out_size != nullptr) *out_size = type->md_size;
    }
    OPENSSL_cleanse(state, type->ctx_size);
    return ok;
  }
  if (!EVP_DigestInit_ex(&ctx, type, engine) || !EVP_DigestUpdate(&ctx, data, len)) {
    EVP_MD_CTX_cleanup(&ctx);
    return 0;
  }
  // Both finals release the heap block themselves, so only the failure path above needs its own
  // cleanup.
  if (xof) {
    return EVP_DigestFinalXOF(&ctx, out, *out_size);
  }
  return EVP_DigestFinal(&ctx, out, out_size);
}

}  // extern "C"
