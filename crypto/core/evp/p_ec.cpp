// The EC operation method: ECDSA signing and verification of digests, ECDH derivation, and key and
// parameter generation on a chosen curve.
#include <cstring>

#include "crypto/core/evp/internal.h"
#include "ovxlc/ecdh.h"
#include "ovxlc/ecdsa.h"
#include "ovxlc/nid.h"
#include "ovxlc/obj.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Connects the generic EVP operations to ECDSA, ECDH and EC key generation through the hook table
// ec_pkey_meth. A private record per context holds the chosen digest and the curve for generation;
// the init hook allocates it, the copy hook duplicates it and cleanup frees it. The ctrl hook
// fills the record, and keygen and paramgen read the curve back, while signing works on a finished
// digest and does not consult md. A curve can also arrive as a name, which is resolved to a number
// and sent down the same control path.
struct EC_PKEY_CTX {
  const EVP_MD *md;
  const EC_GROUP *gen_group;
};

EC_PKEY_CTX *ec_data_of(EVP_PKEY_CTX *ctx) { return static_cast<EC_PKEY_CTX *>(ctx->data); }
EC_KEY *ec_of(const EVP_PKEY *pkey) { return static_cast<EC_KEY *>(pkey->pkey); }

int pkey_ec_init(EVP_PKEY_CTX *ctx) {
  ctx->data = OPENSSL_zalloc(sizeof(EC_PKEY_CTX));
  return ctx->data != nullptr;
}

int pkey_ec_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  // dst needs a record of its own, since each context frees its data. The digest and curve
  // pointers inside are shared, and cleanup does not free them.
  if (!pkey_ec_init(dst)) return 0;
  *ec_data_of(dst) = *ec_data_of(src);
  return 1;
}

void pkey_ec_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_ec_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest, size_t digest_len) {
  const EC_KEY *key = ec_of(ctx->pkey);
  // This is an upper bound: a DER signature varies in length, so *sig_len after signing can be
  // lower than the size query reported.
  const size_t max = ECDSA_size(key);
  if (sig == nullptr) {
    *sig_len = max;
    return 1;
  }
  // Room for the maximum is required up front, because ECDSA_sign is not told how large the buffer
  // is.
  if (*sig_len < max) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  unsigned len;
  if (!ECDSA_sign(0, digest, digest_len, sig, &len, key)) return 0;
  *sig_len = len;
  return 1;
}

int pkey_ec_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest, size_t digest_len) {
  return ECDSA_verify(0, digest, digest_len, sig, sig_len, ec_of(ctx->pkey));
}

int pkey_ec_derive(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *key_len) {
  if (ctx->pkey == nullptr || ctx->peerkey == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  const EC_KEY *ec = ec_of(ctx->pkey);
  // The size query rounds the field degree up to whole bytes: 256 bits give 32, and 521 give (521
  // + 7) / 8 = 66.
  if (key == nullptr) {
    *key_len = (EC_GROUP_get_degree(EC_KEY_get0_group(ec)) + 7) / 8;
    return 1;
  }
  uint8_t buf[66];  // the largest x coordinate (P-521)
  size_t buf_len = sizeof(buf);
  int ok = ECDH_compute_key_fips(buf, &buf_len, EC_KEY_get0_public_key(ec_of(ctx->peerkey)), ec);
  if (ok) {
    // A short buffer truncates the secret instead of failing: with P-256 and *key_len = 16, the
    // first 16 of 32 bytes are copied. With *key_len = 64, all 32 are copied and *key_len becomes
    // 32.
    if (buf_len > *key_len) buf_len = *key_len;
    lc_memcpy(key, buf, buf_len);
    *key_len = buf_len;
  }
  // Wiped on success and failure alike, as the buffer may hold the shared secret.
  OPENSSL_cleanse(buf, sizeof(buf));
  return ok;
}

int pkey_ec_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  EC_PKEY_CTX *dctx = ec_data_of(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      static const int kAllowed[] = {NID_sha1,       NID_sha224,     NID_sha256,   NID_sha384,
                                     NID_sha512,     NID_sha512_224, NID_sha512_256, NID_sha3_224,
                                     NID_sha3_256,   NID_sha3_384,   NID_sha3_512};
      const int nid = EVP_MD_type(static_cast<const EVP_MD *>(p2));
      for (int allowed : kAllowed) {
        if (nid == allowed) {
          dctx->md = static_cast<const EVP_MD *>(p2);
          return 1;
        }
      }
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
      return 0;
    }
    case EVP_PKEY_CTRL_GET_MD:
      *static_cast<const EVP_MD **>(p2) = dctx->md;
      return 1;
    // Answering 1 in both phases leaves the type and parameter checks, and the storing of the
    // peer, to EVP_PKEY_derive_set_peer.
    case EVP_PKEY_CTRL_PEER_KEY:
      return 1;
    case EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID: {
      const EC_GROUP *group = EC_GROUP_new_by_curve_name(p1);
      if (group == nullptr) return 0;
      dctx->gen_group = group;
      return 1;
    }
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

int pkey_ec_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const EC_GROUP *group = ec_data_of(ctx)->gen_group;
  // A curve set by control wins; the curve of the context's own key is only the fallback.
  if (group == nullptr) {
    if (ctx->pkey == nullptr) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
      return 0;
    }
    group = EC_KEY_get0_group(ec_of(ctx->pkey));
  }
  EC_KEY *ec = EC_KEY_new();
  // A successful assign hands ec over to pkey, so it is freed here only when a step in the chain
  // failed.
  if (ec == nullptr || !EC_KEY_set_group(ec, group) || !EC_KEY_generate_key(ec) ||
      !EVP_PKEY_assign_EC_KEY(pkey, ec)) {
    EC_KEY_free(ec);
    return 0;
  }
  return 1;
}

