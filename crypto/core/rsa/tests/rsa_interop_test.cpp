// RSA against independent peers: keys and certificate signatures made by GnuTLS's certtool at test
// time, and signatures made and checked by nettle (with GMP) on the same keys.
#include <gtest/gtest.h>

#include <nettle/bignum.h>
#include <nettle/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "crypto/core/rsa/internal.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/evp.h"
#include "ovxlc/nid.h"
#include "ovxlc/rand.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The suite setup runs certtool as a shell command, loads the DER it writes into static vectors
// keyed by modulus size, and then deletes nothing the tests need, since they work from memory.
// Tests parse those bytes afresh, either straight into an RSA, through the unwrap helpers that
// peel off the ASN.1 container, or into an EVP_PKEY. nettle loads the same PKCS#1 bytes, so a
// signature made on one side can be checked on the other. CBS values are views into the vectors,
// which therefore have to outlive them.
const uint8_t kRsaEncryptionOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
const uint8_t kRsaPssOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};
const uint8_t kSha256WithRsaOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};

// A file that cannot be opened gives an empty vector rather than an error, so a missing output
// shows up later as a failed parse.
Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Sole owner of an RSA. The move constructor empties its source, and declaring it removes the copy
// operations, so two objects can't free the same key. The pointer may be null after a failed
// parse, which is why callers assert on get() first.
struct RsaPtr {
  RSA *rsa = nullptr;
  RsaPtr() = default;
  explicit RsaPtr(RSA *r) : rsa(r) {}
  RsaPtr(RsaPtr &&o) noexcept : rsa(o.rsa) { o.rsa = nullptr; }
  ~RsaPtr() { RSA_free(rsa); }
  RSA *get() const { return rsa; }
};

// The key bytes of a PrivateKeyInfo or a SubjectPublicKeyInfo, and its AlgorithmIdentifier.
struct Unwrapped {
  // Has to be checked before the views below are used: a parse that stops halfway leaves the later
  // ones empty or partly advanced.
  bool ok = false;
  // Views into the caller's DER, not copies. params is whatever follows the OID in the
  // AlgorithmIdentifier, still with its own tag and length: a NULL element, a PSS parameter
  // sequence, or nothing.
  CBS oid{}, params{}, key{};
};

// Steps through the version, the AlgorithmIdentifier and the OCTET STRING in that order, each read
// consuming its element. Only version 0 is accepted. Anything after the key, such as attributes,
// is neither read nor rejected.
Unwrapped unwrap_pkcs8(const Bytes &der) {
  Unwrapped u;
  CBS cbs, info, alg;
  uint64_t version;
  CBS_init(&cbs, der.data(), der.size());
  u.ok = CBS_get_asn1(&cbs, &info, CBS_ASN1_SEQUENCE) && CBS_get_asn1_uint64(&info, &version) &&
         version == 0 && CBS_get_asn1(&info, &alg, CBS_ASN1_SEQUENCE) &&
         CBS_get_asn1(&alg, &u.oid, CBS_ASN1_OBJECT) &&
         CBS_get_asn1(&info, &u.key, CBS_ASN1_OCTETSTRING);
  // Reading the OID has advanced alg past it, so what remains is exactly the parameters.
  u.params = alg;
  return u;
}

Unwrapped unwrap_spki(const Bytes &der) {
  Unwrapped u;
  CBS cbs, spki, alg, bits;
  uint8_t unused = 1;
  CBS_init(&cbs, der.data(), der.size());
  // The first content byte of a BIT STRING counts the unused bits in its last byte. Consuming it
  // here leaves bits at the start of the RSAPublicKey, and a count other than 0 is refused because
  // DER fills whole bytes.
  u.ok = CBS_get_asn1(&cbs, &spki, CBS_ASN1_SEQUENCE) &&
         CBS_get_asn1(&spki, &alg, CBS_ASN1_SEQUENCE) &&
         CBS_get_asn1(&alg, &u.oid, CBS_ASN1_OBJECT) &&
         CBS_get_asn1(&spki, &bits, CBS_ASN1_BITSTRING) && CBS_get_u8(&bits, &unused) &&
         unused == 0;
  u.params = alg;
  u.key = bits;
  return u;
}

