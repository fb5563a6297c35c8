// AEAD keys of the interface layer: general keys for AES-128-GCM, AES-256-GCM and
// ChaCha20-Poly1305, TLS record keys whose sealing side enforces the TLS 1.2 or TLS 1.3 nonce order,
// and the header-protection keys (one AES block, or a raw ChaCha20 key) of QUIC.
//
// A key owns its library context and releases it (wiped) when destroyed. General keys may seal and
// open on several threads at once; a TLS record sealing key holds a nonce counter and belongs to one
// writer. Nonces are 12 bytes and tags 16 bytes for every algorithm here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "detail/lc_types.hpp"
#include "crypto/interface/error.hpp"

namespace ovx::lc {

// Context identifiers; `none` is the error result of every constructor.
enum class AeadCtxId : uint8_t {
  aes_128_gcm = 0,
  aes_256_gcm = 2,
  aes_128_gcm_tls12 = 7,
  aes_256_gcm_tls12 = 8,
  aes_128_gcm_tls13 = 9,
  aes_256_gcm_tls13 = 10,
  chacha20_poly1305 = 11,
  none = 12,
};

struct AeadCtx {
  AeadCtxId id = AeadCtxId::none;
  EVP_AEAD_CTX* ctx = nullptr;  // owned by whoever receives it; release with EVP_AEAD_CTX_free
};

// key_len must be 16, 32 and 32; otherwise `none` without allocation.
AeadCtx aead_ctx_new_aes_128_gcm(const uint8_t* key, size_t key_len, size_t tag_len);
AeadCtx aead_ctx_new_aes_256_gcm(const uint8_t* key, size_t key_len, size_t tag_len);
AeadCtx aead_ctx_new_chacha20_poly1305(const uint8_t* key, size_t key_len, size_t tag_len);

struct AeadAlgorithm {
  AeadCtx (*construct)(const uint8_t* key, size_t key_len, size_t tag_len);
  size_t key_len;
  uint64_t max_input_len;
  uint8_t id;  // 0 AES-128-GCM, 2 AES-256-GCM, 11 ChaCha20-Poly1305
};

extern const AeadAlgorithm AES_128_GCM;
extern const AeadAlgorithm AES_256_GCM;
extern const AeadAlgorithm CHACHA20_POLY1305;

constexpr size_t aead_nonce_len = 12;
constexpr size_t aead_tag_len = 16;

class AeadKey {
 public:
  AeadKey(AeadKey&& other) noexcept;
  AeadKey& operator=(AeadKey&& other) noexcept;
  AeadKey(const AeadKey&) = delete;
  AeadKey& operator=(const AeadKey&) = delete;
  ~AeadKey();

  AeadCtxId id() const { return m_id; }
  const AeadAlgorithm& algorithm() const { return *m_algorithm; }

  // Encrypts in_out in place and writes the tag. On failure in_out and tag are zero-filled.
  [[nodiscard]] std::expected<void, Unspecified> seal_in_place_separate_tag(
      std::span<const uint8_t, aead_nonce_len> nonce, std::span<const uint8_t> ad,
      std::span<uint8_t> in_out, std::span<uint8_t, aead_tag_len> tag) const;
  // Decrypts ciphertext || tag in place and returns the plaintext part; on failure all of in_out is
  // zero-filled, so unauthenticated plaintext never reaches the caller.
  [[nodiscard]] std::expected<std::span<uint8_t>, Unspecified> open_in_place(
      std::span<const uint8_t, aead_nonce_len> nonce, std::span<const uint8_t> ad,
      std::span<uint8_t> in_out) const;

 private:
  friend std::expected<AeadKey, Unspecified> aead_algorithm_call(const AeadAlgorithm&,
                                                                 std::span<const uint8_t>);
  friend std::expected<AeadKey, Unspecified> tls_aead_key(const AeadAlgorithm&, uint8_t, bool,
                                                          std::span<const uint8_t>);
  AeadKey(AeadCtxId id, EVP_AEAD_CTX* ctx, const AeadAlgorithm* algorithm, uint8_t protocol)
      : m_id(id), m_ctx(ctx), m_algorithm(algorithm), m_protocol(protocol) {}

  AeadCtxId m_id;
  EVP_AEAD_CTX* m_ctx;
  const AeadAlgorithm* m_algorithm;
  uint8_t m_protocol;
};

// A general key with 16-byte tags.
[[nodiscard]] std::expected<AeadKey, Unspecified> aead_algorithm_call(const AeadAlgorithm& algorithm,
                                                                      std::span<const uint8_t> key);

// TLS record keys, AES-GCM only: protocol flag 0 selects the TLS 1.2 record methods, any other value
// the TLS 1.3 ones (whose nonce check also accepts the TLS 1.2 nonce construction).
// tls_aead_ctx_new_tls12 makes an opening key, tls_aead_ctx_new_tls13 a sealing key.
[[nodiscard]] std::expected<AeadKey, Unspecified> tls_aead_ctx_new_tls12(
    const AeadAlgorithm& algorithm, uint8_t protocol, std::span<const uint8_t> key);
[[nodiscard]] std::expected<AeadKey, Unspecified> tls_aead_ctx_new_tls13(
    const AeadAlgorithm& algorithm, uint8_t protocol, std::span<const uint8_t> key);

// Header protection: the mask is one AES block encryption of the sample, or ChaCha20 with the raw key.
class HeaderProtectionKey {
 public:
  enum class Variant : uint32_t { aes_128 = 0, aes_256 = 2, chacha20 = 3 };

  // AES-128 needs 16 key bytes, AES-256 32, ChaCha20 32; otherwise KeyRejected "Unspecified".
  [[nodiscard]] static std::expected<HeaderProtectionKey, KeyRejected> create(
      Variant variant, std::span<const uint8_t> key);
  HeaderProtectionKey(const HeaderProtectionKey&) = delete;
  HeaderProtectionKey& operator=(const HeaderProtectionKey&) = delete;
  HeaderProtectionKey(HeaderProtectionKey&& other) noexcept;
  ~HeaderProtectionKey();

  Variant variant() const { return m_variant; }
  // AES variants only: encrypts the block in place with the encryption schedule.
  void aes_encrypt_block(std::span<uint8_t, 16> block) const;
  // ChaCha20 variant only: the raw key.
  std::span<const uint8_t, 32> chacha20_key() const { return m_chacha_key; }

 private:
  HeaderProtectionKey() = default;
  void wipe();
  Variant m_variant = Variant::aes_128;
  detail::LcStorage<AES_KEY, 244, 4> m_encrypt;
  detail::LcStorage<AES_KEY, 244, 4> m_decrypt;
  uint8_t m_chacha_key[32] = {};
};

}  // namespace ovx::lc
