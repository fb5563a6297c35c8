// The Ed25519 operation methods: pure Ed25519 signs and verifies the message itself (digest-sign hands
// it over whole), Ed25519ph a SHA-512 digest of it under an optional context of up to 255 bytes.
#include "crypto/core/evp/curve25519_key.h"
#include "ovxlc/curve25519.h"
#include "ovxlc/digest.h"
#include "ovxlc/nid.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Supplies two hook tables over one key record: pure Ed25519, which works on whole messages and
// keeps no private data, and Ed25519ph, which works on a digest and keeps an optional signing
// context in ctx->data. Both signing hooks first obtain the private key, then settle the output
// size, and only then sign. Verification reads the public half of the same record. The signing
// context is set through the ctrl hook and has to match between signer and verifier. This constant
// is the digest length in bytes that the Ed25519ph hooks require.
constexpr size_t kDigestLen = 64;

// A context_len of 0 means no signing context, which is the state a freshly zeroed record is in.
struct ED25519PH_PKEY_CTX {
  uint8_t context[255];
  size_t context_len;
};

// ctx->pkey itself must be set; the callers test only the record inside it for null.
const ED25519_KEY *key_of(const EVP_PKEY_CTX *ctx) { return static_cast<const ED25519_KEY *>(ctx->pkey->pkey); }

// The private key of ctx, or null with the error pushed.
const ED25519_KEY *private_key_of(const EVP_PKEY_CTX *ctx) {
  const ED25519_KEY *key = key_of(ctx);
  // A key object that holds only a public key stops here, before its seed bytes could be used for
  // signing.
  if (key == nullptr || !key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return nullptr;
  }
  return key;
}

// The public key of ctx, or null for a key object without a record.
const uint8_t *public_key_of(const EVP_PKEY_CTX *ctx) {
  const ED25519_KEY *key = key_of(ctx);
  // The record keeps the seed first and the public key right after it, so this offset is used
  // whether or not the private half is present.
  return key == nullptr ? nullptr : key->key + ED25519_SEED_LEN;
}

// The signature size, for a null output, or whether the output holds a signature.
bool signature_fits(uint8_t *sig, size_t *sig_len) {
  if (sig == nullptr) {
    *sig_len = ED25519_SIGNATURE_LEN;
    return true;
  }
  // The caller's capacity is checked but left unchanged; the signing hooks write the final length
  // only after success.
  if (*sig_len < ED25519_SIGNATURE_LEN) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return false;
  }
  return true;
}

// There is nothing to copy, but the hook must exist, because EVP_PKEY_CTX_dup refuses a method
// without one.
int pkey_ed25519_copy(EVP_PKEY_CTX *, EVP_PKEY_CTX *) { return 1; }

int pkey_ed25519_keygen(EVP_PKEY_CTX *, EVP_PKEY *pkey) {
  auto *key = static_cast<ED25519_KEY *>(OPENSSL_malloc(sizeof(ED25519_KEY)));
  if (key == nullptr) return 0;
  uint8_t pub[ED25519_PUBLIC_KEY_LEN];
  // pub is needed only as an output argument: ED25519_keypair also places the public key in the
  // second half of the 64-byte private key, where public_key_of finds it.
  ED25519_keypair(pub, key->key);
  key->has_private = 1;
  // From here the record belongs to pkey and is released through its key method, so it is not
  // freed here.
  evp_pkey_set_method(pkey, &ed25519_asn1_meth, key);
  return 1;
}

int pkey_ed25519_sign_message(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *msg,
                              size_t msg_len) {
  const ED25519_KEY *key = private_key_of(ctx);
  if (key == nullptr || !signature_fits(sig, sig_len)) return 0;
  // A size query ends here, after the private key check, so asking for the size with a public-only
  // key fails.
  if (sig == nullptr) return 1;
  if (!ED25519_sign(sig, msg, msg_len, key->key)) return 0;
  *sig_len = ED25519_SIGNATURE_LEN;
  return 1;
}

