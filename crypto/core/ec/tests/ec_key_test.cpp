// EC keys: certtool's ECPrivateKey files, variants built from them (no parameters, no public key,
// compressed public key), the readers' rejections, explicit parameters and the setters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/core/ec/internal.h"
#include "crypto/tests/support/hex.h"
#include "crypto/tests/support/pem.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/nid.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using ovx_lc_test::hex;

// Checks how EC private keys are read, written, built and refused. Most tests load a PEM fixture
// as DER, split it with Sec1::read, change a field, encode it again with der() and hand the bytes
// to parse(). Keys that are accepted are inspected and often written back through marshal(), while
// refusals are matched by expect_error() against the library's error queue. That helper also
// empties the queue, so it must directly follow the call it checks. Keys returned by parse()
// belong to the caller and are freed by hand.
std::vector<uint8_t> fixture(const std::string &name, const std::string &label) {
  return ovx_lc_test::pem_decode(
      ovx_lc_test::read_file(std::string(OVX_SOURCE_DIR) + "/crypto/core/ec/tests/data/" + name), label);
}

EC_KEY *parse(const std::vector<uint8_t> &der, const EC_GROUP *group) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EC_KEY *key = EC_KEY_parse_private_key(&cbs, group);
  // Bytes left after the ECPrivateKey count as a failure too, so a non-null result means the whole
  // input was consumed.
  if (key != nullptr && CBS_len(&cbs) != 0) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

std::vector<uint8_t> marshal(const EC_KEY *key, unsigned flags) {
  CBB cbb;
  uint8_t *out;
  size_t len;
  // CBB_finish hands the buffer to the caller, hence the copy and OPENSSL_free below. When a step
  // fails the builder still owns its memory and is cleaned up instead; the caller sees an empty
  // vector.
  if (!CBB_init(&cbb, 0) || !EC_KEY_marshal_private_key(&cbb, key, flags) || !CBB_finish(&cbb, &out, &len)) {
    CBB_cleanup(&cbb);
    return {};
  }
  std::vector<uint8_t> ret(out, out + len);
  OPENSSL_free(out);
  return ret;
}

// The fields of an ECPrivateKey, to rebuild variants of a fixture.
struct Sec1 {
  uint64_t version = 1;
  // params holds what is inside the [0] wrapper, including its own tag and length; pub holds the
  // encoded point without the BIT STRING's leading count byte.
  std::vector<uint8_t> priv, params, pub;
  // Read by der() alone: clearing one drops the field from the output but keeps its bytes here.
  bool with_params = true, with_pub = true;

  // Takes the fields in their encoded order and expects both optional ones, so it suits complete
  // keys and not the variants that lack [0] or [1]. EXPECT_TRUE records a failure without stopping
  // the function.
  static Sec1 read(const std::vector<uint8_t> &der) {
    Sec1 out;
    CBS cbs, seq, priv, child, bits;
    CBS_init(&cbs, der.data(), der.size());
    EXPECT_TRUE(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE) && CBS_get_asn1_uint64(&seq, &out.version) &&
                CBS_get_asn1(&seq, &priv, CBS_ASN1_OCTETSTRING));
    out.priv.assign(CBS_data(&priv), CBS_data(&priv) + CBS_len(&priv));
    EXPECT_TRUE(CBS_get_asn1(&seq, &child, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0));
    out.params.assign(CBS_data(&child), CBS_data(&child) + CBS_len(&child));
    EXPECT_TRUE(CBS_get_asn1(&seq, &child, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1) &&
                CBS_get_asn1(&child, &bits, CBS_ASN1_BITSTRING));
    // The first content byte of a BIT STRING counts unused bits and is not part of the point, so
    // it is skipped.
    out.pub.assign(CBS_data(&bits) + 1, CBS_data(&bits) + CBS_len(&bits));
    return out;
  }

  // Writes the fields as they stand, with no range or consistency checks, which is what lets the
  // tests encode a wrong version, a zero scalar or a public key that doesn't match.
  std::vector<uint8_t> der() const {
    CBB cbb, seq, child, bits;
    // Each flush closes the open child and fills in its length, after which the same child
    // variable can be used for the next element.
    EXPECT_TRUE(CBB_init(&cbb, 0) && CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE) &&
                CBB_add_asn1_uint64(&seq, version) && CBB_add_asn1(&seq, &child, CBS_ASN1_OCTETSTRING) &&
                CBB_add_bytes(&child, priv.data(), priv.size()) && CBB_flush(&seq));
    if (with_params) {
      EXPECT_TRUE(CBB_add_asn1(&seq, &child, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0) &&
                  CBB_add_bytes(&child, params.data(), params.size()) && CBB_flush(&seq));
    }
    if (with_pub) {
      // The zero byte is the BIT STRING's unused-bit count, the one that read() strips.
      EXPECT_TRUE(CBB_add_asn1(&seq, &child, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1) &&
                  CBB_add_asn1(&child, &bits, CBS_ASN1_BITSTRING) && CBB_add_u8(&bits, 0) &&
                  CBB_add_bytes(&bits, pub.data(), pub.size()) && CBB_flush(&seq));
    }
    uint8_t *out;
    size_t len;
    EXPECT_TRUE(CBB_finish(&cbb, &out, &len));
    std::vector<uint8_t> ret(out, out + len);
    OPENSSL_free(out);
    return ret;
  }
};

