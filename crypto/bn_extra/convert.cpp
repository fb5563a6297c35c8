// BIGNUMs from decimal and hexadecimal text.
#include "crypto/core/bn/internal.h"

#include <limits.h>

// Parses an optional minus sign and a run of digits into a BIGNUM. The public functions pass
// bn_x2bn a digit test and a decoder; it counts the digits, prepares a zeroed number, decodes,
// trims and sets the sign. Parsing stops at the first character that is not a digit, and bn_x2bn
// returns the characters used, sign included: decimal "-12x" gives 3.
static int is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static int is_dec_digit(char c) { return c >= '0' && c <= '9'; }

static BN_ULONG hex_value(char c) {
  if (c >= '0' && c <= '9') return (BN_ULONG)(c - '0');
  if (c >= 'a' && c <= 'f') return (BN_ULONG)(c - 'a' + 10);
  return (BN_ULONG)(c - 'A' + 10);
}

// Fills bn from the last-to-first groups of 16 digits, each one limb.
static int decode_hex(BIGNUM *bn, const char *in, int in_len) {
  // Keeps the bit count, four per digit, within int.
  if (in_len > INT_MAX / 4) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!bn_expand(bn, (size_t)in_len * 4)) return 0;
  int i = 0;
  while (in_len > 0) {
    int todo = in_len < BN_BYTES * 2 ? in_len : BN_BYTES * 2;
    BN_ULONG word = 0;
    for (int j = in_len - todo; j < in_len; j++) word = (word << 4) | hex_value(in[j]);
    if (!(i < bn->dmax)) bn_abort("i < dmax");
    bn->d[i++] = word;
    in_len -= todo;
  }
  bn->width = i;
  return 1;
}

// Groups of 19 digits: 10^19 is the largest power of ten below 2^64.
static int decode_dec(BIGNUM *bn, const char *in, int in_len) {
  const BN_ULONG kTen19 = UINT64_C(10000000000000000000);
  // The first group takes the odd digits so that the rest are full: 20 digits split as 1 and 19.
  // bn must start at zero.
  int j = in_len % 19;
  if (j == 0) j = 19;
  BN_ULONG l = 0;
  for (int i = 0; i < in_len; i++) {
    l = l * 10 + (BN_ULONG)(in[i] - '0');
    if (--j == 0) {
      if (!BN_mul_word(bn, kTen19) || !BN_add_word(bn, l)) return 0;
      l = 0;
      j = 19;
    }
  }
  return 1;
}

typedef int (*decode_func)(BIGNUM *bn, const char *in, int in_len);
typedef int (*char_test_func)(char c);

static int bn_x2bn(BIGNUM **outp, const char *in, decode_func decode, char_test_func want_char) {
  if (in == nullptr || *in == 0) return 0;
  int neg = 0;
  if (*in == '-') {
    neg = 1;
    in++;
  }
  int num;
  for (num = 0; want_char(in[num]) && num + neg < INT_MAX; num++) {
  }
  if (num == 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_INPUT);
    return 0;
  }
  // With no output wanted, the call only measures the text.
  if (outp == nullptr) return num + neg;
  BIGNUM *ret;
  if (*outp == nullptr) {
    ret = BN_new();
    if (ret == nullptr) return 0;
  } else {
    ret = *outp;
    BN_zero(ret);
  }
  if (!decode(ret, in, num)) {
    // Frees only a number allocated here, never the caller's.
    if (*outp == nullptr) BN_free(ret);
    return 0;
  }
  bn_set_minimal_width(ret);
  // Zero never carries a sign, so "-0" gives plain 0.
  if (!BN_is_zero(ret)) ret->neg = neg;
  *outp = ret;
  return num + neg;
}

extern "C" {

int BN_hex2bn(BIGNUM **outp, const char *in) { return bn_x2bn(outp, in, decode_hex, is_hex_digit); }

int BN_dec2bn(BIGNUM **outp, const char *in) { return bn_x2bn(outp, in, decode_dec, is_dec_digit); }

int BN_asc2bn(BIGNUM **outp, const char *in) {
  const char *const orig_in = in;
  // The sign is stepped over so that the 0x prefix can be seen, then applied at the end.
  if (*in == '-') in++;
  if (in[0] == '0' && (in[1] == 'X' || in[1] == 'x')) {
    if (!BN_hex2bn(outp, in + 2)) return 0;
  } else {
    if (!BN_dec2bn(outp, in)) return 0;
  }
  if (*orig_in == '-' && !BN_is_zero(*outp)) (*outp)->neg = 1;
  return 1;
}

}  // extern "C"
