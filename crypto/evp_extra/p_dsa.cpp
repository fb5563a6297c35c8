// The DSA operation method: signing and verification of digests (DER signatures), key generation
// from a key's parameters, parameter generation, and the parameter-generation controls.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "crypto/core/evp/internal.h"
#include "crypto/dsa/internal.h"
#include "ovxlc/nid.h"

namespace OVX_LC_NAMESPACE {
namespace {

DSA_PKEY_CTX *data_of(EVP_PKEY_CTX *ctx) { return static_cast<DSA_PKEY_CTX *>(ctx->data); }
DSA *dsa_of(const EVP_PKEY *pkey) { return static_cast<DSA *>(pkey->pkey); }

// Unless controls say otherwise, parameters are generated with a 2048-bit p and a 256-bit q. md
// and pmd start null: signing then accepts any digest length, and generation picks its digest from
// qbits.
int pkey_dsa_init(EVP_PKEY_CTX *ctx) {
  auto *dctx = static_cast<DSA_PKEY_CTX *>(OPENSSL_zalloc(sizeof(DSA_PKEY_CTX)));
  if (dctx == nullptr) return 0;
  dctx->nbits = 2048;
  dctx->qbits = 256;
  ctx->data = dctx;
  return 1;
}

int pkey_dsa_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  // The defaults set by pkey_dsa_init are overwritten at once by the whole source record, so both
  // sizes and both digest choices carry over. dst still has its own allocation, which its cleanup
  // frees.
  if (src->data == nullptr || !pkey_dsa_init(dst)) return 0;
  *data_of(dst) = *data_of(src);
  return 1;
}

void pkey_dsa_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_dsa_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  if (ctx->pkey == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  DSA *dsa = DSA_new();
  // After a successful assignment pkey owns dsa, so the later steps leave it alone even when they
  // fail.
  if (dsa == nullptr || !EVP_PKEY_assign_DSA(pkey, dsa)) {
    DSA_free(dsa);
    return 0;
  }
  // Copying comes first because the private and public values are computed from p, q and g. The
  // copy lands in the record assigned above, which dsa still points to.
  return EVP_PKEY_copy_parameters(pkey, ctx->pkey) && DSA_generate_key(dsa);
}

int pkey_dsa_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const DSA_PKEY_CTX *dctx = data_of(ctx);
  if (dctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  BN_GENCB *progress = nullptr;
  if (ctx->pkey_gencb != nullptr) {
    if ((progress = BN_GENCB_new()) == nullptr) return 0;
    evp_pkey_set_cb_translate(progress, ctx);
  }
  // A digest chosen by control takes precedence, and qbits is then not consulted. Otherwise the
  // digest has the same output size as q: 160 selects SHA-1, 224 SHA-224 and 256 SHA-256. Any
  // other qbits leaves md null and is reported below.
  const EVP_MD *md = dctx->pmd;
  if (md == nullptr) {
    switch (dctx->qbits) {
      case 160: md = EVP_sha1(); break;
      case 224: md = EVP_sha224(); break;
      case 256: md = EVP_sha256(); break;
    }
  }
  int ok = 0;
  DSA *dsa = nullptr;
  // The null arguments mean that no seed is supplied and that the counter and h are not wanted
  // back. Once pkey owns the record, dsa is reset to null so that the DSA_free shared by all
  // outcomes does nothing.
  if (md == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
  } else if ((dsa = DSA_new()) != nullptr &&
             dsa_internal_paramgen(dsa, size_t(dctx->nbits), md, nullptr, 0, nullptr, nullptr, progress) &&
             EVP_PKEY_assign_DSA(pkey, dsa)) {
    dsa = nullptr;
    ok = 1;
  }
  DSA_free(dsa);
  BN_GENCB_free(progress);
  return ok;
}

int pkey_dsa_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *tbs, size_t tbs_len) {
  const DSA *dsa = dsa_of(ctx->pkey);
  const DSA_PKEY_CTX *dctx = data_of(ctx);
  if (dsa == nullptr || dctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // This is an upper bound, because DER integers vary in length. With a 256-bit q, each INTEGER
  // takes up to 35 bytes and the SEQUENCE header 2, which makes 72. The buffer must have this room
  // even if the signature turns out shorter.
  const size_t max = size_t(DSA_size(dsa));
  if (sig == nullptr) {
    *sig_len = max;
    return 1;
  }
  if (*sig_len < max) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // With a digest set, the input must be exactly one digest long, such as 32 bytes for SHA-256.
  // Without one, any length goes on to DSA_do_sign.
  if (dctx->md != nullptr && tbs_len != EVP_MD_size(dctx->md)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  DSA_SIG *s = DSA_do_sign(tbs, tbs_len, dsa);
  if (s == nullptr) return 0;
  CBB cbb;
  uint8_t *der = nullptr;
  size_t der_len = 0;
  // The signature is first encoded into a buffer that grows as needed, since its exact length is
  // not known beforehand. CBB_finish hands that buffer to der, which is freed after the copy.
  const int ok = CBB_init(&cbb, 0) && DSA_SIG_marshal(&cbb, s) && CBB_finish(&cbb, &der, &der_len);
  DSA_SIG_free(s);
  if (!ok) {
    CBB_cleanup(&cbb);
    return 0;
  }
  // This holds because the caller's buffer was checked against the largest possible signature.
  OVX_LC_ASSERT(der_len <= *sig_len);
  lc_memcpy(sig, der, der_len);
  *sig_len = der_len;
  OPENSSL_free(der);
  return 1;
}

int pkey_dsa_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *tbs, size_t tbs_len) {
  if (ctx->pkey == nullptr || ctx->pkey->pkey == nullptr || ctx->data == nullptr || tbs == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const DSA_PKEY_CTX *dctx = data_of(ctx);
  if (dctx->md != nullptr && tbs_len != EVP_MD_size(dctx->md)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  // Parsing moves cbs past the signature, so whatever remains in it afterwards is trailing data.
  // DSA_do_verify can return -1 for an error, hence the comparison with 1 below.
  CBS cbs;
  CBS_init(&cbs, sig, sig_len);
  DSA_SIG *s = DSA_SIG_parse(&cbs);
  // Exactly one DER signature: trailing bytes make another encoding of the same signature.
  const int ok = s != nullptr && CBS_len(&cbs) == 0 && DSA_do_verify(tbs, tbs_len, s, dsa_of(ctx->pkey)) == 1;
  DSA_SIG_free(s);
  return ok;
}

bool is_one_of(const EVP_MD *md, std::initializer_list<int> nids) {
  // A null digest matches nothing, so the controls that use this list cannot reset a digest to
  // null.
  if (md == nullptr) return false;
  for (int nid : nids) {
    if (EVP_MD_type(md) == nid) return true;
  }
  return false;
}

int pkey_dsa_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  DSA_PKEY_CTX *dctx = data_of(ctx);
  // For EVP_PKEY_CTRL_GET_MD, p2 is the address of a digest pointer and not a digest, so md must
  // not be used in that case.
  const auto *md = static_cast<const EVP_MD *>(p2);
  switch (type) {
    case EVP_PKEY_CTRL_MD:
      if (!is_one_of(md, {NID_sha1, NID_sha256, NID_sha384, NID_sha512, NID_sha224, NID_sha3_224, NID_sha3_256,
                          NID_sha3_384, NID_sha3_512})) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      dctx->md = md;
      return 1;
    case EVP_PKEY_CTRL_GET_MD:
      *static_cast<const EVP_MD **>(p2) = dctx->md;
      return 1;
    case EVP_PKEY_CTRL_PEER_KEY:
      OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
      return -2;
    case EVP_PKEY_CTRL_DSA_PARAMGEN_BITS:
      // Sizes out of range return -2 and leave the record as it was, here and for q.
      if (p1 < 512) return -2;
      dctx->nbits = p1;
      return 1;
    case EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS:
      if (p1 != 160 && p1 != 224 && p1 != 256) return -2;
      dctx->qbits = p1;
      return 1;
    case EVP_PKEY_CTRL_DSA_PARAMGEN_MD:
      // Narrower than the signing list: only the digests whose output is a permitted q size are
      // accepted.
      if (!is_one_of(md, {NID_sha1, NID_sha256, NID_sha224})) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      dctx->pmd = md;
      return 1;
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

// A base-10 number as strtol reads it, with at least one digit, not negative and below 2^31.
bool read_number(const char *value, int *out) {
  char *end = nullptr;
  // strtol leaves errno alone on success, so it is cleared to make the ERANGE test refer to this
  // call.
  errno = 0;
  const long n = strtol(value, &end, 10);
  if (end == value || errno == ERANGE || n < 0 || n > INT_MAX) return false;
  *out = int(n);
  return true;
}

// Returns -2 for an unknown name, 0 for a value that cannot be read, and otherwise the setter's
// result.
int pkey_dsa_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  int n;
  if (strcmp(type, "dsa_paramgen_bits") == 0 || strcmp(type, "dsa_paramgen_q_bits") == 0) {
    if (!read_number(value, &n)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
      return 0;
    }
    return strcmp(type, "dsa_paramgen_bits") == 0 ? EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, n)
                                                  : EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, n);
  }
  if (strcmp(type, "dsa_paramgen_md") == 0) {
    const EVP_MD *md = EVP_get_digestbyname(value);
    if (md == nullptr) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
      return 0;
    }
    // A name that is found can still be refused: SHA-512 is a known digest, but the control does
    // not take it for parameter generation, and the setter returns 0.
    return EVP_PKEY_CTX_set_dsa_paramgen_md(ctx, md);
  }
  return -2;
}

}  // namespace

