// The DPoP key reader and proof: the key's PEM and SEC1 edge cases, and proofs checked by the
// console sign-in fake's own ES256 verifier over nettle (form, member order, claims, signature).
#include "sdk/ovx_config/login/dpop.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sdk/ovx_config/tests/login_support.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_sdk_core/client/config.hpp"
#include "testing/fake_json_services.hpp"
#include "testing/files.hpp"

namespace {
using ovx::testing::read_text_file;

using namespace ovx_config::login::dpop;
using namespace ovx_config::testing;
using ovx_fernix_runtime_api::http::HttpRequest;

std::string pem_error(std::string_view pem) {
  auto key = parse_dpop_private_key(pem);
  return key ? "ok" : ovx_fernix_types::error_chain_text(key.error());
}

TEST(DpopKey, OnlyAnEcPrivateKeyBlockOfP256Reads) {
  const std::string dir = std::string(OVX_SOURCE_DIR) + "/crypto/core/ec/tests/data/";
  const std::string refused = "failed to load cached Login token: invalid secret key: crypto error";
  // certtool writes the scalar as 33 octets with a leading zero: outside the 24 to 32 accepted.
  EXPECT_EQ(pem_error(read_text_file(dir + "p256_sec1.pem")), refused);
  EXPECT_EQ(pem_error(read_text_file(dir + "p256_pkcs8.pem")), refused);
  EXPECT_EQ(pem_error(read_text_file(dir + "p384_sec1.pem")), refused);

  SessionKey key;
  const std::string good = key.pem();
  EXPECT_EQ(pem_error(good), "ok");
  auto relabel = [&](std::string label) {
    std::string s = good;
    for (std::string_view from : {"BEGIN EC PRIVATE KEY", "END EC PRIVATE KEY"})
      s.replace(s.find(from), from.size(), std::string(from.substr(0, from.find(' '))) + " " + label);
    return s;
  };
  EXPECT_EQ(pem_error(relabel("PRIVATE KEY")), refused);
  EXPECT_EQ(pem_error(good.substr(0, good.find("-----END"))), refused);
  EXPECT_EQ(pem_error("-----BEGIN EC PRIVATE KEY-----\n!!!!\n-----END EC PRIVATE KEY-----\n"), refused);

  // A public key of another private key; scalars of 0 and of the group order; 23 and 33 bytes.
  SessionKey other;
  const auto der = key.pair.private_key_to_der().value();
  std::vector<uint8_t> scalar(der.span().begin() + 7, der.span().begin() + 39);
  EXPECT_EQ(pem_error(pem_text(sec1_der(scalar, key.pair.public_key_bytes()), "EC PRIVATE KEY")), "ok");
  EXPECT_EQ(pem_error(pem_text(sec1_der(scalar, other.pair.public_key_bytes()), "EC PRIVATE KEY")), refused);
  const std::vector<uint8_t> zero(32, 0);
  const std::vector<uint8_t> order = ovx::base::hex_decode("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551").value();
  EXPECT_EQ(pem_error(pem_text(sec1_der(zero), "EC PRIVATE KEY")), refused);
  EXPECT_EQ(pem_error(pem_text(sec1_der(order), "EC PRIVATE KEY")), refused);
  EXPECT_EQ(pem_error(pem_text(sec1_der(std::vector<uint8_t>(23, 7)), "EC PRIVATE KEY")), refused);
  std::vector<uint8_t> long_form(33, 0);
  long_form[32] = 7;
  EXPECT_EQ(pem_error(pem_text(sec1_der(long_form), "EC PRIVATE KEY")), refused);
}

TEST(DpopKey, ThirtyOneBytesAreTheKeyWithALeadingZero) {
  std::vector<uint8_t> short_scalar(31);
  for (size_t i = 0; i < short_scalar.size(); ++i) short_scalar[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> full(1, 0);
  full.insert(full.end(), short_scalar.begin(), short_scalar.end());
  auto a = parse_dpop_private_key(pem_text(sec1_der(short_scalar), "EC PRIVATE KEY"));
  auto b = parse_dpop_private_key(pem_text(sec1_der(full), "EC PRIVATE KEY"));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::ranges::equal(a->key_pair().public_key_bytes(), b->key_pair().public_key_bytes()));
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*a), "DPoPPrivateKey(** redacted **)");
}

class DpopProof : public ::testing::Test {
 protected:
  SessionKey session;
  DPoPPrivateKey key = parse_dpop_private_key(session.pem()).value();
  identity::Identity identity = identity::Identity::make(key, std::nullopt);

  static RuntimeComponents components(std::optional<ovx::base::SystemTime> now) {
    auto b = ovx_fernix_runtime_api::testing::complete_builder("dpop");
    if (now) b.set_time_source(ovx_fernix_async::time::static_time_source(*now));
    return std::move(b).build().value();
  }
  static HttpRequest request(std::string_view uri) {
    HttpRequest r;
    EXPECT_TRUE(r.set_uri(uri));
    return r;
  }
  static nlohmann::ordered_json part(std::string_view proof, int index) {
    size_t from = 0;
    for (int i = 0; i < index; ++i) from = proof.find('.', from) + 1;
    auto text = ovx::base::base64url_decode(proof.substr(from, proof.find('.', from) - from)).value();
    return nlohmann::ordered_json::parse(std::string(text.begin(), text.end()));
  }
};

