// Field-element and scalar helpers shared by every method: constant-time modular arithmetic on
// fixed arrays of the group's width, conversions to and from bytes and BIGNUMs.
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/mont_field.h"
#include "ovxlc/rand.h"

namespace OVX_LC_NAMESPACE {

using ecfield::with_width;

// Supplies the arithmetic that the curve methods and the key code share, on elements modulo p and
// scalars modulo n. Values sit in fixed arrays of which the first width words count, and
// with_width turns that run-time width into a compile-time one for the ecfield templates.
// Comparisons assume reduced inputs, so each value has one word pattern. Conversions of field
// elements go through the group's method, which knows whether they are in Montgomery form, whereas
// scalars are plain unless a function's name says otherwise.
static size_t field_width(const EC_GROUP *group) { return size_t(group->field.N.width); }
// Kept apart from the field width, since loops over scalars must follow n and not p.
static size_t order_width(const EC_GROUP *group) { return size_t(group->order.N.width); }

// Rounds the bit length up to bytes: 521 bits give 66. These lengths are fixed for a group and do
// not depend on the value being encoded.
size_t ec_field_bytes(const EC_GROUP *group) { return BN_num_bytes(&group->field.N); }
size_t ec_order_bytes(const EC_GROUP *group) { return BN_num_bytes(&group->order.N); }

void ec_felem_add(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a, const EC_FELEM *b) {
  with_width(field_width(group), [&](auto n) {
    ecfield::mod_add<n>(out->words, a->words, b->words, group->field.N.d);
  });
}

void ec_felem_sub(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a, const EC_FELEM *b) {
  with_width(field_width(group), [&](auto n) {
    ecfield::mod_sub<n>(out->words, a->words, b->words, group->field.N.d);
  });
}

void ec_felem_neg(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a) {
  // p - a, masked to zero when a is zero.
  BN_ULONG mask = ec_felem_non_zero_mask(group, a);
  size_t width = field_width(group);
  BN_ULONG borrow = bn_sub_words(out->words, group->field.N.d, a->words, width);
  // a < p always, so the borrow is zero whatever a is: public.
  OVX_LC_ASSERT(constant_time_declassify_w(borrow) == 0);
  for (size_t i = 0; i < width; i++) out->words[i] &= mask;
}

// Returns all ones for a non-zero element and 0 for zero. It reads all the words without stopping
// early, so its timing does not depend on the value.
BN_ULONG ec_felem_non_zero_mask(const EC_GROUP *group, const EC_FELEM *a) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < field_width(group); i++) acc |= a->words[i];
  return ~constant_time_is_zero_w(acc);
}

// Collects the differing bits of all words before deciding, so it does not reveal where the
// elements differ. It returns 1 or 0, not a mask; ec_point_is_on_curve widens it with 0 - result.
int ec_felem_equal(const EC_GROUP *group, const EC_FELEM *a, const EC_FELEM *b) {
  BN_ULONG diff = 0;
  for (size_t i = 0; i < field_width(group); i++) diff |= a->words[i] ^ b->words[i];
  return int(constant_time_is_zero_w(diff) & 1);
}

void ec_felem_select(const EC_GROUP *group, EC_FELEM *out, BN_ULONG mask, const EC_FELEM *a, const EC_FELEM *b) {
  bn_select_words(out->words, mask, a->words, b->words, field_width(group));
}

void ec_felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, const EC_FELEM *in) {
  group->meth->felem_to_bytes(group, out, out_len, in);
}

int ec_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in, size_t len) {
  return group->meth->felem_from_bytes(group, out, in, len);
}

// The detour through bytes lets the method undo its internal form, so out receives the plain
// integer.
int ec_felem_to_bignum(const EC_GROUP *group, BIGNUM *out, const EC_FELEM *in) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  ec_felem_to_bytes(group, bytes, &len, in);
  return BN_bin2bn(bytes, len, out) != nullptr;
}

int ec_bignum_to_felem(const EC_GROUP *group, EC_FELEM *out, const BIGNUM *in) {
  // Values of p or more are refused and not reduced, so an integer has one accepted encoding.
  if (BN_is_negative(in) || BN_cmp(in, &group->field.N) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_COORDINATES_OUT_OF_RANGE);
    return 0;
  }
  uint8_t bytes[EC_MAX_BYTES];
  size_t len = ec_field_bytes(group);
  // Pads with leading zeros to the length of the field, which gives the method the same number of
  // bytes for small and large values.
  if (!BN_bn2bin_padded(bytes, len, in)) return 0;
  return ec_felem_from_bytes(group, out, bytes, len);
}

int ec_bignum_to_scalar(const EC_GROUP *group, EC_SCALAR *out, const BIGNUM *in) {
  // The width is public; the value of a private key is not, hence the word-wise comparison.
  if (BN_is_negative(in) || !bn_copy_words(out->words, order_width(group), in) ||
      !bn_less_than_words(out->words, group->order.N.d, order_width(group))) {
    // Empties the whole queue, entries from before this call included, so that the error raised
    // next stands alone.
    ERR_clear_error();
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_SCALAR);
    return 0;
  }
  return 1;
}

int ec_scalar_is_zero(const EC_GROUP *group, const EC_SCALAR *a) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < order_width(group); i++) acc |= a->words[i];
  return int(constant_time_is_zero_w(acc) & 1);
}

