// Runs the RSA decryption steps with their secrets marked for valgrind's memcheck (CONSTTIME_SECRET):
// the type 2 and OAEP padding checks over decrypted blocks, good and bad, the whole private-key
// operation with the key's private components marked, and key generation's ordering of its two
// primes and its bound on d. Any branch or memory index on a secret is
// reported as a use of an uninitialised value. With --leaky it runs the type 1 check (plain
// branches, meant for public signature blocks) on a secret block instead, which memcheck must
// report inside RSA_padding_check_PKCS1_type_1.
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/core/bn/internal.h"
#include "crypto/core/rsa/internal.h"
#include "ovxlc/digest.h"
#include "ovxlc/err.h"

namespace {

using Bytes = std::vector<uint8_t>;

void mark_secret(const BIGNUM *bn) {
  if (bn != nullptr) CONSTTIME_SECRET(bn->d, sizeof(BN_ULONG) * (size_t)bn->width);
}
void mark_public(const BIGNUM *bn) {
  if (bn != nullptr) CONSTTIME_DECLASSIFY(bn->d, sizeof(BN_ULONG) * (size_t)bn->width);
}

int fail(const char *what) {
  std::fprintf(stderr, "%s failed\n", what);
  return 1;
}

// The decrypted block of a ciphertext, computed with the public operations only.
Bytes block_of(RSA *rsa, const Bytes &ct) {
  Bytes block(ct.size());
  size_t len;
  if (!RSA_decrypt(rsa, &len, block.data(), block.size(), ct.data(), ct.size(), RSA_NO_PADDING)) {
    block.clear();
  }
  return block;
}

// Checks one block with the block marked secret; returns the check's result (declassified).
int check(const Bytes &block_in, bool oaep, size_t *out_len) {
  Bytes block = block_in, out(block.size());
  CONSTTIME_SECRET(block.data(), block.size());
  const int ok =
      oaep ? RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), out_len, out.size(), block.data(),
                                               block.size(), nullptr, 0, EVP_sha256(), nullptr)
           : RSA_padding_check_PKCS1_type_2(out.data(), out_len, out.size(), block.data(),
                                            block.size());
  CONSTTIME_DECLASSIFY(&ok, sizeof(ok));
  ERR_clear_error();
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  const bool leaky = argc > 1 && std::strcmp(argv[1], "--leaky") == 0;
  RSA *rsa = RSA_new();
  BIGNUM *e = BN_new();
  if (rsa == nullptr || e == nullptr || !BN_set_word(e, 65537) ||
      !RSA_generate_key_ex(rsa, 1024, e, nullptr)) {
    return fail("key generation");
  }
  BN_free(e);
  const size_t size = RSA_size(rsa);
  const Bytes msg = {'s', 'e', 'c', 'r', 'e', 't'};

  if (leaky) {
    Bytes block(size, 0xff);
    block[0] = 0;
    block[1] = 1;
    block[size - 7] = 0;
    CONSTTIME_SECRET(block.data(), block.size());
    Bytes out(size);
    size_t len;
    RSA_padding_check_PKCS1_type_1(out.data(), &len, size, block.data(), size);
    return 0;
  }

  // Good blocks of both schemes, and bad ones: a flipped byte in the padding of each.
  Bytes em(size), ct(size);
  size_t len;
  int problems = 0;
  for (bool oaep : {false, true}) {
    const int ok_em = oaep ? RSA_padding_add_PKCS1_OAEP_mgf1(em.data(), size, msg.data(), msg.size(),
                                                             nullptr, 0, EVP_sha256(), nullptr)
                           : RSA_padding_add_PKCS1_type_2(em.data(), size, msg.data(), msg.size());
    if (!ok_em || !RSA_encrypt(rsa, &len, ct.data(), size, em.data(), size, RSA_NO_PADDING)) {
      return fail("encryption");
    }
    const Bytes good = block_of(rsa, ct);
    if (good.empty()) return fail("decryption");
    size_t out_len = 0;
    if (check(good, oaep, &out_len) != 1 || out_len != msg.size()) problems += fail("good block");
    Bytes bad = good;
    bad[oaep ? size - msg.size() - 1 : 1] ^= 0x40;
    if (check(bad, oaep, &out_len) != 0) problems += fail("bad block");
  }

  // Key generation puts the larger prime first without branching on either, in both orders.
  for (bool swapped : {false, true}) {
    BIGNUM *a = BN_dup(swapped ? rsa->q : rsa->p), *b = BN_dup(swapped ? rsa->p : rsa->q);
    if (a == nullptr || b == nullptr) return fail("copying the primes");
    mark_secret(a);
    mark_secret(b);
    rsa_order_primes(a, b);
    mark_public(a);
    mark_public(b);
    if (BN_cmp(a, rsa->p) != 0 || BN_cmp(b, rsa->q) != 0) problems += fail("ordering the primes");
    BN_free(a);
    BN_free(b);
  }

  // Key generation's check that d exceeds 2^(bits/2) reads d without branching on it, for a d far
  // above the bound, one just above it, and the bound itself.
  BIGNUM *bound = BN_new(), *d_big = BN_dup(rsa->d), *d_near = BN_new(), *d_equal = BN_new();
  if (bound == nullptr || d_big == nullptr || d_near == nullptr || d_equal == nullptr ||
      !BN_set_bit(bound, 512) || !BN_copy(d_near, bound) || !BN_add_word(d_near, 1) || !BN_copy(d_equal, bound) ||
      !bn_resize_words(d_near, d_big->width) || !bn_resize_words(d_equal, d_big->width)) {
    return fail("making the exponents");
  }
  const struct {
    BIGNUM *d;
    int want;
  } exponents[] = {{d_big, 1}, {d_near, 1}, {d_equal, 0}};
  for (const auto &c : exponents) {
    mark_secret(c.d);
    const int above = rsa_d_exceeds(c.d, bound);
    mark_public(c.d);
    if (above != c.want) problems += fail("comparing d with its bound");
    BN_free(c.d);
  }
  BN_free(bound);

  // The whole private operation on a secret key (its components and the caches built from them);
  // the result, the plaintext, stays secret until the padding check has decided.
  const BIGNUM *secrets[] = {rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1, rsa->iqmp,
                             rsa->d_fixed, rsa->dmp1_fixed, rsa->dmq1_fixed, rsa->iqmp_mont,
                             &rsa->mont_p->N, &rsa->mont_p->RR, &rsa->mont_q->N, &rsa->mont_q->RR};
  for (const BIGNUM *bn : secrets) {
    mark_secret(bn);
  }
  Bytes pt(size);
  RSA_padding_add_PKCS1_type_2(em.data(), size, msg.data(), msg.size());
  if (!RSA_encrypt(rsa, &len, ct.data(), size, em.data(), size, RSA_NO_PADDING)) {
    return fail("encryption");
  }
  const int ok = RSA_decrypt(rsa, &len, pt.data(), size, ct.data(), size, RSA_PKCS1_PADDING);
  CONSTTIME_DECLASSIFY(&ok, sizeof(ok));
  CONSTTIME_DECLASSIFY(pt.data(), pt.size());
  if (!ok || len != msg.size() || std::memcmp(pt.data(), msg.data(), msg.size()) != 0) {
    problems += fail("private operation");
  }
  for (const BIGNUM *bn : secrets) {
    mark_public(bn);
  }
  RSA_free(rsa);
  return problems == 0 ? 0 : 1;
}
