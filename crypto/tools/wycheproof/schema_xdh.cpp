// xdh_comp_schema_v1.json (raw 32-byte X25519 keys), xdh_asn_comp_schema_v1.json (the public key as
// a DER SubjectPublicKeyInfo, the private key as a DER PKCS#8 PrivateKeyInfo, both in hex) and
// xdh_pem_comp_schema_v1.json (the same two in PEM armour). Every case must give its shared secret
// except those with an all-zero one (small-order peers), which X25519 refuses; the "acceptable" cases
// are held to that too, so an acceptable case that computes a wrong value still fails. Groups of other
// curves (X448) are unsupported.
#include <algorithm>
#include <optional>
#include <string>

#include "crypto/tools/wycheproof/agreement.h"
#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/curve25519.h"
#include "ovxlc/err.h"

namespace {

using wycheproof::Bytes;
using wycheproof::Json;

enum class XdhEncoding { raw, asn, pem };

bool xdh_has_flag(const Json &test, const char *flag) {
  const Json flags = test.value("flags", Json::array());
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::optional<Bytes> agree_raw(const Bytes &priv, const Bytes &pub) {
  if (priv.size() != 32 || pub.size() != 32) return std::nullopt;
  Bytes out(32);
  if (X25519(out.data(), priv.data(), pub.data()) != 1) return std::nullopt;
  return out;
}

// Through the key objects, as a caller holding encoded keys would: parse both, then derive.
std::optional<Bytes> agree_encoded(const Bytes &priv_der, const Bytes &pub_der) {
  EVP_PKEY *priv = wycheproof::parse_pkcs8(priv_der);
  EVP_PKEY *pub = wycheproof::parse_spki(pub_der);
  std::optional<Bytes> got;
  if (priv != nullptr && pub != nullptr && EVP_PKEY_id(priv) == EVP_PKEY_X25519) got = wycheproof::derive(priv, pub);
  EVP_PKEY_free(priv);
  EVP_PKEY_free(pub);
  ERR_clear_error();
  return got;
}

wycheproof::Counts run_xdh(const Json &file, XdhEncoding encoding) {
  wycheproof::Counts counts;
  for (const Json &group : file.value("testGroups", Json::array())) {
    const Json tests = group.value("tests", Json::array());
    if (group.value("curve", "") != "curve25519") {
      counts.unsupported += tests.size();
      continue;
    }
    for (const Json &test : tests) {
      bool parsed = true;
      Bytes priv, pub;
      if (encoding == XdhEncoding::pem) {
        priv = wycheproof::pem(test["private"], "PRIVATE KEY", &parsed);
        pub = wycheproof::pem(test["public"], "PUBLIC KEY", &parsed);
      } else {
        priv = wycheproof::hex(test["private"], &parsed);
        pub = wycheproof::hex(test["public"], &parsed);
      }
      const Bytes shared = wycheproof::hex(test["shared"], &parsed);
      Json strict = test;
      if (strict.value("result", "") == "acceptable") {
        strict["result"] = xdh_has_flag(test, "ZeroSharedSecret") ? "invalid" : "valid";
      }
      if (!parsed && wycheproof::expectation(strict) != wycheproof::Expect::invalid) {
        wycheproof::record_check(counts, strict, "malformed case");
        continue;
      }
      const std::optional<Bytes> got = encoding == XdhEncoding::raw ? agree_raw(priv, pub) : agree_encoded(priv, pub);
      wycheproof::judge_agreement(counts, strict, got, shared);
    }
  }
  return counts;
}

wycheproof::Counts run_raw(const Json &file) { return run_xdh(file, XdhEncoding::raw); }
wycheproof::Counts run_asn(const Json &file) { return run_xdh(file, XdhEncoding::asn); }
wycheproof::Counts run_xdh_pem(const Json &file) { return run_xdh(file, XdhEncoding::pem); }

}  // namespace

OVX_WYCHEPROOF_SCHEMA("xdh_comp_schema_v1.json", run_raw);
OVX_WYCHEPROOF_SCHEMA("xdh_asn_comp_schema_v1.json", run_asn);
OVX_WYCHEPROOF_SCHEMA("xdh_pem_comp_schema_v1.json", run_xdh_pem);