// Compares content bytes only. The OID tables above have no tag or length, matching what
// CBS_get_asn1 leaves after it strips the header.
bool oid_is(const CBS &oid, const uint8_t *want, size_t len) { return CBS_mem_equal(&oid, want, len); }

Bytes sha256(const Bytes &msg) {
  Bytes out(32);
  EVP_Digest(msg.data(), msg.size(), out.data(), nullptr, EVP_sha256(), nullptr);
  return out;
}

// Random source in the shape nettle's signing functions call back for. The context pointer is
// unused, and length comes before destination, the reverse of RAND_bytes.
void nettle_random(void *, size_t len, uint8_t *dst) { RAND_bytes(dst, len); }

// The constructor initialises both halves, so the destructor can clear them even when loading the
// key fails and an ASSERT leaves the test early.
struct NettleKey {
  rsa_public_key pub;
  rsa_private_key priv;
  NettleKey() {
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
  }
  ~NettleKey() {
    rsa_public_key_clear(&pub);
    rsa_private_key_clear(&priv);
  }
};

// Writes x big-endian, padded on the left with zeros to len. A signature is a number and may be
// shorter than the modulus: for 2048 bits, a value below 2^2040 still has to come out as 256 bytes
// beginning with 00.
Bytes mpz_bytes(const mpz_t x, size_t len) {
  Bytes out(len);
  nettle_mpz_get_str_256(len, out.data(), x);
  return out;
}

// Keys and certificates made once per run by certtool, in a temporary directory.
struct Material {
  // pkcs1 is the bare RSAPrivateKey and pkcs8 the same key in its container. The setup fills this
  // by position, so the order of these members matters.
  Bytes pkcs1, pkcs8, spki, cert_v15, cert_pss;
};

class CerttoolKeys : public testing::TestWithParam<int> {
 public:
  // gtest calls this for each suite built on the fixture, including the derived PSS one, while the
  // static members are shared. It returns void because the ASSERT macros leave the function with a
  // plain return.
  static void SetUpTestSuite() {
    if (!material_.empty()) return;  // made once for both suites
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and tmpl holds
    // the real directory name afterwards. dir_ is set only once that has succeeded, so teardown
    // has nothing to remove if it fails.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ovx-rsa-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The stream is a temporary destroyed at the end of this statement, which flushes and closes
    // the template before certtool reads it.
    std::ofstream(dir_ + "/t.cfg") << "cn = ovx rsa test\nexpiration_days = 2\n";
    for (int bits : {2048, 3072, 4096}) {
      const std::string b = dir_ + "/" + std::to_string(bits);
      const std::string q = " >/dev/null 2>&1";
      const std::string key = " --load-privkey " + b + ".der --inder --outder";
      // Has to run first: the four commands after it load this .der file. Exit status 0 is
      // required of each, as their output is discarded.
      ASSERT_EQ(std::system(("certtool --generate-privkey --key-type rsa --bits " + std::to_string(bits) +
                             " --outder --outfile " + b + ".der" + q).c_str()), 0);
      ASSERT_EQ(std::system(("certtool --to-p8 --password=" + key + " --outfile " + b + ".p8" + q).c_str()), 0);
      ASSERT_EQ(std::system(("certtool --pubkey-info" + key + " --outfile " + b + ".spki" + q).c_str()), 0);
      ASSERT_EQ(std::system(("certtool --generate-self-signed --template " + dir_ + "/t.cfg" + key +
                             " --hash SHA256 --outfile " + b + ".crt" + q).c_str()), 0);
      ASSERT_EQ(std::system(("certtool --generate-self-signed --template " + dir_ + "/t.cfg" + key +
                             " --sign-params RSA-PSS --hash SHA384 --outfile " + b + ".pss.crt" + q)
                                .c_str()), 0);
      material_[bits] = {read_file(b + ".der"), read_file(b + ".p8"), read_file(b + ".spki"),
                         read_file(b + ".crt"), read_file(b + ".pss.crt")};
    }
    const std::string p = dir_ + "/pss";
    // For an rsa-pss key the private output is read as PKCS#8, unlike the plain RSA keys above,
    // whose .der is bare PKCS#1. The wrapper is what carries the digest and salt restrictions.
    ASSERT_EQ(std::system(("certtool --generate-privkey --key-type rsa-pss --bits 2048 --hash SHA256 "
                           "--salt-size 32 --outder --outfile " + p + ".der >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("certtool --pubkey-info --load-privkey " + p + ".der --inder --outder --outfile " +
                           p + ".spki >/dev/null 2>&1").c_str()), 0);
    pss_pkcs8_ = read_file(p + ".der");
    pss_spki_ = read_file(p + ".spki");
  }
  static const Bytes &pss_pkcs8() { return pss_pkcs8_; }
  static const Bytes &pss_spki() { return pss_spki_; }
  static void TearDownTestSuite() {
    // Only the directory goes; material_ and the PSS vectors stay for the next suite. Clearing
    // dir_ afterwards makes a second teardown do nothing.
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    dir_.clear();
  }

