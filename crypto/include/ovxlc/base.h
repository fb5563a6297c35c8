/* Shared definitions of the public C interface: the symbol prefix, the export attribute and the
 * opaque type names every header uses.
 *
 * Every externally visible symbol of the library carries the prefix ovx_lc_0_46_0_, so that this
 * library can sit in one process beside any other library of the same C interface. Source code keeps
 * the plain names: each declaration ends in OVX_LC_SYM(name), an assembler label that gives the
 * definition and every call the prefixed symbol. */
#ifndef OVXLC_BASE_H
#define OVXLC_BASE_H

#include <stddef.h>
#include <stdint.h>

#define OVX_LC_VERSION_TAG "0_46_0"
#define OVX_LC_PREFIX_STR "ovx_lc_0_46_0_"

/* Gives a declaration the prefixed linker name: void f(void) OVX_LC_SYM(f); */
#define OVX_LC_SYM(name) __asm__(OVX_LC_PREFIX_STR #name)

#define OVX_LC_EXPORT __attribute__((visibility("default")))

#if defined(__cplusplus)
#define OVX_LC_BEGIN_C extern "C" {
#define OVX_LC_END_C }
#else
#define OVX_LC_BEGIN_C
#define OVX_LC_END_C
#endif

OVX_LC_BEGIN_C

typedef struct env_md_st EVP_MD;
typedef struct env_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
typedef struct engine_st ENGINE;
typedef struct cbs_st CBS;
typedef struct cbb_st CBB;
typedef struct asn1_object_st ASN1_OBJECT;
typedef struct hmac_ctx_st HMAC_CTX;
typedef struct crypto_ex_data_st CRYPTO_EX_DATA;

OVX_LC_END_C

#endif
