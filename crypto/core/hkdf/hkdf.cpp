// HKDF (RFC 5869). Expansion keys one HMAC context once and resets it for every block.
#include "ovxlc/hkdf.h"

#include "crypto/internal.h"
#include "ovxlc/digest.h"
#include "ovxlc/hmac.h"

namespace {

// True for digests without a fixed output length, such as SHAKE. HMAC and the block count below
// both need a fixed one.
bool is_xof(const EVP_MD* digest) { return (EVP_MD_flags(digest) & EVP_MD_FLAG_XOF) != 0; }

}  // namespace

extern "C" {

// Extracts a pseudorandom key into a local buffer and expands it into out. Returns 1 on success
// and 0 on failure.
int HKDF(uint8_t* out, size_t out_len, const EVP_MD* digest, const uint8_t* secret,
         size_t secret_len, const uint8_t* salt, size_t salt_len, const uint8_t* info,
         size_t info_len) {
  if (is_xof(digest)) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_DIGEST_NOT_SUPPORTED);
    return 0;
  }
  uint8_t prk[EVP_MAX_MD_SIZE];
  size_t prk_len;
  int ok = HKDF_extract(prk, &prk_len, digest, secret, secret_len, salt, salt_len) &&
           HKDF_expand(out, out_len, digest, prk, prk_len, info, info_len);
  // Wiped on success and failure alike, since whoever knows prk can compute the output for any
  // info.
  OPENSSL_cleanse(prk, sizeof prk);
  return ok;
}

// The salt is the HMAC key and the secret is the message. out_key must have room for a whole
// digest.
int HKDF_extract(uint8_t* out_key, size_t* out_len, const EVP_MD* digest, const uint8_t* secret,
                 size_t secret_len, const uint8_t* salt, size_t salt_len) {
  if (is_xof(digest)) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_DIGEST_NOT_SUPPORTED);
    return 0;
  }
  unsigned len;
  if (HMAC(digest, salt, salt_len, secret, secret_len, out_key, &len) == nullptr) {
    OPENSSL_PUT_ERROR(HKDF, ERR_LIB_HMAC);
    return 0;
  }
  *out_len = len;
  OVX_LC_ASSERT(*out_len == EVP_MD_size(digest));
  return 1;
}

int HKDF_expand(uint8_t* out, size_t out_len, const EVP_MD* digest, const uint8_t* prk,
                size_t prk_len, const uint8_t* info, size_t info_len) {
  if (is_xof(digest)) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_DIGEST_NOT_SUPPORTED);
    return 0;
  }
  const size_t digest_len = EVP_MD_size(digest);
  // Rounds up to whole blocks: with SHA-256, 42 bytes give (42 + 31) / 32 = 2. An out_len of 0
  // gives 0 blocks and succeeds.
  const size_t n = (out_len + digest_len - 1) / digest_len;
  // The first test catches a sum that wrapped around, which would make n too small. The second is
  // the RFC limit, as the block counter is a single byte.
  if (out_len + digest_len < out_len || n > 255) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_OUTPUT_TOO_LARGE);
    return 0;
  }
  HMAC_CTX hmac;
  HMAC_CTX_init(&hmac);
  uint8_t previous[EVP_MAX_MD_SIZE];
  size_t done = 0;
  bool ok = HMAC_Init_ex(&hmac, prk, prk_len, digest, nullptr);
  for (size_t i = 0; ok && i < n; i++) {
    // The counter runs from 1, and n <= 255 keeps it from wrapping.
    const uint8_t counter = uint8_t(i + 1);
    unsigned len;
    // T(i) = HMAC(PRK, T(i-1) || info || i), T(0) empty.
    ok = (i == 0 || (HMAC_Init_ex(&hmac, nullptr, 0, nullptr, nullptr) &&
                     HMAC_Update(&hmac, previous, digest_len))) &&
         HMAC_Update(&hmac, info, info_len) && HMAC_Update(&hmac, &counter, 1) &&
         HMAC_Final(&hmac, previous, &len) && len == digest_len;
    if (ok) {
      // The last block may be partial: for 42 bytes the copies are 32 and then 10.
      size_t todo = out_len - done < digest_len ? out_len - done : digest_len;
      OVX_LC_NAMESPACE::lc_memcpy(out + done, previous, todo);
      done += todo;
    }
  }
  OPENSSL_cleanse(previous, sizeof previous);
  HMAC_CTX_cleanse(&hmac);
  if (!ok) {
    OPENSSL_PUT_ERROR(HKDF, ERR_LIB_HMAC);
    // Blocks written before the failure are cleared, so the caller never gets partial output.
    OVX_LC_NAMESPACE::lc_memset(out, 0, out_len);
    return 0;
  }
  return 1;
}
}
