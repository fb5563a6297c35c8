// Products and squares: schoolbook, Comba and Karatsuba.
#include "crypto/core/bn/internal.h"

extern "C" {

// Subtracts operands of unequal length: cl limbs are shared, and |dl| further limbs come from a
// when dl > 0 or from b when dl < 0, with the shorter operand read as zero there. r receives cl +
// |dl| limbs.
BN_ULONG bn_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl, int dl) {
  if (!(cl >= 0)) bn_abort("cl >= 0");
  BN_ULONG borrow = bn_sub_words(r, a, b, cl);
  if (dl == 0) return borrow;
  r += cl;
  a += cl;
  b += cl;
  if (dl < 0) {
    for (int i = 0; i < -dl; i++) r[i] = CRYPTO_subc_u64(0, b[i], borrow, &borrow);
  } else {
    for (int i = 0; i < dl; i++) r[i] = CRYPTO_subc_u64(a[i], 0, borrow, &borrow);
  }
  return borrow;
}

}  // extern "C"

// |a - b| into r, where a has cl + max(dl, 0) limbs and b cl + max(-dl, 0). Returns all ones when
// a < b. tmp holds as many limbs as r.
static BN_ULONG bn_abs_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl,
                                      int dl, BN_ULONG *tmp) {
  // Both differences are computed, a - b in tmp and b - a in r, and a mask picks one, so no branch
  // depends on which operand is larger.
  BN_ULONG borrow = bn_sub_part_words(tmp, a, b, cl, dl);
  bn_sub_part_words(r, b, a, cl, -dl);
  int r_len = cl + (dl < 0 ? -dl : dl);
  borrow = 0u - borrow;
  bn_select_words(r, borrow, r, tmp, r_len);
  return borrow;
}

// r[0..n2) += t[n2..2n2) shifted by n, after forming the Karatsuba middle term in t: r holds
// a0*b0 | a1*b1 and t[n2..2n2) holds |a0-a1|*|b1-b0| with sign mask neg.
static void karatsuba_combine(BN_ULONG *r, BN_ULONG *t, int n, BN_ULONG neg) {
  const int n2 = 2 * n;
  // The middle term a0*b1 + a1*b0 equals a0*b0 + a1*b1 + (a0-a1)*(b1-b0), so three half-size
  // products suffice. In decimal digits, 32*54 gives 8 + 15 + (2-3)*(5-4) = 22, and 8 + 22*10 +
  // 15*100 = 1728.
  BN_ULONG c = bn_add_words(t, r, &r[n2], n2);
  // Both signs are evaluated and neg selects later; c_neg may wrap below zero, but only when it is
  // then discarded. This must precede the next line, which overwrites the product in t[n2..2*n2).
  // The difference goes to t[2*n2..3*n2), so t must reach that far.
  BN_ULONG c_neg = c - bn_sub_words(&t[n2 * 2], t, &t[n2], n2);
  BN_ULONG c_pos = c + bn_add_words(&t[n2], t, &t[n2], n2);
  bn_select_words(&t[n2], neg, &t[n2 * 2], &t[n2], n2);
  c = constant_time_select_w(neg, c_neg, c_pos);
  c += bn_add_words(&r[n], &r[n], &t[n2], n2);
  // c may reach 2 here, so it is propagated with a plain add rather than an add-with-carry.
  for (int i = n + n2; i < n2 + n2; i++) {
    const unsigned __int128 s = (unsigned __int128)r[i] + c;
    r[i] = (BN_ULONG)s;
    c = (BN_ULONG)(s >> 64);
  }
  // The product of two n2-limb numbers fits in 2*n2 limbs, so nothing can carry out of the top
  // limb.
  if (constant_time_declassify_w(c) != 0) bn_abort("c == 0");
}

