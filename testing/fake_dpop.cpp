// The console sign-in fake's DPoP check: its own ES256 verifier over nettle (SHA-256, ECDSA on
// secp256r1, base64url) and nlohmann's JSON reader, independent of the code under test.
#include <gmp.h>
#include <nettle/base64.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/sha2.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "testing/fake_json_services.hpp"

namespace ovx::testing {

namespace {

// Returns nothing for padded text and for a length of 1 modulo 4, since one leftover character
// holds 6 bits, too few for a byte.
std::optional<std::string> b64url_decode(std::string_view text) {
  if (text.find('=') != std::string_view::npos || text.size() % 4 == 1) return std::nullopt;
  // nettle's decoder checks the end of its input by the padding: put it back.
  std::string padded(text);
  // A 43-character coordinate gets (4 - 3) % 4 = 1 padding character; a length already divisible
  // by four gets none, thanks to the outer modulo.
  padded.append((4 - padded.size() % 4) % 4, '=');
  text = padded;
  // The buffer is sized by an upper bound (33 bytes for 44 characters), so the final resize cuts
  // it to the 32 bytes really written.
  std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
  base64_decode_ctx ctx;
  base64url_decode_init(&ctx);
  size_t length = out.size();
  if (!base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t*>(out.data()), text.size(), text.data()) || !base64_decode_final(&ctx))
    return std::nullopt;
  out.resize(length);
  return out;
}

bool is_v4_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version, and index 19
  // opens the fourth and holds the variant, limited to 8, 9, a or b.
  return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

// The sizes are compared first, so `want` cannot run past the list. The order test works because
// ordered_json keeps members in the order they were parsed.
bool keys_in_order(const nlohmann::ordered_json& j, std::initializer_list<std::string_view> keys) {
  if (!j.is_object() || j.size() != keys.size()) return false;
  auto want = keys.begin();
  for (const auto& [key, value] : j.items())
    if (key != *want++) return false;
  return true;
}

// Reads exactly 32 bytes from `x` and `y` and 64 from `signature` without checking, so callers
// must have checked those lengths. The signature is r followed by s, each big-endian.
bool es256_verifies(std::string_view signed_text, const std::string& x, const std::string& y, const std::string& signature) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_ctx sha;
  sha256_init(&sha);
  sha256_update(&sha, signed_text.size(), reinterpret_cast<const uint8_t*>(signed_text.data()));
  sha256_digest(&sha, sizeof digest, digest);
  mpz_t mx, my;
  mpz_inits(mx, my, nullptr);
  mpz_import(mx, 32, 1, 1, 1, 0, x.data());
  mpz_import(my, 32, 1, 1, 1, 0, y.data());
  ecc_point pub;
  ecc_point_init(&pub, nettle_get_secp_256r1());
  dsa_signature sig;
  dsa_signature_init(&sig);
  mpz_import(sig.r, 32, 1, 1, 1, 0, signature.data());
  mpz_import(sig.s, 32, 1, 1, 1, 0, signature.data() + 32);
  // ecc_point_set fails for coordinates that are not a point on the curve, and the signature is
  // then not checked at all.
  const bool ok = ecc_point_set(&pub, mx, my) && ecdsa_verify(&pub, sizeof digest, digest, &sig);
  dsa_signature_clear(&sig);
  ecc_point_clear(&pub);
  mpz_clears(mx, my, nullptr);
  return ok;
}

// Call this only for a proof whose verdict was "ok": it dereferences the decoded claims and reads
// `jti` without checks.
std::string jti_of(std::string_view proof) {
  const size_t dot1 = proof.find('.'), dot2 = proof.rfind('.');
  auto claims = b64url_decode(proof.substr(dot1 + 1, dot2 - dot1 - 1));
  return nlohmann::ordered_json::parse(*claims).at("jti").get<std::string>();
}

}  // namespace

