// The HMAC key method: HMAC keys for key generation, and the HMAC feed of digest-sign.
#include <cstring>

#include "crypto/core/digest/internal.h"
#include "crypto/core/evp/internal.h"
#include "ovxlc/hmac.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Carries HMAC through two separate uses of a key context. For key generation, control commands
// store raw key bytes in the context record, and keygen copies them into a new HMAC key owned by
// the EVP_PKEY. For digest-sign, the record's running HMAC_CTX is started from the EVP_PKEY's key
// and the digest set by control, then fed by the update hook and handed out for the final step.
// The digest must therefore be set before the HMAC is started, and the HMAC started before data is
// fed.
struct HMAC_PKEY_CTX {
  const EVP_MD *md;
  HMAC_CTX ctx;
  HMAC_KEY key;
};

HMAC_PKEY_CTX *hmac_data_of(EVP_PKEY_CTX *ctx) { return static_cast<HMAC_PKEY_CTX *>(ctx->data); }

// Replaces the stored key with a copy of the input. A null or zero-length input is valid and
// stores the empty key as null with length 0.
int hmac_key_set(HMAC_KEY *key, const uint8_t *in, size_t len) {
  if (key == nullptr) return 0;
  uint8_t *copy = nullptr;
  if (in != nullptr && len != 0) {
    copy = static_cast<uint8_t *>(OPENSSL_memdup(in, len));
    if (copy == nullptr) return 0;
  } else {
    len = 0;
  }
  // The old key is released only after the copy exists, so a failed allocation leaves the key as
  // it was, and the input may even be the stored key itself.
  OPENSSL_free(key->key);
  key->key = copy;
  key->key_len = len;
  return 1;
}

int hmac_key_copy(HMAC_KEY *dst, const HMAC_KEY *src) {
  if (dst == nullptr || src == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return hmac_key_set(dst, src->key, src->key_len);
}

int pkey_hmac_init(EVP_PKEY_CTX *ctx) {
  auto *data = static_cast<HMAC_PKEY_CTX *>(OPENSSL_zalloc(sizeof(HMAC_PKEY_CTX)));
  if (data == nullptr) return 0;
  HMAC_CTX_init(&data->ctx);
  ctx->data = data;
  return 1;
}

void pkey_hmac_cleanup(EVP_PKEY_CTX *ctx) {
  HMAC_PKEY_CTX *data = hmac_data_of(ctx);
  if (data == nullptr) return;
  HMAC_CTX_cleanse(&data->ctx);
  OPENSSL_free(data->key.key);
  OPENSSL_free(data);
  ctx->data = nullptr;
}

int pkey_hmac_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_hmac_init(dst)) return 0;
  HMAC_PKEY_CTX *s = hmac_data_of(src), *d = hmac_data_of(dst);
  d->md = s->md;
  // An absent key needs no copy, because the fresh record already holds null and length 0.
  if (s->key.key != nullptr && !hmac_key_set(&d->key, s->key.key, s->key.key_len)) {
    pkey_hmac_cleanup(dst);
    return 0;
  }
  HMAC_CTX_copy_ex(&d->ctx, &s->ctx);
  return 1;
}

int pkey_hmac_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  if (pkey == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  HMAC_PKEY_CTX *data = hmac_data_of(ctx);
  if (data == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return 0;
  }
  auto *key = static_cast<HMAC_KEY *>(OPENSSL_zalloc(sizeof(HMAC_KEY)));
  // Once EVP_PKEY_assign succeeds, pkey owns the record. Until then it belongs to this function,
  // and since the record holds its bytes in a separate buffer, the failure path frees that buffer
  // first. A context with no key set yields an empty key rather than an error.
  if (key == nullptr || !hmac_key_copy(key, &data->key) || !EVP_PKEY_assign(pkey, EVP_PKEY_HMAC, key)) {
    if (key != nullptr) OPENSSL_free(key->key);
    OPENSSL_free(key);
    return 0;
  }
  return 1;
}

int pkey_hmac_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  HMAC_PKEY_CTX *data = hmac_data_of(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_MD:
      data->md = static_cast<const EVP_MD *>(p2);
      return 1;
    case EVP_PKEY_CTRL_HMAC_KEY:
      // The cast makes negative lengths fail the same test as those above 32767. Zero is accepted
      // and clears the key.
      if (unsigned(p1) <= 32767) return hmac_key_set(&data->key, static_cast<const uint8_t *>(p2), size_t(p1));
      return -2;
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return -2;
}

int pkey_hmac_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  if (value == nullptr) return 0;
  if (strcmp(type, "key") == 0) {
    // The key bytes are the characters of the string without the terminator: "abc" sets three
    // bytes. A key containing a zero byte has to come through "hexkey".
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_HMAC_KEY,
                             int(strnlen(value, 32767)), const_cast<char *>(value));
  }
  if (strcmp(type, "hexkey") == 0) {
    size_t len;
    uint8_t *buf = OPENSSL_hexstr2buf(value, &len);
    if (buf == nullptr) return 0;
    // The control copies the bytes, so the decoded buffer is freed whatever the result.
    int ret = EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_HMAC_KEY, int(len), buf);
    OPENSSL_free(buf);
    return ret;
  }
  return -2;
}

// The update hook of a digest-sign context with an HMAC key.
int hmac_update_for_digest(EVP_MD_CTX *ctx, const void *data, size_t len) {
  // Data goes to the HMAC context held by the attached key context, not to a plain digest state,
  // so ctx->pctx and its data must be in place for as long as updates arrive.
  return HMAC_Update(&hmac_data_of(ctx->pctx)->ctx, static_cast<const uint8_t *>(data), len);
}

}  // namespace

extern const EVP_PKEY_METHOD hmac_pkey_meth = {
    EVP_PKEY_HMAC, pkey_hmac_init, pkey_hmac_copy, pkey_hmac_cleanup, pkey_hmac_keygen,
    nullptr,       nullptr,        nullptr,        nullptr,           nullptr,
    nullptr,       nullptr,        nullptr,        nullptr,           nullptr,
    nullptr,       pkey_hmac_ctrl, pkey_hmac_ctrl_str, nullptr,       nullptr,
    nullptr,       nullptr,
};

// Installs the HMAC feed on a digest-sign context (called by digestsign.cpp).
void evp_md_ctx_use_hmac(EVP_MD_CTX *ctx) {
  ctx->flags |= EVP_MD_CTX_FLAG_HMAC;
  ctx->update = hmac_update_for_digest;
}

// The HMAC context of a digest-sign context (for the final step).
HMAC_CTX *evp_md_ctx_hmac(EVP_MD_CTX *ctx) { return &hmac_data_of(ctx->pctx)->ctx; }

}  // namespace OVX_LC_NAMESPACE

extern "C" {

int hmac_digest_init_from_pctx(EVP_MD_CTX *ctx, ENGINE *engine) {
  using namespace OVX_LC_NAMESPACE;
  EVP_PKEY_CTX *pctx = ctx->pctx;
  // Both the context record and an actual key are needed: the record supplies the digest and the
  // running state, the EVP_PKEY supplies the key bytes. The key stored by EVP_PKEY_CTRL_HMAC_KEY
  // is not consulted here.
  if (pctx == nullptr || pctx->data == nullptr || pctx->pkey == nullptr || pctx->pkey->pkey == nullptr) return 0;
  const auto *key = static_cast<const HMAC_KEY *>(pctx->pkey->pkey);
  HMAC_PKEY_CTX *data = hmac_data_of(pctx);
  return HMAC_Init_ex(&data->ctx, key->key, key->key_len, data->md, engine);
}

}  // extern "C"
