// Ed25519, Ed25519ph and X25519 keys: their raw-key hooks and the RFC 8410 forms of SubjectPublicKeyInfo
// and PKCS#8 (the AlgorithmIdentifier is the OID alone; the private key is an OCTET STRING inside the
// privateKey OCTET STRING). The types differ only in where the record keeps its two halves and in how
// the public key follows from the private one, which KeyLayout says.
#include "crypto/core/evp/curve25519_key.h"
#include "ovxlc/curve25519.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Implements the key methods of Ed25519, Ed25519ph and X25519 as templates over the record type,
// with KeyLayout locating the two halves of a record. The DER decoders strip the wrapping and pass
// plain bytes to the raw setters through the key's method table, so both routes share the same
// length and consistency checks. A setter builds a complete new record before replace_record swaps
// it in. The has_private flag says whether the private half may be read. The method tables at the
// end tie the functions to each key type.
constexpr size_t kKeyLen = 32;

// Declared without a body, so using the hooks with a record type that has no specialisation fails
// to compile.
template <class Key>
struct KeyLayout;

// One 64-byte array holds both halves: the seed in bytes 0 to 31 and the public key in bytes 32 to
// 63.
template <>
struct KeyLayout<ED25519_KEY> {
  static uint8_t *priv(ED25519_KEY *k) { return k->key; }
  static uint8_t *pub(ED25519_KEY *k) { return k->key + kKeyLen; }
  static void from_private(ED25519_KEY *k, const uint8_t *seed) {
    // ED25519_keypair_from_seed returns the public key separately as well. This copy is dropped
    // because k->key already contains it.
    uint8_t pub[kKeyLen];
    ED25519_keypair_from_seed(pub, k->key, seed);
  }
};

// Here the halves are separate fields, so the private key is copied and the public key computed
// from it on its own.
template <>
struct KeyLayout<X25519_KEY> {
  static uint8_t *priv(X25519_KEY *k) { return k->priv; }
  static uint8_t *pub(X25519_KEY *k) { return k->pub; }
  static void from_private(X25519_KEY *k, const uint8_t *priv) {
    lc_memcpy(k->priv, priv, kKeyLen);
    X25519_public_from_private(k->pub, priv);
  }
};

// The result is null while no key has been set. The cast is unchecked, so Key has to be the type
// that the key's method table was built with.
template <class Key>
Key *record_of(const EVP_PKEY *pkey) {
  return static_cast<Key *>(pkey->pkey);
}

// Frees the old record only now that the new one is complete.
void replace_record(EVP_PKEY *pkey, void *record) {
  // The method's pkey_free acts on the record still attached to pkey, so it has to run before the
  // pointer is overwritten.
  if (pkey->ameth->pkey_free != nullptr) pkey->ameth->pkey_free(pkey);
  pkey->pkey = record;
}

template <class Key>
int set_pub_raw(EVP_PKEY *pkey, const uint8_t *in, size_t len) {
  if (len != kKeyLen) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  auto *key = static_cast<Key *>(OPENSSL_malloc(sizeof(Key)));
  if (key == nullptr) return 0;
  lc_memcpy(KeyLayout<Key>::pub(key), in, kKeyLen);
  // The memory from OPENSSL_malloc is not cleared and the private half is never written here. This
  // flag is what keeps get_priv_raw and encode_private from reading it.
  key->has_private = 0;
  replace_record(pkey, key);
  return 1;
}

