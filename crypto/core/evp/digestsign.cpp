// Digest-sign and digest-verify: a digest context paired with a key context. Keys that sign digests
// hash the message here; keys that sign the message itself take it whole in the one-shot calls; HMAC
// keys produce a tag.
#include "crypto/core/evp/internal.h"
#include "crypto/core/pqdsa/internal.h"
#include "ovxlc/hmac.h"

namespace OVX_LC_NAMESPACE {

// Attaches a key context to a digest context, then routes each call by what the key's method can
// do. do_sigver_init prepares the key context and starts the hash where one is needed; Update
// feeds that hash, and Final finishes a copy of it and passes the digest to the key method, or
// yields the HMAC tag. Keys that take whole messages are refused by Update and Final and served by
// the one-shot calls. Init must come first, since Update and Final read ctx->pctx without testing
// it.
void evp_md_ctx_use_hmac(EVP_MD_CTX *ctx);
HMAC_CTX *evp_md_ctx_hmac(EVP_MD_CTX *ctx);

namespace {

void pctx_free(EVP_PKEY_CTX *pctx) { EVP_PKEY_CTX_free(pctx); }
EVP_PKEY_CTX *pctx_dup(EVP_PKEY_CTX *pctx) { return EVP_PKEY_CTX_dup(pctx); }
constexpr evp_md_pctx_ops kPctxOps = {pctx_free, pctx_dup};

enum class Op { sign, verify };

// The route follows from the method record: a sign or verify hook that takes a digest means that
// the message is hashed here first.
bool uses_prehash(const EVP_MD_CTX *ctx, Op op) {
  // ML-DSA keys of a known parameter set sign the message itself: their method's digest hooks take
  // the external message representative instead.
  const EVP_PKEY_CTX *pctx = ctx->pctx;
  // Both pointers are tested before the cast. A key with no parameter set yet falls through to the
  // general rule below.
  if (pctx->pmeth->pkey_id == EVP_PKEY_PQDSA && pctx->pkey != nullptr && pctx->pkey->pkey != nullptr &&
      PQDSA_KEY_get0_dsa(static_cast<const PQDSA_KEY *>(pctx->pkey->pkey)) != nullptr) {
    return false;
  }
  return op == Op::sign ? pctx->pmeth->sign != nullptr : pctx->pmeth->verify != nullptr;
}

bool used_for_hmac(const EVP_MD_CTX *ctx) { return ctx->flags == EVP_MD_CTX_FLAG_HMAC && ctx->pctx != nullptr; }

int do_sigver_init(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *md, ENGINE *engine, EVP_PKEY *pkey,
                   Op op) {
  // A key context that is already attached is kept; pkey then serves only to recognise HMAC when
  // signing.
  if (ctx->pctx == nullptr) {
    ctx->pctx = EVP_PKEY_CTX_new(pkey, engine);
    if (ctx->pctx == nullptr) return 0;
  }
  ctx->pctx_ops = &kPctxOps;
  if (op == Op::verify) {
    if (!EVP_PKEY_verify_init(ctx->pctx)) return 0;
  } else if (pkey->type == EVP_PKEY_HMAC) {
    // HMAC skips EVP_PKEY_sign_init, so the operation is set by hand. The switch to HMAC must come
    // before the used_for_hmac test below.
    ctx->pctx->operation = EVP_PKEY_OP_SIGN;
    evp_md_ctx_use_hmac(ctx);
  } else if (!EVP_PKEY_sign_init(ctx->pctx)) {
    return 0;
  }
  // The key context sees the digest before hashing starts, so a choice it rejects ends the setup
  // here.
  if (md != nullptr && !EVP_PKEY_CTX_set_signature_md(ctx->pctx, md)) return 0;
  if (uses_prehash(ctx, op) || used_for_hmac(ctx)) {
    // A digest is required only when something is hashed here; keys that sign whole messages go on
    // without one.
    if (md == nullptr) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_NO_DEFAULT_DIGEST);
      return 0;
    }
    if (!EVP_DigestInit_ex(ctx, md, engine)) return 0;
  }
  // The caller only borrows this pointer, which stays attached to ctx. It is set on success alone.
  if (out_pctx != nullptr) *out_pctx = ctx->pctx;
  return 1;
}

bool sign_accepts_data(const EVP_MD_CTX *ctx) { return uses_prehash(ctx, Op::sign) || used_for_hmac(ctx); }
// HMAC contexts are refused even if their method has a verify hook.
bool verify_accepts_data(const EVP_MD_CTX *ctx) { return uses_prehash(ctx, Op::verify) && !used_for_hmac(ctx); }

}  // namespace
}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

