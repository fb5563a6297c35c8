// OID and name lookups of the object registry.
#include <gtest/gtest.h>

#include "crypto/tests/support/hex.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/obj.h"

namespace {

// Checks the registry from encoded bytes to nid and from names to nid, for known and unknown keys.
// The helper turns hex contents into a CBS, asks OBJ_cbs2nid, and also confirms that the CBS was
// left unread; the byte vector must outlive that call, because the CBS only points into it.
int cbs2nid(const char *hex_contents) {
  std::vector<uint8_t> bytes = ovx_lc_test::unhex(hex_contents);
  CBS cbs;
  CBS_init(&cbs, bytes.data(), bytes.size());
  int nid = OBJ_cbs2nid(&cbs);
  EXPECT_EQ(CBS_len(&cbs), bytes.size());  // not consumed
  return nid;
}

TEST(Obj, OidLookups) {
  struct Case {
    const char *name;
    const char *contents;
    int nid;
  } cases[] = {
      {"prime256v1", "2a8648ce3d030107", NID_X9_62_prime256v1},
      {"ed25519", "2b6570", NID_ED25519},
      {"x25519", "2b656e", NID_X25519},
      {"prefix_only", "2b65", NID_undef},
      {"empty", "", NID_undef},
      {"sha256", "608648016503040201", NID_sha256},
      {"mldsa65", "608648016503040312", NID_MLDSA65},
      {"secp384r1", "2b81040022", NID_secp384r1},
      {"rsaEncryption", "2a864886f70d010101", NID_rsaEncryption},
      {"x500_rsa", "55080101", NID_rsa},
      {"rsaesOaep", "2a864886f70d010107", NID_rsaesOaep},
      {"brainpoolP512r1", "2b240303020801010d", NID_brainpoolP512r1},
      {"unknown", "2a864886f70d0101ff", NID_undef},
  };
  // The misses probe the edges of the search: 2b65 is a true prefix of the X25519 and Ed25519
  // encodings, and the empty contents must not match a row without an OID.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cbs2nid(c.contents), c.nid);
  }
  // With no bytes at all, 123 can only come from the nid field.
  ASN1_OBJECT with_nid = {nullptr, nullptr, 123, 0, nullptr, 0};
  EXPECT_EQ(OBJ_obj2nid(&with_nid), 123);
  EXPECT_EQ(OBJ_obj2nid(nullptr), NID_undef);
}

TEST(Obj, NameLookupsAreExact) {
  EXPECT_EQ(OBJ_sn2nid("prime256v1"), NID_X9_62_prime256v1);
  EXPECT_EQ(OBJ_sn2nid("SHA256"), NID_sha256);
  // "sha256" is the long name and "SHA256" the short one, so a lookup that ignored case or mixed
  // the indexes would fail here.
  EXPECT_EQ(OBJ_sn2nid("sha256"), NID_undef);
  EXPECT_EQ(OBJ_ln2nid("sha256"), NID_sha256);
  EXPECT_EQ(OBJ_ln2nid("ML-DSA-44"), NID_MLDSA44);
  EXPECT_EQ(OBJ_sn2nid("HMAC"), NID_hmac);
  EXPECT_EQ(OBJ_sn2nid("RSA"), NID_rsa);
  EXPECT_EQ(OBJ_ln2nid("rsaesOaep"), NID_rsaesOaep);
  EXPECT_EQ(OBJ_sn2nid("secp521r1"), NID_secp521r1);
  EXPECT_EQ(OBJ_sn2nid("nope"), NID_undef);
  EXPECT_EQ(OBJ_sn2nid(nullptr), NID_undef);
}

}  // namespace
