// ML-DSA: mldsa_sign_seed_schema.json (key pair from a seed, deterministic or given-randomness
// signing of a message with a context, or of an external mu) and mldsa_verify_schema.json.
//
// A valid signing case must reproduce the public key and the signature exactly, and the signature
// must verify; where the case gives mu, signing that mu must give the same signature. An invalid
// case must be refused by the operation it feeds: a seed or public key of the wrong length by the
// length check in front of the parameter set (the one the key envelope makes), a context over 255
// bytes by signing or verification, a bad signature by verification. Verification goes through the
// key object, as callers reach it.
#include <string>

#include "crypto/core/mldsa/internal.h"
#include "crypto/core/pqdsa/internal.h"
#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/err.h"
#include "ovxlc/evp.h"
#include "ovxlc/nid.h"

namespace {

using wycheproof::Json;
using Bytes = std::vector<uint8_t>;
namespace lc = OVX_LC_NAMESPACE;

// The deterministic inner entries, which the operation table does not offer (it always hedges).
struct Set {
  const PQDSA *dsa;
  int (*sign_ctx_with_rnd)(uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *,
                           const uint8_t *);
  int (*sign_core)(uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *,
                   const uint8_t *, bool);
};

bool set_for(const std::string &algorithm, Set *set) {
  if (algorithm == "ML-DSA-44") {
    *set = {PQDSA_find_dsa_by_nid(NID_MLDSA44), lc::mldsa44_sign_ctx_with_rnd, lc::mldsa44_sign_core};
  } else if (algorithm == "ML-DSA-65") {
    *set = {PQDSA_find_dsa_by_nid(NID_MLDSA65), lc::mldsa65_sign_ctx_with_rnd, lc::mldsa65_sign_core};
  } else if (algorithm == "ML-DSA-87") {
    *set = {PQDSA_find_dsa_by_nid(NID_MLDSA87), lc::mldsa87_sign_ctx_with_rnd, lc::mldsa87_sign_core};
  } else {
    return false;
  }
  return true;
}

Bytes field(const Json &object, const char *name, bool *ok) {
  // Absent and null fields (a group without a public key) read as empty.
  return object.contains(name) && !object[name].is_null() ? wycheproof::hex(object[name], ok) : Bytes();
}

wycheproof::Counts run_mldsa_sign_tests(const Json &file) {
  Set set;
  if (!set_for(file.value("algorithm", ""), &set)) return wycheproof::unsupported(file);
  const PQDSA *dsa = set.dsa;
  wycheproof::Counts counts;
  for (const Json &group : file.value("testGroups", Json::array())) {
    bool group_ok = true;
    const Bytes seed = field(group, "privateSeed", &group_ok), want_pk = field(group, "publicKey", &group_ok);
    Bytes pk(dsa->public_key_len), sk(dsa->private_key_len);
    const bool have_key = group_ok && seed.size() == dsa->keygen_seed_len &&
                          dsa->method->keygen_internal(pk.data(), sk.data(), seed.data()) == 1;
    for (const Json &test : group.value("tests", Json::array())) {
      bool ok = group_ok;
      const Bytes msg = field(test, "msg", &ok), ctx = field(test, "ctx", &ok), mu = field(test, "mu", &ok);
      const Bytes want_sig = field(test, "sig", &ok);
      Bytes rnd = field(test, "rnd", &ok);
      if (!ok) {
        wycheproof::record_check(counts, test, "malformed case");
        continue;
      }
      if (rnd.empty()) rnd.assign(32, 0);  // deterministic signing
      const bool invalid = wycheproof::expectation(test) == wycheproof::Expect::invalid;
      if (!have_key) {  // refused at key generation
        wycheproof::record(counts, test, false, "no key from the seed");
        continue;
      }
      if (pk != want_pk) {
        wycheproof::record_check(counts, test, "public key differs");
        continue;
      }
      Bytes sig(dsa->signature_len);
      const bool with_message = test.contains("msg");
      const bool signed_ok =
          with_message
              ? set.sign_ctx_with_rnd(sig.data(), msg.data(), msg.size(), ctx.data(), ctx.size(), rnd.data(), sk.data()) == 0
              : mu.size() == 64 && set.sign_core(sig.data(), mu.data(), 64, nullptr, 0, rnd.data(), sk.data(), true) == 0;
      if (invalid || !signed_ok) {
        wycheproof::record(counts, test, signed_ok);
        continue;
      }
      std::string problem;
      if (sig != want_sig) problem = "signature differs";
      const bool verified =
          with_message ? dsa->method->verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(), ctx.data(), ctx.size()) == 1
                       : dsa->method->verify_extmu(pk.data(), sig.data(), sig.size(), mu.data(), mu.size()) == 1;
      if (problem.empty() && !verified) problem = "own signature does not verify";
      if (problem.empty() && with_message && mu.size() == 64) {
        Bytes by_mu(dsa->signature_len);
        if (set.sign_core(by_mu.data(), mu.data(), 64, nullptr, 0, rnd.data(), sk.data(), true) != 0 || by_mu != sig) {
          problem = "signing the given mu differs";
        }
      }
      wycheproof::record_check(counts, test, problem);
    }
  }
  return counts;
}

// The path callers take: a raw public key in a key object, the context string through its control
// command, the message whole through EVP_DigestVerify.
bool verify_through_key_object(int nid, const Bytes &pk, const Bytes &ctx, const Bytes &msg, const Bytes &sig) {
  EVP_PKEY *pkey = EVP_PKEY_pqdsa_new_raw_public_key(nid, pk.data(), pk.size());
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  EVP_PKEY_CTX *pctx = nullptr;
  SIGNATURE_CONTEXT_PARAM context{ctx.data(), ctx.size()};
  const bool verified = pkey != nullptr && EVP_DigestVerifyInit(&md_ctx, &pctx, nullptr, nullptr, pkey) == 1 &&
                        EVP_PKEY_CTX_ctrl(pctx, -1, -1, EVP_CTRL_SET_SIGNATURE_CONTEXT, 0, &context) == 1 &&
                        EVP_DigestVerify(&md_ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_cleanup(&md_ctx);
  EVP_PKEY_free(pkey);
  ERR_clear_error();
  return verified;
}

wycheproof::Counts run_mldsa_verify_tests(const Json &file) {
  Set set;
  if (!set_for(file.value("algorithm", ""), &set)) return wycheproof::unsupported(file);
  const PQDSA *dsa = set.dsa;
  wycheproof::Counts counts;
  for (const Json &group : file.value("testGroups", Json::array())) {
    bool group_ok = true;
    const Bytes pk = field(group, "publicKey", &group_ok);
    for (const Json &test : group.value("tests", Json::array())) {
      bool ok = group_ok;
      const Bytes msg = field(test, "msg", &ok), ctx = field(test, "ctx", &ok), sig = field(test, "sig", &ok);
      if (!ok) {
        wycheproof::record_check(counts, test, "malformed case");
        continue;
      }
      wycheproof::record(counts, test, verify_through_key_object(dsa->nid, pk, ctx, msg, sig));
    }
  }
  return counts;
}

}  // namespace

OVX_WYCHEPROOF_SCHEMA("mldsa_sign_seed_schema.json", run_mldsa_sign_tests);
OVX_WYCHEPROOF_SCHEMA("mldsa_verify_schema.json", run_mldsa_verify_tests);
