// ecdh_test_schema_v1.json (peer key as a DER SubjectPublicKeyInfo), ecdh_ecpoint_test_schema_v1.json
// (peer key as an encoded point on the group's curve) and ecdh_pem_test_schema_v1.json (the peer's
// SubjectPublicKeyInfo in PEM armour). The private key is the scalar in hex, or a PKCS#8 key in PEM
// armour. A case computes the shared x coordinate; see judge_agreement for how it is judged.
#include <optional>
#include <vector>

#include "crypto/tools/wycheproof/agreement.h"
#include "crypto/tools/wycheproof/ec_names.h"
#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/ec_key.h"
#include "ovxlc/ecdh.h"
#include "ovxlc/err.h"

namespace {

using wycheproof::Bytes;
using wycheproof::Json;

enum class EcdhEncoding { spki, ecpoint, pem };

// The peer's point on its own curve (which may differ from the case's curve).
EC_POINT *parse_peer(EcdhEncoding encoding, const EC_GROUP *curve, const Bytes &der) {
  if (encoding == EcdhEncoding::ecpoint) {
    EC_POINT *point = EC_POINT_new(curve);
    if (point != nullptr && EC_POINT_oct2point(curve, point, der.data(), der.size(), nullptr)) return point;
    EC_POINT_free(point);
    return nullptr;
  }
  EVP_PKEY *pkey = wycheproof::parse_spki(der);
  EC_POINT *point = nullptr;
  if (pkey != nullptr && EVP_PKEY_id(pkey) == EVP_PKEY_EC) {
    const EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey);
    point = EC_POINT_dup(EC_KEY_get0_public_key(key), EC_KEY_get0_group(key));
  }
  EVP_PKEY_free(pkey);
  return point;
}

// The case's private key on its curve; nullptr when it cannot be read.
EC_KEY *parse_private(const Json &field, const EC_GROUP *curve, bool *parsed) {
  EC_KEY *key = nullptr;
  if (field.is_string() && field.get_ref<const std::string &>().rfind("-----BEGIN", 0) == 0) {
    EVP_PKEY *pkey = wycheproof::parse_pkcs8(wycheproof::pem(field, "PRIVATE KEY", parsed));
    if (pkey != nullptr && EVP_PKEY_id(pkey) == EVP_PKEY_EC) {
      key = EVP_PKEY_get0_EC_KEY(pkey);
      EC_KEY_up_ref(key);
    }
    EVP_PKEY_free(pkey);
    return key;
  }
  const Bytes priv = wycheproof::hex(field, parsed);
  BIGNUM *d = BN_bin2bn(priv.data(), priv.size(), nullptr);
  key = EC_KEY_new();
  if (d == nullptr || key == nullptr || !EC_KEY_set_group(key, curve) || !EC_KEY_set_private_key(key, d)) {
    EC_KEY_free(key);
    key = nullptr;
  }
  BN_free(d);
  return key;
}

std::optional<Bytes> shared_secret(const EC_KEY *key, const EC_POINT *peer) {
  if (key == nullptr || peer == nullptr) return std::nullopt;
  Bytes out(66);
  size_t out_len = out.size();
  if (!ECDH_compute_key_fips(out.data(), &out_len, peer, key)) return std::nullopt;
  out.resize(out_len);
  return out;
}

wycheproof::Counts run_ecdh(const Json &file, EcdhEncoding encoding) {
  wycheproof::Counts counts;
  for (const auto &group : file.value("testGroups", Json::array())) {
    const EC_GROUP *curve = wycheproof::curve_by_name(group.value("curve", ""));
    const Json tests = group.value("tests", Json::array());
    if (curve == nullptr) {
      counts.unsupported += tests.size();
      continue;
    }
    for (const auto &test : tests) {
      bool parsed = true;
      const Bytes pub = encoding == EcdhEncoding::pem ? wycheproof::pem(test["public"], "PUBLIC KEY", &parsed)
                                                  : wycheproof::hex(test["public"], &parsed);
      const Bytes shared = wycheproof::hex(test["shared"], &parsed);
      EC_KEY *key = parse_private(test["private"], curve, &parsed);
      EC_POINT *peer = parse_peer(encoding, curve, pub);
      const std::optional<Bytes> got = shared_secret(key, peer);
      EC_POINT_free(peer);
      EC_KEY_free(key);
      ERR_clear_error();
      if (!parsed && wycheproof::expectation(test) != wycheproof::Expect::invalid) {
        wycheproof::record_check(counts, test, "malformed case");
        continue;
      }
      wycheproof::judge_agreement(counts, test, got, shared);
    }
  }
  return counts;
}

wycheproof::Counts run_spki(const Json &file) { return run_ecdh(file, EcdhEncoding::spki); }
wycheproof::Counts run_ecpoint(const Json &file) { return run_ecdh(file, EcdhEncoding::ecpoint); }
wycheproof::Counts run_ecdh_pem(const Json &file) { return run_ecdh(file, EcdhEncoding::pem); }

}  // namespace

OVX_WYCHEPROOF_SCHEMA("ecdh_test_schema_v1.json", run_spki);
OVX_WYCHEPROOF_SCHEMA("ecdh_ecpoint_test_schema_v1.json", run_ecpoint);
OVX_WYCHEPROOF_SCHEMA("ecdh_pem_test_schema_v1.json", run_ecdh_pem);
// The name the PEM schema is also published under.
OVX_WYCHEPROOF_SCHEMA("ecdh_pem_schema_v1.json", run_ecdh_pem);