 protected:
  // Needs a test parameter, so this and private_key() are for TEST_P tests only. operator[] would
  // insert an empty record for an unknown size; the instantiated sizes are the ones the setup
  // fills.
  const Material &m() { return material_[GetParam()]; }
  RsaPtr private_key() {
    CBS cbs;
    CBS_init(&cbs, m().pkcs1.data(), m().pkcs1.size());
    return RsaPtr(RSA_parse_private_key(&cbs));
  }

  static inline std::string dir_;
  static inline std::map<int, Material> material_;
  static inline Bytes pss_pkcs8_, pss_spki_;
};

TEST_P(CerttoolKeys, ParseAsRsaPrivateKeyPkcs8AndSubjectPublicKeyInfo) {
  RsaPtr rsa = private_key();
  ASSERT_NE(rsa.get(), nullptr);
  EXPECT_EQ(RSA_bits(rsa.get()), (unsigned)GetParam());
  EXPECT_EQ(RSA_check_key(rsa.get()), 1);

  // Written back, the key is certtool's bytes exactly.
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(RSA_marshal_private_key(&cbb, rsa.get()));
  uint8_t *der;
  size_t der_len;
  ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
  // DER allows one encoding of a given value, so comparing bytes is a fair test of the writer.
  // CBB_finish hands the buffer to the caller, hence the free.
  EXPECT_EQ(Bytes(der, der + der_len), m().pkcs1);
  OPENSSL_free(der);

  Unwrapped p8 = unwrap_pkcs8(m().pkcs8);
  ASSERT_TRUE(p8.ok);
  EXPECT_TRUE(oid_is(p8.oid, kRsaEncryptionOid, sizeof(kRsaEncryptionOid)));
  RsaPtr from_p8(RSA_parse_private_key(&p8.key));
  ASSERT_NE(from_p8.get(), nullptr);
  // The parser advances the view, so zero left means the RSAPrivateKey fills the OCTET STRING with
  // nothing trailing.
  EXPECT_EQ(CBS_len(&p8.key), 0u);
  EXPECT_EQ(BN_cmp(RSA_get0_n(from_p8.get()), RSA_get0_n(rsa.get())), 0);

  Unwrapped spki = unwrap_spki(m().spki);
  ASSERT_TRUE(spki.ok);
  RsaPtr pub(RSA_public_key_from_bytes(CBS_data(&spki.key), CBS_len(&spki.key)));
  ASSERT_NE(pub.get(), nullptr);
  EXPECT_EQ(BN_cmp(RSA_get0_n(pub.get()), RSA_get0_n(rsa.get())), 0);
  EXPECT_EQ(BN_cmp(RSA_get0_e(pub.get()), RSA_get0_e(rsa.get())), 0);
  uint8_t *pub_der;
  size_t pub_len;
  ASSERT_TRUE(RSA_public_key_to_bytes(&pub_der, &pub_len, pub.get()));
  EXPECT_EQ(Bytes(pub_der, pub_der + pub_len), Bytes(CBS_data(&spki.key), CBS_data(&spki.key) + CBS_len(&spki.key)));
  OPENSSL_free(pub_der);
}

