// The layer's RSA keys on certtool keys made at test time: loading with the size limits, signing in
// both paddings and verifying with public keys in each accepted form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/interface/rsa.hpp"

namespace {

using ovx::lc::Bytes;

// Makes a fresh key in its own temporary directory and returns its DER bytes, or an empty vector
// when the directory or a command fails. The first certtool run writes k.der; "pkcs8" and "spki"
// add a second run that converts it into out.der.
Bytes certtool_key(int bits, const std::string &form) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ovx-lc-rsa-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the directory name must be read from tmpl
  // after this call.
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  const std::string dir = tmpl, q = " >/dev/null 2>&1";
  const std::string key = dir + "/k.der", out = dir + "/out.der";
  std::string cmd = "certtool --generate-privkey --key-type rsa --bits " + std::to_string(bits) +
                    " --outder --outfile " + key + q;
  // The && carries a failure of either run into the exit status that is checked below.
  if (form == "pkcs8") cmd += " && certtool --to-p8 --password= --load-privkey " + key + " --inder --outder --outfile " + out + q;
  if (form == "spki") cmd += " && certtool --pubkey-info --load-privkey " + key + " --inder --outder --outfile " + out + q;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(form == "pkcs1" ? key : out, std::ios::binary);
  // The whole file is read into memory before the directory is removed.
  Bytes der{std::istreambuf_iterator<char>(in), {}};
  std::system(("rm -rf " + dir).c_str());
  return der;
}

TEST(InterfaceRsa, LoadSignVerify) {
  const Bytes pkcs1 = certtool_key(2048, "pkcs1");
  // A missing or failing certtool shows up here as an empty key.
  ASSERT_FALSE(pkcs1.empty());
  auto pair = ovx::lc::rsa_key_pair_from_der(pkcs1);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(ovx::lc::rsa_key_size_bytes(*pair), 256u);
  EXPECT_EQ(pair->public_key.modulus.size(), 256u);
  // The exponent 65537 as big-endian bytes, with no leading zero.
  EXPECT_EQ(pair->public_key.exponent, (Bytes{1, 0, 1}));
  const Bytes msg = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const ovx::lc::RsaSigningEncoding *encoding;
    // The wrong parameters differ from the right ones in one respect: the padding in the first and
    // third cases, the digest in the second. A verifier that ignored either would be caught.
    const ovx::lc::RsaVerifyParameters *params, *wrong;
  };
  const Case cases[] = {
      {&ovx::lc::rsa_pkcs1_sha256, &ovx::lc::rsa_pkcs1_2048_8192_sha256, &ovx::lc::rsa_pss_2048_8192_sha256},
      {&ovx::lc::rsa_pss_sha384, &ovx::lc::rsa_pss_2048_8192_sha384, &ovx::lc::rsa_pss_2048_8192_sha256},
      {&ovx::lc::rsa_pss_sha512, &ovx::lc::rsa_pss_2048_8192_sha512, &ovx::lc::rsa_pkcs1_2048_8192_sha512},
  };
  for (const Case &c : cases) {
    // The buffer is exactly as long as the modulus, 2048 / 8 = 256 bytes.
    Bytes sig(256);
    ASSERT_TRUE(ovx::lc::rsa_sign_into(*pair, *c.encoding, msg, sig).has_value()) << c.encoding->name;
    EXPECT_TRUE(ovx::lc::rsa_verify(*c.params, pair->public_key.der, msg, sig).has_value()) << c.encoding->name;
    EXPECT_FALSE(ovx::lc::rsa_verify(*c.wrong, pair->public_key.der, msg, sig).has_value()) << c.encoding->name;
    sig[10] ^= 1;
    EXPECT_FALSE(ovx::lc::rsa_verify(*c.params, pair->public_key.der, msg, sig).has_value()) << c.encoding->name;
  }
}

TEST(InterfaceRsa, KeyFormsAndLimits) {
  // These are two unrelated keys, since each call generates its own; only loading is tested with
  // them.
  const Bytes pkcs8 = certtool_key(2048, "pkcs8"), spki = certtool_key(2048, "spki");
  auto from_pkcs8 = ovx::lc::rsa_key_pair_from_pkcs8(pkcs8);
  EXPECT_TRUE(from_pkcs8.has_value());
  EXPECT_TRUE(ovx::lc::rsa_public_key_from_der(spki).has_value());
  // The same empty sequence gives a different reason in each loader: invalid_encoding for PKCS#8
  // and unexpected_error for the plain RSA form.
  EXPECT_EQ(ovx::lc::rsa_key_pair_from_pkcs8(Bytes{0x30, 0x00}).error(), ovx::lc::KeyRejected::invalid_encoding());
  EXPECT_EQ(ovx::lc::rsa_key_pair_from_der(Bytes{0x30, 0x00}).error(), ovx::lc::KeyRejected::unexpected_error());
  // This key is well formed, so its 1024-bit size is the only ground for refusal.
  EXPECT_EQ(ovx::lc::rsa_key_pair_from_der(certtool_key(1024, "pkcs1")).error(), ovx::lc::KeyRejected::too_small());
  EXPECT_FALSE(ovx::lc::rsa_public_key_from_der(Bytes{0x30, 0x00}).has_value());
}

}  // namespace
