// Runs DSA signing and Diffie-Hellman agreement with their secrets marked for valgrind's memcheck
// (CONSTTIME_SECRET): the DSA private value and nonce through the signing core, the DH private
// value through key agreement, both padded and minimal. Any branch or memory index on a secret is
// reported as a use of an uninitialised value. The group is the published 2048-bit DSA group of
// Wycheproof's dsa_2048_256_sha256 file (its first key), given as the only argument. With --leaky
// the private value goes through the variable-time exponentiation instead, which memcheck must
// report.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/core/bn/internal.h"
#include "crypto/core/dh/internal.h"
#include "crypto/core/evp/internal.h"
#include "crypto/dsa/internal.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/err.h"

namespace {

void mark_secret(const BIGNUM *bn) { CONSTTIME_SECRET(bn->d, sizeof(BN_ULONG) * size_t(bn->width)); }
void mark_public(const BIGNUM *bn) { CONSTTIME_DECLASSIFY(bn->d, sizeof(BN_ULONG) * size_t(bn->width)); }

int fail(const char *what) {
  std::fprintf(stderr, "%s failed\n", what);
  std::fprintf(stderr, "last error: %08x\n", unsigned(ERR_peek_last_error()));
  return 1;
}

// The first "publicKeyDer" of the file, as bytes.
std::vector<uint8_t> first_spki(const char *path) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "\"publicKeyDer\": \"";
  const size_t at = text.find(key);
  std::vector<uint8_t> out;
  if (at == std::string::npos) return out;
  for (size_t i = at + key.size(); i + 1 < text.size() && text[i] != '"'; i += 2) {
    out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

int dsa_case(const DSA *params) {
  DSA *dsa = DSA_new();
  dsa->p = BN_dup(params->p);
  dsa->q = BN_dup(params->q);
  dsa->g = BN_dup(params->g);
  if (!DSA_generate_key(dsa)) return fail("DSA key");
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *k = BN_new();
  const uint8_t digest[32] = {5, 4, 3, 2, 1};
  int bad = 0;
  for (int i = 0; i < 2 && !bad; i++) {
    // DSA_do_sign's steps: the nonce at q's minimal width (the contexts exist after keygen).
    if (!BN_rand_range_ex(k, 1, &dsa->method_mont_q->N)) return fail("nonce");
    // The range check of x in every entry runs on the secret too.
    mark_secret(dsa->priv_key);
    mark_secret(k);
    int retry = 0;
    DSA_SIG *sig = dsa_check_key(dsa) ? dsa_sign_with_nonce(dsa, &retry, k, digest, sizeof(digest), ctx) : nullptr;
    mark_public(dsa->priv_key);
    mark_public(k);
    if (sig == nullptr || DSA_do_verify(digest, sizeof(digest), sig, dsa) != 1) bad = fail("DSA sign");
    DSA_SIG_free(sig);
  }
  BN_free(k);
  BN_CTX_free(ctx);
  DSA_free(dsa);
  return bad;
}

int dh_case(const DSA *params, bool leaky) {
  DH *a = DH_new(), *b = DH_new();
  for (DH *dh : {a, b}) {
    if (!DH_set0_pqg(dh, BN_dup(params->p), BN_dup(params->q), BN_dup(params->g)) || !DH_generate_key(dh)) {
      return fail("DH key");
    }
  }
  std::vector<uint8_t> padded(DH_size(a)), minimal(DH_size(a)), theirs(DH_size(b));
  mark_secret(a->priv_key);
  int n_padded, n_minimal;
  if (leaky) {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *s = BN_new();
    n_padded = n_minimal = BN_mod_exp_mont(s, b->pub_key, a->priv_key, a->p, ctx, nullptr) ? 1 : -1;
    BN_free(s);
    BN_CTX_free(ctx);
  } else {
    n_padded = DH_compute_key_padded(padded.data(), b->pub_key, a);
    n_minimal = DH_compute_key(minimal.data(), b->pub_key, a);
  }
  mark_public(a->priv_key);
  CONSTTIME_DECLASSIFY(padded.data(), padded.size());
  CONSTTIME_DECLASSIFY(&n_padded, sizeof(n_padded));
  CONSTTIME_DECLASSIFY(&n_minimal, sizeof(n_minimal));
  int bad = 0;
  if (!leaky && (n_padded != DH_size(a) || n_minimal <= 0 ||
                 DH_compute_key_padded(theirs.data(), a->pub_key, b) != DH_size(b) || theirs != padded)) {
    bad = fail("DH agreement");
  }
  DH_free(a);
  DH_free(b);
  return bad;
}

}  // namespace

int main(int argc, char **argv) {
  const bool leaky = argc > 2 && std::strcmp(argv[2], "--leaky") == 0;
  if (argc < 2) return fail("usage: FILE [--leaky]");
  const std::vector<uint8_t> spki = first_spki(argv[1]);
  CBS cbs;
  CBS_init(&cbs, spki.data(), spki.size());
  EVP_PKEY *key = EVP_parse_public_key(&cbs);
  if (key == nullptr || EVP_PKEY_id(key) != EVP_PKEY_DSA) return fail("group");
  const DSA *params = static_cast<const DSA *>(key->pkey);
  int bad = 0;
  if (!leaky) bad |= dsa_case(params);
  bad |= dh_case(params, leaky);
  EVP_PKEY_free(key);
  return bad;
}
