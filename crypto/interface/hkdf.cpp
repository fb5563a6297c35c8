/*
 * Derives HKDF output from a key that is either given or still to be extracted. The factory used
 * sets m_extract, which picks the path in okm_fill: one HKDF call over salt and secret, or
 * HKDF_expand over the stored key. A deferred key is extracted again on each okm_fill call.
 */
#include "crypto/interface/hkdf.hpp"

#include <cstring>

#include "ovxlc/hkdf.h"
#include "ovxlc/mem.h"

namespace ovx::lc {

HkdfPrk HkdfPrk::from_bytes(DigestAlgorithmId algorithm, std::span<const uint8_t> prk) {
  if (prk.size() > max_len) fatal_error("Prk length limit exceeded.");
  HkdfPrk out;
  out.m_digest = digest_algorithm_md(algorithm);
  if (!prk.empty()) std::memcpy(out.m_key.data(), prk.data(), prk.size());
  out.m_key_len = prk.size();
  return out;
}

HkdfPrk HkdfPrk::extract(const HkdfSalt& salt, std::span<const uint8_t> secret) {
  HkdfPrk out;
  out.m_digest = salt.m_digest;
  out.m_extract = true;
  // Shares ownership of the salt buffer, so out may outlive salt.
  out.m_salt = salt.m_bytes;
  out.m_secret = WipedBytes(secret);
  return out;
}

// The defaulted move copies the array, so a moved-from object still holds the key and wipes its
// own copy here.
HkdfPrk::~HkdfPrk() { OPENSSL_cleanse(m_key.data(), m_key.size()); }

std::expected<void, Unspecified> HkdfPrk::okm_fill(std::span<const std::span<const uint8_t>> info,
                                                   size_t requested_len,
                                                   std::span<uint8_t> out) const {
  if (out.size() != requested_len) return std::unexpected(Unspecified{});
  size_t info_len = 0;
  for (auto piece : info) info_len += piece.size();
  // Short info strings (every TLS 1.3 label) stay on the stack.
  uint8_t small[80];
  // 80 bytes of info still fit the stack buffer; 81 allocate.
  WipedBytes large(info_len > sizeof small ? info_len : 0);
  uint8_t* joined = info_len > sizeof small ? large.data() : small;
  size_t at = 0;
  for (auto piece : info) {
    // An empty piece may carry a null pointer, which memcpy must not receive even for zero bytes.
    if (!piece.empty()) std::memcpy(joined + at, piece.data(), piece.size());
    at += piece.size();
  }
  int ok;
  if (m_extract) {
    ok = HKDF(out.data(), out.size(), m_digest, m_secret.data(), m_secret.size(), m_salt->data(),
              m_salt->size(), joined, info_len);
  } else {
    ok = HKDF_expand(out.data(), out.size(), m_digest, m_key.data(), m_key_len, joined, info_len);
  }
  if (!ok) return std::unexpected(Unspecified{});
  return {};
}

}  // namespace ovx::lc
