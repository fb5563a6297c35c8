// The TLS 1.0-1.2 PRF. P_hash keys HMAC once with the secret and copies that keyed context for every
// step; A(i+1) comes from finishing a copy that has already absorbed A(i), so nothing is hashed twice.
#include "ovxlc/tls1_prf.h"

#include "crypto/internal.h"
#include "ovxlc/digest.h"
#include "ovxlc/hmac.h"

namespace {

// XORs P_hash(secret, label || seed1 || seed2) into out.
int tls1_P_hash(uint8_t* out, size_t out_len, const EVP_MD* digest, const uint8_t* secret,
                size_t secret_len, const char* label, size_t label_len, const uint8_t* seed1,
                size_t seed1_len, const uint8_t* seed2, size_t seed2_len) {
  const size_t chunk = EVP_MD_size(digest);
  HMAC_CTX init, ctx, tmp;
  HMAC_CTX_init(&init);
  HMAC_CTX_init(&ctx);
  HMAC_CTX_init(&tmp);
  uint8_t a[EVP_MAX_MD_SIZE], block[EVP_MAX_MD_SIZE];
  unsigned a_len;
  auto feed_seed = [&](HMAC_CTX* c) {
    return HMAC_Update(c, reinterpret_cast<const uint8_t*>(label), label_len) &&
           HMAC_Update(c, seed1, seed1_len) && HMAC_Update(c, seed2, seed2_len);
  };
  bool ok = HMAC_Init_ex(&init, secret, secret_len, digest, nullptr) &&
            HMAC_CTX_copy_ex(&ctx, &init) && feed_seed(&ctx) && HMAC_Final(&ctx, a, &a_len);
  while (ok) {
    ok = HMAC_CTX_copy_ex(&ctx, &init) && HMAC_Update(&ctx, a, a_len);
    if (!ok) break;
    const bool more = out_len > chunk;
    if (more && !HMAC_CTX_copy_ex(&tmp, &ctx)) {
      ok = false;
      break;
    }
    unsigned len;
    if (!feed_seed(&ctx) || !HMAC_Final(&ctx, block, &len)) {
      ok = false;
      break;
    }
    OVX_LC_ASSERT(len == chunk);
    const size_t todo = out_len < chunk ? out_len : chunk;
    for (size_t i = 0; i < todo; i++) out[i] ^= block[i];
    out += todo;
    out_len -= todo;
    if (!more) break;
    ok = HMAC_Final(&tmp, a, &a_len);
  }
  OPENSSL_cleanse(a, sizeof a);
  OPENSSL_cleanse(block, sizeof block);
  HMAC_CTX_cleanse(&init);
  HMAC_CTX_cleanse(&ctx);
  HMAC_CTX_cleanse(&tmp);
  return ok;
}

}  // namespace

extern "C" int CRYPTO_tls1_prf(const EVP_MD* digest, uint8_t* out, size_t out_len,
                               const uint8_t* secret, size_t secret_len, const char* label,
                               size_t label_len, const uint8_t* seed1, size_t seed1_len,
                               const uint8_t* seed2, size_t seed2_len) {
  if (out_len == 0) return 1;
  OVX_LC_NAMESPACE::lc_memset(out, 0, out_len);
  if (digest == EVP_md5_sha1()) {
    // TLS 1.0/1.1: P_MD5 over the first half, P_SHA1 over the second; an odd middle byte is in both.
    const size_t half = secret_len - secret_len / 2;
    if (!tls1_P_hash(out, out_len, EVP_md5(), secret, half, label, label_len, seed1, seed1_len,
                     seed2, seed2_len)) {
      return 0;
    }
    secret += secret_len / 2;
    secret_len = half;
    digest = EVP_sha1();
  }
  return tls1_P_hash(out, out_len, digest, secret, secret_len, label, label_len, seed1, seed1_len,
                     seed2, seed2_len);
}
