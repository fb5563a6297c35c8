/* HKDF (RFC 5869) over the library's HMAC digests. No state; thread-safe. Each function returns 1 on
 * success and 0 on failure with one error queued (library ERR_LIB_HKDF). */
#ifndef OVXLC_HKDF_H
#define OVXLC_HKDF_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

#define HKDF_R_OUTPUT_TOO_LARGE 100
#define HKDF_R_DIGEST_NOT_SUPPORTED 101 /* an extendable-output digest */

/* Extract then expand: out_len bytes, at most 255 x EVP_MD_size(digest). */
OVX_LC_EXPORT int HKDF(uint8_t* out, size_t out_len, const EVP_MD* digest, const uint8_t* secret,
                       size_t secret_len, const uint8_t* salt, size_t salt_len, const uint8_t* info,
                       size_t info_len) OVX_LC_SYM(HKDF);

/* PRK = HMAC(salt, secret) into out_key (EVP_MD_size(digest) bytes); *out_len receives its length. */
OVX_LC_EXPORT int HKDF_extract(uint8_t* out_key, size_t* out_len, const EVP_MD* digest,
                               const uint8_t* secret, size_t secret_len, const uint8_t* salt,
                               size_t salt_len) OVX_LC_SYM(HKDF_extract);

/* On an HMAC failure all out_len bytes of out are wiped. */
OVX_LC_EXPORT int HKDF_expand(uint8_t* out, size_t out_len, const EVP_MD* digest,
                              const uint8_t* prk, size_t prk_len, const uint8_t* info,
                              size_t info_len) OVX_LC_SYM(HKDF_expand);

OVX_LC_END_C

#endif