// An error code packs the library and the reason, so both are compared. Clearing the queue
// afterwards keeps this error from satisfying a later check.
void expect_error(int reason) {
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_EC);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), reason);
  ERR_clear_error();
}

TEST(EcKey, CerttoolKeysParseAndRoundTrip) {
  struct Case {
    const char *file;
    int nid;
  } kCases[] = {{"p256_sec1.pem", NID_X9_62_prime256v1}, {"p384_sec1.pem", NID_secp384r1},
                {"p521_sec1.pem", NID_secp521r1}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.file);
    auto der = fixture(c.file, "EC PRIVATE KEY");
    ASSERT_FALSE(der.empty());
    // With no group passed in, the curve has to come from the file's own parameters.
    EC_KEY *key = parse(der, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key)), c.nid);
    // Zero flags mean that neither optional field was absent from the file; a key read without its
    // public part reports EC_PKEY_NO_PUBKEY.
    EXPECT_EQ(EC_KEY_get_enc_flags(key), 0u);
    EXPECT_TRUE(EC_KEY_check_fips(key));
    // Ours writes the scalar at the order's length, so compare the key, not the bytes.
    auto ours = marshal(key, EC_KEY_get_enc_flags(key));
    EC_KEY *back = parse(ours, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key), EC_KEY_get0_private_key(back)), 0);
    EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), EC_KEY_get0_public_key(back),
                           nullptr),
              0);
    Sec1 fields = Sec1::read(ours);
    // For P-256 this is 32 bytes for the scalar and 1 + 2 * 32 = 65 for the uncompressed point;
    // for P-521 it is 66 and 133.
    EXPECT_EQ(fields.priv.size(), ec_order_bytes(EC_KEY_get0_group(key)));
    EXPECT_EQ(fields.pub.size(), 1 + 2 * ec_field_bytes(EC_KEY_get0_group(key)));
    EC_KEY_free(back);
    EC_KEY_free(key);
  }
}