// Produces a key object with a curve but no key pair. Unlike pkey_ec_keygen, it does not fall back
// to the context's key.
int pkey_ec_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const EC_GROUP *group = ec_data_of(ctx)->gen_group;
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  EC_KEY *ec = EC_KEY_new();
  if (ec == nullptr || !EC_KEY_set_group(ec, group) || !EVP_PKEY_assign_EC_KEY(pkey, ec)) {
    EC_KEY_free(ec);
    return 0;
  }
  return 1;
}

int pkey_ec_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  if (strcmp(type, "ec_paramgen_curve") == 0) {
    // Tries the NIST name first, then the object short name, then the long name, so "P-256" and
    // "prime256v1" select the same curve.
    int nid = EC_curve_nist2nid(value);
    if (nid == NID_undef) nid = OBJ_sn2nid(value);
    if (nid == NID_undef) nid = OBJ_ln2nid(value);
    if (nid == NID_undef) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_CURVE);
      return 0;
    }
    // The name may belong to an object that is not a curve; EC_GROUP_new_by_curve_name then turns
    // it down in the ctrl hook.
    return EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
  }
  if (strcmp(type, "ec_param_enc") == 0 && strcmp(value, "named_curve") == 0) {
    return EVP_PKEY_CTX_set_ec_param_enc(ctx, OPENSSL_EC_NAMED_CURVE);
  }
  return -2;
}

}  // namespace

// The entries are positional and must follow the field order of evp_pkey_method_st. sign and
// sign_message have the same signature, so swapping them would still compile.
extern const EVP_PKEY_METHOD ec_pkey_meth = {
    EVP_PKEY_EC,
    pkey_ec_init,
    pkey_ec_copy,
    pkey_ec_cleanup,
    pkey_ec_keygen,
    nullptr,  // sign_init
    pkey_ec_sign,
    nullptr,  // sign_message
    nullptr,  // verify_init
    pkey_ec_verify,
    nullptr,  // verify_message
    nullptr,  // verify_recover
    nullptr,  // encrypt
    nullptr,  // decrypt
    pkey_ec_derive,
    pkey_ec_paramgen,
    pkey_ec_ctrl,
    pkey_ec_ctrl_str,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace OVX_LC_NAMESPACE

extern "C" {

// Needs a keygen or paramgen operation already entered; the fixed key type stops other methods
// from receiving this command.
int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX *ctx, int nid) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN,
                           EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID, nid, nullptr);
}

int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX *, int encoding) {
  // Keys are only ever written with a named curve.
  if (encoding != OPENSSL_EC_NAMED_CURVE) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

}  // extern "C"
