// BIGNUMs as DER INTEGERs. Only non-negative values are ever encoded or decoded.
#include "crypto/core/bn/internal.h"
#include "ovxlc/bytestring.h"

extern "C" {

int CBB_add_bignum_bytes(CBB *cbb, size_t len, const BIGNUM *bn) {
  uint8_t *out;
  return CBB_add_space(cbb, &out, len) && BN_bn2bin_padded(out, len, bn);
}

int BN_parse_asn1_unsigned(CBS *cbs, BIGNUM *ret) {
  CBS child;
  int is_negative;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_INTEGER) ||
      !CBS_is_valid_asn1_integer(&child, &is_negative)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BAD_ENCODING);
    return 0;
  }
  if (is_negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return BN_bin2bn(CBS_data(&child), CBS_len(&child), ret) != nullptr;
}

int BN_marshal_asn1(CBB *cbb, const BIGNUM *bn) {
  if (BN_is_negative(bn)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  CBB child;
  // A leading zero byte keeps the top bit of the magnitude from reading as a sign; zero itself is
  // that single byte.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_INTEGER) ||
      (BN_num_bits(bn) % 8 == 0 && !CBB_add_u8(&child, 0x00)) ||
      !CBB_add_bignum_bytes(&child, BN_num_bytes(bn), bn) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(BN, BN_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // extern "C"