// The public key is always derived from the private one. A supplied pub is optional and serves
// only as a check; pub_len is ignored when pub is null.
template <class Key>
int set_priv_raw(EVP_PKEY *pkey, const uint8_t *priv, size_t priv_len, const uint8_t *pub, size_t pub_len) {
  if (priv_len != kKeyLen || (pub != nullptr && pub_len != kKeyLen)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  auto *key = static_cast<Key *>(OPENSSL_malloc(sizeof(Key)));
  if (key == nullptr) return 0;
  KeyLayout<Key>::from_private(key, priv);
  key->has_private = 1;
  // A public key that does not belong to the private key is refused. Only the new record is freed,
  // so pkey keeps the key it had before the call.
  if (pub != nullptr && CRYPTO_memcmp(pub, KeyLayout<Key>::pub(key), kKeyLen) != 0) {
    OPENSSL_free(key);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  replace_record(pkey, key);
  return 1;
}

// The 32 bytes of one half into out (or only the length when out is null).
int copy_half(const uint8_t *half, uint8_t *out, size_t *out_len) {
  if (out == nullptr) {
    *out_len = kKeyLen;
    return 1;
  }
  // On entry *out_len is the capacity of out, on success the number of bytes written: 64 becomes
  // 32, while 31 fails and is left unchanged.
  if (*out_len < kKeyLen) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  lc_memcpy(out, half, kKeyLen);
  *out_len = kKeyLen;
  return 1;
}

template <class Key>
int get_priv_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  Key *key = record_of<Key>(pkey);
  // Fails both for an empty key and for one that holds only a public half.
  if (key == nullptr || !key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return copy_half(KeyLayout<Key>::priv(key), out, out_len);
}

template <class Key>
int get_pub_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  Key *key = record_of<Key>(pkey);
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  return copy_half(KeyLayout<Key>::pub(key), out, out_len);
}

// Returns 1 for equal public keys and 0 otherwise, the reverse of CRYPTO_memcmp's sense. Private
// halves play no part. Both keys must already have a record.
template <class Key>
int pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  return CRYPTO_memcmp(KeyLayout<Key>::pub(record_of<Key>(a)), KeyLayout<Key>::pub(record_of<Key>(b)), kKeyLen) ==
         0;
}

int pub_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  // The algorithm parameters must be absent altogether; even an explicit NULL is rejected. The key
  // length is checked later by set_pub_raw.
  if (CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return out->ameth->set_pub_raw(out, CBS_data(key), CBS_len(key));
}

int priv_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *pubkey) {
  CBS inner;
  // The private key is wrapped twice, and this opens the inner OCTET STRING: 34 bytes, 04 20 and
  // then the 32 key bytes. Nothing may follow it.
  if (CBS_len(params) != 0 || !CBS_get_asn1(key, &inner, CBS_ASN1_OCTETSTRING) || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  const uint8_t *pub = nullptr;
  size_t pub_len = 0;
  if (pubkey != nullptr) {
    uint8_t unused_bits;
    // pubkey is the content of a BIT STRING, so its first byte counts unused bits. With that byte
    // removed, exactly 32 must remain to pass set_priv_raw.
    if (!CBS_get_u8(pubkey, &unused_bits) || unused_bits != 0) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    pub = CBS_data(pubkey);
    pub_len = CBS_len(pubkey);
  }
  return out->ameth->set_priv_raw(out, CBS_data(&inner), CBS_len(&inner), pub, pub_len);
}

// SEQUENCE { OID } of the key's type.
int add_algorithm(CBB *out, const EVP_PKEY *pkey) {
  CBB algorithm, oid;
  // The flush closes both the OID and the SEQUENCE, and nothing is added for parameters, as the
  // decoders require.
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) && CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, pkey->ameth->oid, pkey->ameth->oid_len) && CBB_flush(out);
}

