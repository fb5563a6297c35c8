// RSASSA-PSS-params: parsing into the records an RSA-PSS key keeps, building them from digests and
// turning them back into digests. Absent fields stay null and mean their defaults (SHA-1, MGF1 with
// SHA-1, salt 20, trailer 1).
#include <cstring>

#include "ovxlc/bytestring.h"
#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"
#include "ovxlc/nid.h"

#include "crypto/core/rsa/internal.h"

namespace {

// Holds the DER contents of an OID, without tag and length. An OID longer than nine bytes needs a
// larger array.
struct OidRow {
  int nid;
  uint8_t len;
  uint8_t bytes[9];
};

// md_for_nid must cover the same NIDs, since RSASSA_PSS_PARAMS_get turns the stored ones back into
// digests. RSASSA_PSS_PARAMS_parse passes the row count as a literal 5 in two calls, so a sixth
// row is ignored until both are changed.
const OidRow kHashOids[] = {
    {NID_sha1, 5, {0x2b, 0x0e, 0x03, 0x02, 0x1a}},
    {NID_sha224, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}},
    {NID_sha256, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},
    {NID_sha384, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},
    {NID_sha512, 9, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},
};
const OidRow kMgfOids[] = {
    {NID_mgf1, 9, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08}},
};

RSASSA_PSS_NID_RECORD *nid_record_new(int nid) {
  auto *r = static_cast<RSASSA_PSS_NID_RECORD *>(OPENSSL_zalloc(sizeof(RSASSA_PSS_NID_RECORD)));
  if (r != nullptr) r->nid = nid;
  return r;
}

RSASSA_PSS_INT_RECORD *int_record_new(int64_t value) {
  auto *r = static_cast<RSASSA_PSS_INT_RECORD *>(OPENSSL_zalloc(sizeof(RSASSA_PSS_INT_RECORD)));
  if (r != nullptr) r->value = value;
  return r;
}

// Either inner record may be null, as after a parse that failed between the MGF OID and its hash.
void mgf_record_free(RSASSA_PSS_MGF_RECORD *r) {
  if (r == nullptr) return;
  OPENSSL_free(r->mgf);
  OPENSSL_free(r->hash);
  OPENSSL_free(r);
}

// Matches by length first, which also keeps the byte loop inside the input, then by content.
// Returns 0 with an error queued if no row matches; after a match it returns 0 only when the
// allocation failed, and *out is then null.
int decode_oid(CBS *oid, const OidRow *table, size_t count, RSASSA_PSS_NID_RECORD **out) {
  for (size_t i = 0; i < count; i++) {
    if (CBS_len(oid) != table[i].len) continue;
    uint8_t diff = 0;
    for (size_t j = 0; j < table[i].len; j++) diff |= CBS_data(oid)[j] ^ table[i].bytes[j];
    if (diff == 0) {
      *out = nid_record_new(table[i].nid);
      return *out != nullptr;
    }
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_UNSUPPORTED_ALGORITHM);
  return 0;
}

