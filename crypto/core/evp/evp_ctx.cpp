// The operation context: creation by key or type, duplication, control dispatch and the entry checks
// of every operation.
#include "crypto/core/evp/internal.h"

using namespace OVX_LC_NAMESPACE;

namespace {

// Pairs a key or a type id with its operation method record and forwards public calls to the hooks
// in that record. Both constructors meet in evp_pkey_ctx_new, where an id of -1 means that the id
// is taken from the key. Signing, verifying, derivation and key generation take two steps: an
// _init call records the operation through enter, and the later call must pass ready before its
// hook runs. Settings made through EVP_PKEY_CTX_ctrl belong between the two, since it refuses a
// context with no operation. Encapsulation and decapsulation need no _init call.
EVP_PKEY_CTX *evp_pkey_ctx_new(EVP_PKEY *pkey, ENGINE *engine, int id) {
  if (id == -1) {
    if (pkey == nullptr || pkey->ameth == nullptr) return nullptr;
    id = pkey->ameth->pkey_id;
  }
  const EVP_PKEY_METHOD *pmeth = evp_pkey_method_find(id);
  if (pmeth == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    ERR_add_error_dataf("algorithm %d", id);
    return nullptr;
  }
  // The memory must start zeroed: peerkey, data and the callback are then null, so
  // EVP_PKEY_CTX_free works on a context that never received them.
  auto *ctx = static_cast<EVP_PKEY_CTX *>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->engine = engine;
  ctx->pmeth = pmeth;
  ctx->operation = EVP_PKEY_OP_UNDEFINED;
  if (pkey != nullptr) {
    // The context takes its own reference, so the caller may free its handle while the context
    // lives.
    EVP_PKEY_up_ref(pkey);
    ctx->pkey = pkey;
  }
  // Runs last so that the hook sees pmeth and pkey in place. On failure cleanup is not called, so
  // an init hook has to release whatever it allocated before it fails.
  if (pmeth->init != nullptr && pmeth->init(ctx) <= 0) {
    EVP_PKEY_free(ctx->pkey);
    OPENSSL_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Enters op when the method has one of the two hooks; runs the optional init hook.
int enter(EVP_PKEY_CTX *ctx, bool supported, int op, int (*init)(EVP_PKEY_CTX *)) {
  // A refusal here leaves ctx->operation as it was, so an operation entered earlier stays in
  // force.
  if (ctx == nullptr || ctx->pmeth == nullptr || !supported) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  // Set before the hook runs, because a hook that calls EVP_PKEY_CTX_ctrl would otherwise be
  // refused with EVP_R_NO_OPERATION_SET.
  ctx->operation = op;
  if (init != nullptr && !init(ctx)) {
    ctx->operation = EVP_PKEY_OP_UNDEFINED;
    return 0;
  }
  return 1;
}

// The checks before a hook runs: the hook exists and the context is in operation op.
bool ready(const EVP_PKEY_CTX *ctx, bool has_hook, int op) {
  if (ctx == nullptr || ctx->pmeth == nullptr || !has_hook) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return false;
  }
  // An exact match, unlike the bit test in EVP_PKEY_CTX_ctrl: a context set up for verifying
  // cannot sign until EVP_PKEY_sign_init is called on it.
  if (ctx->operation != op) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return false;
  }
  return true;
}

// The progress report of key generation, handed on to the context's own callback.
int translate_progress(int event, int n, BN_GENCB *cb) {
  auto *ctx = static_cast<EVP_PKEY_CTX *>(BN_GENCB_get_arg(cb));
  // Stored before the call, because the callback receives only the context and has to find the
  // event and count there.
  ctx->keygen_info[0] = event;
  ctx->keygen_info[1] = n;
  return ctx->pkey_gencb(ctx);
}

}  // namespace

// cb keeps a plain pointer to ctx, so ctx must outlive the use of cb.
void OVX_LC_NAMESPACE::evp_pkey_set_cb_translate(BN_GENCB *cb, EVP_PKEY_CTX *ctx) {
  BN_GENCB_set(cb, translate_progress, ctx);
}

extern "C" {

EVP_PKEY_CTX *EVP_PKEY_CTX_new(EVP_PKEY *pkey, ENGINE *engine) { return evp_pkey_ctx_new(pkey, engine, -1); }

// The context starts without a key, which suits key generation; EVP_PKEY_sign refuses such a
// context.
EVP_PKEY_CTX *EVP_PKEY_CTX_new_id(int id, ENGINE *engine) { return evp_pkey_ctx_new(nullptr, engine, id); }

void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx) {
  if (ctx == nullptr) return;
  // Cleanup comes before the key references are dropped, so the hook can still reach ctx->pkey and
  // ctx->peerkey.
  if (ctx->pmeth != nullptr && ctx->pmeth->cleanup != nullptr) ctx->pmeth->cleanup(ctx);
  EVP_PKEY_free(ctx->pkey);
  EVP_PKEY_free(ctx->peerkey);
  OPENSSL_free(ctx);
}