extern "C" {

// Writes na + nb limbs, one row per limb of the shorter operand. r must not overlap a or b,
// because the first row overwrites r while both inputs are still needed.
void bn_mul_normal(BN_ULONG *r, const BN_ULONG *a, size_t na, const BN_ULONG *b, size_t nb) {
  if (na < nb) {
    size_t itmp = na;
    na = nb;
    nb = itmp;
    const BN_ULONG *ltmp = a;
    a = b;
    b = ltmp;
  }
  BN_ULONG *rr = &r[na];
  if (nb == 0) {
    lc_memset(r, 0, na * sizeof(BN_ULONG));
    return;
  }
  // The first row stores instead of adding, so r needs no clearing beforehand. Row i then adds
  // into r[i..i+na) and puts its carry in r[i+na], a limb no earlier row has written.
  rr[0] = bn_mul_words(r, a, na, b[0]);
  size_t i = 1;
  for (; i + 4 <= nb; i += 4) {
    rr[i] = bn_mul_add_words(&r[i], a, na, b[i]);
    rr[i + 1] = bn_mul_add_words(&r[i + 1], a, na, b[i + 1]);
    rr[i + 2] = bn_mul_add_words(&r[i + 2], a, na, b[i + 2]);
    rr[i + 3] = bn_mul_add_words(&r[i + 3], a, na, b[i + 3]);
  }
  for (; i < nb; i++) rr[i] = bn_mul_add_words(&r[i], a, na, b[i]);
}

// Forms each cross product once, doubles the sum, then adds the squares of the limbs. In decimal
// digits, 23 gives 2*(2*3)*10 = 120, plus 9 + 400, or 529. tmp must hold 2*n limbs.
void bn_sqr_normal(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG *tmp) {
  if (n == 0) return;
  const size_t max = n * 2;
  // The cross products fill only r[1..max-1), so the two end limbs must be zeroed before the whole
  // array is doubled.
  r[0] = r[max - 1] = 0;
  BN_ULONG *rp = &r[1];
  const BN_ULONG *ap = a;
  size_t j = n - 1;
  // Cross products a[i]*a[j], i < j, row by row.
  if (j > 0) {
    ap++;
    rp[j] = bn_mul_words(rp, ap, j, ap[-1]);
    rp += 2;
  }
  // For n = 1, i starts at the wrapped value SIZE_MAX, and i + 1 is 0, so the loop is skipped.
  for (size_t i = n - 2; i + 1 > 1; i--) {
    j--;
    ap++;
    rp[j] = bn_mul_add_words(rp, ap, j, ap[-1]);
    rp += 2;
  }
  bn_add_words(r, r, r, max);
  bn_sqr_words(tmp, a, n);
  bn_add_words(r, r, tmp, max);
}

// Here a has n2 + dna limbs and b has n2 + dnb, yet r is filled to 2*n2 limbs. t needs 4*n2 limbs:
// 2*n2 for this level and the rest for the half-size calls, which run one after another and share
// it.
void bn_mul_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n2, int dna, int dnb,
                      BN_ULONG *t) {
  if (!((n2 & (n2 - 1)) == 0)) bn_abort("n2 is a power of two");
  // Past the base case n is at least half the threshold, so this bound keeps n + dna, the length
  // of the upper half, from going negative.
  if (!(-BN_MUL_RECURSIVE_SIZE_NORMAL / 2 <= dna && dna <= 0)) bn_abort("dna");
  if (!(-BN_MUL_RECURSIVE_SIZE_NORMAL / 2 <= dnb && dnb <= 0)) bn_abort("dnb");
  if (n2 == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(r, a, b);
    return;
  }
  if (n2 < BN_MUL_RECURSIVE_SIZE_NORMAL) {
    bn_mul_normal(r, a, n2 + dna, b, n2 + dnb);
    // The schoolbook product stops at 2*n2 + dna + dnb limbs. The rest must be cleared because
    // karatsuba_combine reads the full width.
    if (dna + dnb < 0) lc_memset(&r[2 * n2 + dna + dnb], 0, sizeof(BN_ULONG) * -(dna + dnb));
    return;
  }
  const int n = n2 / 2, tna = n + dna, tnb = n + dnb;
  // The sign of (a0 - a1)(b1 - b0) is the XOR of the two borrow masks.
  BN_ULONG neg = bn_abs_sub_part_words(t, a, &a[n], tna, n - tna, &t[n2]);
  neg ^= bn_abs_sub_part_words(&t[n], &b[n], b, tnb, tnb - n, &t[n2]);
  BN_ULONG *p = &t[n2 * 2];
  if (n == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(&t[n2], t, &t[n]);
    bn_mul_comba8(r, a, b);
    bn_mul_comba8(&r[n2], &a[n], &b[n]);
  } else {
    // The absolute differences are full n-limb values, as are the low halves; only the upper
    // halves are short, so dna and dnb go to the last call alone.
    bn_mul_recursive(&t[n2], t, &t[n], n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    bn_mul_recursive(&r[n2], &a[n], &b[n], n, dna, dnb, p);
  }
  karatsuba_combine(r, t, n, neg);
}

// Handles operands just past a power of two: a has n + tna limbs and b has n + tnb. r is filled to
// 4*n limbs and t needs 8*n.
void bn_mul_part_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n, int tna,
                           int tnb, BN_ULONG *t) {
  if (!((n & (n - 1)) == 0)) bn_abort("n is a power of two");
  if (!(0 <= tna && tna < n)) bn_abort("tna");
  if (!(0 <= tnb && tnb < n)) bn_abort("tnb");
  if (!(-1 <= tna - tnb && tna - tnb <= 1)) bn_abort("|tna - tnb| <= 1");
  const int n2 = n * 2;
  BN_ULONG neg = bn_abs_sub_part_words(t, a, &a[n], tna, n - tna, &t[n2]);
  neg ^= bn_abs_sub_part_words(&t[n], &b[n], b, tnb, tnb - n, &t[n2]);
  if (n == 8) {
    bn_mul_comba8(&t[n2], t, &t[n]);
    bn_mul_comba8(r, a, b);
    bn_mul_normal(&r[n2], &a[n], tna, &b[n], tnb);
    lc_memset(&r[n2 + tna + tnb], 0, sizeof(BN_ULONG) * (n2 - tna - tnb));
  } else {
    BN_ULONG *p = &t[n2 * 2];
    bn_mul_recursive(&t[n2], t, &t[n], n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    // The upper product may write fewer than n2 limbs, so the area is zeroed first and the
    // untouched tail stays valid for the combine step.
    lc_memset(&r[n2], 0, sizeof(BN_ULONG) * n2);
    if (tna < BN_MUL_RECURSIVE_SIZE_NORMAL && tnb < BN_MUL_RECURSIVE_SIZE_NORMAL) {
      bn_mul_normal(&r[n2], &a[n], tna, &b[n], tnb);
    } else {
      // With n = 32 and tna = tnb = 20, i = 16 is below both, giving a partial call with 4 extra
      // limbs each. With tna = 16 and tnb = 15, i equals tna, giving a plain call with dna = 0 and
      // dnb = -1.
      for (int i = n / 2;; i /= 2) {
        // Halve until the upper parts fit one of the two recursive shapes.
        if (i < tna || i < tnb) {
          bn_mul_part_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
          break;
        }
        if (i == tna || i == tnb) {
          bn_mul_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
          break;
        }
      }
    }
  }
  karatsuba_combine(r, t, n, neg);
}

void bn_sqr_recursive(BN_ULONG *r, const BN_ULONG *a, int n2, BN_ULONG *t) {
  if (!((n2 & (n2 - 1)) == 0)) bn_abort("n2 is a power of two");
  if (n2 == 8) {
    bn_sqr_comba8(r, a);
    return;
  }
  if (n2 < BN_MUL_RECURSIVE_SIZE_NORMAL) {
    bn_sqr_normal(r, a, n2, t);
    return;
  }
  const int n = n2 / 2;
  // The sign mask is ignored because squaring the difference removes the sign.
  bn_abs_sub_part_words(t, a, &a[n], n, 0, &t[n]);
  BN_ULONG *p = &t[n2 * 2];
  bn_sqr_recursive(&t[n2], t, n, p);
  bn_sqr_recursive(r, a, n, p);
  bn_sqr_recursive(&r[n2], &a[n], n, p);
  // a0^2 + a1^2 - (a0 - a1)^2 = 2*a0*a1, never negative.
  BN_ULONG c = bn_add_words(t, r, &r[n2], n2);
  c -= bn_sub_words(&t[n2], t, &t[n2], n2);
  c += bn_add_words(&r[n], &r[n], &t[n2], n2);
  // c may reach 2 here, so it is propagated with a plain add rather than an add-with-carry.
  for (int i = n + n2; i < n2 + n2; i++) {
    const unsigned __int128 s = (unsigned __int128)r[i] + c;
    r[i] = (BN_ULONG)s;
    c = (BN_ULONG)(s >> 64);
  }
  if (constant_time_declassify_w(c) != 0) bn_abort("c == 0");
}

void bn_mul_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a, const BN_ULONG *b,
                  size_t num_b) {
  if (num_r != num_a + num_b) bn_abort("num_r == num_a + num_b");
  if (num_a == 8 && num_b == 8) {
    bn_mul_comba8(r, a, b);
  } else {
    bn_mul_normal(r, a, num_a, b, num_b);
  }
}

