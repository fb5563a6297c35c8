// The DER form of ECDSA signatures: SEQUENCE { INTEGER r, INTEGER s }.
#include "crypto/internal.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/ecdsa.h"

extern "C" {

// Holds an ECDSA signature as two owned BIGNUMs and converts it to and from DER.
// ECDSA_SIG_from_bytes wraps ECDSA_SIG_parse, and ECDSA_SIG_to_bytes wraps ECDSA_SIG_marshal.
// Parsing checks the encoding only; comparing r and s with a curve's order is left to the code
// that uses them.
ECDSA_SIG *ECDSA_SIG_new(void) {
  auto *sig = static_cast<ECDSA_SIG *>(OPENSSL_zalloc(sizeof(ECDSA_SIG)));
  if (sig == nullptr) return nullptr;
  sig->r = BN_new();
  sig->s = BN_new();
  if (sig->r == nullptr || sig->s == nullptr) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

void ECDSA_SIG_free(ECDSA_SIG *sig) {
  if (sig == nullptr) return;
  BN_free(sig->r);
  BN_free(sig->s);
  OPENSSL_free(sig);
}

const BIGNUM *ECDSA_SIG_get0_r(const ECDSA_SIG *sig) { return sig->r; }
const BIGNUM *ECDSA_SIG_get0_s(const ECDSA_SIG *sig) { return sig->s; }

// On success the signature takes ownership of r and s and frees its old values. On failure nothing
// changes and the caller still owns both.
int ECDSA_SIG_set0(ECDSA_SIG *sig, BIGNUM *r, BIGNUM *s) {
  if (r == nullptr || s == nullptr) return 0;
  BN_free(sig->r);
  BN_free(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

// Bytes after the SEQUENCE remain in cbs for the caller, but extra elements inside it are
// rejected.
ECDSA_SIG *ECDSA_SIG_parse(CBS *cbs) {
  ECDSA_SIG *ret = ECDSA_SIG_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !BN_parse_asn1_unsigned(&child, ret->r) ||
      !BN_parse_asn1_unsigned(&child, ret->s) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(ret);
    return nullptr;
  }
  return ret;
}

// Unlike ECDSA_SIG_parse, the signature must fill the whole input.
ECDSA_SIG *ECDSA_SIG_from_bytes(const uint8_t *in, size_t len) {
  CBS cbs;
  CBS_init(&cbs, in, len);
  ECDSA_SIG *ret = ECDSA_SIG_parse(&cbs);
  if (ret == nullptr) return nullptr;
  if (CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(ret);
    return nullptr;
  }
  return ret;
}

int ECDSA_SIG_marshal(CBB *cbb, const ECDSA_SIG *sig) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !BN_marshal_asn1(&child, sig->r) ||
      !BN_marshal_asn1(&child, sig->s) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int ECDSA_SIG_to_bytes(uint8_t **out_bytes, size_t *out_len, const ECDSA_SIG *sig) {
  CBB cbb;
  CBB_zero(&cbb);
  if (!CBB_init(&cbb, 0) || !ECDSA_SIG_marshal(&cbb, sig) || !CBB_finish(&cbb, out_bytes, out_len)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

// Bytes of a DER length field for a body of len bytes.
static size_t der_len_len(size_t len) {
  // Short form: lengths up to 127 take one byte. Above that, a count byte precedes the length
  // bytes, so 138 needs 2.
  if (len < 0x80) return 1;
  size_t ret = 1;
  while (len > 0) {
    ret++;
    len >>= 8;
  }
  return ret;
}

// For a 32-byte order an INTEGER takes at most 35 bytes, two take 70, and the SEQUENCE header
// makes 72. For 66 bytes it is 69, 138 and 141, as the outer length then needs 2 bytes. Returns 0
// if a sum wraps around.
size_t ECDSA_SIG_max_len(size_t order_len) {
  // One INTEGER: tag, length, and up to order_len + 1 bytes (a leading zero for the sign).
  size_t integer_len = 1 + der_len_len(order_len + 1) + 1 + order_len;
  if (integer_len < order_len) return 0;
  size_t value_len = 2 * integer_len;
  if (value_len < integer_len) return 0;
  size_t ret = 1 + der_len_len(value_len) + value_len;
  if (ret < value_len) return 0;
  return ret;
}

}  // extern "C"
