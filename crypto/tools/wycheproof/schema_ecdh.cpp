// ecdh_test_schema_v1.json (peer key as SubjectPublicKeyInfo, read by EVP_parse_public_key) and ecdh_ecpoint_test_schema_v1.json
// (peer key as an encoded point): a case computes the shared x coordinate with its private key and
// compares it with "shared".
#include <cstring>
#include <vector>

#include "crypto/tools/wycheproof/ec_names.h"
#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/ec_key.h"
#include "ovxlc/err.h"
#include "ovxlc/ecdh.h"
#include "ovxlc/evp.h"

namespace {

enum class Encoding { spki, ecpoint };

// The peer's point on its own curve (which may differ from the case's curve).
EC_POINT *parse_peer(Encoding encoding, const EC_GROUP *curve, const std::vector<uint8_t> &der) {
  if (encoding == Encoding::ecpoint) {
    EC_POINT *point = EC_POINT_new(curve);
    if (point != nullptr && EC_POINT_oct2point(curve, point, der.data(), der.size(), nullptr)) return point;
    EC_POINT_free(point);
    return nullptr;
  }
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY *pkey = EVP_parse_public_key(&cbs);
  EC_POINT *point = nullptr;
  if (pkey != nullptr && CBS_len(&cbs) == 0 && EVP_PKEY_id(pkey) == EVP_PKEY_EC) {
    const EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey);
    point = EC_POINT_dup(EC_KEY_get0_public_key(key), EC_KEY_get0_group(key));
  }
  EVP_PKEY_free(pkey);
  return point;
}

bool shared_secret(const EC_GROUP *curve, const std::vector<uint8_t> &priv, const EC_POINT *peer,
                   const std::vector<uint8_t> &want) {
  EC_KEY *key = EC_KEY_new();
  BIGNUM *d = BN_bin2bn(priv.data(), priv.size(), nullptr);
  uint8_t out[66];
  size_t out_len = sizeof(out);
  bool ok = key != nullptr && d != nullptr && EC_KEY_set_group(key, curve) && EC_KEY_set_private_key(key, d) &&
            ECDH_compute_key_fips(out, &out_len, peer, key) && out_len == want.size() &&
            memcmp(out, want.data(), out_len) == 0;
  BN_free(d);
  EC_KEY_free(key);
  return ok;
}

wycheproof::Counts run(const wycheproof::Json &file, Encoding encoding) {
  wycheproof::Counts counts;
  for (const auto &group : file.value("testGroups", wycheproof::Json::array())) {
    const EC_GROUP *curve = wycheproof::curve_by_name(group.value("curve", ""));
    for (const auto &test : group.value("tests", wycheproof::Json::array())) {
      if (curve == nullptr) {
        wycheproof::record(counts, test, false, "unsupported curve " + group.value("curve", ""));
        continue;
      }
      bool parsed = true;
      const auto pub = wycheproof::hex(test["public"], &parsed);
      const auto priv = wycheproof::hex(test["private"], &parsed);
      const auto shared = wycheproof::hex(test["shared"], &parsed);
      EC_POINT *peer = parsed ? parse_peer(encoding, curve, pub) : nullptr;
      bool ok = peer != nullptr && shared_secret(curve, priv, peer, shared);
      EC_POINT_free(peer);
      ERR_clear_error();
      wycheproof::record(counts, test, ok, parsed ? "" : "malformed hex");
    }
  }
  return counts;
}

wycheproof::Counts run_spki(const wycheproof::Json &file) { return run(file, Encoding::spki); }
wycheproof::Counts run_ecpoint(const wycheproof::Json &file) { return run(file, Encoding::ecpoint); }

}  // namespace

OVX_WYCHEPROOF_SCHEMA("ecdh_test_schema_v1.json", run_spki);
OVX_WYCHEPROOF_SCHEMA("ecdh_ecpoint_test_schema_v1.json", run_ecpoint);
