/* The library allocator and the memory helpers.
 *
 * Every block from OPENSSL_malloc carries an 8-byte length prefix, so OPENSSL_free can zero the whole
 * block before it goes back to the system: secrets in library blocks need no separate wipe. Blocks of
 * this allocator and of the system allocator are never mixed. Allocation failures push one error
 * (library 14, reason 65) in the allocator itself; callers only return failure. */
#ifndef OVXLC_MEM_H
#define OVXLC_MEM_H

#include <stdarg.h>

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

/* All return null on failure. A zero-length request yields a distinct block that OPENSSL_free takes. */
OVX_LC_EXPORT void *OPENSSL_malloc(size_t len) OVX_LC_SYM(OPENSSL_malloc);
OVX_LC_EXPORT void *OPENSSL_zalloc(size_t len) OVX_LC_SYM(OPENSSL_zalloc);
OVX_LC_EXPORT void *OPENSSL_calloc(size_t num, size_t size) OVX_LC_SYM(OPENSSL_calloc);
/* Always moves the data to a new block and wipes the old one; on failure the old block stays valid. */
OVX_LC_EXPORT void *OPENSSL_realloc(void *block, size_t new_len) OVX_LC_SYM(OPENSSL_realloc);
/* Zeroes the whole block (prefix included) and releases it; null is a no-op. */
OVX_LC_EXPORT void OPENSSL_free(void *block) OVX_LC_SYM(OPENSSL_free);
OVX_LC_EXPORT void OPENSSL_free_callback(void *block) OVX_LC_SYM(OPENSSL_free_callback);
/* A copy of len bytes; len 0 gives null without an error. */
OVX_LC_EXPORT void *OPENSSL_memdup(const void *data, size_t len) OVX_LC_SYM(OPENSSL_memdup);

/* Zeroes len bytes in a way the compiler cannot drop; null or len 0 is a no-op. */
OVX_LC_EXPORT void OPENSSL_cleanse(void *ptr, size_t len) OVX_LC_SYM(OPENSSL_cleanse);
/* 0 when equal, non-zero otherwise; time depends only on len. */
OVX_LC_EXPORT int CRYPTO_memcmp(const void *a, const void *b, size_t len) OVX_LC_SYM(CRYPTO_memcmp);

/* Formats into a new string in *out and returns its length, or -1 (errno ENOMEM, *out null). With
 * system_malloc non-zero the string comes from the system allocator and is freed with free(). */
OVX_LC_EXPORT int OPENSSL_vasprintf_internal(char **out, const char *format, va_list args,
                                             int system_malloc) OVX_LC_SYM(OPENSSL_vasprintf_internal);

OVX_LC_EXPORT size_t OPENSSL_strnlen(const char *s, size_t max) OVX_LC_SYM(OPENSSL_strnlen);
OVX_LC_EXPORT int OPENSSL_isdigit(int c) OVX_LC_SYM(OPENSSL_isdigit);
OVX_LC_EXPORT int OPENSSL_isxdigit(int c) OVX_LC_SYM(OPENSSL_isxdigit);
/* Stores the value 0-15 of hexadecimal digit c in *out; 0 if c is not one. */
OVX_LC_EXPORT int OPENSSL_fromxdigit(uint8_t *out, int c) OVX_LC_SYM(OPENSSL_fromxdigit);
/* Decodes an even-length hexadecimal string (at most 32767 characters read) into a new block. */
OVX_LC_EXPORT uint8_t *OPENSSL_hexstr2buf(const char *str, size_t *out_len) OVX_LC_SYM(OPENSSL_hexstr2buf);

OVX_LC_END_C

#endif