int EVP_DigestSignInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *md, ENGINE *engine, EVP_PKEY *pkey) {
  return do_sigver_init(ctx, out_pctx, md, engine, pkey, Op::sign);
}

int EVP_DigestVerifyInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *md, ENGINE *engine,
                         EVP_PKEY *pkey) {
  return do_sigver_init(ctx, out_pctx, md, engine, pkey, Op::verify);
}

int EVP_DigestSignUpdate(EVP_MD_CTX *ctx, const void *data, size_t len) {
  if (!sign_accepts_data(ctx)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return EVP_DigestUpdate(ctx, data, len);
}

int EVP_DigestVerifyUpdate(EVP_MD_CTX *ctx, const void *data, size_t len) {
  if (!verify_accepts_data(ctx)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return EVP_DigestUpdate(ctx, data, len);
}

int EVP_DigestSignFinal(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len) {
  if (!sign_accepts_data(ctx)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  const bool hmac = used_for_hmac(ctx);
  // A null buffer asks for the size: an HMAC tag is exactly one digest long, while other keys
  // answer for a digest of that length.
  if (out_sig == nullptr) {
    if (hmac) {
      *out_sig_len = EVP_MD_CTX_size(ctx);
      return 1;
    }
    return EVP_PKEY_sign(ctx->pctx, nullptr, out_sig_len, nullptr, EVP_MD_CTX_size(ctx));
  }
  // Finish a copy, so the context can take more data and be finished again.
  EVP_MD_CTX tmp;
  // Initialising tmp first lets the cleanup below run even when the copy fails.
  EVP_MD_CTX_init(&tmp);
  int ret = 0;
  if (EVP_MD_CTX_copy_ex(&tmp, ctx)) {
    if (hmac) {
      unsigned len;
      // HMAC_Final is given no capacity, so the buffer is checked here. In the other branch
      // EVP_PKEY_sign receives the capacity through out_sig_len.
      if (*out_sig_len < EVP_MD_CTX_size(ctx)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
      } else if (HMAC_Final(evp_md_ctx_hmac(&tmp), out_sig, &len)) {
        *out_sig_len = len;
        ret = 1;
      }
    } else {
      uint8_t digest[EVP_MAX_MD_SIZE];
      unsigned digest_len;
      ret = EVP_DigestFinal_ex(&tmp, digest, &digest_len) &&
            EVP_PKEY_sign(ctx->pctx, out_sig, out_sig_len, digest, digest_len);
      OPENSSL_cleanse(digest, sizeof(digest));
    }
  }
  EVP_MD_CTX_cleanup(&tmp);
  return ret;
}

int EVP_DigestVerifyFinal(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len) {
  if (!verify_accepts_data(ctx)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  EVP_MD_CTX tmp;
  EVP_MD_CTX_init(&tmp);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digest_len;
  // Comparing with 1 turns any other result of EVP_PKEY_verify into 0. As in signing, a copy is
  // finished, so ctx can take more data.
  int ret = EVP_MD_CTX_copy_ex(&tmp, ctx) && EVP_DigestFinal_ex(&tmp, digest, &digest_len) &&
            EVP_PKEY_verify(ctx->pctx, sig, sig_len, digest, digest_len) == 1;
  EVP_MD_CTX_cleanup(&tmp);
  return ret;
}

int EVP_DigestSign(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len, const uint8_t *data, size_t data_len) {
  if (ctx->pctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // For hashing keys this is Update followed by Final, so data fed in earlier is covered by the
  // signature too.
  if (sign_accepts_data(ctx)) {
    // A size query consumes no data.
    if (out_sig != nullptr && !EVP_DigestSignUpdate(ctx, data, data_len)) return 0;
    return EVP_DigestSignFinal(ctx, out_sig, out_sig_len);
  }
  // With neither a digest route nor a whole-message hook, the key can't sign through this call.
  if (ctx->pctx->pmeth->sign_message == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->pctx->pmeth->sign_message(ctx->pctx, out_sig, out_sig_len, data, data_len);
}

int EVP_DigestVerify(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *data, size_t len) {
  if (ctx->pctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (verify_accepts_data(ctx)) {
    return EVP_DigestVerifyUpdate(ctx, data, len) && EVP_DigestVerifyFinal(ctx, sig, sig_len);
  }
  if (ctx->pctx->pmeth->verify_message == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->pctx->pmeth->verify_message(ctx->pctx, sig, sig_len, data, len);
}

}  // extern "C"
