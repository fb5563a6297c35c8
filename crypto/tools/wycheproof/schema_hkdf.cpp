// hkdf_test_schema_v1.json: HKDF with SHA-1 and SHA-2. A valid case must produce okm exactly; an
// invalid one (an output longer than 255 blocks) must be refused by HKDF itself.
#include <string>

#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/hkdf.h"

namespace {

using wycheproof::Json;

const EVP_MD* digest_for(const std::string& algorithm) {
  if (algorithm == "HKDF-SHA-1") return EVP_sha1();
  if (algorithm == "HKDF-SHA-256") return EVP_sha256();
  if (algorithm == "HKDF-SHA-384") return EVP_sha384();
  if (algorithm == "HKDF-SHA-512") return EVP_sha512();
  return nullptr;
}

wycheproof::Counts run_hkdf_tests(const Json& file) {
  const EVP_MD* digest = digest_for(file.value("algorithm", ""));
  if (digest == nullptr) return wycheproof::unsupported(file);
  wycheproof::Counts counts;
  for (const Json& group : file.value("testGroups", Json::array())) {
    for (const Json& test : group.value("tests", Json::array())) {
      bool ok = true;
      auto ikm = wycheproof::hex(test["ikm"], &ok), salt = wycheproof::hex(test["salt"], &ok);
      auto info = wycheproof::hex(test["info"], &ok), okm = wycheproof::hex(test["okm"], &ok);
      const size_t size = test.value("size", size_t(0));
      if (!ok) {
        wycheproof::record_check(counts, test, "malformed case");
        continue;
      }
      std::vector<uint8_t> out(size);
      const bool derived = HKDF(out.data(), out.size(), digest, ikm.data(), ikm.size(), salt.data(),
                                salt.size(), info.data(), info.size()) == 1;
      ERR_clear_error();
      // An invalid case is judged by HKDF's refusal alone: its okm is empty, so comparing outputs
      // would pass it whatever HKDF did.
      const bool accepted = wycheproof::expectation(test) == wycheproof::Expect::invalid
                                ? derived
                                : derived && out == okm;
      wycheproof::record(counts, test, accepted, derived && out != okm ? "output differs" : "");
    }
  }
  return counts;
}

}  // namespace

OVX_WYCHEPROOF_SCHEMA("hkdf_test_schema_v1.json", run_hkdf_tests);
