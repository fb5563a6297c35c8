// DER RSAPublicKey and RSAPrivateKey. Parsed keys must pass RSA_check_key before they are returned.
#include "ovxlc/bytestring.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"

#include "crypto/core/rsa/internal.h"

namespace {

// Converts RSA keys between DER and RSA objects. The parsers open a SEQUENCE, read its integers in
// a fixed order straight into the fields of a new RSA, insist that nothing is left inside, and
// have RSA_check_key approve the result; the marshalling functions write the same fields in the
// same order. Each number is attached to the RSA before it is parsed, so a single RSA_free cleans
// up after a failure at any point. A field must still be null when it is parsed.
int parse_rsa_integer(CBS *cbs, BIGNUM **out) {
  OVX_LC_ASSERT(*out == nullptr);
  *out = BN_new();
  return *out != nullptr && BN_parse_asn1_unsigned(cbs, *out);
}

int marshal_rsa_integer(CBB *cbb, const BIGNUM *bn) {
  if (bn == nullptr) {
    // A key without this component cannot be written in this form.
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

}  // namespace

// Takes one SEQUENCE from the front of cbs and leaves what follows for the caller. On success the
// caller owns the key.
RSA *RSA_parse_public_key(CBS *cbs) {
  RSA *rsa = RSA_new();
  if (rsa == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_rsa_integer(&child, &rsa->n) ||
      !parse_rsa_integer(&child, &rsa->e) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(rsa);
    return nullptr;
  }
  if (!RSA_check_key(rsa)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    RSA_free(rsa);
    return nullptr;
  }
  return rsa;
}

RSA *RSA_public_key_from_bytes(const uint8_t *in, size_t in_len) {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  RSA *rsa = RSA_parse_public_key(&cbs);
  // Unlike the CBS form, the buffer must hold the key and nothing more. RSA_free accepts null, so
  // one branch serves both a failed parse and trailing bytes.
  if (rsa == nullptr || CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(rsa);
    return nullptr;
  }
  return rsa;
}

int RSA_marshal_public_key(CBB *cbb, const RSA *rsa) {
  CBB child;
  // The flush closes the child and fills in the SEQUENCE length, which is unknown until both
  // integers are written.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_rsa_integer(&child, rsa->n) ||
      !marshal_rsa_integer(&child, rsa->e) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int RSA_public_key_to_bytes(uint8_t **out_bytes, size_t *out_len, const RSA *rsa) {
  CBB cbb;
  // Zeroing first makes CBB_cleanup valid on the failure path even when CBB_init itself did not
  // succeed.
  CBB_zero(&cbb);
  // CBB_finish hands the encoded buffer to the caller, who must release it with OPENSSL_free.
  if (!CBB_init(&cbb, 0) || !RSA_marshal_public_key(&cbb, rsa) ||
      !CBB_finish(&cbb, out_bytes, out_len)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

RSA *RSA_parse_private_key(CBS *cbs) {
  RSA *rsa = RSA_new();
  if (rsa == nullptr) return nullptr;
  CBS child;
  uint64_t version;
  // The version comes first in the structure and is judged before the other fields, because it
  // decides their layout.
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&child, &version)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  // Version 1 (multi-prime keys) is not supported.
  if (version != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_VERSION);
    goto err;
  }
  // The order is fixed by the format: n, e, d, p, q, then the two CRT exponents and the
  // coefficient. The chain stops at the first failure, with later fields still null.
  if (!parse_rsa_integer(&child, &rsa->n) || !parse_rsa_integer(&child, &rsa->e) ||
      !parse_rsa_integer(&child, &rsa->d) || !parse_rsa_integer(&child, &rsa->p) ||
      !parse_rsa_integer(&child, &rsa->q) || !parse_rsa_integer(&child, &rsa->dmp1) ||
      !parse_rsa_integer(&child, &rsa->dmq1) || !parse_rsa_integer(&child, &rsa->iqmp)) {
    goto err;
  }
  if (CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  // Some producers write keys that hold only n and d, with zeros in every other field.
  if (!BN_is_zero(rsa->d) && !BN_is_zero(rsa->n) && BN_is_zero(rsa->e) && BN_is_zero(rsa->p) &&
      BN_is_zero(rsa->q) && BN_is_zero(rsa->dmp1) && BN_is_zero(rsa->dmq1) &&
      BN_is_zero(rsa->iqmp)) {
    // Absent values are represented by null, not by zero, so the parsed zeros are freed and
    // cleared. As marshal_rsa_integer refuses null, such a key cannot be written out again by
    // RSA_marshal_private_key.
    for (BIGNUM **bn : {&rsa->e, &rsa->p, &rsa->q, &rsa->dmp1, &rsa->dmq1, &rsa->iqmp}) {
      BN_free(*bn);
      *bn = nullptr;
    }
    // Set before RSA_check_key runs, since the key now reaches it with a null e.
    rsa->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
  }
  if (!RSA_check_key(rsa)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    goto err;
  }
  return rsa;
err:
  RSA_free(rsa);
  return nullptr;
}

int RSA_marshal_private_key(CBB *cbb, const RSA *rsa) {
  CBB child;
  // Writes version 0, the one version RSA_parse_private_key accepts. All eight numbers must be
  // present, so a key that holds only n and d fails here.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&child, 0) ||
      !marshal_rsa_integer(&child, rsa->n) || !marshal_rsa_integer(&child, rsa->e) ||
      !marshal_rsa_integer(&child, rsa->d) || !marshal_rsa_integer(&child, rsa->p) ||
      !marshal_rsa_integer(&child, rsa->q) || !marshal_rsa_integer(&child, rsa->dmp1) ||
      !marshal_rsa_integer(&child, rsa->dmq1) || !marshal_rsa_integer(&child, rsa->iqmp) ||
      !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}
