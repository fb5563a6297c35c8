// dsa_verify_schema_v1.json: the group's key is a SubjectPublicKeyInfo read by the library's own
// reader; each case hashes msg with the group's digest and verifies the DER signature through the
// key object (which refuses a signature with bytes after it).
#include <string>
#include <vector>

#include "crypto/tools/wycheproof/ec_names.h"
#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/err.h"
#include "ovxlc/evp.h"

namespace {

using wycheproof::Json;

EVP_PKEY *group_key(const Json &group) {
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

bool verify(EVP_PKEY *key, const uint8_t *digest, size_t digest_len, const std::vector<uint8_t> &sig) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) &&
                  EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest, digest_len) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

wycheproof::Counts run(const Json &file) {
  wycheproof::Counts counts;
  for (const auto &group : file.value("testGroups", Json::array())) {
    EVP_PKEY *key = group_key(group);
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
                      verify(key, digest, digest_len, sig);
      ERR_clear_error();
      wycheproof::record(counts, test, ok, parsed ? "" : "malformed hex");
    }
    EVP_PKEY_free(key);
  }
  return counts;
}

}  // namespace

OVX_WYCHEPROOF_SCHEMA("dsa_verify_schema_v1.json", run);