// The position of each entry decides its operation, so the null slots must stay. extern gives the
// const table external linkage.
extern const EVP_PKEY_METHOD dsa_pkey_meth = {
    EVP_PKEY_DSA,
    pkey_dsa_init,
    pkey_dsa_copy,
    pkey_dsa_cleanup,
    pkey_dsa_keygen,
    nullptr,  // sign_init
    pkey_dsa_sign,
    nullptr,  // sign_message
    nullptr,  // verify_init
    pkey_dsa_verify,
    nullptr,  // verify_message
    nullptr,  // verify_recover
    nullptr,  // encrypt
    nullptr,  // decrypt
    nullptr,  // derive
    pkey_dsa_paramgen,
    pkey_dsa_ctrl,
    pkey_dsa_ctrl_str,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

// Comparing with 1 turns a -2 from the control into 0, so callers of the three DSA setters see
// only 1 or 0. A q size of 200, for example, gives 0.
int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX *ctx, int bits) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN, EVP_PKEY_CTRL_DSA_PARAMGEN_BITS, bits, nullptr) ==
         1;
}

int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX *ctx, int qbits) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN, EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS, qbits,
                           nullptr) == 1;
}

int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  // The control's pointer argument is not const, hence the cast; pkey_dsa_ctrl turns it back into
  // a pointer to const.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN, EVP_PKEY_CTRL_DSA_PARAMGEN_MD, 0,
                           const_cast<EVP_MD *>(md)) == 1;
}

}  // extern "C"
