// The X25519 operation method: key generation and derivation of the shared secret with a peer key.
#include "crypto/core/evp/curve25519_key.h"
#include "ovxlc/curve25519.h"

namespace OVX_LC_NAMESPACE {
namespace {

int pkey_x25519_copy(EVP_PKEY_CTX *, EVP_PKEY_CTX *) { return 1; }

int pkey_x25519_keygen(EVP_PKEY_CTX *, EVP_PKEY *pkey) {
  auto *key = static_cast<X25519_KEY *>(OPENSSL_malloc(sizeof(X25519_KEY)));
  if (key == nullptr) return 0;
  X25519_keypair(key->pub, key->priv);
  key->has_private = 1;
  evp_pkey_set_method(pkey, &x25519_asn1_meth, key);
  return 1;
}

int pkey_x25519_derive(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len) {
  if (ctx->pkey == nullptr || ctx->peerkey == nullptr || ctx->pkey->pkey == nullptr ||
      ctx->peerkey->pkey == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  const auto *key = static_cast<const X25519_KEY *>(ctx->pkey->pkey);
  const auto *peer = static_cast<const X25519_KEY *>(ctx->peerkey->pkey);
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (out == nullptr) {
    *out_len = X25519_SHARED_KEY_LEN;
    return 1;
  }
  if (*out_len < X25519_SHARED_KEY_LEN) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // A small-order peer value gives the all-zero secret, which must never be used.
  if (!X25519(out, key->priv, peer->pub)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PEER_KEY);
    return 0;
  }
  *out_len = X25519_SHARED_KEY_LEN;
  return 1;
}

int pkey_x25519_ctrl(EVP_PKEY_CTX *, int type, int, void *) {
  if (type == EVP_PKEY_CTRL_PEER_KEY) return 1;
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

}  // namespace

extern const EVP_PKEY_METHOD x25519_pkey_meth = {
    EVP_PKEY_X25519,
    nullptr,  // init
    pkey_x25519_copy,
    nullptr,  // cleanup
    pkey_x25519_keygen,
    nullptr,  // sign_init
    nullptr,  // sign
    nullptr,  // sign_message
    nullptr,  // verify_init
    nullptr,  // verify
    nullptr,  // verify_message
    nullptr,  // verify_recover
    nullptr,  // encrypt
    nullptr,  // decrypt
    pkey_x25519_derive,
    nullptr,  // paramgen
    pkey_x25519_ctrl,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace OVX_LC_NAMESPACE
