// xdh_comp_schema_v1.json: X25519 on raw 32-byte keys. Every case must give its shared secret except
// those with an all-zero one (small-order peers), which X25519 refuses; the "acceptable" cases are
// held to that too, so an acceptable case that computes a wrong value still fails.
#include <algorithm>
#include <string>

#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/curve25519.h"

namespace {

using wycheproof::Json;

bool has_flag(const Json &test, const char *flag) {
  const Json flags = test.value("flags", Json::array());
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

wycheproof::Counts run_xdh_tests(const Json &file) {
  wycheproof::Counts counts;
  for (const Json &group : file.value("testGroups", Json::array())) {
    const bool supported = group.value("curve", "") == "curve25519";
    for (const Json &test : group.value("tests", Json::array())) {
      bool parsed = true;
      const auto priv = wycheproof::hex(test["private"], &parsed);
      const auto pub = wycheproof::hex(test["public"], &parsed);
      const auto shared = wycheproof::hex(test["shared"], &parsed);
      Json strict = test;
      if (strict.value("result", "") == "acceptable") {
        strict["result"] = has_flag(test, "ZeroSharedSecret") ? "invalid" : "valid";
      }
      if (!supported || !parsed || priv.size() != 32 || pub.size() != 32) {
        wycheproof::record(counts, strict, false, supported ? "malformed case" : "unsupported curve");
        continue;
      }
      uint8_t out[32];
      const bool ok = X25519(out, priv.data(), pub.data()) == 1 && shared.size() == 32 &&
                      std::equal(out, out + 32, shared.begin());
      wycheproof::record(counts, strict, ok);
    }
  }
  return counts;
}

}  // namespace

OVX_WYCHEPROOF_SCHEMA("xdh_comp_schema_v1.json", run_xdh_tests);
