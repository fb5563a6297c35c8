// What the console-login tests share: P-256 keys as SEC1 PEM text, made at test time, and SEC1
// structures built byte by byte for the key reader's edge cases.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/interface/ecdsa.hpp"
#include "platform/base/encoding.hpp"

namespace ovx_config::testing {

inline std::string pem_text(std::span<const uint8_t> der, std::string_view label) {
  const std::string body = ovx::base::base64_encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (size_t at = 0; at < body.size(); at += 64) out += body.substr(at, 64) + "\n";
  return out + "-----END " + std::string(label) + "-----\n";
}

// A new key pair and its RFC 5915 PEM text.
struct SessionKey {
  ovx::lc::EcdsaKeyPair pair = ovx::lc::EcdsaKeyPair::generate(ovx::lc::ecdsa_p256_sha256_fixed).value();
  std::string pem() const {
    auto der = pair.private_key_to_der().value();
    return pem_text(der.span(), "EC PRIVATE KEY");
  }
  // The JWK coordinates of the public point, base64url.
  std::string x() const { return ovx::base::base64url_encode(pair.public_key_bytes().subspan(1, 32)); }
  std::string y() const { return ovx::base::base64url_encode(pair.public_key_bytes().subspan(33, 32)); }
};

// SEQUENCE { INTEGER 1, OCTET STRING scalar, [0] prime256v1, [1] BIT STRING point (when given) }.
inline std::vector<uint8_t> sec1_der(std::span<const uint8_t> scalar, std::optional<std::span<const uint8_t>> point = std::nullopt) {
  std::vector<uint8_t> body = {0x02, 0x01, 0x01, 0x04, static_cast<uint8_t>(scalar.size())};
  body.insert(body.end(), scalar.begin(), scalar.end());
  const uint8_t curve[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  body.insert(body.end(), std::begin(curve), std::end(curve));
  if (point) {
    body.insert(body.end(), {0xa1, static_cast<uint8_t>(point->size() + 3), 0x03, static_cast<uint8_t>(point->size() + 1), 0x00});
    body.insert(body.end(), point->begin(), point->end());
  }
  std::vector<uint8_t> der = {0x30};
  if (body.size() >= 0x80) der.push_back(0x81);
  der.push_back(static_cast<uint8_t>(body.size()));
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

}  // namespace ovx_config::testing