template <class Key>
int pub_encode(CBB *out, const EVP_PKEY *pkey) {
  CBB spki, bits;
  // The null test comes first so that KeyLayout is not applied to a missing record further along
  // the chain. The finished encoding is 44 bytes, 12 of framing and 32 of key.
  if (pkey->pkey == nullptr || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_algorithm(&spki, pkey) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !CBB_add_bytes(&bits, KeyLayout<Key>::pub(record_of<Key>(pkey)), kKeyLen) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Version 0 (PrivateKeyInfo) or, with_public, version 1 (OneAsymmetricKey with [1] publicKey).
template <class Key>
int encode_private(CBB *out, const EVP_PKEY *pkey, bool with_public) {
  Key *key = record_of<Key>(pkey);
  if (key == nullptr || !key->has_private) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB pkcs8, private_key, curve_private_key, public_key;
  // Version 0 comes to 48 bytes: a 2-byte header, 3 for the version, 7 for the algorithm and 36
  // for the doubly wrapped key. Version 1 adds 35 for the [1] field (tag, length, unused-bits byte
  // and key), 83 in total.
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, with_public ? 1 : 0) ||
      !add_algorithm(&pkcs8, pkey) || !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&private_key, &curve_private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&curve_private_key, KeyLayout<Key>::priv(key), kKeyLen) ||
      (with_public && (!CBB_add_asn1(&pkcs8, &public_key, CBS_ASN1_CONTEXT_SPECIFIC | 1) ||
                       !CBB_add_u8(&public_key, 0) ||
                       !CBB_add_bytes(&public_key, KeyLayout<Key>::pub(key), kKeyLen))) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

template <class Key>
int priv_encode(CBB *out, const EVP_PKEY *pkey) {
  return encode_private<Key>(out, pkey, false);
}

template <class Key>
int priv_encode_v2(CBB *out, const EVP_PKEY *pkey) {
  return encode_private<Key>(out, pkey, true);
}

int signature_size(const EVP_PKEY *) { return ED25519_SIGNATURE_LEN; }
int shared_secret_size(const EVP_PKEY *) { return X25519_SHARED_KEY_LEN; }
int curve_bits(const EVP_PKEY *) { return 253; }

// Clearing the pointer marks the key as empty for the getters and keeps a second call from freeing
// the same record again.
void free_record(EVP_PKEY *pkey) {
  OPENSSL_free(pkey->pkey);
  pkey->pkey = nullptr;
}

}  // namespace

// The initialisers are positional, so their order must follow the fields of EVP_PKEY_ASN1_METHOD.
// The number after the OID bytes is their count, which add_algorithm writes and parse_key_type
// compares.
extern const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth = {
    EVP_PKEY_ED25519,
    {0x2b, 0x65, 0x70},  // 1.3.101.112, id-Ed25519
    3,
    "ED25519",
    "ED25519 algorithm",
    pub_decode,
    pub_encode<ED25519_KEY>,
    pub_cmp<ED25519_KEY>,
    priv_decode,
    priv_encode<ED25519_KEY>,
    priv_encode_v2<ED25519_KEY>,
    set_priv_raw<ED25519_KEY>,
    set_pub_raw<ED25519_KEY>,
    get_priv_raw<ED25519_KEY>,
    get_pub_raw<ED25519_KEY>,
    nullptr,  // get_priv_seed
    nullptr,  // pkey_opaque
    signature_size,
    curve_bits,
    nullptr, nullptr, nullptr,
    free_record,
};

// No encodings: an Ed25519ph key is made from raw bytes only.
extern const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth = {
    EVP_PKEY_ED25519PH, {}, 0, "ED25519ph", "ED25519ph algorithm",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    set_priv_raw<ED25519_KEY>,
    set_pub_raw<ED25519_KEY>,
    get_priv_raw<ED25519_KEY>,
    get_pub_raw<ED25519_KEY>,
    nullptr,  // get_priv_seed
    nullptr,  // pkey_opaque
    signature_size,
    curve_bits,
    nullptr, nullptr, nullptr,
    free_record,
};

// Differs from the Ed25519 table in the record type and in reporting the shared secret's length as
// its size, since X25519 agrees on keys and does not sign.
extern const EVP_PKEY_ASN1_METHOD x25519_asn1_meth = {
    EVP_PKEY_X25519,
    {0x2b, 0x65, 0x6e},  // 1.3.101.110, id-X25519
    3,
    "X25519",
    "X25519 algorithm",
    pub_decode,
    pub_encode<X25519_KEY>,
    pub_cmp<X25519_KEY>,
    priv_decode,
    priv_encode<X25519_KEY>,
    priv_encode_v2<X25519_KEY>,
    set_priv_raw<X25519_KEY>,
    set_pub_raw<X25519_KEY>,
    get_priv_raw<X25519_KEY>,
    get_pub_raw<X25519_KEY>,
    nullptr,  // get_priv_seed
    nullptr,  // pkey_opaque
    shared_secret_size,
    curve_bits,
    nullptr, nullptr, nullptr,
    free_record,
};

}  // namespace OVX_LC_NAMESPACE