// certtool's self-signed certificates: PKCS#1 v1.5 with SHA-256 and PSS with SHA-384, verified over
// the certificate's own to-be-signed bytes with the parameters its signature algorithm names.
TEST_P(CerttoolKeys, CertificateSignaturesVerify) {
  // The Unwrapped is a temporary, but its view points into the static vector, so the copied CBS
  // remains valid.
  CBS spki_key = unwrap_spki(m().spki).key;
  RsaPtr pub(RSA_public_key_from_bytes(CBS_data(&spki_key), CBS_len(&spki_key)));
  ASSERT_NE(pub.get(), nullptr);
  for (const Bytes *cert : {&m().cert_v15, &m().cert_pss}) {
    CBS cbs, c, tbs, alg, oid, sig;
    uint8_t unused;
    CBS_init(&cbs, cert->data(), cert->size());
    ASSERT_TRUE(CBS_get_asn1(&cbs, &c, CBS_ASN1_SEQUENCE));
    CBS_ASN1_TAG tag;
    size_t header;
    // The signature covers the to-be-signed part with its tag and length, so the whole element is
    // taken, not just its contents.
    ASSERT_TRUE(CBS_get_asn1_element_checked(&c, &tbs, &tag, &header));
    ASSERT_EQ(tag, CBS_ASN1_SEQUENCE);
    ASSERT_TRUE(CBS_get_asn1(&c, &alg, CBS_ASN1_SEQUENCE));
    ASSERT_TRUE(CBS_get_asn1(&alg, &oid, CBS_ASN1_OBJECT));
    ASSERT_TRUE(CBS_get_asn1(&c, &sig, CBS_ASN1_BITSTRING));
    // Drops the unused-bits count, leaving s as the signature itself, as long as the modulus.
    ASSERT_TRUE(CBS_get_u8(&sig, &unused));
    Bytes body(CBS_data(&tbs), CBS_data(&tbs) + CBS_len(&tbs));
    Bytes s(CBS_data(&sig), CBS_data(&sig) + CBS_len(&sig));
    if (cert == &m().cert_v15) {
      ASSERT_TRUE(oid_is(oid, kSha256WithRsaOid, sizeof(kSha256WithRsaOid)));
      Bytes d = sha256(body);
      EXPECT_EQ(RSA_verify(NID_sha256, d.data(), d.size(), s.data(), s.size(), pub.get()), 1);
      // One flipped digest bit has to turn the result to 0, showing that the pass above depended
      // on the digest.
      d[0] ^= 1;
      EXPECT_EQ(RSA_verify(NID_sha256, d.data(), d.size(), s.data(), s.size(), pub.get()), 0);
      continue;
    }
    ASSERT_TRUE(oid_is(oid, kRsaPssOid, sizeof(kRsaPssOid)));
    RSASSA_PSS_PARAMS *params = nullptr;
    // alg now stands just past the OID, at the PSS parameters.
    ASSERT_TRUE(RSASSA_PSS_PARAMS_parse(&alg, &params));
    ASSERT_NE(params, nullptr);
    const EVP_MD *md, *mgf1;
    int salt;
    ASSERT_TRUE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &salt));
    // md and mgf1 stay usable after this: they are the library's shared digest objects, as the
    // pointer comparisons below rely on.
    RSASSA_PSS_PARAMS_free(params);
    EXPECT_EQ(md, EVP_sha384());
    EXPECT_EQ(mgf1, EVP_sha384());
    EXPECT_EQ(salt, 48);
    Bytes d(48);
    EVP_Digest(body.data(), body.size(), d.data(), nullptr, md, nullptr);
    EXPECT_EQ(RSA_verify_pss_mgf1(pub.get(), d.data(), d.size(), md, mgf1, salt, s.data(), s.size()), 1);
    // The certificate's salt is 48 bytes, the length of a SHA-384 digest. Asking for 32 has to
    // fail, so an explicit salt length is matched exactly.
    EXPECT_EQ(RSA_verify_pss_mgf1(pub.get(), d.data(), d.size(), md, mgf1, 32, s.data(), s.size()), 0);
  }
}

