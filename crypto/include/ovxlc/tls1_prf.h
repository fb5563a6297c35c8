/* The TLS 1.0-1.2 pseudo-random function (RFC 2246 and RFC 5246 section 5). No state; thread-safe. */
#ifndef OVXLC_TLS1_PRF_H
#define OVXLC_TLS1_PRF_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

/* Fills out_len bytes with PRF(secret, label, seed1 || seed2); either seed may be empty. With
 * EVP_md5_sha1() it is the TLS 1.0/1.1 PRF (P_MD5 XOR P_SHA1 over the two halves of the secret).
 * Returns 1, or 0 when an HMAC step fails (out then holds a partial result). */
OVX_LC_EXPORT int CRYPTO_tls1_prf(const EVP_MD* digest, uint8_t* out, size_t out_len,
                                  const uint8_t* secret, size_t secret_len, const char* label,
                                  size_t label_len, const uint8_t* seed1, size_t seed1_len,
                                  const uint8_t* seed2, size_t seed2_len) OVX_LC_SYM(CRYPTO_tls1_prf);

OVX_LC_END_C

#endif