TEST(EcKey, CerttoolReadsOurPem) {
  // The shell returns nonzero when the tool can't be run, and the test is then skipped, not
  // failed.
  if (system("certtool --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "certtool not installed";
  EC_KEY *key = EC_KEY_new();
  ASSERT_TRUE(EC_KEY_set_group(key, EC_group_p256()) && EC_KEY_generate_key(key));
  const std::string dir = testing::TempDir();
  const std::string in = dir + "/ours.pem", out = dir + "/theirs.pem";
  FILE *f = fopen(in.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(ovx_lc_test::pem_encode(marshal(key, 0), "EC PRIVATE KEY").c_str(), f);
  fclose(f);
  const int converted = system(("certtool -k --no-text --infile " + in + " --outfile " + out + " 2>/dev/null").c_str());
  // The output is read and both files are removed before the exit status is asserted, because a
  // failing ASSERT returns at once and would leave the private key files behind.
  const std::string converted_pem = ovx_lc_test::read_file(out);
  remove(in.c_str());
  remove(out.c_str());
  ASSERT_EQ(converted, 0);
  EC_KEY *theirs = parse(ovx_lc_test::pem_decode(converted_pem, "EC PRIVATE KEY"), nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key), EC_KEY_get0_private_key(theirs)), 0);
  EC_KEY_free(theirs);
  EC_KEY_free(key);
}

TEST(EcKey, VariantsWithoutOptionalFieldsAndWithCompressedPoint) {
  auto der = fixture("p256_sec1.pem", "EC PRIVATE KEY");
  const Sec1 base = Sec1::read(der);
  const EC_GROUP *p256 = EC_group_p256();

  // Without [0]: refused without a group, accepted with one.
  Sec1 no_params = base;
  no_params.with_params = false;
  EXPECT_EQ(parse(no_params.der(), nullptr), nullptr);
  expect_error(EC_R_MISSING_PARAMETERS);
  EC_KEY *key = parse(no_params.der(), p256);
  ASSERT_NE(key, nullptr);
  EC_KEY_free(key);
  // A group passed by the caller doesn't override the parameters in the file: the two must agree.
  EXPECT_EQ(parse(base.der(), EC_group_p384()), nullptr);
  expect_error(EC_R_GROUP_MISMATCH);

  // Without [1]: the public point is computed, and writing with the key's flags omits it again.
  Sec1 no_pub = base;
  no_pub.with_pub = false;
  key = parse(no_pub.der(), nullptr);
  ASSERT_NE(key, nullptr);
  ASSERT_NE(EC_KEY_get0_public_key(key), nullptr);
  EXPECT_EQ(EC_KEY_get_enc_flags(key), unsigned(EC_PKEY_NO_PUBKEY));
  // The expected bytes keep [0] and lack [1]; the length of the scalar is the one other difference
  // from the input.
  Sec1 want = no_pub;
  ASSERT_EQ(want.priv.size(), 33u);  // certtool writes a leading zero byte; we write n's length
  want.priv.erase(want.priv.begin());
  EXPECT_EQ(hex(marshal(key, EC_KEY_get_enc_flags(key))), hex(want.der()));
  EC_KEY_free(key);

  // A compressed public key is written back compressed.
  Sec1 compressed = base;
  // Keeps the form byte and the 32 bytes of x from the 65-byte point.
  compressed.pub.resize(33);
  // The prefix carries the parity of y: 2 when its last byte is even, 3 when odd. That byte comes
  // from base, since the resize has already cut y off here.
  compressed.pub[0] = uint8_t(2 | (base.pub.back() & 1));
  key = parse(compressed.der(), nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EC_KEY_get_conv_form(key), POINT_CONVERSION_COMPRESSED);
  // Flags of 0 write the public key, and the form remembered from parsing selects the 33-byte
  // encoding.
  EXPECT_EQ(Sec1::read(marshal(key, 0)).pub, compressed.pub);
  EC_KEY_free(key);
}

TEST(EcKey, ReaderRejections) {
  auto der = fixture("p256_sec1.pem", "EC PRIVATE KEY");
  const Sec1 base = Sec1::read(der);
  const EC_GROUP *p256 = EC_group_p256();

  Sec1 v2 = base;
  v2.version = 2;
  EXPECT_EQ(parse(v2.der(), nullptr), nullptr);
  expect_error(EC_R_DECODE_ERROR);

  // The order n is the first value above the valid range 1 to n - 1.
  Sec1 is_n = base;
  is_n.priv.assign(32, 0);
  bn_words_to_big_endian(is_n.priv.data(), 32, p256->order.N.d, 4);
  // A public key that doesn't match gives the same error reason, so it is left out to make the
  // scalar itself the cause. The zero case below inherits this.
  is_n.with_pub = false;
  EXPECT_EQ(parse(is_n.der(), nullptr), nullptr);
  expect_error(EC_R_INVALID_PRIVATE_KEY);

  Sec1 zero = is_n;
  zero.priv.assign(32, 0);
  EXPECT_EQ(parse(zero.der(), nullptr), nullptr);
  expect_error(EC_R_INVALID_PRIVATE_KEY);

  // The [1] public key of another private key.
  Sec1 mismatched = base;
  // Flipping the lowest bit changes the scalar by one, while [1] still holds the point of the old
  // scalar.
  mismatched.priv.back() ^= 1;
  EXPECT_EQ(parse(mismatched.der(), nullptr), nullptr);
  expect_error(EC_R_INVALID_PRIVATE_KEY);

  // Trailing bytes inside the SEQUENCE.
  Sec1 trailing = base;
  trailing.with_pub = false;
  auto t = trailing.der();
  // The encoding is short enough for a one-byte length, which sits right after the SEQUENCE tag.
  // Raising it by one puts the appended byte inside the SEQUENCE; otherwise the byte would follow
  // the structure and be caught by the leftover check in parse().
  t[1]++;
  t.push_back(0);
  EXPECT_EQ(parse(t, nullptr), nullptr);
  expect_error(EC_R_DECODE_ERROR);
}

// Explicit parameters of P-256 built from the group's values.
std::vector<uint8_t> p256_explicit(int cofactor, bool compressed_base) {
  const EC_GROUP *g = EC_group_p256();
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
  EXPECT_TRUE(EC_GROUP_get_curve_GFp(g, p, a, b, nullptr));
  // Sized for the largest use, an uncompressed point of 1 + 2 * 32 bytes; the 32-byte coefficients
  // go through it first.
  uint8_t buf[65];
  CBB cbb, seq, field, curve, child;
  static const uint8_t kPrimeField[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};
  EXPECT_TRUE(CBB_init(&cbb, 0) && CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE) && CBB_add_asn1_uint64(&seq, 1) &&
              CBB_add_asn1(&seq, &field, CBS_ASN1_SEQUENCE) && CBB_add_asn1(&field, &child, CBS_ASN1_OBJECT) &&
              CBB_add_bytes(&child, kPrimeField, sizeof(kPrimeField)) && BN_marshal_asn1(&field, p) &&
              CBB_add_asn1(&seq, &curve, CBS_ASN1_SEQUENCE));
  // Both coefficients are padded to the full field length, so leading zero bytes are kept in the
  // octet strings.
  for (const BIGNUM *v : {a, b}) {
    EXPECT_TRUE(BN_bn2bin_padded(buf, 32, v) && CBB_add_asn1(&curve, &child, CBS_ASN1_OCTETSTRING) &&
                CBB_add_bytes(&child, buf, 32) && CBB_flush(&curve));
  }
  // Gives 33 bytes for the compressed form and 65 for the uncompressed one; base_len carries the
  // difference into the encoding.
  size_t base_len = EC_POINT_point2oct(g, EC_GROUP_get0_generator(g),
                                       compressed_base ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED,
                                       buf, sizeof(buf), nullptr);
  EXPECT_TRUE(CBB_flush(&seq) && CBB_add_asn1(&seq, &child, CBS_ASN1_OCTETSTRING) &&
              CBB_add_bytes(&child, buf, base_len) && BN_marshal_asn1(&seq, EC_GROUP_get0_order(g)));
  // A negative value stands for no cofactor, and the field is then omitted.
  if (cofactor >= 0) {
    EXPECT_TRUE(CBB_add_asn1_uint64(&seq, uint64_t(cofactor)));
  }
  uint8_t *out;
  size_t len;
  EXPECT_TRUE(CBB_finish(&cbb, &out, &len));
  std::vector<uint8_t> ret(out, out + len);
  OPENSSL_free(out);
  BN_free(p);
  BN_free(a);
  BN_free(b);
  return ret;
}