TEST_P(CerttoolKeys, SignaturesAgreeWithNettle) {
  RsaPtr rsa = private_key();
  ASSERT_NE(rsa.get(), nullptr);
  NettleKey nk;
  // The 0 sets no limit on the key size.
  ASSERT_EQ(rsa_keypair_from_der(&nk.pub, &nk.priv, 0, m().pkcs1.size(), m().pkcs1.data()), 1);
  const size_t size = RSA_size(rsa.get());
  const Bytes digest = sha256({'o', 'v', 'x'});
  mpz_t s;
  mpz_init(s);

  // nettle signs, we verify.
  ASSERT_EQ(rsa_sha256_sign_digest_tr(&nk.pub, &nk.priv, nullptr, nettle_random, digest.data(), s), 1);
  Bytes sig = mpz_bytes(s, size);
  EXPECT_EQ(RSA_verify(NID_sha256, digest.data(), 32, sig.data(), sig.size(), rsa.get()), 1);
  uint8_t salt[32];
  RAND_bytes(salt, sizeof(salt));
  ASSERT_EQ(rsa_pss_sha256_sign_digest_tr(&nk.pub, &nk.priv, nullptr, nettle_random, 32, salt,
                                          digest.data(), s), 1);
  sig = mpz_bytes(s, size);
  // A null MGF1 digest means the signing digest, here SHA-256, which is what nettle's function
  // uses for both.
  EXPECT_EQ(RSA_verify_pss_mgf1(rsa.get(), digest.data(), 32, EVP_sha256(), nullptr, 32, sig.data(),
                                sig.size()), 1);
  // AUTO recovers the salt length from the padded block instead of requiring 32.
  EXPECT_EQ(RSA_verify_pss_mgf1(rsa.get(), digest.data(), 32, EVP_sha256(), nullptr,
                                RSA_PSS_SALTLEN_AUTO, sig.data(), sig.size()), 1);

  // We sign, nettle verifies.
  unsigned sig_len = 0;
  sig.assign(size, 0);
  ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, sig.data(), &sig_len, rsa.get()), 1);
  ASSERT_EQ(sig_len, size);
  nettle_mpz_set_str_256_u(s, sig.size(), sig.data());
  EXPECT_EQ(rsa_sha256_verify_digest(&nk.pub, digest.data(), s), 1);
  size_t pss_len = 0;
  // SALTLEN_DIGEST gives a salt as long as the SHA-256 digest, which is the 32 passed to nettle
  // below.
  ASSERT_EQ(RSA_sign_pss_mgf1(rsa.get(), &pss_len, sig.data(), sig.size(), digest.data(), 32,
                              EVP_sha256(), nullptr, RSA_PSS_SALTLEN_DIGEST), 1);
  nettle_mpz_set_str_256_u(s, pss_len, sig.data());
  EXPECT_EQ(rsa_pss_sha256_verify_digest(&nk.pub, 32, digest.data(), s), 1);
  mpz_clear(s);
}

TEST_P(CerttoolKeys, OaepAndPkcs1EncryptionRoundTrip) {
  RsaPtr rsa = private_key();
  ASSERT_NE(rsa.get(), nullptr);
  const size_t size = RSA_size(rsa.get());
  const Bytes msg = {'r', 'e', 'n', 'd', 'e', 'r'};
  for (int padding : {RSA_PKCS1_OAEP_PADDING, RSA_PKCS1_PADDING}) {
    Bytes ct(size), pt(size);
    size_t ct_len = 0, pt_len = 0;
    ASSERT_EQ(RSA_encrypt(rsa.get(), &ct_len, ct.data(), ct.size(), msg.data(), msg.size(), padding), 1);
    ASSERT_EQ(RSA_decrypt(rsa.get(), &pt_len, pt.data(), pt.size(), ct.data(), ct_len, padding), 1);
    pt.resize(pt_len);
    EXPECT_EQ(pt, msg) << padding;
  }
  // OAEP with SHA-256 and a label through the padding functions and the raw operations.
  const Bytes label = {'l'};
  Bytes em(size), ct(size), block(size), pt(size);
  size_t len = 0, pt_len = 0;
  ASSERT_TRUE(RSA_padding_add_PKCS1_OAEP_mgf1(em.data(), size, msg.data(), msg.size(), label.data(),
                                              label.size(), EVP_sha256(), nullptr));
  // Without padding the input has to be exactly as long as the modulus, which the OAEP encoder has
  // produced by filling all of em.
  ASSERT_TRUE(RSA_encrypt(rsa.get(), &len, ct.data(), size, em.data(), size, RSA_NO_PADDING));
  ASSERT_TRUE(RSA_decrypt(rsa.get(), &len, block.data(), size, ct.data(), size, RSA_NO_PADDING));
  ASSERT_TRUE(RSA_padding_check_PKCS1_OAEP_mgf1(pt.data(), &pt_len, size, block.data(), size,
                                                label.data(), label.size(), EVP_sha256(), nullptr));
  pt.resize(pt_len);
  EXPECT_EQ(pt, msg);
  // OAEP embeds a hash of the label, so the same block checked under an empty label is refused.
  EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(pt.data(), &pt_len, size, block.data(), size,
                                                 nullptr, 0, EVP_sha256(), nullptr));
}

