// mac_test_schema_v1.json: HMAC over the library's digests. A case computes the full tag and compares
// its first tagSize bits with the case's tag in constant time (HMAC has no verify operation: an
// invalid case is one whose tag HMAC does not produce).
#include <cstring>

#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/hmac.h"
#include "ovxlc/mem.h"

namespace {

const EVP_MD *hmac_digest(const std::string &algorithm) {
  struct Row {
    const char *name;
    const EVP_MD *(*md)();
  };
  static const Row kRows[] = {
      {"HMACSHA1", EVP_sha1},           {"HMACSHA224", EVP_sha224},         {"HMACSHA256", EVP_sha256},
      {"HMACSHA384", EVP_sha384},       {"HMACSHA512", EVP_sha512},         {"HMACSHA512/224", EVP_sha512_224},
      {"HMACSHA512/256", EVP_sha512_256}, {"HMACSHA3-224", EVP_sha3_224},   {"HMACSHA3-256", EVP_sha3_256},
      {"HMACSHA3-384", EVP_sha3_384},   {"HMACSHA3-512", EVP_sha3_512},
  };
  for (const Row &row : kRows) {
    if (algorithm == row.name) return row.md();
  }
  return nullptr;
}

wycheproof::Counts run_mac_tests(const wycheproof::Json &file) {
  const EVP_MD *md = hmac_digest(file.value("algorithm", ""));
  if (md == nullptr) return wycheproof::unsupported(file);
  wycheproof::Counts counts;
  for (const auto &group : file.value("testGroups", wycheproof::Json::array())) {
    const size_t tag_bytes = group.value("tagSize", 0) / 8;
    for (const auto &test : group.value("tests", wycheproof::Json::array())) {
      bool parsed = true;
      const auto key = wycheproof::hex(test["key"], &parsed);
      const auto msg = wycheproof::hex(test["msg"], &parsed);
      const auto tag = wycheproof::hex(test["tag"], &parsed);
      uint8_t out[EVP_MAX_MD_SIZE];
      unsigned out_len = 0;
      bool ok = parsed && HMAC(md, key.data(), key.size(), msg.data(), msg.size(), out, &out_len) != nullptr &&
                tag_bytes <= out_len && tag.size() == tag_bytes &&
                CRYPTO_memcmp(out, tag.data(), tag_bytes) == 0;
      wycheproof::record(counts, test, ok, parsed ? "" : "malformed hex");
    }
  }
  return counts;
}

}  // namespace

OVX_WYCHEPROOF_SCHEMA("mac_test_schema_v1.json", run_mac_tests);