// AlgorithmIdentifier { OID, optional empty NULL } whose OID is in the table.
int parse_algorithm(CBS *in, const OidRow *table, size_t count, CBS *params_out,
                    RSASSA_PSS_NID_RECORD **out) {
  CBS seq, oid;
  if (!CBS_get_asn1(in, &seq, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&seq, &oid, CBS_ASN1_OBJECT)) {
    return 0;
  }
  // With params_out the bytes after the OID go to the caller unchecked, because the MGF1 parameter
  // is itself an AlgorithmIdentifier. Without it they must be absent or exactly one empty NULL.
  if (params_out != nullptr) {
    *params_out = seq;
  } else if (CBS_len(&seq) != 0) {
    CBS null;
    if (!CBS_get_asn1(&seq, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0 || CBS_len(&seq) != 0) {
      return 0;
    }
  }
  return decode_oid(&oid, table, count, out);
}

// Null marks a digest that is not supported here; RSASSA_PSS_PARAMS_create relies on that to check
// a NID before storing it.
const EVP_MD *md_for_nid(int nid) {
  switch (nid) {
    case NID_sha1:
      return EVP_sha1();
    case NID_sha224:
      return EVP_sha224();
    case NID_sha256:
      return EVP_sha256();
    case NID_sha384:
      return EVP_sha384();
    case NID_sha512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// The fields are explicitly tagged: the wrapper is constructed and the value inside keeps its own
// tag, so each field is read in two steps.
constexpr CBS_ASN1_TAG kTag0 = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0;
constexpr CBS_ASN1_TAG kTag1 = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1;
constexpr CBS_ASN1_TAG kTag2 = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 2;
constexpr CBS_ASN1_TAG kTag3 = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 3;

}  // namespace

RSASSA_PSS_PARAMS *RSASSA_PSS_PARAMS_new(void) {
  return static_cast<RSASSA_PSS_PARAMS *>(OPENSSL_zalloc(sizeof(RSASSA_PSS_PARAMS)));
}

void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS *params) {
  if (params == nullptr) return;
  OPENSSL_free(params->hash_algorithm);
  mgf_record_free(params->mask_gen_algorithm);
  OPENSSL_free(params->salt_length);
  OPENSSL_free(params->trailer_field);
  OPENSSL_free(params);
}

// Reads the optional fields in tag order into local records and moves them into a new struct at
// the end. *out is written only when a struct was built, and the caller then owns it. Bytes after
// the SEQUENCE make the parse fail.
int RSASSA_PSS_PARAMS_parse(CBS *cbs, RSASSA_PSS_PARAMS **out) {
  // Empty input succeeds without touching *out, so a caller must set it to null beforehand to
  // recognise this case.
  if (CBS_len(cbs) == 0) return 1;
  CBS seq, field;
  int present = 0;
  // These start as null because err frees all of them, whichever field failed.
  RSASSA_PSS_NID_RECORD *hash = nullptr;
  RSASSA_PSS_MGF_RECORD *mgf = nullptr;
  RSASSA_PSS_INT_RECORD *salt = nullptr, *trailer = nullptr;
  RSASSA_PSS_PARAMS *params = nullptr;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || CBS_len(cbs) != 0) return 0;

  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag0)) goto err;
  if (present && (!parse_algorithm(&field, kHashOids, 5, nullptr, &hash) || CBS_len(&field) != 0)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_PARAMETERS);
    goto err;
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag1)) goto err;
  if (present) {
    CBS mgf_params;
    mgf = static_cast<RSASSA_PSS_MGF_RECORD *>(OPENSSL_zalloc(sizeof(RSASSA_PSS_MGF_RECORD)));
    if (mgf == nullptr) goto err;
    // The first call sets mgf_params and the second reads it, so their order matters. Both store
    // straight into mgf, so if the second fails, mgf_record_free still releases the first record.
    if (!parse_algorithm(&field, kMgfOids, 1, &mgf_params, &mgf->mgf) || CBS_len(&field) != 0 ||
        !parse_algorithm(&mgf_params, kHashOids, 5, nullptr, &mgf->hash) ||
        CBS_len(&mgf_params) != 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_PARAMETERS);
      goto err;
    }
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag2)) goto err;
  if (present) {
    int64_t value;
    if (!CBS_get_asn1_int64(&field, &value) || CBS_len(&field) != 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_PARAMETERS);
      goto err;
    }
    // A salt above INT32_MAX passes here and is kept as int64; RSASSA_PSS_PARAMS_get refuses it.
    if (value < 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_SALT_LEN);
      goto err;
    }
    salt = int_record_new(value);
    if (salt == nullptr) goto err;
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag3)) goto err;
  if (present) {
    int64_t value;
    if (!CBS_get_asn1_int64(&field, &value) || CBS_len(&field) != 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_PARAMETERS);
      goto err;
    }
    // RFC 4055 allows only the trailer 0xbc, numbered 1.
    if (value != 1) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_TRAILER);
      goto err;
    }
    trailer = int_record_new(value);
    if (trailer == nullptr) goto err;
  }
  // Fields out of order or unknown fields are left behind.
  if (CBS_len(&seq) != 0) goto err;
  params = RSASSA_PSS_PARAMS_new();
  if (params == nullptr) goto err;
  // Ownership moves to params. Nothing after this can fail, so err never frees a record that
  // params also holds.
  params->hash_algorithm = hash;
  params->mask_gen_algorithm = mgf;
  params->salt_length = salt;
  params->trailer_field = trailer;
  *out = params;
  return 1;
