// The ML-DSA key method: key generation, signing and verification of whole messages under a context
// string, the same over an external 64-byte message representative (mu), and the context string's
// control commands.
#include <cstring>

#include "crypto/core/evp/internal.h"
#include "crypto/core/pqdsa/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Serves ML-DSA through the generic sign, verify and key generation hooks. Each operation resolves
// a parameter set and the needed half of the key, then calls the set's method table. Signing and
// verifying come in two forms, over a whole message or over a precomputed mu, and each pair shares
// its opening checks. The context string lives inside the per-context record, is changed by a
// control command, and is used by the message forms only; the mu forms refuse to run while one is
// set.
struct PQDSA_PKEY_CTX {
  const PQDSA *pqdsa;  // null: the context key's set
  uint8_t context[255];
  size_t context_len;  // 0: no context string
};

PQDSA_PKEY_CTX *pqdsa_data_of(EVP_PKEY_CTX *ctx) { return static_cast<PQDSA_PKEY_CTX *>(ctx->data); }

// Returns null for a missing key and for one of another type, so the cast is never applied to a
// foreign record.
const PQDSA_KEY *pqdsa_record_of(const EVP_PKEY *pkey) {
  return pkey == nullptr || pkey->type != EVP_PKEY_PQDSA ? nullptr : static_cast<const PQDSA_KEY *>(pkey->pkey);
}

// The operation's set: the context's own, else its key's.
const PQDSA *set_of(EVP_PKEY_CTX *ctx) {
  // Reads the record without a null check, so ctx->data must already be allocated; the keygen hook
  // tests that before calling.
  const PQDSA *set = pqdsa_data_of(ctx)->pqdsa;
  if (set != nullptr) return set;
  if (ctx->pkey == nullptr || ctx->pkey->pkey == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return nullptr;
  }
  set = PQDSA_KEY_get0_dsa(static_cast<const PQDSA_KEY *>(ctx->pkey->pkey));
  if (set == nullptr) OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
  return set;
}

// The context key's record with the half the operation needs.
const PQDSA_KEY *pqdsa_key_of(EVP_PKEY_CTX *ctx, bool sign) {
  const PQDSA_KEY *key = pqdsa_record_of(ctx->pkey);
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return nullptr;
  }
  // A key holding only its public half verifies but is refused for signing.
  if ((sign ? key->private_key : key->public_key) == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return nullptr;
  }
  return key;
}

// Presents an empty context string as null with length 0, the form used both for the method calls
// and for the get command.
const uint8_t *context_or_null(const PQDSA_PKEY_CTX *data) { return data->context_len == 0 ? nullptr : data->context; }

int pkey_pqdsa_init(EVP_PKEY_CTX *ctx) {
  ctx->data = OPENSSL_zalloc(sizeof(PQDSA_PKEY_CTX));
  return ctx->data != nullptr;
}

int pkey_pqdsa_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (src->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!pkey_pqdsa_init(dst)) return 0;
  // A flat copy is complete here: the context string is stored inline and the set is a shared
  // pointer to constant data, so the record owns nothing that would be freed twice.
  std::memcpy(dst->data, src->data, sizeof(PQDSA_PKEY_CTX));
  return 1;
}

void pkey_pqdsa_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_pqdsa_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA *set = set_of(ctx);
  if (set == nullptr) return 0;
  PQDSA_KEY *key = PQDSA_KEY_new();
  // The order matters: the record is initialised for the set before keygen writes into its public,
  // private and seed buffers, and pkey takes ownership only once the key is complete. A failure at
  // any step frees the record, so pkey never receives a half-made key.
  if (key == nullptr || !PQDSA_KEY_init(key, set) ||
      !set->method->keygen(key->public_key, key->private_key, key->seed) ||
      !EVP_PKEY_assign(pkey, EVP_PKEY_PQDSA, key)) {
    PQDSA_KEY_free(key);
    return 0;
  }
  return 1;
}

