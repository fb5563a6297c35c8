/* Byte strings: CBS, a read cursor over caller-owned bytes, and CBB, a byte builder whose DER child
 * lengths are fixed when the child is flushed. They are the only way the library reads and writes
 * DER, so their rules are the library's: definite-length, minimally encoded DER only, never BER.
 *
 * CBS operations return 1 or 0 and leave the cursor where it was on failure, except that the getters
 * built on CBS_get_asn1 consume a well-formed element before they test its tag and contents. Parsing
 * failures push no error; the caller pushes its own. Neither type is shared between threads. */
#ifndef OVXLC_BYTESTRING_H
#define OVXLC_BYTESTRING_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

struct cbs_st {
  const uint8_t *data;
  size_t len;
};

/* Tag values: class in bits 31-30, constructed bit 29, tag number in bits 28-0. */
typedef uint32_t CBS_ASN1_TAG;
#define CBS_ASN1_TAG_SHIFT 24
#define CBS_ASN1_CONSTRUCTED (0x20u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_UNIVERSAL (0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_APPLICATION (0x40u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_CONTEXT_SPECIFIC (0x80u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_PRIVATE (0xc0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_CLASS_MASK (0xc0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_TAG_NUMBER_MASK ((1u << (5 + CBS_ASN1_TAG_SHIFT)) - 1)

#define CBS_ASN1_BOOLEAN 0x1u
#define CBS_ASN1_INTEGER 0x2u
#define CBS_ASN1_BITSTRING 0x3u
#define CBS_ASN1_OCTETSTRING 0x4u
#define CBS_ASN1_NULL 0x5u
#define CBS_ASN1_OBJECT 0x6u
#define CBS_ASN1_SEQUENCE (0x10u | CBS_ASN1_CONSTRUCTED)
#define CBS_ASN1_SET (0x11u | CBS_ASN1_CONSTRUCTED)

OVX_LC_EXPORT void CBS_init(CBS *cbs, const uint8_t *data, size_t len) OVX_LC_SYM(CBS_init);
OVX_LC_EXPORT const uint8_t *CBS_data(const CBS *cbs) OVX_LC_SYM(CBS_data);
OVX_LC_EXPORT size_t CBS_len(const CBS *cbs) OVX_LC_SYM(CBS_len);
OVX_LC_EXPORT int CBS_skip(CBS *cbs, size_t len) OVX_LC_SYM(CBS_skip);
OVX_LC_EXPORT int CBS_get_u8(CBS *cbs, uint8_t *out) OVX_LC_SYM(CBS_get_u8);
/* The next len bytes as a sub-cursor. */
OVX_LC_EXPORT int CBS_get_bytes(CBS *cbs, CBS *out, size_t len) OVX_LC_SYM(CBS_get_bytes);
OVX_LC_EXPORT int CBS_copy_bytes(CBS *cbs, uint8_t *out, size_t len) OVX_LC_SYM(CBS_copy_bytes);
/* Replaces *out_ptr (freed first) with a library-heap copy of the remaining bytes; null when empty. */
OVX_LC_EXPORT int CBS_stow(const CBS *cbs, uint8_t **out_ptr, size_t *out_len) OVX_LC_SYM(CBS_stow);
/* 1 when the remaining bytes equal data exactly; compared in constant time. */
OVX_LC_EXPORT int CBS_mem_equal(const CBS *cbs, const uint8_t *data, size_t len) OVX_LC_SYM(CBS_mem_equal);

/* Reads one whole DER element (header and contents) into out. */
OVX_LC_EXPORT int cbs_get_any_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag, size_t *out_header_len)
    OVX_LC_SYM(cbs_get_any_asn1_element);
OVX_LC_EXPORT int CBS_get_asn1_element_checked(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag, size_t *out_header_len)
    OVX_LC_SYM(CBS_get_asn1_element_checked);
/* One element of exactly tag_value; out gets its contents. */
OVX_LC_EXPORT int CBS_get_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG tag_value) OVX_LC_SYM(CBS_get_asn1);
OVX_LC_EXPORT int CBS_peek_asn1_tag(const CBS *cbs, CBS_ASN1_TAG tag_value) OVX_LC_SYM(CBS_peek_asn1_tag);
/* Reads the element only if tag is next; *out_present (if not null) says whether it was. */
OVX_LC_EXPORT int CBS_get_optional_asn1(CBS *cbs, CBS *out, int *out_present, CBS_ASN1_TAG tag)
    OVX_LC_SYM(CBS_get_optional_asn1);