// memcmp may stop at the first difference, so this is for public values only.
int ec_scalar_equal_vartime(const EC_GROUP *group, const EC_SCALAR *a, const EC_SCALAR *b) {
  return memcmp(a->words, b->words, order_width(group) * sizeof(BN_ULONG)) == 0;
}

void ec_scalar_add(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b) {
  with_width(order_width(group), [&](auto n) {
    ecfield::mod_add<n>(r->words, a->words, b->words, group->order.N.d);
  });
}

// Computes a * b / R mod n. Two Montgomery inputs give a Montgomery result; one Montgomery and one
// plain input give the plain product, because the single factor R cancels.
void ec_scalar_mul_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b) {
  with_width(order_width(group), [&](auto n) {
    ecfield::mont_mul<n>(r->words, a->words, b->words, group->order.N.d, group->order.ninv[0]);
  });
}

void ec_scalar_to_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a) {
  EC_SCALAR rr;
  lc_memset(&rr, 0, sizeof(rr));
  // RR is R^2 mod n, so the multiplication gives a * R^2 / R = a * R, the Montgomery form of a.
  lc_memcpy(rr.words, group->order.RR.d, order_width(group) * sizeof(BN_ULONG));
  ec_scalar_mul_montgomery(group, r, a, &rr);
}

void ec_scalar_from_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a) {
  EC_SCALAR one = {};
  // Multiplying by a plain 1 leaves just the division by R, which takes a * R back to a.
  one.words[0] = 1;
  ec_scalar_mul_montgomery(group, r, a, &one);
}

// Fermat inversion with input and output in Montgomery form; 0 maps to 0.
static void scalar_inv0_mont_simple(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a) {
  EC_SCALAR one_plain = {}, one;
  one_plain.words[0] = 1;
  // Gives R mod n, the Montgomery form of 1, which the exponentiation needs as its neutral
  // element.
  ec_scalar_to_montgomery(group, &one, &one_plain);
  with_width(order_width(group), [&](auto n) {
    ecfield::mont_inv<n>(r->words, a->words, group->order.N.d, group->order.ninv[0], one.words);
  });
}

// Prefers the method's own inversion and falls back to the generic one.
void ec_scalar_inv0_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a) {
  if (group->meth->scalar_inv0_montgomery != nullptr) {
    group->meth->scalar_inv0_montgomery(group, r, a);
  } else {
    scalar_inv0_mont_simple(group, r, a);
  }
}

int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a) {
  if (group->meth->scalar_to_montgomery_inv_vartime != nullptr) {
    return group->meth->scalar_to_montgomery_inv_vartime(group, r, a);
  }
  // Zero has no inverse and is reported here, whereas ec_scalar_inv0_montgomery would map it to 0
  // without a sign of failure.
  if (ec_scalar_is_zero(group, a)) return 0;
  // The plain input read as Montgomery inverts to a^-1 * R^2; one reduction leaves a^-1 * R.
  ec_scalar_inv0_montgomery(group, r, a);
  ec_scalar_from_montgomery(group, r, r);
  return 1;
}

void ec_scalar_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, const EC_SCALAR *in) {
  size_t len = ec_order_bytes(group);
  bn_words_to_big_endian(out, len, in->words, order_width(group));
  *out_len = len;
}

// Demands the exact length and a value below n. A shorter string or a value of n or more is an
// error, not something to pad or reduce.
int ec_scalar_from_bytes(const EC_GROUP *group, EC_SCALAR *out, const uint8_t *in, size_t len) {
  if (len != ec_order_bytes(group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  lc_memset(out, 0, sizeof(EC_SCALAR));
  bn_big_endian_to_words(out->words, order_width(group), in, len);
  if (!bn_less_than_words(out->words, group->order.N.d, order_width(group))) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

// Turns a digest of any length into a scalar. A short digest is used whole; a long one is cut to
// the byte length of n, then to its bit length.
void ec_scalar_from_digest(const EC_GROUP *group, EC_SCALAR *out, const uint8_t *digest, size_t len) {
  size_t width = order_width(group);
  size_t num_bits = BN_num_bits(&group->order.N);
  size_t num_bytes = (num_bits + 7) / 8;
  if (len > num_bytes) len = num_bytes;
  lc_memset(out, 0, sizeof(EC_SCALAR));
  bn_big_endian_to_words(out->words, width, digest, len);
  // Keep the leftmost num_bits bits of the digest.
  if (8 * len > num_bits) bn_rshift_words(out->words, out->words, unsigned(8 - (num_bits & 7)), width);
  BN_ULONG tmp[EC_MAX_WORDS];
  // One subtraction is enough: the value is below 2^num_bits, and n has its top bit set, so the
  // value is below 2n.
  bn_reduce_once_in_place(out->words, 0, group->order.N.d, tmp, width);
}

int ec_random_nonzero_scalar(const EC_GROUP *group, EC_SCALAR *out, const uint8_t additional_data[32]) {
  lc_memset(out, 0, sizeof(EC_SCALAR));
  // The lower bound of 1 keeps zero out, and the upper bound n is excluded, so the result is
  // usable as a private key as it stands.
  return bn_rand_range_words(out->words, 1, group->order.N.d, order_width(group), additional_data);
}

}  // namespace OVX_LC_NAMESPACE
