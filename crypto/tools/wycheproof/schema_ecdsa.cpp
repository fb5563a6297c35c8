// ecdsa_verify_schema_v1.json (DER signatures) and ecdsa_p1363_verify_schema_v1.json (r || s of
// fixed width): the group's public key is the uncompressed point; each case hashes msg with the
// group's digest and verifies.
#include <vector>

#include "crypto/tools/wycheproof/ec_names.h"
#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/ec_key.h"
#include "ovxlc/err.h"
#include "ovxlc/ecdsa.h"
#include "ovxlc/mem.h"

namespace {

// Both schemas share one loop that differs only in how a signature is decoded. A group yields one
// key and one digest, reused by its cases, and each case ends in one recorded result. A group
// whose key or digest is unusable is not skipped: its cases are recorded as false with the reason.
// The loop owns the key and frees it after the group's last case.
enum class Form { der, p1363 };

// The key of a test group, or nullptr when the group's key is unusable (every case then fails).
EC_KEY *group_key(const wycheproof::Json &group, std::string *why) {
  const auto &pub = group["publicKey"];
  const EC_GROUP *curve = wycheproof::curve_by_name(pub.value("curve", ""));
  if (curve == nullptr) {
    *why = "unsupported curve " + pub.value("curve", "");
    return nullptr;
  }
  bool ok = true;
  const auto point_bytes = wycheproof::hex(pub["uncompressed"], &ok);
  EC_KEY *key = EC_KEY_new();
  EC_POINT *point = EC_POINT_new(curve);
  // The curve is set before the public key because EC_KEY_set_public_key needs the key's group.
  // The key keeps its own copy of the point, so the point is freed on success and failure alike.
  if (!ok || key == nullptr || point == nullptr || !EC_KEY_set_group(key, curve) ||
      !EC_POINT_oct2point(curve, point, point_bytes.data(), point_bytes.size(), nullptr) ||
      !EC_KEY_set_public_key(key, point)) {
    *why = "public key rejected";
    EC_KEY_free(key);
    key = nullptr;
  }
  EC_POINT_free(point);
  return key;
}

bool verify(Form form, const EC_KEY *key, const uint8_t *digest, size_t digest_len, const std::vector<uint8_t> &sig) {
  if (form == Form::der) return ECDSA_verify(0, digest, digest_len, sig.data(), sig.size(), key) == 1;
  // The width comes from the group order, not the field, rounded up to whole bytes: a 521-bit
  // order gives (521 + 7) / 8 = 66.
  const size_t half = (size_t(EC_GROUP_order_bits(EC_KEY_get0_group(key))) + 7) / 8;
  BIGNUM *r, *sv;
  // r and sv are uninitialised until this call succeeds, so the failure path must not free them.
  if (!wycheproof::p1363_halves(sig, half, &r, &sv)) return false;
  ECDSA_SIG *s = ECDSA_SIG_new();
  bool ok = false;
  if (s != nullptr && ECDSA_SIG_set0(s, r, sv)) {
    // ECDSA_SIG_set0 took ownership, so clearing these makes the frees below no-ops; if it failed,
    // those frees release both numbers.
    r = sv = nullptr;
    ok = ECDSA_do_verify(digest, digest_len, s, key) == 1;
  }
  BN_free(r);
  BN_free(sv);
  ECDSA_SIG_free(s);
  return ok;
}

wycheproof::Counts run(const wycheproof::Json &file, Form form) {
  wycheproof::Counts counts;
  for (const auto &group : file.value("testGroups", wycheproof::Json::array())) {
    std::string why;
    EC_KEY *key = group_key(group, &why);
    const EVP_MD *md = wycheproof::digest_by_name(group.value("sha", ""));
    // Replaces any key error, so the digest is reported when both fail.
    if (md == nullptr) why = "unsupported digest " + group.value("sha", "");
    for (const auto &test : group.value("tests", wycheproof::Json::array())) {
      if (key == nullptr || md == nullptr) {
        wycheproof::record(counts, test, false, why);
        continue;
      }
      bool parsed = true;
      const auto msg = wycheproof::hex(test["msg"], &parsed);
      const auto sig = wycheproof::hex(test["sig"], &parsed);
      uint8_t digest[EVP_MAX_MD_SIZE];
      unsigned digest_len = 0;
      bool ok = parsed && EVP_Digest(msg.data(), msg.size(), digest, &digest_len, md, nullptr) &&
                verify(form, key, digest, digest_len, sig);
      // A refused signature can leave entries in the error queue, which would otherwise carry into
      // the next case.
      ERR_clear_error();
      wycheproof::record(counts, test, ok, parsed ? "" : "malformed hex");
    }
    EC_KEY_free(key);
  }
  return counts;
}

wycheproof::Counts run_der(const wycheproof::Json &file) { return run(file, Form::der); }
wycheproof::Counts run_p1363(const wycheproof::Json &file) { return run(file, Form::p1363); }

}  // namespace

OVX_WYCHEPROOF_SCHEMA("ecdsa_verify_schema_v1.json", run_der);
OVX_WYCHEPROOF_SCHEMA("ecdsa_p1363_verify_schema_v1.json", run_p1363);