TEST(EcKey, ExplicitParametersMustEqualABuiltinCurve) {
  struct Case {
    int cofactor;
    bool compressed;
    int reason;  // 0: accepted as P-256
  } kCases[] = {{1, false, 0},
                {2, false, EC_R_UNKNOWN_GROUP},
                {-1, false, EC_R_UNKNOWN_GROUP},  // no cofactor
                {1, true, EC_R_INVALID_FORM}};
  for (const Case &c : kCases) {
    auto der = p256_explicit(c.cofactor, c.compressed);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    // Starts at a value the test doesn't expect, so the check for 2 shows that the parser stored
    // the type.
    int type = -1;
    const EC_GROUP *group = EC_KEY_parse_parameters(&cbs, &type);
    if (c.reason == 0) {
      // Pointers are compared: matching parameters have to yield the built-in group object itself,
      // not a new group with equal values.
      EXPECT_EQ(group, EC_group_p256());
      EXPECT_EQ(type, 2);
    } else {
      EXPECT_EQ(group, nullptr) << "cofactor " << c.cofactor;
      expect_error(c.reason);
    }
  }
  // The same parameters inside an ECPrivateKey mark the key.
  Sec1 key_der = Sec1::read(fixture("p256_sec1.pem", "EC PRIVATE KEY"));
  // The explicit parameters take the named fixture's place inside [0], while the scalar and public
  // key stay valid for the same curve.
  key_der.params = p256_explicit(1, false);
  EC_KEY *key = parse(key_der.der(), nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EC_KEY_decoded_from_explicit_params(key), 1);
  EC_KEY_free(key);
}

