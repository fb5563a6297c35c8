// Generic key helpers of the interface layer: an owning reference to a key object, signing and
// verification through digest-sign contexts, public-key parsing, raw public keys, key generation.
//
// Every library object made here (contexts, buffers) is released on every path; library errors stay
// on the thread's error queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "crypto/interface/digest.hpp"
#include "detail/lc_types.hpp"
#include "crypto/interface/error.hpp"

namespace ovx::lc {

using Bytes = std::vector<uint8_t>;

// One reference to an EVP_PKEY; copies take another reference.
class PKey {
 public:
  PKey() = default;
  // Adopts the caller's reference.
  explicit PKey(EVP_PKEY *adopt) : m_pkey(adopt) {}
  PKey(const PKey &other) : m_pkey(other.m_pkey) { add_ref(); }
  PKey &operator=(const PKey &other);
  PKey(PKey &&other) noexcept : m_pkey(other.m_pkey) { other.m_pkey = nullptr; }
  PKey &operator=(PKey &&other) noexcept;
  ~PKey();

  EVP_PKEY *get() const { return m_pkey; }
  explicit operator bool() const { return m_pkey != nullptr; }

 private:
  // A failed reference increment is fatal ("infallible OVX-LC function").
  void add_ref() const;
  EVP_PKEY *m_pkey = nullptr;
};

// evp_pkey_clone_ref.
PKey clone_ref(const PKey &pkey);

// The message signed through a digest-sign context (digest null for keys that sign messages).
std::expected<Bytes, Unspecified> evp_pkey_sign(const PKey &pkey, std::span<const uint8_t> message,
                                                const DigestAlgorithm *digest);
// As evp_pkey_sign; pss selects RSA-PSS padding with a salt as long as the digest.
std::expected<Bytes, Unspecified> evp_pkey_sign_with_padding(const PKey &pkey, std::span<const uint8_t> message,
                                                             const DigestAlgorithm *digest, bool pss);
std::expected<void, Unspecified> evp_pkey_verify(const PKey &pkey, std::span<const uint8_t> message,
                                                 const DigestAlgorithm *digest, bool pss,
                                                 std::span<const uint8_t> signature);
// Verification of a precomputed digest; with_md also names the digest to the key context.
std::expected<void, Unspecified> evp_pkey_verify_digest(const PKey &pkey, const DigestValue &digest,
                                                        std::span<const uint8_t> signature);
std::expected<void, Unspecified> evp_pkey_verify_digest_with_md(const PKey &pkey, const DigestValue &digest,
                                                                bool pss, std::span<const uint8_t> signature);

// A SubjectPublicKeyInfo of the expected key type ("InvalidEncoding", "WrongAlgorithm").
std::expected<PKey, KeyRejected> evp_pkey_parse_public_key_der(std::span<const uint8_t> der, int expected_nid);

std::expected<Bytes, Unspecified> evp_pkey_raw_public_key_bytes(const PKey &pkey);
std::expected<size_t, Unspecified> evp_pkey_raw_public_key_into(const PKey &pkey, std::span<uint8_t> out);

// A fresh key of type nid (with curve_nid for EC keys, 0 otherwise).
std::expected<PKey, Unspecified> evp_pkey_generate(int nid, int curve_nid);

// Big-endian bytes of a non-negative number (empty for zero).
Bytes bignum_to_be_bytes(const BIGNUM *bn);
// Finishes a builder into a new buffer; cleans the builder on failure.
std::expected<Bytes, Unspecified> cbb_finish_into_vec(CBB *cbb);

// The largest signature of the layer (ML-DSA-87).
class SignatureValue {
 public:
  static constexpr size_t capacity = 4627;
  SignatureValue() = default;
  // More than capacity bytes is fatal.
  explicit SignatureValue(std::span<const uint8_t> bytes);
  std::span<const uint8_t> bytes() const { return {m_bytes.data(), m_len}; }

 private:
  std::array<uint8_t, capacity> m_bytes{};
  size_t m_len = 0;
};

}  // namespace ovx::lc