// The copy shares the key objects by reference and stays in the same operation, so it needs no
// _init call of its own. Private data is left to the method's copy hook; a method without one
// cannot be duplicated. ctx must not be null.
EVP_PKEY_CTX *EVP_PKEY_CTX_dup(EVP_PKEY_CTX *ctx) {
  if (ctx->pmeth == nullptr || ctx->pmeth->copy == nullptr) return nullptr;
  auto *ret = static_cast<EVP_PKEY_CTX *>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ret == nullptr) return nullptr;
  ret->pmeth = ctx->pmeth;
  ret->engine = ctx->engine;
  ret->operation = ctx->operation;
  if (ctx->pkey != nullptr) {
    EVP_PKEY_up_ref(ctx->pkey);
    ret->pkey = ctx->pkey;
  }
  if (ctx->peerkey != nullptr) {
    EVP_PKEY_up_ref(ctx->peerkey);
    ret->peerkey = ctx->peerkey;
  }
  if (ctx->pmeth->copy(ret, ctx) <= 0) {
    ret->pmeth = nullptr;  // no private data to clean up
    EVP_PKEY_CTX_free(ret);
    OPENSSL_PUT_ERROR(EVP, ERR_R_EVP_LIB);
    return nullptr;
  }
  return ret;
}

// The pointer is borrowed: no reference is added, and it is null for a context made from an id
// alone.
EVP_PKEY *EVP_PKEY_CTX_get0_pkey(EVP_PKEY_CTX *ctx) { return ctx->pkey; }

// A keytype or optype of -1 skips that check, but an operation must be set even then. The hook's
// result is returned unchanged.
int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int keytype, int optype, int cmd, int p1, void *p2) {
  if (ctx == nullptr || ctx->pmeth == nullptr || ctx->pmeth->ctrl == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
  if (keytype != -1 && ctx->pmeth->pkey_id != keytype) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  if (ctx->operation == EVP_PKEY_OP_UNDEFINED) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_OPERATION_SET);
    return 0;
  }
  // optype is a mask. The one in EVP_PKEY_CTX_set_signature_md accepts a context in
  // EVP_PKEY_OP_VERIFY and refuses one in EVP_PKEY_OP_KEYGEN.
  if (optype != -1 && !(ctx->operation & optype)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  return ctx->pmeth->ctrl(ctx, cmd, p1, p2);
}

// Returns -2 for a missing hook, as pkey_ec_ctrl_str does for a name it does not know, which keeps
// "unsupported" apart from a failure (0). The operation is not checked here.
int EVP_PKEY_CTX_ctrl_str(EVP_PKEY_CTX *ctx, const char *name, const char *value) {
  if (ctx == nullptr || ctx->pmeth == nullptr || ctx->pmeth->ctrl_str == nullptr) return -2;
  return ctx->pmeth->ctrl_str(ctx, name, value);
}

// The cast only gets the const digest through the void * parameter; a ctrl hook must not write
// through it.
int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY | EVP_PKEY_OP_VERIFYRECOVER,
                           EVP_PKEY_CTRL_MD, 0, const_cast<EVP_MD *>(md));
}

// For EC this succeeds with *out_md null when no digest has been set.
int EVP_PKEY_CTX_get_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD **out_md) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY | EVP_PKEY_OP_VERIFYRECOVER,
                           EVP_PKEY_CTRL_GET_MD, 0, out_md);
}

int EVP_PKEY_CTX_md(EVP_PKEY_CTX *ctx, int optype, int cmd, const char *name) {
  const EVP_MD *md = name == nullptr ? nullptr : EVP_get_digestbyname(name);
  if (md == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, 0, const_cast<EVP_MD *>(md));
}

int EVP_PKEY_sign_init(EVP_PKEY_CTX *ctx) {
  // Either hook is enough to enter the operation. Pure Ed25519 has only sign_message, so it passes
  // here, yet EVP_PKEY_sign refuses it.
  bool ok = ctx != nullptr && ctx->pmeth != nullptr && (ctx->pmeth->sign != nullptr || ctx->pmeth->sign_message != nullptr);
  // ok guards the argument too, because it is evaluated before enter can reject a null ctx.
  return enter(ctx, ok, EVP_PKEY_OP_SIGN, ok ? ctx->pmeth->sign_init : nullptr);
}

int EVP_PKEY_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest, size_t digest_len) {
  if (!ready(ctx, ctx != nullptr && ctx->pmeth != nullptr && ctx->pmeth->sign != nullptr, EVP_PKEY_OP_SIGN)) {
    return 0;
  }
  // sig may be null, which the shown sign hooks treat as a size query, but they write the length
  // through sig_len.
  if (sig_len == nullptr || ctx->pkey == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return ctx->pmeth->sign(ctx, sig, sig_len, digest, digest_len);
}

int EVP_PKEY_verify_init(EVP_PKEY_CTX *ctx) {
  bool ok = ctx != nullptr && ctx->pmeth != nullptr &&
            (ctx->pmeth->verify != nullptr || ctx->pmeth->verify_message != nullptr);
  return enter(ctx, ok, EVP_PKEY_OP_VERIFY, ok ? ctx->pmeth->verify_init : nullptr);
}

int EVP_PKEY_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                    size_t digest_len) {
  if (!ready(ctx, ctx != nullptr && ctx->pmeth != nullptr && ctx->pmeth->verify != nullptr, EVP_PKEY_OP_VERIFY)) {
    return 0;
  }
  return ctx->pmeth->verify(ctx, sig, sig_len, digest, digest_len);
}

