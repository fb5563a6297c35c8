/* The object identifier registry: NIDs with their short and long names and OBJECT IDENTIFIER
 * contents, and the lookups that turn an OID or a name back into a NID. The registry is constant;
 * lookups take no lock. */
#ifndef OVXLC_OBJ_H
#define OVXLC_OBJ_H

#include "ovxlc/base.h"
#include "ovxlc/nid.h"

OVX_LC_BEGIN_C

struct asn1_object_st {
  const char *sn;
  const char *ln;
  int nid;             /* 0 in a caller's temporary object */
  int length;          /* bytes of data; 0 when the object has no OID */
  const uint8_t *data; /* DER contents octets of the OID */
  int flags;
};

/* The object's own NID when set, else the NID of its OID; 0 when unknown. */
OVX_LC_EXPORT int OBJ_obj2nid(const ASN1_OBJECT *obj) OVX_LC_SYM(OBJ_obj2nid);
/* The cursor holds the contents of an OBJECT IDENTIFIER; it is not consumed. */
OVX_LC_EXPORT int OBJ_cbs2nid(const CBS *cbs) OVX_LC_SYM(OBJ_cbs2nid);
/* Exact, case-sensitive name lookups. */
OVX_LC_EXPORT int OBJ_sn2nid(const char *short_name) OVX_LC_SYM(OBJ_sn2nid);
OVX_LC_EXPORT int OBJ_ln2nid(const char *long_name) OVX_LC_SYM(OBJ_ln2nid);

OVX_LC_END_C

#endif