err:
  OPENSSL_free(hash);
  mgf_record_free(mgf);
  OPENSSL_free(salt);
  OPENSSL_free(trailer);
  return 0;
}

// Values equal to a default are stored as null. SHA-256 for both digests with salt 32 fills the
// hash, MGF and salt fields; SHA-1 for both with salt 20 yields a struct with every field null.
// trailer_field is never set.
int RSASSA_PSS_PARAMS_create(const EVP_MD *md, const EVP_MD *mgf1_md, int salt_len,
                             RSASSA_PSS_PARAMS **out) {
  // Nothing was requested, so this succeeds with *out untouched. In all other cases a negative
  // salt length is refused below.
  if (md == nullptr && mgf1_md == nullptr && salt_len == RSA_PSS_SALTLEN_AUTO) return 1;
  RSASSA_PSS_PARAMS *params = RSASSA_PSS_PARAMS_new();
  if (params == nullptr) return 0;
  if (md != nullptr || mgf1_md != nullptr) {
    // A null digest beside a given one means SHA-1, not a copy of the other: SHA-256 with a null
    // mgf1_md leaves MGF1 on SHA-1.
    const int hash_nid = md == nullptr ? NID_sha1 : EVP_MD_type(md);
    const int mgf1_nid = mgf1_md == nullptr ? NID_sha1 : EVP_MD_type(mgf1_md);
    for (int nid : {hash_nid, mgf1_nid}) {
      if (md_for_nid(nid) == nullptr) {
        OPENSSL_PUT_ERROR(RSA, RSA_R_UNSUPPORTED_ALGORITHM);
        RSASSA_PSS_PARAMS_free(params);
        return 0;
      }
    }
    if (hash_nid != NID_sha1) {
      params->hash_algorithm = nid_record_new(hash_nid);
      if (params->hash_algorithm == nullptr) goto err;
    }
    if (mgf1_nid != NID_sha1) {
      params->mask_gen_algorithm =
          static_cast<RSASSA_PSS_MGF_RECORD *>(OPENSSL_zalloc(sizeof(RSASSA_PSS_MGF_RECORD)));
      if (params->mask_gen_algorithm == nullptr) goto err;
      params->mask_gen_algorithm->hash = nid_record_new(mgf1_nid);
      if (params->mask_gen_algorithm->hash == nullptr) goto err;
    }
  }
  if (salt_len < 0) goto err;
  if (salt_len != 20) {
    params->salt_length = int_record_new(salt_len);
    if (params->salt_length == nullptr) goto err;
  }
  *out = params;
  return 1;
err:
  RSASSA_PSS_PARAMS_free(params);
  return 0;
}

static int md_from_record(const RSASSA_PSS_NID_RECORD *record, const EVP_MD **out) {
  if (record == nullptr) {
    *out = EVP_sha1();
    return 1;
  }
  *out = md_for_nid(record->nid);
  if (*out == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  return 1;
}

// Outputs are written as the fields are checked, so after a return of 0 some may already hold new
// values. The salt range check protects the cast to int.
int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS *params, const EVP_MD **out_md,
                          const EVP_MD **out_mgf1_md, int *out_salt_len) {
  if (params == nullptr || out_md == nullptr || out_mgf1_md == nullptr ||
      out_salt_len == nullptr) {
    return 0;
  }
  if (!md_from_record(params->hash_algorithm, out_md)) return 0;
  const RSASSA_PSS_NID_RECORD *mgf1_hash =
      params->mask_gen_algorithm == nullptr ? nullptr : params->mask_gen_algorithm->hash;
  if (!md_from_record(mgf1_hash, out_mgf1_md)) return 0;
  if (params->salt_length == nullptr) {
    *out_salt_len = 20;
  } else if (params->salt_length->value < 0 || params->salt_length->value > INT32_MAX) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_SALT_LEN);
    return 0;
  } else {
    *out_salt_len = (int)params->salt_length->value;
  }
  if (params->trailer_field != nullptr && params->trailer_field->value != 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_TRAILER);
    return 0;
  }
  return 1;
}
