/*
 * Builds AEAD keys on heap-allocated EVP_AEAD_CTX contexts, seals and opens buffers in place with
 * them, and prepares separate keys for header protection. Both ways of making an AeadKey end in
 * new_ctx: aead_algorithm_call goes through the constructor stored in the algorithm record, while
 * tls_aead_key picks a TLS method and fixes a direction. The resulting AeadKey is the sole owner
 * of its context and frees it on destruction or reassignment. Failures come back as a plain
 * unspecified error, while broken internal expectations go to fatal_error.
 */
#include "crypto/interface/aead.hpp"

#include <cstring>
#include <utility>

#include "ovxlc/aead.h"
#include "ovxlc/aes.h"
#include "ovxlc/mem.h"

namespace ovx::lc {

namespace {

// An empty result means failure; callers detect it by the id none. The direction is used only when
// with_direction is set, so its default has no effect on the plain constructors.
AeadCtx new_ctx(const EVP_AEAD* method, AeadCtxId id, const uint8_t* key, size_t key_len,
                size_t tag_len, bool with_direction = false,
                evp_aead_direction_t direction = evp_aead_open) {
  auto* ctx = static_cast<EVP_AEAD_CTX*>(OPENSSL_malloc(sizeof(EVP_AEAD_CTX)));
  if (ctx == nullptr) return {};
  // Zeroed before init so that the free on the failure path works on a defined context.
  EVP_AEAD_CTX_zero(ctx);
  int ok = with_direction
               ? EVP_AEAD_CTX_init_with_direction(ctx, method, key, key_len, tag_len, direction)
               : EVP_AEAD_CTX_init(ctx, method, key, key_len, tag_len, nullptr);
  if (!ok) {
    EVP_AEAD_CTX_free(ctx);
    return {};
  }
  return {id, ctx};
}

}  // namespace

AeadCtx aead_ctx_new_aes_128_gcm(const uint8_t* key, size_t key_len, size_t tag_len) {
  // The length is checked against the cipher here, so a wrong size is rejected before anything is
  // allocated.
  if (key_len != 16) return {};
  return new_ctx(EVP_aead_aes_128_gcm(), AeadCtxId::aes_128_gcm, key, key_len, tag_len);
}

AeadCtx aead_ctx_new_aes_256_gcm(const uint8_t* key, size_t key_len, size_t tag_len) {
  if (key_len != 32) return {};
  return new_ctx(EVP_aead_aes_256_gcm(), AeadCtxId::aes_256_gcm, key, key_len, tag_len);
}

AeadCtx aead_ctx_new_chacha20_poly1305(const uint8_t* key, size_t key_len, size_t tag_len) {
  if (key_len != 32) return {};
  return new_ctx(EVP_aead_chacha20_poly1305(), AeadCtxId::chacha20_poly1305, key, key_len, tag_len);
}

// The last value is the id that tls_aead_key compares to recognise the AES algorithms, so the ids
// must stay distinct.
const AeadAlgorithm AES_128_GCM = {aead_ctx_new_aes_128_gcm, 16, UINT64_MAX, 0};
const AeadAlgorithm AES_256_GCM = {aead_ctx_new_aes_256_gcm, 32, UINT64_MAX, 2};
const AeadAlgorithm CHACHA20_POLY1305 = {aead_ctx_new_chacha20_poly1305, 32, UINT64_MAX, 11};

// Taking the pointer out of other keeps two objects from freeing one context. The algorithm and
// protocol stay readable in other, but its id becomes none.
AeadKey::AeadKey(AeadKey&& other) noexcept
    : m_id(std::exchange(other.m_id, AeadCtxId::none)),
      m_ctx(std::exchange(other.m_ctx, nullptr)),
      m_algorithm(other.m_algorithm),
      m_protocol(other.m_protocol) {}

AeadKey& AeadKey::operator=(AeadKey&& other) noexcept {
  // Without this test, self-assignment would free the context and then go on holding it.
  if (this != &other) {
    EVP_AEAD_CTX_free(m_ctx);
    m_id = std::exchange(other.m_id, AeadCtxId::none);
    m_ctx = std::exchange(other.m_ctx, nullptr);
    m_algorithm = other.m_algorithm;
    m_protocol = other.m_protocol;
  }
  return *this;
}

// The allocator wipes the whole context, key schedule included.
AeadKey::~AeadKey() { EVP_AEAD_CTX_free(m_ctx); }

// Ciphertext replaces the plaintext at the same length, and the tag goes to its own buffer, so
// in_out needs no spare room.
std::expected<void, Unspecified> AeadKey::seal_in_place_separate_tag(
    std::span<const uint8_t, aead_nonce_len> nonce, std::span<const uint8_t> ad,
    std::span<uint8_t> in_out, std::span<uint8_t, aead_tag_len> tag) const {
  size_t tag_len = 0;
  if (!EVP_AEAD_CTX_seal_scatter(m_ctx, in_out.data(), tag.data(), &tag_len, tag.size(),
                                 nonce.data(), nonce.size(), in_out.data(), in_out.size(), nullptr,
                                 0, ad.data(), ad.size())) {
    return std::unexpected(Unspecified{});
  }
  if (tag_len != aead_tag_len) fatal_error("AEAD tag length mismatch");
  return {};
}

// Expects ciphertext followed by the tag. The returned span is a view into in_out, not a copy, and
// stops before the tag bytes.
std::expected<std::span<uint8_t>, Unspecified> AeadKey::open_in_place(
    std::span<const uint8_t, aead_nonce_len> nonce, std::span<const uint8_t> ad,
    std::span<uint8_t> in_out) const {
  // Rejecting short input first also keeps the subtraction below from wrapping around.
  if (in_out.size() < aead_tag_len) {
    OPENSSL_cleanse(in_out.data(), in_out.size());
    return std::unexpected(Unspecified{});
  }
  const size_t plaintext_len = in_out.size() - aead_tag_len;
  if (!EVP_AEAD_CTX_open_gather(m_ctx, in_out.data(), nonce.data(), nonce.size(), in_out.data(),
                                plaintext_len, in_out.data() + plaintext_len, aead_tag_len,
                                ad.data(), ad.size())) {
    // The whole buffer is wiped so that no unauthenticated plaintext is left for the caller to
    // read.
    OPENSSL_cleanse(in_out.data(), in_out.size());
    return std::unexpected(Unspecified{});
  }
  return in_out.first(plaintext_len);
}

std::expected<AeadKey, Unspecified> aead_algorithm_call(const AeadAlgorithm& algorithm,
                                                        std::span<const uint8_t> key) {
  AeadCtx made = algorithm.construct(key.data(), key.size(), aead_tag_len);
  if (made.id == AeadCtxId::none) return std::unexpected(Unspecified{});
  return AeadKey(made.id, made.ctx, &algorithm, 0);
}

// Protocol 0 selects the TLS 1.2 methods and any other value the TLS 1.3 ones. Algorithm id and
// key size must both match, so CHACHA20_POLY1305 is refused here.
std::expected<AeadKey, Unspecified> tls_aead_key(const AeadAlgorithm& algorithm, uint8_t protocol,
                                                 bool sealing, std::span<const uint8_t> key) {
  const bool tls12 = protocol == 0;
  const EVP_AEAD* method;
  AeadCtxId id;
  if (algorithm.id == AES_128_GCM.id && key.size() == 16) {
    method = tls12 ? EVP_aead_aes_128_gcm_tls12() : EVP_aead_aes_128_gcm_tls13();
    id = tls12 ? AeadCtxId::aes_128_gcm_tls12 : AeadCtxId::aes_128_gcm_tls13;
  } else if (algorithm.id == AES_256_GCM.id && key.size() == 32) {
    method = tls12 ? EVP_aead_aes_256_gcm_tls12() : EVP_aead_aes_256_gcm_tls13();
    id = tls12 ? AeadCtxId::aes_256_gcm_tls12 : AeadCtxId::aes_256_gcm_tls13;
  } else {
    return std::unexpected(Unspecified{});
  }
  AeadCtx made = new_ctx(method, id, key.data(), key.size(), aead_tag_len, true,
                         sealing ? evp_aead_seal : evp_aead_open);
  if (made.id == AeadCtxId::none) return std::unexpected(Unspecified{});
  return AeadKey(made.id, made.ctx, &algorithm, protocol);
}

std::expected<AeadKey, Unspecified> tls_aead_ctx_new_tls12(const AeadAlgorithm& algorithm,
                                                           uint8_t protocol,
                                                           std::span<const uint8_t> key) {
  // The direction is fixed to opening; the method still follows the protocol argument.
  return tls_aead_key(algorithm, protocol, false, key);
}

std::expected<AeadKey, Unspecified> tls_aead_ctx_new_tls13(const AeadAlgorithm& algorithm,
                                                           uint8_t protocol,
                                                           std::span<const uint8_t> key) {
  return tls_aead_key(algorithm, protocol, true, key);
}

std::expected<HeaderProtectionKey, KeyRejected> HeaderProtectionKey::create(
    Variant variant, std::span<const uint8_t> key) {
  // An early return destroys this local, which wipes whatever key material was already expanded
  // into it.
  HeaderProtectionKey k;
  k.m_variant = variant;
  switch (variant) {
    case Variant::chacha20:
      if (key.size() != 32) return std::unexpected(KeyRejected::unspecified());
      std::memcpy(k.m_chacha_key, key.data(), 32);
      return k;
    case Variant::aes_128:
    case Variant::aes_256: {
      const size_t want = variant == Variant::aes_128 ? 16 : 32;
      // The AES calls take the size in bits and return 0 on success: a 16-byte key is passed as
      // 128, a 32-byte key as 256.
      if (key.size() != want ||
          AES_set_encrypt_key(key.data(), unsigned(want * 8), k.m_encrypt.get()) != 0 ||
          AES_set_decrypt_key(key.data(), unsigned(want * 8), k.m_decrypt.get()) != 0) {
        return std::unexpected(KeyRejected::unspecified());
      }
      return k;
    }
  }
  // Reached only when variant holds none of the enumerators handled above.
  return std::unexpected(KeyRejected::unspecified());
}

// Copies the key material, then clears the source, so a move leaves a single usable key. The
// source keeps its variant.
HeaderProtectionKey::HeaderProtectionKey(HeaderProtectionKey&& other) noexcept
    : m_variant(other.m_variant),
      m_encrypt(other.m_encrypt),
      m_decrypt(other.m_decrypt) {
  std::memcpy(m_chacha_key, other.m_chacha_key, sizeof m_chacha_key);
  other.wipe();
}

HeaderProtectionKey::~HeaderProtectionKey() { wipe(); }

// Clears all three key stores whatever the variant, so it needs no knowledge of which one was
// filled.
void HeaderProtectionKey::wipe() {
  OPENSSL_cleanse(&m_encrypt, sizeof m_encrypt);
  OPENSSL_cleanse(&m_decrypt, sizeof m_decrypt);
  OPENSSL_cleanse(m_chacha_key, sizeof m_chacha_key);
}

// Overwrites the block with its encryption. A ChaCha20 key is fatal because create never fills the
// AES schedules for that variant.
void HeaderProtectionKey::aes_encrypt_block(std::span<uint8_t, 16> block) const {
  if (m_variant == Variant::chacha20) fatal_error("header protection: not an AES key");
  AES_ecb_encrypt(block.data(), block.data(), m_encrypt.get(), AES_ENCRYPT);
}

}  // namespace ovx::lc
