// eddsa_verify_schema_v1.json: Ed25519 verification with the group's raw public key. Signatures of
// any length but 64, non-canonical S, and keys that do not decode must all be refused.
#include <string>

#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/curve25519.h"

namespace {

using wycheproof::Json;

wycheproof::Counts run_eddsa_tests(const Json &file) {
  wycheproof::Counts counts;
  for (const Json &group : file.value("testGroups", Json::array())) {
    const Json key = group.value("publicKey", Json::object());
    const bool supported = key.value("curve", "") == "edwards25519";
    bool key_parsed = true;
    const auto pk = wycheproof::hex(key.value("pk", Json("")), &key_parsed);
    for (const Json &test : group.value("tests", Json::array())) {
      bool parsed = key_parsed;
      const auto msg = wycheproof::hex(test["msg"], &parsed);
      const auto sig = wycheproof::hex(test["sig"], &parsed);
      if (!supported || !parsed || pk.size() != 32) {
        wycheproof::record(counts, test, false, supported ? "malformed case" : "unsupported curve");
        continue;
      }
      const bool ok = sig.size() == 64 && ED25519_verify(msg.data(), msg.size(), sig.data(), pk.data()) == 1;
      wycheproof::record(counts, test, ok);
    }
  }
  return counts;
}

}  // namespace

OVX_WYCHEPROOF_SCHEMA("eddsa_verify_schema_v1.json", run_eddsa_tests);
