// The DH operation method: key generation on a key's parameters, derivation of the shared secret
// (minimal or padded to the size of p), safe-prime parameter generation and their controls.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "crypto/core/dh/internal.h"
#include "crypto/core/evp/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

DH_PKEY_CTX *dh_data_of(EVP_PKEY_CTX *ctx) { return static_cast<DH_PKEY_CTX *>(ctx->data); }
DH *dh_of(const EVP_PKEY *pkey) { return static_cast<DH *>(pkey->pkey); }

// The record is zeroed, so pad starts at 0 and derivation is unpadded until a control changes it.
// Without controls, parameter generation makes a 2048-bit p with generator 2.
int pkey_dh_init(EVP_PKEY_CTX *ctx) {
  auto *dctx = static_cast<DH_PKEY_CTX *>(OPENSSL_zalloc(sizeof(DH_PKEY_CTX)));
  if (dctx == nullptr) return 0;
  dctx->prime_len = 2048;
  dctx->generator = 2;
  ctx->data = dctx;
  return 1;
}

// Only the padding carries over; a copy generates parameters with the defaults again.
int pkey_dh_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_dh_init(dst)) return 0;
  dh_data_of(dst)->pad = dh_data_of(src)->pad;
  return 1;
}

void pkey_dh_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_dh_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  // Without a key there are no parameters to generate on (as for DSA).
  if (ctx->pkey == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  DH *dh = DH_new();
  // Once the assignment succeeds pkey owns dh, which is why the return below frees nothing on
  // failure. DH_free here only meets a record that pkey never took, or null.
  if (dh == nullptr || !EVP_PKEY_assign_DH(pkey, dh)) {
    DH_free(dh);
    return 0;
  }
  // The parameters come first because generation needs p and g. dh_param_copy fills the record
  // pkey already holds, so the local dh sees the copied values.
  return EVP_PKEY_copy_parameters(pkey, ctx->pkey) && DH_generate_key(dh);
}

int pkey_dh_derive(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len) {
  if (ctx->pkey == nullptr || ctx->peerkey == nullptr || dh_of(ctx->pkey) == nullptr ||
      dh_of(ctx->peerkey) == nullptr || dh_of(ctx->peerkey)->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  DH *dh = dh_of(ctx->pkey);
  const size_t size = size_t(DH_size(dh));
  if (out == nullptr) {
    *out_len = size;
    return 1;
  }
  // The buffer must hold the full size of p even without padding, since the length of an unpadded
  // result is known only after the computation.
  if (*out_len < size) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const BIGNUM *peer = dh_of(ctx->peerkey)->pub_key;
  // DH_compute_key drops leading zero bytes and the padded form keeps them. If the top byte of a
  // 256-byte secret is zero, the first returns 255 and the second 256, so the length reported must
  // come from n.
  const int n = dh_data_of(ctx)->pad ? DH_compute_key_padded(out, peer, dh) : DH_compute_key(out, peer, dh);
  if (n < 0) return 0;
  *out_len = size_t(n);
  return 1;
}

int pkey_dh_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  BN_GENCB *progress = nullptr;
  if (ctx->pkey_gencb != nullptr) {
    if ((progress = BN_GENCB_new()) == nullptr) return 0;
    evp_pkey_set_cb_translate(progress, ctx);
  }
  const DH_PKEY_CTX *dctx = dh_data_of(ctx);
  DH *dh = DH_new();
  // The assignment is last, so a failed generation leaves pkey unchanged. After it pkey owns dh,
  // and dh is freed here only when some step failed.
  const bool ok = dh != nullptr && DH_generate_parameters_ex(dh, dctx->prime_len, dctx->generator, progress) &&
                  EVP_PKEY_assign_DH(pkey, dh);
  if (!ok) DH_free(dh);
  BN_GENCB_free(progress);
  return ok;
}

int pkey_dh_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *) {
  DH_PKEY_CTX *dctx = dh_data_of(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_DH_PAD:
      // Derivation tests pad only for zero, so any nonzero p1 turns padding on.
      dctx->pad = p1;
      return 1;
    // Nothing is stored, because derivation reads the peer from ctx->peerkey.
    case EVP_PKEY_CTRL_PEER_KEY:
      return 1;
    case EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN:
      // A refused value returns -2 and keeps the old setting: 255 is refused, 256 is stored.
      if (p1 < 256) return -2;
      dctx->prime_len = p1;
      return 1;
    case EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR:
      if (p1 < 2) return -2;
      dctx->generator = p1;
      return 1;
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

// A base-10 number as strtol reads it, with at least one digit, not negative and below 2^31.
bool read_dh_number(const char *value, int *out) {
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would make a good number
  // look too large.
  errno = 0;
  const long n = strtol(value, &end, 10);
  // Where long has 64 bits, 2147483648 parses without ERANGE and only the INT_MAX test stops it
  // from being cut down to int.
  if (end == value || errno == ERANGE || n < 0 || n > INT_MAX) return false;
  *out = int(n);
  return true;
}

int pkey_dh_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  static const struct {
    const char *name;
    int (*set)(EVP_PKEY_CTX *, int);
  } kNames[] = {{"dh_paramgen_prime_len", EVP_PKEY_CTX_set_dh_paramgen_prime_len},
                {"dh_paramgen_generator", EVP_PKEY_CTX_set_dh_paramgen_generator},
                {"dh_pad", EVP_PKEY_CTX_set_dh_pad}};
  for (const auto &row : kNames) {
    if (strcmp(type, row.name) != 0) continue;
    int n;
    if (!read_dh_number(value, &n)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
      return 0;
    }
    return row.set(ctx, n);
  }
  // An unknown name gives -2, while a known name with an unreadable number gives 0 and queues an
  // error.
  return -2;
}

}  // namespace

// A const object at namespace scope has internal linkage by default, so extern is what makes the
// table visible to other source files. The entries are positional.
extern const EVP_PKEY_METHOD dh_pkey_meth = {
    EVP_PKEY_DH,
    pkey_dh_init,
    pkey_dh_copy,
    pkey_dh_cleanup,
    pkey_dh_keygen,
    nullptr,  // sign_init
    nullptr,  // sign
    nullptr,  // sign_message
    nullptr,  // verify_init
    nullptr,  // verify
    nullptr,  // verify_message
    nullptr,  // verify_recover
    nullptr,  // encrypt
    nullptr,  // decrypt
    pkey_dh_derive,
    pkey_dh_paramgen,
    pkey_dh_ctrl,
    pkey_dh_ctrl_str,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace OVX_LC_NAMESPACE

extern "C" {

// Padding belongs to derivation and the two setters below to parameter generation, so each names
// its own operation. All three pass the control's result on unchanged.
int EVP_PKEY_CTX_set_dh_pad(EVP_PKEY_CTX *ctx, int pad) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_DH_PAD, pad, nullptr);
}

int EVP_PKEY_CTX_set_dh_paramgen_prime_len(EVP_PKEY_CTX *ctx, int bits) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN, EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN, bits,
                           nullptr);
}

int EVP_PKEY_CTX_set_dh_paramgen_generator(EVP_PKEY_CTX *ctx, int generator) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN, EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR, generator,
                           nullptr);
}

}  // extern "C"