OVX_LC_EXPORT int CBS_get_asn1_bool(CBS *cbs, int *out) OVX_LC_SYM(CBS_get_asn1_bool);
OVX_LC_EXPORT int CBS_is_valid_asn1_integer(const CBS *cbs, int *out_is_negative) OVX_LC_SYM(CBS_is_valid_asn1_integer);
OVX_LC_EXPORT int CBS_is_unsigned_asn1_integer(const CBS *cbs) OVX_LC_SYM(CBS_is_unsigned_asn1_integer);
OVX_LC_EXPORT int CBS_get_asn1_int64(CBS *cbs, int64_t *out) OVX_LC_SYM(CBS_get_asn1_int64);
OVX_LC_EXPORT int CBS_get_asn1_uint64(CBS *cbs, uint64_t *out) OVX_LC_SYM(CBS_get_asn1_uint64);

struct cbb_buffer_st {
  uint8_t *buf;
  size_t len;
  size_t cap;
  unsigned can_resize : 1; /* a heap buffer owned by the builder */
  unsigned error : 1;      /* set on the first failure; every later operation fails */
};

struct cbb_child_st {
  struct cbb_buffer_st *base; /* null once flushed */
  size_t offset;              /* position of the reserved length byte */
  uint8_t pending_len_len;
  unsigned pending_is_der : 1;
};

struct cbb_st {
  CBB *child; /* the open child, if any */
  char is_child;
  union {
    struct cbb_buffer_st base;
    struct cbb_child_st child;
  } u;
};

/* All fields zero, so that CBB_cleanup is safe on a builder that was never initialised. */
OVX_LC_EXPORT void CBB_zero(CBB *cbb) OVX_LC_SYM(CBB_zero);
OVX_LC_EXPORT int CBB_init(CBB *cbb, size_t initial_capacity) OVX_LC_SYM(CBB_init);
/* Writes into buf, never more than len bytes. */
OVX_LC_EXPORT int CBB_init_fixed(CBB *cbb, uint8_t *buf, size_t len) OVX_LC_SYM(CBB_init_fixed);
/* Frees a heap buffer. Calling it on a child is a programming error that stops the process. */
OVX_LC_EXPORT void CBB_cleanup(CBB *cbb) OVX_LC_SYM(CBB_cleanup);
/* Closes all children and hands the heap buffer to the caller (free with OPENSSL_free). */
OVX_LC_EXPORT int CBB_finish(CBB *cbb, uint8_t **out_data, size_t *out_len) OVX_LC_SYM(CBB_finish);
OVX_LC_EXPORT int CBB_flush(CBB *cbb) OVX_LC_SYM(CBB_flush);
/* The builder's bytes (a child's contents); no child may be open. */
OVX_LC_EXPORT const uint8_t *CBB_data(const CBB *cbb) OVX_LC_SYM(CBB_data);
OVX_LC_EXPORT size_t CBB_len(const CBB *cbb) OVX_LC_SYM(CBB_len);
OVX_LC_EXPORT int CBB_add_space(CBB *cbb, uint8_t **out_data, size_t len) OVX_LC_SYM(CBB_add_space);
OVX_LC_EXPORT int CBB_add_bytes(CBB *cbb, const uint8_t *data, size_t len) OVX_LC_SYM(CBB_add_bytes);
OVX_LC_EXPORT int CBB_add_u8(CBB *cbb, uint8_t value) OVX_LC_SYM(CBB_add_u8);
/* Writes tag's identifier octets and opens out_contents for the element's contents. */
OVX_LC_EXPORT int CBB_add_asn1(CBB *cbb, CBB *out_contents, CBS_ASN1_TAG tag) OVX_LC_SYM(CBB_add_asn1);
OVX_LC_EXPORT int CBB_add_asn1_uint64_with_tag(CBB *cbb, uint64_t value, CBS_ASN1_TAG tag)
    OVX_LC_SYM(CBB_add_asn1_uint64_with_tag);
OVX_LC_EXPORT int CBB_add_asn1_uint64(CBB *cbb, uint64_t value) OVX_LC_SYM(CBB_add_asn1_uint64);
OVX_LC_EXPORT int CBB_add_asn1_bool(CBB *cbb, int value) OVX_LC_SYM(CBB_add_asn1_bool);

OVX_LC_END_C

#endif
