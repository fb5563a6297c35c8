// The PKCS #3 DHParameter DER: SEQUENCE { p, g [, privateValueLength] }. q is never written.
#include "crypto/core/dh/internal.h"

#include "ovxlc/err.h"

namespace OVX_LC_NAMESPACE {
namespace {

int parse_dh_integer(CBS *cbs, BIGNUM **out) {
  // The slot must be empty, or the BIGNUM in it would leak. The new one belongs to the DH at once,
  // so after a failed parse the caller's DH_free releases it.
  OVX_LC_ASSERT(*out == nullptr);
  *out = BN_new();
  return *out != nullptr && BN_parse_asn1_unsigned(cbs, *out);
}

int marshal_dh_integer(CBB *cbb, const BIGNUM *bn) {
  if (bn == nullptr) {
    OPENSSL_PUT_ERROR(DH, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

}  // namespace
}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

DH *DH_parse_parameters(CBS *cbs) {
  DH *dh = DH_new();
  if (dh == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_dh_integer(&child, &dh->p) ||
      !parse_dh_integer(&child, &dh->g)) {
    goto err;
  }
  if (CBS_len(&child) != 0) {
    uint64_t priv_length;
    // Checked before narrowing to 32 bits: 0x100000000 would otherwise become 0, which
    // DH_marshal_parameters treats as no length.
    if (!CBS_get_asn1_uint64(&child, &priv_length) || priv_length > 0xffffffff) goto err;
    dh->priv_length = unsigned(priv_length);
  }
  if (CBS_len(&child) != 0 || !DH_check(dh)) goto err;
  return dh;

err:
  OPENSSL_PUT_ERROR(DH, DH_R_DECODE_ERROR);
  DH_free(dh);
  return nullptr;
}

int DH_marshal_parameters(CBB *cbb, const DH *dh) {
  CBB child;
  // A priv_length of 0 means unset and is left out of the SEQUENCE. The flush completes the
  // child's length prefix in cbb, so it has to follow the last element.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_dh_integer(&child, dh->p) ||
      !marshal_dh_integer(&child, dh->g) || (dh->priv_length != 0 && !CBB_add_asn1_uint64(&child, dh->priv_length)) ||
      !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DH, DH_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // extern "C"