// Names the cases by modulus size instead of index. gtest expands parameterised tests at start-up,
// so those defined further down run for the three sizes as well.
INSTANTIATE_TEST_SUITE_P(Bits, CerttoolKeys, testing::Values(2048, 3072, 4096),
                         [](const testing::TestParamInfo<int> &info) { return std::to_string(info.param); });

EVP_PKEY *parse(const Bytes &der, bool private_key) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY *pkey = private_key ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs);
  // The readers stop after one structure; bytes left over count as failure here. The caller owns a
  // non-null result.
  if (pkey != nullptr && CBS_len(&cbs) != 0) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

// The key object's readers: PKCS#8 and SPKI of both key types, and what they refuse.
TEST_P(CerttoolKeys, KeyObjectReadsPkcs8AndSpki) {
  EVP_PKEY *priv = parse(m().pkcs8, true), *pub = parse(m().spki, false);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_id(priv), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_bits(pub), GetParam());
  EXPECT_EQ(EVP_PKEY_size(pub), GetParam() / 8);
  EXPECT_EQ(BN_cmp(RSA_get0_n(EVP_PKEY_get0_RSA(priv)), RSA_get0_n(EVP_PKEY_get0_RSA(pub))), 0);
  EVP_PKEY_free(priv);
  EVP_PKEY_free(pub);

  // SPKI parameters may be absent; PKCS#8 ones must be NULL. The SPKI starts 30 82 LL LL 30 0d
  // (06 09 OID) 05 00; the PKCS#8 30 82 LL LL 02 01 00 30 0d (06 09 OID) 05 00.
  Bytes spki = m().spki;
  // Offsets 17 and 18 hold the NULL, after 4 + 2 + 2 + 9 bytes. Removing it shrinks the
  // AlgorithmIdentifier from 13 to 11 (0x0b), and the outer length has to follow: a 2048-bit SPKI
  // goes from 294 to 292 bytes, giving a body of 288, or 01 20.
  spki.erase(spki.begin() + 17, spki.begin() + 19);
  spki[5] = 0x0b;
  const size_t spki_body = spki.size() - 4;
  spki[2] = uint8_t(spki_body >> 8);
  spki[3] = uint8_t(spki_body);
  pub = parse(spki, false);
  EXPECT_NE(pub, nullptr);
  EVP_PKEY_free(pub);
  Bytes p8 = m().pkcs8;
  // The three version bytes shift everything, so the NULL is at 20 and 21 and the inner length at
  // 8. With both lengths corrected the DER is well formed, and the refusal comes from the absent
  // parameters alone.
  p8.erase(p8.begin() + 20, p8.begin() + 22);
  p8[8] = 0x0b;
  const size_t p8_body = p8.size() - 4;
  p8[2] = uint8_t(p8_body >> 8);
  p8[3] = uint8_t(p8_body);
  EXPECT_EQ(parse(p8, true), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_DECODE_ERROR);
  ERR_clear_error();
}