void bn_sqr_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a) {
  // The size limit also bounds the stack buffer below, which takes 2*num_a limbs.
  if (num_r != 2 * num_a || num_a > BN_SMALL_MAX_WORDS) bn_abort("bn_sqr_small size");
  if (num_a == 4) {
    bn_sqr_comba4(r, a);
  } else if (num_a == 8) {
    bn_sqr_comba8(r, a);
  } else {
    BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS];
    bn_sqr_normal(r, a, num_a, tmp);
    OPENSSL_cleanse(tmp, sizeof(tmp));
  }
}

}  // extern "C"

static int bn_mul_impl(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  int al = a->width, bl = b->width;
  if (al == 0 || bl == 0) {
    BN_zero(r);
    return 1;
  }
  int ret = 0;
  BIGNUM *rr;
  BN_CTX_start(ctx);
  // The multiplication routines write r while still reading their inputs, so an aliased result is
  // built in a temporary and copied at the end.
  if (r == a || r == b) {
    rr = BN_CTX_get(ctx);
    if (rr == nullptr) goto err;
  } else {
    rr = r;
  }
  rr->neg = a->neg ^ b->neg;
  {
    // The enclosing block ends the scope of these locals before the labels, since C++ forbids a
    // goto past an initialization into its scope.
    const int i = al - bl;
    if (i == 0 && al == 8) {
      if (!bn_wexpand(rr, 16)) goto err;
      rr->width = 16;
      bn_mul_comba8(rr->d, a->d, b->d);
      goto end;
    }
    const int top = al + bl;
    if (al >= BN_MUL_RECURSIVE_SIZE_NORMAL && bl >= BN_MUL_RECURSIVE_SIZE_NORMAL && i >= -1 &&
        i <= 1) {
      const int larger = i == -1 ? bl : al;
      // j is the largest power of two not above the larger width. Widths 17 and 16 give j = 16 and
      // the partial routine with 1 and 0 extra limbs; widths 16 and 15 also give j = 16, but the
      // plain routine with dnb = -1.
      const int j = 1 << (BN_num_bits_word((BN_ULONG)larger) - 1);
      if (!(j <= al || j <= bl)) bn_abort("j <= al || j <= bl");
      BIGNUM *t = BN_CTX_get(ctx);
      if (t == nullptr) goto err;
      if (al > j || bl > j) {
        if (!(al >= j && bl >= j)) bn_abort("al >= j && bl >= j");
        if (!bn_wexpand(t, (size_t)j * 8) || !bn_wexpand(rr, (size_t)j * 4)) goto err;
        bn_mul_part_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
      } else {
        if (!bn_wexpand(t, (size_t)j * 4) || !bn_wexpand(rr, (size_t)j * 2)) goto err;
        bn_mul_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
      }
      // The buffer was expanded to the padded size the recursion writes, but limbs from top upward
      // are zero, so they are left out of the width.
      rr->width = top;
      goto end;
    }
    if (!bn_wexpand(rr, top)) goto err;
    rr->width = top;
    bn_mul_normal(rr->d, a->d, al, b->d, bl);
  }
end:
  if (r != rr && !BN_copy(r, rr)) goto err;
  ret = 1;
// Success falls through here too, so BN_CTX_end matches BN_CTX_start on each path.
err:
  BN_CTX_end(ctx);
  return ret;
}

