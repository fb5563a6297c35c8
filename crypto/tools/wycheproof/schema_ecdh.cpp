// ecdh_test_schema_v1.json (peer key as SubjectPublicKeyInfo) and ecdh_ecpoint_test_schema_v1.json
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
  // SEQUENCE { SEQUENCE { id-ecPublicKey, parameters }, BIT STRING { 0, point } }
  static const uint8_t kEcPublicKey[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
  CBS cbs, spki, algorithm, oid, key;
  CBS_init(&cbs, der.data(), der.size());
  int type;
  uint8_t unused_bits;
  if (!CBS_get_asn1(&cbs, &spki, CBS_ASN1_SEQUENCE) || CBS_len(&cbs) != 0 ||
      !CBS_get_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBS_mem_equal(&oid, kEcPublicKey, sizeof(kEcPublicKey))) {
    return nullptr;
  }
  const EC_GROUP *group = EC_KEY_parse_parameters(&algorithm, &type);
  if (group == nullptr || CBS_len(&algorithm) != 0 || !CBS_get_asn1(&spki, &key, CBS_ASN1_BITSTRING) ||
      CBS_len(&spki) != 0 || !CBS_get_u8(&key, &unused_bits) || unused_bits != 0) {
    return nullptr;
  }
  EC_POINT *point = EC_POINT_new(group);
  if (point != nullptr && EC_POINT_oct2point(group, point, CBS_data(&key), CBS_len(&key), nullptr)) return point;
  EC_POINT_free(point);
  return nullptr;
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