std::string dpop_proof_verdict(std::string_view proof, std::string_view htu, const DpopExpectations& expect) {
  const size_t dot1 = proof.find('.'), dot2 = proof.rfind('.');
  // Equal positions mean a single dot. With more than two dots the middle part contains one, which
  // the base64url decoder refuses.
  if (dot1 == std::string_view::npos || dot1 == dot2) return "dpop: not three parts";
  auto header_text = b64url_decode(proof.substr(0, dot1));
  auto claims_text = b64url_decode(proof.substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = b64url_decode(proof.substr(dot2 + 1));
  if (!header_text || !claims_text || !signature) return "dpop: a part is not base64url without padding";
  const auto header = nlohmann::ordered_json::parse(*header_text, nullptr, false);
  const auto claims = nlohmann::ordered_json::parse(*claims_text, nullptr, false);
  if (header.is_discarded() || claims.is_discarded()) return "dpop: a part is no JSON";
  // Writing the parsed value out again must reproduce the text, which rules out white space and
  // also duplicate members, since the parsed object keeps one of them.
  if (header.dump() != *header_text || claims.dump() != *claims_text) return "dpop: not compact JSON";
  // keys_in_order has to come first: indexing a const object by a missing key is undefined in
  // nlohmann's library.
  if (!keys_in_order(header, {"typ", "alg", "jwk"}) || header["typ"] != "dpop+jwt" || header["alg"] != "ES256") return "dpop: header";
  const auto& jwk = header["jwk"];
  if (!keys_in_order(jwk, {"kty", "x", "y", "crv"}) || jwk["kty"] != "EC" || jwk["crv"] != "P-256" || !jwk["x"].is_string() || !jwk["y"].is_string())
    return "dpop: jwk";
  const std::string x64 = jwk["x"], y64 = jwk["y"];
  auto x = b64url_decode(x64), y = b64url_decode(y64);
  // nettle's decoder skips white space, so 32 decoded bytes do not prove a 43-character text; both
  // lengths are checked.
  if (!x || !y || x->size() != 32 || y->size() != 32 || x64.size() != 43 || y64.size() != 43) return "dpop: jwk coordinates";
  if ((expect.jwk_x && *expect.jwk_x != x64) || (expect.jwk_y && *expect.jwk_y != y64)) return "dpop: not the session's key";
  if (!keys_in_order(claims, {"jti", "htm", "htu", "iat"})) return "dpop: claims";
  if (!claims["jti"].is_string() || !is_v4_uuid(claims["jti"])) return "dpop: jti";
  if (claims["htm"] != "POST") return "dpop: htm";
  if (!claims["htu"].is_string() || claims["htu"].get<std::string>() != htu) return "dpop: htu";
  if (!claims["iat"].is_number_integer()) return "dpop: iat";
  const int64_t iat = claims["iat"];
  if (expect.iat) {
    if (iat != *expect.iat) return "dpop: iat";
  } else {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // With the clock at 1000, every iat from 700 to 1300 passes, both ends included.
    if (iat < now - 300 || iat > now + 300) return "dpop: iat";
  }
  if (signature->size() != 64 || proof.size() - dot2 - 1 != 86) return "dpop: signature length";
  // The signature covers the first two parts as sent, with the dot between them, not their decoded
  // bytes.
  if (!es256_verifies(proof.substr(0, dot2), *x, *y, *signature)) return "dpop: signature";
  return "ok";
}

FakeJsonRoute console_create_oauth2_token_route_with_dpop(std::shared_ptr<const std::function<DpopExpectations()>> expect) {
  FakeJsonRoute r = console_create_oauth2_token_route();
  r.required_headers.push_back("dpop");
  // Held by shared_ptr because copies of the route copy the std::function, and all of them must
  // share one set of used jtis. The mutex is needed because connections run the check on their own
  // threads.
  struct Seen {
    std::mutex mutex;
    std::set<std::string> jtis;
  };
  auto seen = std::make_shared<Seen>();
  r.extra_check = [expect, seen](const FakeJsonSeen& request, uint16_t port) -> std::string {
    const std::string& proof = request.headers.at("dpop");
    // serve() joins repeated headers with a comma, a character that no valid proof contains.
    if (proof.find(',') != std::string::npos) return "dpop: more than one header";
    const std::string htu = "http://127.0.0.1:" + std::to_string(port) + request.target;
    std::string verdict = dpop_proof_verdict(proof, htu, (*expect)());
    if (verdict != "ok") return verdict;
    std::lock_guard lock(seen->mutex);
    // The jti is recorded only once the proof has passed, so a refused proof does not use it up.
    // Proofs are verified outside the lock, which covers just this insertion.
    if (!seen->jtis.insert(jti_of(proof)).second) return "dpop: jti used before";
    return "ok";
  };
  return r;
}

}  // namespace ovx::testing