TEST_F(DpopProof, TheExactFormVerifiedByAnIndependentVerifier) {
  const std::string uri = "https://oauth.example/v1/token?x=1&y=%20";
  HttpRequest r = request(uri);  // a GET still proves "POST"
  ASSERT_TRUE(r.headers_mut().insert(std::string("dpop"), "stale"));
  ASSERT_TRUE(build_dpop_proof(r, identity, components(ovx::base::SystemTime::from_unix(999, 900'000'000))));
  size_t proofs = 0;
  for (auto& [name, value] : r.headers().iter()) proofs += name == "dpop";
  ASSERT_EQ(proofs, 1u);
  const std::string proof(*r.headers().get("dpop"));
  EXPECT_EQ(ovx::testing::dpop_proof_verdict(proof, uri, {999, session.x(), session.y()}), "ok");
  EXPECT_EQ(part(proof, 0).dump(),
            R"({"typ":"dpop+jwt","alg":"ES256","jwk":{"kty":"EC","x":")" + session.x() + R"(","y":")" + session.y() + R"(","crv":"P-256"}})");
  auto claims = part(proof, 1);
  EXPECT_EQ(claims.dump(), R"({"jti":")" + claims["jti"].get<std::string>() + R"(","htm":"POST","htu":")" + uri + R"(","iat":999})");
  EXPECT_EQ(proof.size() - proof.rfind('.') - 1, 86u);
  // The verifier is not a rubber stamp: a changed claim or another key fails it.
  std::string forged = proof;
  forged[proof.find('.') + 5] ^= 1;
  EXPECT_NE(ovx::testing::dpop_proof_verdict(forged, uri, {999, std::nullopt, std::nullopt}), "ok");
  EXPECT_EQ(ovx::testing::dpop_proof_verdict(proof, uri, {999, SessionKey().x(), std::nullopt}), "dpop: not the session's key");
}

TEST_F(DpopProof, TwoProofsOfOneRequestAndSecondDiffer) {
  auto one = dpop_proof(key, "https://a.example/t", 5);
  auto two = dpop_proof(key, "https://a.example/t", 5);
  ASSERT_TRUE(one && two);
  EXPECT_NE(part(*one, 1)["jti"], part(*two, 1)["jti"]);
  EXPECT_NE(one->substr(one->rfind('.')), two->substr(two->rfind('.')));
  for (const auto& p : {*one, *two}) EXPECT_EQ(ovx::testing::dpop_proof_verdict(p, "https://a.example/t", {5, std::nullopt, std::nullopt}), "ok");
}

TEST_F(DpopProof, ErrorsLeaveTheRequestUnchanged) {
  struct Case {
    std::string name;
    identity::Identity id;
    std::optional<ovx::base::SystemTime> now;
    std::string error;
  };
  const auto credentials = identity::Identity::make(ovx_credential_types::Credentials("A", "S", std::nullopt, std::nullopt, "c"), std::nullopt);
  const Case cases[] = {
      {"wrong_identity", credentials, ovx::base::SystemTime::from_unix(1), "wrong identity type for Login. Expected DPoP private key but got `Identity"},
      {"no_clock", identity, std::nullopt, "A timesource must be provided"},
      {"before_1970", identity, ovx::base::SystemTime::from_unix(-1), "failed to load cached Login token: system time before UNIX epoch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r = request("https://a.example/t");
    auto signed_ = build_dpop_proof(r, c.id, components(c.now));
    ASSERT_FALSE(signed_);
    EXPECT_TRUE(signed_.error()->to_string().starts_with(c.error)) << signed_.error()->to_string();
    EXPECT_FALSE(r.headers().get("dpop"));
  }
}

TEST(DpopAuthOption, OneDpopOptionForTheClientsOwnParameters) {
  auto options = dpop_auth_option();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].scheme_id().as_str(), "dpop");
  EXPECT_FALSE(options[0].properties());
  const DPoPAuthSchemeOptionResolver resolver;
  const ovx_fernix_types::ConfigBag bag;
  auto components = ovx_fernix_runtime_api::testing::complete_builder("r").build().value();
  auto good = resolver.resolve_auth_scheme_options_v2(auth::AuthSchemeOptionResolverParams::make(ovx_sdk_core::client::AuthParams{"CreateOAuth2Token"}), bag, components);
  auto wrong = resolver.resolve_auth_scheme_options_v2(auth::AuthSchemeOptionResolverParams::make(42), bag, components);
  auto run = [](auth::AuthSchemeOptionsFuture& f) {
    return ovx_config::testing::run([](auth::AuthSchemeOptionsFuture* g) -> ovx::runtime::Task<std::expected<std::vector<auth::AuthSchemeOption>, ovx_fernix_types::BoxError>> {
      co_return co_await *g;
    }(&f));
  };
  auto listed = run(good);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  auto refused = run(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->to_string(), "params of expected type was not present");
}

}  // namespace