int pkey_ed25519_verify_message(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *msg,
                                size_t msg_len) {
  const uint8_t *pub = public_key_of(ctx);
  // The length is tested before ED25519_verify, which takes no length and reads a full signature.
  // A missing key, a wrong length and a bad signature all report the same error.
  if (pub == nullptr || sig_len != ED25519_SIGNATURE_LEN || !ED25519_verify(msg, msg_len, sig, pub)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

ED25519PH_PKEY_CTX *ph_data_of(EVP_PKEY_CTX *ctx) { return static_cast<ED25519PH_PKEY_CTX *>(ctx->data); }

// Zeroing gives the new context an empty signing context, so setting one is optional.
int pkey_ed25519ph_init(EVP_PKEY_CTX *ctx) {
  ctx->data = OPENSSL_zalloc(sizeof(ED25519PH_PKEY_CTX));
  return ctx->data != nullptr;
}

int pkey_ed25519ph_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_ed25519ph_init(dst)) return 0;
  if (src->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  *ph_data_of(dst) = *ph_data_of(src);
  return 1;
}

void pkey_ed25519ph_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

// A digest of at least 64 bytes; only the first 64 are signed.
int pkey_ed25519ph_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest,
                        size_t digest_len) {
  const ED25519_KEY *key = private_key_of(ctx);
  if (key == nullptr || !signature_fits(sig, sig_len)) return 0;
  if (sig == nullptr) return 1;
  // Checked after the size query, so a caller may ask for the signature size before it has a
  // digest. The sign call below takes no digest length and relies on this check.
  if (digest_len < kDigestLen) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const ED25519PH_PKEY_CTX *data = ph_data_of(ctx);
  if (data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!ED25519ph_sign_digest(sig, digest, key->key, data->context, data->context_len)) return 0;
  *sig_len = ED25519_SIGNATURE_LEN;
  return 1;
}

int pkey_ed25519ph_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                          size_t digest_len) {
  const ED25519PH_PKEY_CTX *data = ph_data_of(ctx);
  if (data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const uint8_t *pub = public_key_of(ctx);
  // The tests run left to right, so the verify call is reached only with a public key, a
  // full-length signature and at least 64 digest bytes.
  if (pub == nullptr || sig_len != ED25519_SIGNATURE_LEN || digest_len < kDigestLen ||
      !ED25519ph_verify_digest(digest, sig, pub, data->context, data->context_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

int pkey_ed25519ph_ctrl(EVP_PKEY_CTX *ctx, int type, int, void *p2) {
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  ED25519PH_PKEY_CTX *data = ph_data_of(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_MD:
      // SHA-512 is the one digest accepted. Nothing is stored, because the choice cannot vary.
      if (EVP_MD_type(static_cast<const EVP_MD *>(p2)) != NID_sha512) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
        return 0;
      }
      return 1;
    case EVP_PKEY_CTRL_SIGNING_CONTEXT: {
      const CBS *context = static_cast<const CBS *>(p2);
      // An empty context is valid and clears an earlier one; a null data pointer is accepted only
      // with length 0. 255 bytes still fit, 256 are refused.
      if (context == nullptr || data == nullptr || CBS_len(context) > sizeof(data->context) ||
          (CBS_len(context) != 0 && CBS_data(context) == nullptr)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
        return 0;
      }
      // The whole buffer is wiped first, so replacing a 20-byte context with a 5-byte one leaves
      // none of the old 15 trailing bytes behind.
      OPENSSL_cleanse(data->context, sizeof(data->context));
      lc_memcpy(data->context, CBS_data(context), CBS_len(context));
      data->context_len = CBS_len(context);
      return 1;
    }
    case EVP_PKEY_CTRL_GET_SIGNING_CONTEXT: {
      CBS *out = static_cast<CBS *>(p2);
      if (out == nullptr || data == nullptr) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
        return 0;
      }
      // Hands out a view into the record, not a copy: it is valid only while this context lives,
      // and its bytes change when another signing context is set.
      CBS_init(out, data->context_len == 0 ? nullptr : data->context, data->context_len);
      return 1;
    }
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

}  // namespace

// With no ctrl hook, EVP_PKEY_CTX_set_signature_md fails on this method, and with no sign or
// verify hook only the message hooks can do the work.
extern const EVP_PKEY_METHOD ed25519_pkey_meth = {
    EVP_PKEY_ED25519,
    nullptr,  // init
    pkey_ed25519_copy,
    nullptr,  // cleanup
    pkey_ed25519_keygen,
    nullptr,  // sign_init
    nullptr,  // sign
    pkey_ed25519_sign_message,
    nullptr,  // verify_init
    nullptr,  // verify
    pkey_ed25519_verify_message,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The keygen slot is empty, so EVP_PKEY_keygen_init refuses this type.
extern const EVP_PKEY_METHOD ed25519ph_pkey_meth = {
    EVP_PKEY_ED25519PH,
    pkey_ed25519ph_init,
    pkey_ed25519ph_copy,
    pkey_ed25519ph_cleanup,
    nullptr,  // keygen
    nullptr,  // sign_init
    pkey_ed25519ph_sign,
    nullptr,  // sign_message
    nullptr,  // verify_init
    pkey_ed25519ph_verify,
    nullptr,  // verify_message
    nullptr,  // verify_recover
    nullptr,  // encrypt
    nullptr,  // decrypt
    nullptr,  // derive
    nullptr,  // paramgen
    pkey_ed25519ph_ctrl,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace OVX_LC_NAMESPACE