TEST(EcKey, SettersAndGeneration) {
  EC_KEY *key = EC_KEY_new();
  BIGNUM *one = BN_new();
  ASSERT_TRUE(BN_set_word(one, 1));
  // The key has no group yet, so even a small valid scalar is refused.
  EXPECT_FALSE(EC_KEY_set_private_key(key, one));
  expect_error(EC_R_MISSING_PARAMETERS);
  ASSERT_TRUE(EC_KEY_set_group(key, EC_group_p256()));
  // Setting the same curve again succeeds, but a different one is refused once the key has a
  // group.
  EXPECT_TRUE(EC_KEY_set_group(key, EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)));
  EXPECT_FALSE(EC_KEY_set_group(key, EC_group_p384()));
  expect_error(EC_R_GROUP_MISMATCH);

  // A small scalar still fills the octet string to the order's length.
  ASSERT_TRUE(EC_KEY_set_private_key(key, one));
  // With private key 1 the matching public key is 1 * G, the generator itself, so the pair passes
  // the consistency check.
  EC_POINT *g = EC_POINT_dup(EC_GROUP_get0_generator(EC_group_p256()), EC_group_p256());
  ASSERT_TRUE(EC_KEY_set_public_key(key, g));
  EXPECT_TRUE(EC_KEY_check_key(key));
  Sec1 fields = Sec1::read(marshal(key, 0));
  // 62 zero digits and "01" make 64 hex digits, the 32 bytes of the order's length.
  EXPECT_EQ(hex(fields.priv), std::string(62, '0') + "01");

  // Infinity and NULL are refused and leave the key as it was.
  EC_POINT *inf = EC_POINT_new(EC_group_p256());
  EXPECT_FALSE(EC_KEY_set_public_key(key, inf));
  expect_error(EC_R_POINT_AT_INFINITY);
  EXPECT_EQ(EC_POINT_cmp(EC_group_p256(), EC_KEY_get0_public_key(key), g, nullptr), 0);
  EXPECT_FALSE(EC_KEY_set_public_key(key, nullptr));
  ASSERT_NE(EC_KEY_get0_public_key(key), nullptr);
  EXPECT_EQ(EC_POINT_cmp(EC_group_p256(), EC_KEY_get0_public_key(key), g, nullptr), 0);

  ASSERT_TRUE(EC_KEY_generate_key(key));
  EXPECT_TRUE(EC_KEY_check_fips(key));
  // A fresh random scalar equals 1 with negligible probability, so this shows that generation
  // replaced the old private key.
  EXPECT_NE(BN_cmp(EC_KEY_get0_private_key(key), one), 0);
  // The extra reference means the first free merely drops the count, and the key must still pass
  // its check; the second free releases it.
  EXPECT_TRUE(EC_KEY_up_ref(key));
  EC_KEY_free(key);
  EXPECT_TRUE(EC_KEY_check_key(key));
  EC_KEY_free(key);
  EC_POINT_free(g);
  EC_POINT_free(inf);
  BN_free(one);
}

}  // namespace
