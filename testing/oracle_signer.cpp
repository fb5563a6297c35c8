/*
 * Computes SHA-256 digests and chained HMAC-SHA-256 signatures with nettle, returning both as hex
 * text. The chain passes raw digests from one step to the next, and only the final result is
 * turned into hex.
 */
#include "testing/oracle_signer.hpp"

#include <nettle/hmac.h>
#include <nettle/sha2.h>

#include <cstdint>

namespace ovx::testing {
namespace {

// Writes the high four bits of each byte first, so 0xaf becomes "af" and a 32-byte digest becomes
// 64 characters.
std::string hex(const uint8_t* p, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Returns the 32 raw bytes, which may include zeros; the string's length carries them intact into
// the next call as its key.
std::string hmac(std::string_view key, std::string_view message) {
  hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  hmac_sha256_update(&ctx, message.size(), reinterpret_cast<const uint8_t*>(message.data()));
  std::string out(SHA256_DIGEST_SIZE, '\0');
  hmac_sha256_digest(&ctx, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

}  // namespace

std::string oracle_sha256_hex(std::string_view data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  return hex(digest, sizeof digest);
}

std::string oracle_signature(std::string_view secret, std::string_view date, std::string_view region,
                             std::string_view service, std::string_view to_sign) {
  // Each result keys the next step, so changing the order of date, region and service changes the
  // signature.
  std::string key = hmac("OVX4" + std::string(secret), date);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, "ovx4_request");
  const std::string mac = hmac(key, to_sign);
  return hex(reinterpret_cast<const uint8_t*>(mac.data()), mac.size());
}

}  // namespace ovx::testing
