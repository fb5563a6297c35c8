// SHA-256 and HMAC-SHA256 from nettle, for the independent signer of the tests (a test oracle; the
// product never links nettle). One request per line on standard input, one hex answer per line:
//   sha256 <hex data>          -> digest
//   hmac <hex key> <hex data>  -> tag
//   p256verify <hex d> <hex digest> <hex r> <hex s> -> "ok" or "bad" (the public key is d*G)
// An empty hex field is written as "-".
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/hmac.h>
#include <nettle/sha2.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  if (s == "-") return out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op, a, b;
    in >> op >> a >> b;
    uint8_t out[SHA256_DIGEST_SIZE];
    if (op == "sha256") {
      auto data = unhex(a);
      sha256_ctx ctx;
      sha256_init(&ctx);
      sha256_update(&ctx, data.size(), data.data());
      sha256_digest(&ctx, sizeof out, out);
    } else if (op == "hmac") {
      auto key = unhex(a), data = unhex(b);
      hmac_sha256_ctx ctx;
      hmac_sha256_set_key(&ctx, key.size(), key.data());
      hmac_sha256_update(&ctx, data.size(), data.data());
      hmac_sha256_digest(&ctx, sizeof out, out);
    } else if (op == "p256verify") {
      std::string digest_hex, r_hex, s_hex;
      in >> r_hex >> s_hex;
      digest_hex = b;
      const ecc_curve* curve = nettle_get_secp_256r1();
      mpz_t d;
      mpz_init_set_str(d, a.c_str(), 16);
      ecc_scalar priv;
      ecc_scalar_init(&priv, curve);
      ecc_point pub;
      ecc_point_init(&pub, curve);
      bool ok = ecc_scalar_set(&priv, d);
      if (ok) ecc_point_mul_g(&pub, &priv);
      dsa_signature sig;
      dsa_signature_init(&sig);
      mpz_set_str(sig.r, r_hex.c_str(), 16);
      mpz_set_str(sig.s, s_hex.c_str(), 16);
      auto digest = unhex(digest_hex);
      ok = ok && ecdsa_verify(&pub, digest.size(), digest.data(), &sig);
      dsa_signature_clear(&sig);
      ecc_point_clear(&pub);
      ecc_scalar_clear(&priv);
      mpz_clear(d);
      std::cout << (ok ? "ok" : "bad") << std::endl;
      continue;
    } else {
      std::cerr << "unknown request: " << line << "\n";
      return 2;
    }
    std::cout << hex(out, sizeof out) << std::endl;
  }
  return 0;
}