int EVP_PKEY_derive_init(EVP_PKEY_CTX *ctx) {
  bool ok = ctx != nullptr && ctx->pmeth != nullptr && ctx->pmeth->derive != nullptr;
  return enter(ctx, ok, EVP_PKEY_OP_DERIVE, nullptr);
}

// Stores a peer key after asking the ctrl hook twice: with p1 = 0 before the generic checks and
// with p1 = 1 once the key is in place.
int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX *ctx, EVP_PKEY *peer) {
  if (ctx == nullptr || ctx->pmeth == nullptr ||
      !(ctx->pmeth->derive != nullptr || ctx->pmeth->encrypt != nullptr || ctx->pmeth->decrypt != nullptr) ||
      ctx->pmeth->ctrl == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  if (ctx->operation != EVP_PKEY_OP_DERIVE && ctx->operation != EVP_PKEY_OP_ENCRYPT &&
      ctx->operation != EVP_PKEY_OP_DECRYPT) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATON_NOT_INITIALIZED);
    return 0;
  }
  int ret = ctx->pmeth->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 0, peer);
  if (ret <= 0) return 0;
  // A first answer of 2 ends the call as a success, without the checks below and without storing
  // peer here; 1 means carry on.
  if (ret == 2) return 1;
  if (ctx->pkey == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (ctx->pkey->type != peer->type) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  if (!EVP_PKEY_missing_parameters(peer) && !EVP_PKEY_cmp_parameters(ctx->pkey, peer)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
    return 0;
  }
  // The new reference is taken before the old one is dropped, so setting the same peer again
  // cannot free it in between.
  EVP_PKEY_up_ref(peer);
  EVP_PKEY_free(ctx->peerkey);
  ctx->peerkey = peer;
  if (ctx->pmeth->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 1, peer) <= 0) {
    EVP_PKEY_free(ctx->peerkey);
    ctx->peerkey = nullptr;
    return 0;
  }
  return 1;
}

int EVP_PKEY_derive(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *out_key_len) {
  if (!ready(ctx, ctx != nullptr && ctx->pmeth != nullptr && ctx->pmeth->derive != nullptr, EVP_PKEY_OP_DERIVE)) {
    return 0;
  }
  return ctx->pmeth->derive(ctx, key, out_key_len);
}

int EVP_PKEY_keygen_init(EVP_PKEY_CTX *ctx) {
  bool ok = ctx != nullptr && ctx->pmeth != nullptr && ctx->pmeth->keygen != nullptr;
  return enter(ctx, ok, EVP_PKEY_OP_KEYGEN, nullptr);
}

int EVP_PKEY_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey) {
  if (!ready(ctx, ctx != nullptr && ctx->pmeth != nullptr && ctx->pmeth->keygen != nullptr, EVP_PKEY_OP_KEYGEN)) {
    return 0;
  }
  if (out_pkey == nullptr) return 0;
  // A key object the caller passed in stays the caller's, whatever happens; only one made here is
  // released on failure.
  const bool allocated = *out_pkey == nullptr;
  // *out_pkey is read as input, so the caller must initialise it, either to null or to an existing
  // key object.
  if (allocated) {
    *out_pkey = EVP_PKEY_new();
    if (*out_pkey == nullptr) {
      OPENSSL_PUT_ERROR(EVP, ERR_R_EVP_LIB);
      return 0;
    }
  }
  if (!ctx->pmeth->keygen(ctx, *out_pkey)) {
    if (allocated) {
      EVP_PKEY_free(*out_pkey);
      *out_pkey = nullptr;
    }
    return 0;
  }
  return 1;
}

int EVP_PKEY_encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,
                         size_t *shared_secret_len) {
  if (ctx == nullptr || ctx->pmeth == nullptr || ctx->pmeth->encapsulate == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  // Any positive hook result becomes 1; zero and negative results become 0.
  return ctx->pmeth->encapsulate(ctx, ciphertext, ciphertext_len, shared_secret, shared_secret_len) > 0;
}

int EVP_PKEY_decapsulate(EVP_PKEY_CTX *ctx, uint8_t *shared_secret, size_t *shared_secret_len,
                         const uint8_t *ciphertext, size_t ciphertext_len) {
  if (ctx == nullptr || ctx->pmeth == nullptr || ctx->pmeth->decapsulate == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->pmeth->decapsulate(ctx, shared_secret, shared_secret_len, ciphertext, ciphertext_len) > 0;
}

}  // extern "C"
