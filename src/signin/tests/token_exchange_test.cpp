#include "src/signin/token_exchange.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/encoding.hpp"
#include "testing/fake_console_signin.hpp"

namespace zarn::oauth::token_exchange {
namespace {

std::string decoded_part(const std::string& jws, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = jws.find('.', start) + 1;
  size_t end = jws.find('.', start);
  auto bytes = ovx::base::base64url_decode(jws.substr(start, end == std::string::npos ? std::string::npos : end - start));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

ovx::lc::EcdsaKeyPair fresh_key() { return *ovx::lc::EcdsaKeyPair::generate(ovx::lc::ecdsa_p256_sha256_fixed); }

TEST(DpopProof, HeaderAndClaimsHaveTheirExactFormAndNettleVerifiesTheSignature) {
  auto key = fresh_key();
  auto jti = *ovx::base::Uuid::parse("0b8e2f4c-9d3a-4c1e-8f00-5a6b7c8d9e0f");
  auto proof = create_dpop_proof(key, "POST", "https://eu-west-1.signin.example/v1/token", 1767225600, jti);
  ASSERT_TRUE(proof) << proof.error();

  auto point = key.public_key_bytes();
  const std::string x = ovx::base::base64url_encode(point.subspan(1, 32)), y = ovx::base::base64url_encode(point.subspan(33));
  EXPECT_EQ(x.size(), 43u);
  EXPECT_EQ(decoded_part(*proof, 0),
            R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":")" + x + R"(","y":")" + y + R"("},"typ":"dpop+jwt"})");
  EXPECT_EQ(decoded_part(*proof, 1),
            R"({"htm":"POST","htu":"https://eu-west-1.signin.example/v1/token","iat":1767225600,"jti":"0b8e2f4c-9d3a-4c1e-8f00-5a6b7c8d9e0f"})");
  std::string signer;
  EXPECT_TRUE(ovx::testing::es256_jws_verifies(*proof, &signer));
  EXPECT_EQ(signer, std::string(point.begin() + 1, point.end()));
  // One changed claim byte breaks it.
  std::string tampered = *proof;
  tampered[tampered.find('.') + 3] ^= 1;
  EXPECT_FALSE(ovx::testing::es256_jws_verifies(tampered));
}

TEST(DpopProof, SignatureIsAlways86CharactersAndEachProofSignsAfresh) {
  // r or s below 2^248 (about one proof in 64) must still fill 32 bytes.
  auto key = fresh_key();
  ovx::runtime::WallClock clock;
  std::string previous;
  for (int i = 0; i < 300; ++i) {
    auto proof = create_dpop_proof(key, "POST", "https://r.example/v1/token", 5, *ovx::base::Uuid::parse("00000000-0000-4000-8000-000000000000"));
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->size() - proof->rfind('.') - 1, 86u);
    EXPECT_NE(*proof, previous);
    previous = *proof;
  }
  auto timed = create_dpop_proof(key, "POST", "https://r.example/v1/token", clock);
  ASSERT_TRUE(timed);
  auto claims = nlohmann::json::parse(decoded_part(*timed, 1));
  EXPECT_NEAR(claims["iat"].get<double>(), static_cast<double>(clock.now().unix_seconds()), 2);
  EXPECT_EQ(claims["jti"].get<std::string>().size(), 36u);
}

TEST(DpopKeyPem, HasCrLfLinesOf64AndReadsBackIntoTheSameKey) {
  auto key = fresh_key();
  auto pem = dpop_key_to_pem(key);
  ASSERT_TRUE(pem);
  std::string text(pem->reveal());
  ASSERT_TRUE(text.starts_with("-----BEGIN EC PRIVATE KEY-----\r\n"));
  ASSERT_TRUE(text.ends_with("-----END EC PRIVATE KEY-----\r\n"));
  std::string body;
  size_t at = text.find("\r\n") + 2;
  const size_t end = text.rfind("-----END");
  while (at < end) {
    size_t eol = text.find("\r\n", at);
    ASSERT_NE(eol, std::string::npos);
    ASSERT_LE(eol - at, 64u);
    EXPECT_EQ(text.find('\n', at), eol + 1) << "a line feed without its carriage return";
    body += text.substr(at, eol - at);
    at = eol + 2;
  }
  auto der = ovx::base::base64_decode(body);
  ASSERT_TRUE(der);
  auto back = ovx::lc::EcdsaKeyPair::from_private_key_and_public_key(ovx::lc::ecdsa_p256_sha256_fixed, *der);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::ranges::equal(back->public_key_bytes(), key.public_key_bytes()));
}

TEST(TokenRequestBody, KeysInLexicographicOrderAndValuesEscaped) {
  EXPECT_EQ(token_request_body("c\"1", "v", "http://127.0.0.1:9/oauth/callback").reveal(),
            std::string(R"({"clientId":")") + std::string(profiles::CONSOLE_LOGIN_CLIENT_ID) +
                R"(","code":"c\"1","codeVerifier":"v","grantType":"authorization_code","redirectUri":"http://127.0.0.1:9/oauth/callback"})");
}

}  // namespace
}  // namespace zarn::oauth::token_exchange