// The checks both signing entries share: 1 to go on, 0 failed, 2 answered a size query.
int begin_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const PQDSA **set, const PQDSA_KEY **key) {
  if (sig_len == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  *set = set_of(ctx);
  if (*set == nullptr) return 0;
  // The size query needs a parameter set but no private key, so it is answered before the key
  // lookup.
  if (sig == nullptr) {
    *sig_len = (*set)->signature_len;
    return 2;
  }
  // The buffer may be larger than the signature. If a set signs to 3309 bytes, a 3308-byte buffer
  // is refused before the private key is looked up.
  if (*sig_len < (*set)->signature_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  *key = pqdsa_key_of(ctx, true);
  // *set and *key may be used only when 1 is returned; after a size query *key has not been
  // written.
  return *key != nullptr;
}

int pkey_pqdsa_sign_message(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *msg, size_t msg_len) {
  const PQDSA *set;
  const PQDSA_KEY *key;
  const int begun = begin_sign(ctx, sig, sig_len, &set, &key);
  // A size query, reported as 2, is a success for the caller; 0 is passed on as failure.
  if (begun != 1) return begun == 2;
  const PQDSA_PKEY_CTX *data = pqdsa_data_of(ctx);
  if (!set->method->sign(key->private_key, sig, sig_len, msg, msg_len, context_or_null(data), data->context_len)) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// Signs a message representative instead of a message. Since begin_sign runs first, a size query
// succeeds even while a context string is set; the refusal below applies to actual signing.
int pkey_pqdsa_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *mu, size_t mu_len) {
  const PQDSA *set;
  const PQDSA_KEY *key;
  const int begun = begin_sign(ctx, sig, sig_len, &set, &key);
  if (begun != 1) return begun == 2;
  // mu already binds whatever context the caller hashed into it.
  if (pqdsa_data_of(ctx)->context_len != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  // mu is a fixed-size value, 64 bytes for ML-DSA, so passing a whole message or a shorter hash by
  // mistake is caught here.
  if (mu_len != set->external_mu_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  if (!set->method->sign_extmu(key->private_key, sig, sig_len, mu, mu_len)) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// The checks both verifying entries share, up to the signature length.
const PQDSA_KEY *begin_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, const PQDSA **set) {
  if (sig == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return nullptr;
  }
  *set = set_of(ctx);
  return *set == nullptr ? nullptr : pqdsa_key_of(ctx, false);
}

// Gives a wrong length and a failed check the same error, so callers see one kind of invalid
// signature.
int signature_failed() {
  OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
  return 0;
}

int pkey_pqdsa_verify_message(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *msg,
                              size_t msg_len) {
  const PQDSA *set;
  const PQDSA_KEY *key = begin_verify(ctx, sig, &set);
  if (key == nullptr) return 0;
  const PQDSA_PKEY_CTX *data = pqdsa_data_of(ctx);
  // The length is compared first, so the set's function only sees signatures of exactly the
  // expected size. Unlike signing, a longer buffer is not accepted.
  if (sig_len != set->signature_len ||
      !set->method->verify(key->public_key, sig, sig_len, msg, msg_len, context_or_null(data), data->context_len)) {
    return signature_failed();
  }
  return 1;
}

int pkey_pqdsa_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *mu, size_t mu_len) {
  const PQDSA *set;
  const PQDSA_KEY *key = begin_verify(ctx, sig, &set);
  if (key == nullptr) return 0;
  // A context string could have no effect on a finished mu. Refusing it avoids the impression that
  // it was checked.
  if (pqdsa_data_of(ctx)->context_len != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  if (mu_len != set->external_mu_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  if (sig_len != set->signature_len || !set->method->verify_extmu(key->public_key, sig, sig_len, mu, mu_len)) {
    return signature_failed();
  }
  return 1;
}

int pkey_pqdsa_ctrl(EVP_PKEY_CTX *ctx, int command, int, void *p2) {
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  PQDSA_PKEY_CTX *data = pqdsa_data_of(ctx);
  auto *param = static_cast<SIGNATURE_CONTEXT_PARAM *>(p2);
  switch (command) {
    case EVP_CTRL_SET_SIGNATURE_CONTEXT:
      // The string may be 0 to 255 bytes, the size of the inline buffer: 255 is accepted and 256
      // refused. A null pointer is allowed only with length 0, which removes the current string.
      if (param == nullptr || data == nullptr || param->context_len > sizeof(data->context) ||
          (param->context_len != 0 && param->context == nullptr)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
        return 0;
      }
      // The whole buffer is wiped first so that no tail of a longer, earlier string stays behind a
      // shorter one.
      OPENSSL_cleanse(data->context, sizeof(data->context));
      if (param->context_len != 0) std::memcpy(data->context, param->context, param->context_len);
      data->context_len = param->context_len;
      return 1;
    case EVP_CTRL_GET_SIGNATURE_CONTEXT:
      if (param == nullptr || data == nullptr) return 0;
      // Hands out a pointer into the context record, not a copy. It is valid until the context is
      // cleaned up, and a later set command changes the bytes behind it.
      param->context = context_or_null(data);
      param->context_len = data->context_len;
      return 1;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

}  // namespace

// Constant-initialised: the other slots stay null.
constexpr EVP_PKEY_METHOD make_pqdsa_pkey_meth() {
  EVP_PKEY_METHOD m{};
  m.pkey_id = EVP_PKEY_PQDSA;
  m.init = pkey_pqdsa_init;
  m.copy = pkey_pqdsa_copy;
  m.cleanup = pkey_pqdsa_cleanup;
  m.keygen = pkey_pqdsa_keygen;
  m.sign = pkey_pqdsa_sign;
  m.sign_message = pkey_pqdsa_sign_message;
  m.verify = pkey_pqdsa_verify;
  m.verify_message = pkey_pqdsa_verify_message;
  m.ctrl = pkey_pqdsa_ctrl;
  return m;
}
const EVP_PKEY_METHOD pqdsa_pkey_meth = make_pqdsa_pkey_meth();

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

// Gives pkey a record that names the set without any key material, ready for the raw key functions
// to fill.
int EVP_PKEY_pqdsa_set_params(EVP_PKEY *pkey, int nid) {
  const PQDSA *set = PQDSA_find_dsa_by_nid(nid);
  if (set == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  PQDSA_KEY *key = PQDSA_KEY_new();
  if (key == nullptr) return 0;
  key->pqdsa = set;
  evp_pkey_set_method(pkey, evp_pkey_asn1_find(EVP_PKEY_PQDSA), key);
  return 1;
}

EVP_PKEY *EVP_PKEY_pqdsa_new_raw_public_key(int nid, const uint8_t *in, size_t len) {
  if (in == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  EVP_PKEY *pkey = EVP_PKEY_new();
  CBS cbs;
  CBS_init(&cbs, in, len);
  // The short-circuit order is needed: set_params creates the record that the next call fills, and
  // the raw key setter depends on the set chosen there. The input length travels inside the CBS.
  // One exit covers all failures because EVP_PKEY_free accepts null and releases the record along
  // with pkey.
  if (pkey == nullptr || !EVP_PKEY_pqdsa_set_params(pkey, nid) ||
      !PQDSA_KEY_set_raw_public_key(static_cast<PQDSA_KEY *>(pkey->pkey), &cbs)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}
