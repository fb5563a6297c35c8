/* The per-thread error queue.
 *
 * A failing operation pushes one entry (library, reason, source file and line) where it detects the
 * failure and returns its failure value; callers pass the failure up without a second entry. The
 * queue holds the 15 newest entries of its thread and never allocates from the library heap. */
#ifndef OVXLC_ERR_H
#define OVXLC_ERR_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

/* Library codes: the top 8 bits of a packed error code. */
#define ERR_LIB_SYS 2
#define ERR_LIB_BN 3
#define ERR_LIB_RSA 4
#define ERR_LIB_DH 5
#define ERR_LIB_EVP 6
#define ERR_LIB_DSA 10
#define ERR_LIB_CRYPTO 14
#define ERR_LIB_EC 15
#define ERR_LIB_ECDSA 26
#define ERR_LIB_ECDH 27
#define ERR_LIB_HMAC 28
#define ERR_LIB_DIGEST 29
#define ERR_LIB_CIPHER 30
#define ERR_LIB_HKDF 31

/* Reasons shared by every library. Reasons 1-63 name the library of a callee that failed; 100 and
 * above belong to one library. */
#define ERR_R_MALLOC_FAILURE 65
#define ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED 66
#define ERR_R_PASSED_NULL_PARAMETER 67
#define ERR_R_INTERNAL_ERROR 68
#define ERR_R_OVERFLOW 69

/* (library << 24) | (reason & 0xfff); 0 means no error. */
#define ERR_PACK(lib, reason) ((((uint32_t)(lib)&0xff) << 24) | ((uint32_t)(reason)&0xfff))
#define ERR_GET_LIB(code) ((int)(((uint32_t)(code)) >> 24))
#define ERR_GET_REASON(code) ((int)(((uint32_t)(code)) & 0xfff))

/* Pushes an entry; library 2 with reason 0 records errno. The second argument is ignored. */
OVX_LC_EXPORT void ERR_put_error(int library, int unused, int reason, const char *file, int line)
    OVX_LC_SYM(ERR_put_error);
/* Attaches printf-style text to the newest entry; nothing happens on an empty queue. */
OVX_LC_EXPORT __attribute__((format(printf, 1, 2))) void ERR_add_error_dataf(const char *format, ...)
    OVX_LC_SYM(ERR_add_error_dataf);
/* The oldest and the newest entry's code, 0 when the queue is empty. Entries stay. */
OVX_LC_EXPORT uint32_t ERR_peek_error(void) OVX_LC_SYM(ERR_peek_error);
OVX_LC_EXPORT uint32_t ERR_peek_last_error(void) OVX_LC_SYM(ERR_peek_last_error);
OVX_LC_EXPORT void ERR_clear_error(void) OVX_LC_SYM(ERR_clear_error);

/* Diagnostics: the newest entry's code, and its source file, line and attached text (null when
 * absent) through the non-null out pointers. The texts live until the entry is overwritten. */
OVX_LC_EXPORT uint32_t ERR_peek_last_error_line_data(const char **file, int *line, const char **data)
    OVX_LC_SYM(ERR_peek_last_error_line_data);

OVX_LC_END_C

#endif
