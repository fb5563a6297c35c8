// HKDF for the TLS key schedule. A pseudo-random key is either given (expand only) or the pair of a
// salt and a secret whose extraction is deferred: the library's one-call HKDF runs at expansion, so
// the extracted key never sits in this layer's memory. Every buffer of key material is wiped before
// it is released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "crypto/interface/error.hpp"
#include "crypto/interface/wiped_bytes.hpp"
#include "crypto/interface/digest.hpp"

namespace ovx::lc {

// A salt shared by every pseudo-random key extracted with it.
class HkdfSalt {
 public:
  HkdfSalt(DigestAlgorithmId algorithm, std::span<const uint8_t> salt)
      : m_digest(digest_algorithm_md(algorithm)), m_bytes(std::make_shared<WipedBytes>(salt)) {}

 private:
  friend class HkdfPrk;
  const EVP_MD* m_digest;
  std::shared_ptr<const WipedBytes> m_bytes;
};

class HkdfPrk {
 public:
  static constexpr size_t max_len = 64;

  // Expand only. More than 64 bytes is a fatal error ("Prk length limit exceeded.").
  static HkdfPrk from_bytes(DigestAlgorithmId algorithm, std::span<const uint8_t> prk);
  // Extract and expand, deferred: keeps the salt and a copy of the secret.
  static HkdfPrk extract(const HkdfSalt& salt, std::span<const uint8_t> secret);

  HkdfPrk(HkdfPrk&&) noexcept = default;
  HkdfPrk& operator=(HkdfPrk&&) noexcept = default;
  ~HkdfPrk();

  // Fills out (whose length must equal requested_len, fixed when the output was asked for) from
  // the concatenated info pieces; any mismatch or library failure is Unspecified.
  [[nodiscard]] std::expected<void, Unspecified> okm_fill(
      std::span<const std::span<const uint8_t>> info, size_t requested_len,
      std::span<uint8_t> out) const;

 private:
  HkdfPrk() = default;
  const EVP_MD* m_digest = nullptr;
  bool m_extract = false;
  // Variant 0: the key itself.
  std::array<uint8_t, max_len> m_key = {};
  size_t m_key_len = 0;
  // Variant 1: the shared salt and the secret.
  std::shared_ptr<const WipedBytes> m_salt;
  WipedBytes m_secret;
};

}  // namespace ovx::lc
