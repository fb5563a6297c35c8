// The object identifier registry. Rows are written with dotted OIDs and encoded to DER contents at
// compile time; the three sorted indexes (by OID, short name, long name) are built at compile time
// too, so the registry is read-only data and lookups are binary searches without locks.
#include <algorithm>
#include <array>
#include <string_view>

#include "crypto/internal.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/obj.h"

namespace {

// Maps algorithm identifiers between numeric ids, encoded OIDs and short or long names. Each row
// of the table is encoded once into kObjOids, and three arrays of row numbers are then sorted by
// OID, short name and long name. The public lookups run a binary search over one of these arrays
// and turn the row they find into its nid, or return NID_undef. A search works only while its
// comparison orders keys exactly as the sort did, so each pair must be changed together.
struct Row {
  int nid;
  const char *sn;
  const char *ln;
  const char *oid;  // dotted, or null
};

// The algorithms, curves, digests and key types the library implements.
constexpr Row kRows[] = {
    {NID_md5, "MD5", "md5", "1.2.840.113549.2.5"},
    {NID_rsaEncryption, "rsaEncryption", "rsaEncryption", "1.2.840.113549.1.1.1"},
    {NID_rsa, "RSA", "rsa", "2.5.8.1.1"},
    {NID_dhKeyAgreement, "dhKeyAgreement", "dhKeyAgreement", "1.2.840.113549.1.3.1"},
    {NID_sha1, "SHA1", "sha1", "1.3.14.3.2.26"},
    {NID_md5_sha1, "MD5-SHA1", "md5-sha1", nullptr},
    {NID_dsa, "DSA", "dsaEncryption", "1.2.840.10040.4.1"},
    {NID_ripemd160, "RIPEMD160", "ripemd160", "1.3.36.3.2.1"},
    {NID_md4, "MD4", "md4", "1.2.840.113549.2.4"},
    {NID_X9_62_id_ecPublicKey, "id-ecPublicKey", "id-ecPublicKey", "1.2.840.10045.2.1"},
    {NID_X9_62_prime256v1, "prime256v1", "prime256v1", "1.2.840.10045.3.1.7"},
    {NID_sha256, "SHA256", "sha256", "2.16.840.1.101.3.4.2.1"},
    {NID_sha384, "SHA384", "sha384", "2.16.840.1.101.3.4.2.2"},
    {NID_sha512, "SHA512", "sha512", "2.16.840.1.101.3.4.2.3"},
    {NID_sha224, "SHA224", "sha224", "2.16.840.1.101.3.4.2.4"},
    {NID_secp224r1, "secp224r1", "secp224r1", "1.3.132.0.33"},
    {NID_secp256k1, "secp256k1", "secp256k1", "1.3.132.0.10"},
    {NID_secp384r1, "secp384r1", "secp384r1", "1.3.132.0.34"},
    {NID_secp521r1, "secp521r1", "secp521r1", "1.3.132.0.35"},
    {NID_hmac, "HMAC", "hmac", nullptr},
    {NID_mgf1, "MGF1", "mgf1", "1.2.840.113549.1.1.8"},
    {NID_rsassaPss, "RSASSA-PSS", "rsassaPss", "1.2.840.113549.1.1.10"},
    {NID_rsaesOaep, "RSAES-OAEP", "rsaesOaep", "1.2.840.113549.1.1.7"},
    {NID_brainpoolP224r1, "brainpoolP224r1", "brainpoolP224r1", "1.3.36.3.3.2.8.1.1.5"},
    {NID_brainpoolP256r1, "brainpoolP256r1", "brainpoolP256r1", "1.3.36.3.3.2.8.1.1.7"},
    {NID_brainpoolP320r1, "brainpoolP320r1", "brainpoolP320r1", "1.3.36.3.3.2.8.1.1.9"},
    {NID_brainpoolP384r1, "brainpoolP384r1", "brainpoolP384r1", "1.3.36.3.3.2.8.1.1.11"},
    {NID_brainpoolP512r1, "brainpoolP512r1", "brainpoolP512r1", "1.3.36.3.3.2.8.1.1.13"},
    {NID_X25519, "X25519", "X25519", "1.3.101.110"},
    {NID_ED25519, "ED25519", "ED25519", "1.3.101.112"},
    {NID_sha512_256, "SHA512-256", "sha512-256", "2.16.840.1.101.3.4.2.6"},
    {NID_sha3_224, "SHA3-224", "sha3-224", "2.16.840.1.101.3.4.2.7"},
    {NID_sha3_256, "SHA3-256", "sha3-256", "2.16.840.1.101.3.4.2.8"},
    {NID_sha3_384, "SHA3-384", "sha3-384", "2.16.840.1.101.3.4.2.9"},
    {NID_sha3_512, "SHA3-512", "sha3-512", "2.16.840.1.101.3.4.2.10"},
    {NID_hkdf, "HKDF", "hkdf", nullptr},
    {NID_kem, "KEM", "kem", "2.16.840.1.101.3.4.4"},
    {NID_sha512_224, "SHA512-224", "sha512-224", "2.16.840.1.101.3.4.2.5"},
    {NID_shake128, "SHAKE128", "shake128", "2.16.840.1.101.3.4.2.11"},
    {NID_shake256, "SHAKE256", "shake256", "2.16.840.1.101.3.4.2.12"},
    {NID_MLKEM512, "MLKEM512", "MLKEM512", "2.16.840.1.101.3.4.4.1"},
    {NID_MLKEM768, "MLKEM768", "MLKEM768", "2.16.840.1.101.3.4.4.2"},
    {NID_MLKEM1024, "MLKEM1024", "MLKEM1024", "2.16.840.1.101.3.4.4.3"},
    {NID_PQDSA, "PQDSA", "PQDSA", "2.16.840.1.101.3.4.3"},
    {NID_MLDSA44, "MLDSA44", "ML-DSA-44", "2.16.840.1.101.3.4.3.17"},
    {NID_MLDSA65, "MLDSA65", "ML-DSA-65", "2.16.840.1.101.3.4.3.18"},
    {NID_MLDSA87, "MLDSA87", "ML-DSA-87", "2.16.840.1.101.3.4.3.19"},
    {NID_ED25519ph, "ED25519ph", "ED25519ph", nullptr},
};
constexpr size_t kNumObjRows = std::size(kRows);
// Encoding runs in constant expressions, so an OID that needs more bytes than this stops the build
// instead of writing past the array.
constexpr size_t kMaxOid = 16;

// The contents octets of one OID, without tag or length. A len of 0 marks a row that has no OID.
struct Encoded {
  uint8_t bytes[kMaxOid] = {};
  int len = 0;
};

// X.690 8.19: the first two arcs combine into 40 * a + b; every arc is base 128, big-endian groups.
constexpr Encoded encode_oid(const char *dotted) {
  Encoded e;
  if (dotted == nullptr) return e;
  uint64_t arcs[20] = {};
  int n = 0;
  for (const char *p = dotted;; p++) {
    if (*p >= '0' && *p <= '9') {
      arcs[n] = arcs[n] * 10 + uint64_t(*p - '0');
    } else {
      // A dot closes the current arc, and so does the terminator, which is why n is raised before
      // the end test; otherwise the last arc would be lost.
      n++;
      if (*p == '\0') break;
    }
  }
  auto put = [&](uint64_t v) {
    // Counts the 7-bit groups needed, with at least one so that an arc of 0 still yields a byte.
    int groups = 1;
    while (groups < 10 && (v >> (7 * groups)) != 0) groups++;
    // Every group but the last carries the top bit as a continuation mark: 840 is 6 * 128 + 72, so
    // it becomes 0x86 0x48.
    for (int i = groups - 1; i >= 0; i--) e.bytes[e.len++] = uint8_t(((v >> (7 * i)) & 0x7f) | (i ? 0x80 : 0));
  };
  // For "1.2" this is 42, or 0x2a, and for "2.16" it is 96, or 0x60.
  put(arcs[0] * 40 + arcs[1]);
  for (int i = 2; i < n; i++) put(arcs[i]);
  return e;
}

// Must be defined before the OID index, whose comparison reads these encodings during the build.
constexpr std::array<Encoded, kNumObjRows> kObjOids = [] {
  std::array<Encoded, kNumObjRows> out{};
  for (size_t i = 0; i < kNumObjRows; i++) out[i] = encode_oid(kRows[i].oid);
  return out;
}();

// Shorter OIDs first; equal lengths bytewise.
constexpr bool oid_less(const uint8_t *a, int alen, const uint8_t *b, int blen) {
  // Putting length first is cheaper than a dictionary order and just as good for searching: the
  // three bytes 2b 65 70 sort before any seven-byte OID, even one that starts with 2a.
  if (alen != blen) return alen < blen;
  for (int i = 0; i < alen; i++) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// string_view compares characters as unsigned bytes, which is also how strcmp orders them, so
// name_lookup can search with strcmp what was sorted here.
constexpr bool str_less(const char *a, const char *b) { return std::string_view(a) < std::string_view(b); }

// Sorts row numbers and leaves the rows in place. They are held in 16 bits, which caps the table
// at 65536 rows.
template <typename Less>
constexpr std::array<uint16_t, kNumObjRows> sorted_index(Less less) {
  std::array<uint16_t, kNumObjRows> idx{};
  for (size_t i = 0; i < kNumObjRows; i++) idx[i] = uint16_t(i);
  std::sort(idx.begin(), idx.end(), less);
  return idx;
}

constexpr auto kByOid = sorted_index([](uint16_t a, uint16_t b) {
  return oid_less(kObjOids[a].bytes, kObjOids[a].len, kObjOids[b].bytes, kObjOids[b].len);
});
constexpr auto kBySn = sorted_index([](uint16_t a, uint16_t b) { return str_less(kRows[a].sn, kRows[b].sn); });
constexpr auto kByLn = sorted_index([](uint16_t a, uint16_t b) { return str_less(kRows[a].ln, kRows[b].ln); });

// The rows with an OID are a suffix of the OID index (those without sort first, as length 0).
constexpr size_t kFirstWithOid = [] {
  // Four rows have no OID, so this comes to 4. They compare equal to one another, and their order
  // does not matter because searches by OID start after them.
  size_t i = 0;
  while (i < kNumObjRows && kObjOids[kByOid[i]].len == 0) i++;
  return i;
}();

int nid_of(uint16_t row) {
  OVX_LC_ASSERT(row < kNumObjRows);
  return kRows[row].nid;
}

// The field must be the one the index was sorted by, or the search would go astray. Matching is
// exact and case-sensitive, and a null name gives NID_undef.
int name_lookup(const std::array<uint16_t, kNumObjRows> &index, const char *Row::*field, const char *name) {
  if (name == nullptr) return NID_undef;
  auto it = std::lower_bound(index.begin(), index.end(), name,
                             [&](uint16_t row, const char *key) { return std::strcmp(kRows[row].*field, key) < 0; });
  // lower_bound returns the first row not less than the name, which for an unknown name is merely
  // its neighbour or the end, so equality is tested separately.
  if (it != index.end() && std::strcmp(kRows[*it].*field, name) == 0) return nid_of(*it);
  return NID_undef;
}

}  // namespace

extern "C" {

int OBJ_obj2nid(const ASN1_OBJECT *obj) {
  if (obj == nullptr) return NID_undef;
  // An object that already carries a nid is answered from it alone, and its bytes are not compared
  // with the table.
  if (obj->nid != NID_undef) return obj->nid;
  // Rejecting empty contents keeps them from being treated as a key to search for.
  if (obj->length <= 0) return NID_undef;
  auto begin = kByOid.begin() + long(kFirstWithOid);
  auto it = std::lower_bound(begin, kByOid.end(), obj, [](uint16_t row, const ASN1_OBJECT *key) {
    return oid_less(kObjOids[row].bytes, kObjOids[row].len, key->data, key->length);
  });
  // The length is compared before the bytes, so memcmp reads no further than either encoding
  // reaches.
  if (it != kByOid.end() && kObjOids[*it].len == obj->length &&
      std::memcmp(kObjOids[*it].bytes, obj->data, size_t(obj->length)) == 0) {
    return nid_of(*it);
  }
  return NID_undef;
}

int OBJ_cbs2nid(const CBS *cbs) {
  // The object's length is an int, so anything longer would be mangled by the cast below.
  if (CBS_len(cbs) > 0x7fffffff) return NID_undef;
  // A temporary object that borrows the CBS bytes for the call. Its nid starts at zero, so the
  // answer comes from the bytes, and the CBS itself is not advanced.
  ASN1_OBJECT obj = {};
  obj.data = CBS_data(cbs);
  obj.length = int(CBS_len(cbs));
  return OBJ_obj2nid(&obj);
}

int OBJ_sn2nid(const char *short_name) { return name_lookup(kBySn, &Row::sn, short_name); }
int OBJ_ln2nid(const char *long_name) { return name_lookup(kByLn, &Row::ln, long_name); }

}  // extern "C"
