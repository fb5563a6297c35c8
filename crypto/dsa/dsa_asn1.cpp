// The bounds checks of DSA records and the DER forms of parameters and signatures.
#include "crypto/dsa/internal.h"

#include "crypto/core/bn/internal.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"

namespace OVX_LC_NAMESPACE {
namespace {

// 0 < x < max, without a branch on x's value (the private value reaches here); only the answer is
// made public.
bool secret_in_range(const BIGNUM *x, const BIGNUM *max) {
  // OR of the words of x: it stays 0 exactly when x is zero, and the loop length depends on x's
  // width, not on its value.
  BN_ULONG any = 0;
  for (int i = 0; i < x->width; i++) any |= x->d[i];
  // All ones when x < max, otherwise 0, so the two conditions can be joined with a bitwise AND
  // instead of a branch.
  const BN_ULONG below = BN_ULONG(0) - BN_ULONG(bn_cmp_words_consttime(x->d, size_t(x->width), max->d,
                                                                       size_t(max->width)) < 0);
  return constant_time_declassify_w(~constant_time_is_zero_w(any) & below) != 0;
}

int marshal_integer(CBB *cbb, const BIGNUM *bn) {
  if (bn == nullptr) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

int parse_integer(CBS *cbs, BIGNUM **out) {
  // The slot must be empty, since the next line overwrites the pointer and would lose an earlier
  // number.
  OVX_LC_ASSERT(*out == nullptr);
  *out = BN_new();
  // On a failed parse the new number stays in *out; the caller's record owns it and frees it.
  return *out != nullptr && BN_parse_asn1_unsigned(cbs, *out);
}

}  // namespace
}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

int dsa_check_key(const DSA *dsa) {
  if (dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  const BIGNUM *p = dsa->p, *q = dsa->q, *g = dsa->g;
  // These tests come before the size of q, so q = p is reported as invalid parameters, not as a
  // bad q.
  if (BN_is_negative(p) || BN_is_zero(p) || BN_is_negative(q) || BN_is_zero(q) || !BN_is_odd(p) ||
      !BN_is_odd(q) || BN_cmp(q, p) >= 0 || BN_is_negative(g) || BN_is_zero(g) || BN_cmp(g, p) >= 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  const unsigned q_bits = BN_num_bits(q);
  if (q_bits != 160 && q_bits != 224 && q_bits != 256) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_BAD_Q_VALUE);
    return 0;
  }
  if (BN_num_bits(p) > OPENSSL_DSA_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  // y is public, so the plain comparison with p will do. A null y passes.
  if (dsa->pub_key != nullptr &&
      (BN_is_negative(dsa->pub_key) || BN_is_zero(dsa->pub_key) || BN_cmp(dsa->pub_key, p) >= 0)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  // Only x's sign is read directly; its magnitude goes through the constant-time check. A null x
  // passes.
  if (dsa->priv_key != nullptr && (BN_is_negative(dsa->priv_key) || !secret_in_range(dsa->priv_key, q))) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

DSA_SIG *DSA_SIG_parse(CBS *cbs) {
  DSA_SIG *sig = DSA_SIG_new();
  if (sig == nullptr) return nullptr;
  CBS child;
  // The length test refuses extra data inside the SEQUENCE. Bytes after it stay in cbs for the
  // caller to judge.
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &sig->r) ||
      !parse_integer(&child, &sig->s) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

int DSA_SIG_marshal(CBB *cbb, const DSA_SIG *sig) {
  CBB child;
  // The flush closes child and fills in the SEQUENCE length. A null r or s leaves its own error
  // entry below the encode error.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, sig->r) ||
      !marshal_integer(&child, sig->s) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

DSA *DSA_parse_parameters(CBS *cbs) {
  DSA *dsa = DSA_new();
  if (dsa == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &dsa->p) ||
      !parse_integer(&child, &dsa->q) || !parse_integer(&child, &dsa->g) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_free(dsa);
    return nullptr;
  }
  // No error is pushed here because dsa_check_key has already pushed the precise reason.
  if (!dsa_check_key(dsa)) {
    DSA_free(dsa);
    return nullptr;
  }
  return dsa;
}

int DSA_marshal_parameters(CBB *cbb, const DSA *dsa) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, dsa->p) ||
      !marshal_integer(&child, dsa->q) || !marshal_integer(&child, dsa->g) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // extern "C"
