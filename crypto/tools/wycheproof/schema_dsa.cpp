// dsa_verify_schema_v1.json (DER signatures) and dsa_p1363_verify_schema_v1.json (r || s, each half
// of q's byte length): the group's key is a SubjectPublicKeyInfo read by the library's own reader;
// each case hashes msg with the group's digest and verifies. A DER signature goes through the key
// object (which refuses a signature with bytes after it); an r || s one must have exactly twice q's
// byte length, and its halves are verified as a DSA_SIG.
#include <string>
#include <vector>

#include "crypto/core/evp/internal.h"  // the key object's DSA record
#include "crypto/dsa/internal.h"
#include "crypto/tools/wycheproof/ec_names.h"
#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/dsa.h"
#include "ovxlc/err.h"
#include "ovxlc/evp.h"

namespace {

using wycheproof::Json;

enum class DsaForm { der, p1363 };

EVP_PKEY *dsa_group_key(const Json &group) {
  bool ok = true;
  const auto der = wycheproof::hex(group["publicKeyDer"], &ok);
  if (!ok) return nullptr;
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY *key = EVP_parse_public_key(&cbs);
  if (key != nullptr && (CBS_len(&cbs) != 0 || EVP_PKEY_id(key) != EVP_PKEY_DSA)) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

bool verify_p1363(const DSA *dsa, const uint8_t *digest, size_t digest_len, const std::vector<uint8_t> &sig) {
  DSA_SIG s{};
  if (!wycheproof::p1363_halves(sig, BN_num_bytes(dsa->q), &s.r, &s.s)) return false;
  const bool ok = DSA_do_verify(digest, digest_len, &s, dsa) == 1;
  BN_free(s.r);
  BN_free(s.s);
  return ok;
}

bool verify_dsa(DsaForm form, EVP_PKEY *key, const uint8_t *digest, size_t digest_len, const std::vector<uint8_t> &sig) {
  if (form == DsaForm::p1363) return verify_p1363(static_cast<const DSA *>(key->pkey), digest, digest_len, sig);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) &&
                  EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest, digest_len) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

wycheproof::Counts run_dsa(const Json &file, DsaForm form) {
  wycheproof::Counts counts;
  for (const auto &group : file.value("testGroups", Json::array())) {
    EVP_PKEY *key = dsa_group_key(group);
    const EVP_MD *md = wycheproof::digest_by_name(group.value("sha", ""));
    const std::string why = key == nullptr ? "public key rejected" : "unsupported digest " + group.value("sha", "");
    for (const auto &test : group.value("tests", Json::array())) {
      if (key == nullptr || md == nullptr) {
        wycheproof::record(counts, test, false, why);
        continue;
      }
      bool parsed = true;
      const auto msg = wycheproof::hex(test["msg"], &parsed);
      const auto sig = wycheproof::hex(test["sig"], &parsed);
      uint8_t digest[EVP_MAX_MD_SIZE];
      unsigned digest_len = 0;
      const bool ok = parsed && EVP_Digest(msg.data(), msg.size(), digest, &digest_len, md, nullptr) &&
                      verify_dsa(form, key, digest, digest_len, sig);
      ERR_clear_error();
      wycheproof::record(counts, test, ok, parsed ? "" : "malformed hex");
    }
    EVP_PKEY_free(key);
  }
  return counts;
}

wycheproof::Counts run_dsa_der(const Json &file) { return run_dsa(file, DsaForm::der); }
wycheproof::Counts run_dsa_p1363(const Json &file) { return run_dsa(file, DsaForm::p1363); }

}  // namespace

OVX_WYCHEPROOF_SCHEMA("dsa_verify_schema_v1.json", run_dsa_der);
OVX_WYCHEPROOF_SCHEMA("dsa_p1363_verify_schema_v1.json", run_dsa_p1363);