// An SPKI whose AlgorithmIdentifier names the X.500 rsa algorithm (2.5.8.1.1) or RSAES-OAEP
// carries an ordinary RSAPublicKey: both read as RSA keys, with and without NULL parameters.
TEST_P(CerttoolKeys, X500RsaAndOaepLabelsReadAsRsaKeys) {
  static const uint8_t kX500Rsa[] = {0x55, 0x08, 0x01, 0x01};
  static const uint8_t kRsaesOaep[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x07};
  const Unwrapped certtool = unwrap_spki(m().spki);
  ASSERT_TRUE(certtool.ok);
  const struct {
    const char *name;
    const uint8_t *oid;
    size_t oid_len;
  } labels[] = {{"2.5.8.1.1", kX500Rsa, sizeof(kX500Rsa)}, {"id-RSAES-OAEP", kRsaesOaep, sizeof(kRsaesOaep)}};
  for (const auto &label : labels) {
    for (bool null_params : {true, false}) {
      SCOPED_TRACE(std::string(label.name) + (null_params ? " with NULL" : " without parameters"));
      CBB cbb, spki, alg, oid, params, bits;
      ASSERT_TRUE(CBB_init(&cbb, 0));
      // Adding bits to spki closes alg, so the algorithm has to be complete by then. An ASN.1 NULL
      // is a child with no content, and the 0 byte is the BIT STRING's unused-bits count.
      ASSERT_TRUE(CBB_add_asn1(&cbb, &spki, CBS_ASN1_SEQUENCE) && CBB_add_asn1(&spki, &alg, CBS_ASN1_SEQUENCE) &&
                  CBB_add_asn1(&alg, &oid, CBS_ASN1_OBJECT) && CBB_add_bytes(&oid, label.oid, label.oid_len) &&
                  (!null_params || CBB_add_asn1(&alg, &params, CBS_ASN1_NULL)) &&
                  CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) && CBB_add_u8(&bits, 0) &&
                  CBB_add_bytes(&bits, CBS_data(&certtool.key), CBS_len(&certtool.key)));
      uint8_t *der = nullptr;
      size_t der_len = 0;
      ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
      EVP_PKEY *pub = parse(Bytes(der, der + der_len), false);
      OPENSSL_free(der);
      ASSERT_NE(pub, nullptr) << "error reason " << ERR_GET_REASON(ERR_peek_last_error());
      EXPECT_EQ(EVP_PKEY_id(pub), EVP_PKEY_RSA);
      EXPECT_EQ(EVP_PKEY_bits(pub), GetParam());
      RsaPtr want(RSA_public_key_from_bytes(CBS_data(&certtool.key), CBS_len(&certtool.key)));
      ASSERT_NE(want.get(), nullptr);
      EXPECT_EQ(BN_cmp(RSA_get0_n(EVP_PKEY_get0_RSA(pub)), RSA_get0_n(want.get())), 0);
      EXPECT_EQ(BN_cmp(RSA_get0_e(EVP_PKEY_get0_RSA(pub)), RSA_get0_e(want.get())), 0);
      EVP_PKEY_free(pub);
      ERR_clear_error();
    }
  }
}

// Digest-sign through the key object: PKCS#1 v1.5 by default, PSS when asked; nettle verifies.
TEST_P(CerttoolKeys, DigestSignThroughTheKeyObject) {
  EVP_PKEY *pkey = parse(m().pkcs8, true);
  ASSERT_NE(pkey, nullptr);
  NettleKey nk;
  ASSERT_EQ(rsa_keypair_from_der(&nk.pub, &nk.priv, 0, m().pkcs1.size(), m().pkcs1.data()), 1);
  const Bytes msg = {'t', 'l', 's'}, digest = sha256(msg);
  mpz_t s;
  mpz_init(s);
  for (bool pss : {false, true}) {
    EVP_MD_CTX md_ctx;
    EVP_MD_CTX_init(&md_ctx);
    EVP_PKEY_CTX *pctx = nullptr;
    // pctx belongs to md_ctx and goes with its cleanup, so it is configured here but not freed
    // separately.
    ASSERT_TRUE(EVP_DigestSignInit(&md_ctx, &pctx, EVP_sha256(), nullptr, pkey));
    if (pss) {
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING));
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST));
    }
    Bytes sig(EVP_PKEY_size(pkey));
    // Capacity on the way in, signature length on the way out.
    size_t sig_len = sig.size();
    ASSERT_TRUE(EVP_DigestSign(&md_ctx, sig.data(), &sig_len, msg.data(), msg.size()));
    EVP_MD_CTX_cleanup(&md_ctx);
    nettle_mpz_set_str_256_u(s, sig_len, sig.data());
    EXPECT_EQ(pss ? rsa_pss_sha256_verify_digest(&nk.pub, 32, digest.data(), s)
                  : rsa_sha256_verify_digest(&nk.pub, digest.data(), s), 1) << pss;
  }
  mpz_clear(s);
  // PSS padding belongs to signing; OAEP to encryption.
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  EVP_PKEY_CTX *pctx = nullptr;
  ASSERT_TRUE(EVP_DigestSignInit(&md_ctx, &pctx, EVP_sha256(), nullptr, pkey));
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
  ERR_clear_error();
  EVP_MD_CTX_cleanup(&md_ctx);
  EVP_PKEY_free(pkey);
}