extern "C" {

int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  if (!bn_mul_impl(r, a, b, ctx)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

// Unlike BN_mul, leaves the width untrimmed, so leading zero limbs of the product are not revealed
// through it.
int bn_mul_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  if (a->neg || b->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return bn_mul_impl(r, a, b, ctx);
}

int bn_sqr_consttime(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) {
  int al = a->width;
  if (al <= 0) {
    r->width = 0;
    r->neg = 0;
    return 1;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *rr = (a != r) ? r : BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (rr == nullptr || tmp == nullptr) goto err;
  {
    const int max = 2 * al;
    if (!bn_wexpand(rr, max)) goto err;
    if (al == 4) {
      bn_sqr_comba4(rr->d, a->d);
    } else if (al == 8) {
      bn_sqr_comba8(rr->d, a->d);
    } else if (al < BN_MUL_RECURSIVE_SIZE_NORMAL) {
      BN_ULONG t[BN_MUL_RECURSIVE_SIZE_NORMAL * 2];
      bn_sqr_normal(rr->d, a->d, al, t);
      OPENSSL_cleanse(t, sizeof(t));
    } else if ((al & (al - 1)) != 0) {
      // bn_sqr_recursive accepts only powers of two, so a width such as 24 takes the schoolbook
      // path here, with scratch from ctx instead of the stack.
      if (!bn_wexpand(tmp, max)) goto err;
      bn_sqr_normal(rr->d, a->d, al, tmp->d);
    } else {
      if (!bn_wexpand(tmp, (size_t)al * 4)) goto err;
      bn_sqr_recursive(rr->d, a->d, al, tmp->d);
    }
    rr->neg = 0;
    rr->width = max;
  }
  if (rr != r && !BN_copy(r, rr)) goto err;
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) {
  if (!bn_sqr_consttime(r, a, ctx)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int bn_abs_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  // Widths 3 and 5 give cl = 3, dl = -2 and r_len = 5; the result keeps the larger width even if
  // its top limbs are zero.
  const int cl = a->width < b->width ? a->width : b->width;
  const int dl = a->width - b->width;
  const int r_len = a->width < b->width ? b->width : a->width;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  int ok = tmp != nullptr && bn_wexpand(r, r_len) && bn_wexpand(tmp, r_len);
  if (ok) {
    bn_abs_sub_part_words(r->d, a->d, b->d, cl, dl, tmp->d);
    r->width = r_len;
  }
  BN_CTX_end(ctx);
  return ok;
}

int BN_mul_word(BIGNUM *a, BN_ULONG w) {
  if (!a->width) return 1;
  if (w == 0) {
    BN_zero(a);
    return 1;
  }
  BN_ULONG ll = bn_mul_words(a->d, a->d, a->width, w);
  // A carry adds one limb: a single limb of 2^63 times 2 leaves 0 with carry 1, so the width
  // becomes 2.
  if (ll) {
    if (!bn_wexpand(a, (size_t)a->width + 1)) return 0;
    a->d[a->width++] = ll;
  }
  return 1;
}

}  // extern "C"