// An RSA-PSS key from certtool carries its restrictions in the algorithm's parameters.
class CerttoolPssKey : public CerttoolKeys {};
// Not parameterised, since this key has one size; the inherited setup supplies it.
TEST_F(CerttoolPssKey, Parameters) {
  const Bytes pss_pkcs8_ = pss_pkcs8(), pss_spki_ = pss_spki();
  for (const Unwrapped &u : {unwrap_pkcs8(pss_pkcs8_), unwrap_spki(pss_spki_)}) {
    ASSERT_TRUE(u.ok);
    EXPECT_TRUE(oid_is(u.oid, kRsaPssOid, sizeof(kRsaPssOid)));
    // Parsing advances the view and u is const, so a copy is used.
    CBS params = u.params;
    RSASSA_PSS_PARAMS *p = nullptr;
    ASSERT_TRUE(RSASSA_PSS_PARAMS_parse(&params, &p));
    ASSERT_NE(p, nullptr);
    const EVP_MD *md, *mgf1;
    int salt;
    ASSERT_TRUE(RSASSA_PSS_PARAMS_get(p, &md, &mgf1, &salt));
    RSASSA_PSS_PARAMS_free(p);
    EXPECT_EQ(md, EVP_sha256());
    EXPECT_EQ(mgf1, EVP_sha256());
    EXPECT_EQ(salt, 32);
  }
  Unwrapped p8 = unwrap_pkcs8(pss_pkcs8_);
  RsaPtr rsa(RSA_parse_private_key(&p8.key));
  ASSERT_NE(rsa.get(), nullptr);
  EXPECT_EQ(RSA_check_key(rsa.get()), 1);

  // Through the key object: type RSA-PSS, with the parameters kept in the key.
  for (bool private_key : {true, false}) {
    EVP_PKEY *pkey = parse(private_key ? pss_pkcs8_ : pss_spki_, private_key);
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_RSA_PSS);
    const RSA *key = EVP_PKEY_get0_RSA(pkey);
    // These parameters belong to the key and are released with it, unlike the ones parsed by hand
    // above.
    ASSERT_NE(key->pss, nullptr);
    const EVP_MD *md, *mgf1;
    int salt;
    ASSERT_TRUE(RSASSA_PSS_PARAMS_get(key->pss, &md, &mgf1, &salt));
    EXPECT_EQ(salt, 32);
    EVP_PKEY_free(pkey);
  }
  // Signing with the restricted key: its digest and salt floor hold; 20 is below the floor.
  EVP_PKEY *pkey = parse(pss_pkcs8_, true);
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  EVP_PKEY_CTX *pctx = nullptr;
  ASSERT_TRUE(EVP_DigestSignInit(&md_ctx, &pctx, EVP_sha256(), nullptr, pkey));
  // The floor comes from the 32-byte salt size given to certtool.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 20), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INVALID_PSS_SALTLEN);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST), 1);
  // The key type allows PSS only, so v1.5 padding is refused. Signing below still works after both
  // refusals, with the accepted salt setting and no padding chosen explicitly.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING), 0);
  ERR_clear_error();
  const Bytes msg = {'p'};
  Bytes sig(EVP_PKEY_size(pkey));
  size_t sig_len = sig.size();
  ASSERT_TRUE(EVP_DigestSign(&md_ctx, sig.data(), &sig_len, msg.data(), msg.size()));
  EVP_MD_CTX_cleanup(&md_ctx);
  const Bytes digest = sha256(msg);
  EXPECT_EQ(RSA_verify_pss_mgf1(EVP_PKEY_get0_RSA(pkey), digest.data(), 32, EVP_sha256(), nullptr, 32, sig.data(),
                                sig_len), 1);
  EVP_PKEY_free(pkey);
}

}  // namespace
