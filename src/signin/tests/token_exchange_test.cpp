#include "src/signin/token_exchange.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/base/encoding.hpp"
#include "platform/runtime/runtime.hpp"
#include "testing/fake_console_signin.hpp"
#include "testing/hostile_http_server.hpp"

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
  ASSERT_TRUE(proof) << display_text(proof.error());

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

// A loopback port that nothing listens on: bound, then closed.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The failure says what refused the code, whatever words the text holds: a refused code (the
// fake answers an unknown one 400) and a request that never reached a server are told apart.
TEST(TokenExchange, FailuresCarryTheirKind) {
  ovx::testing::FakeConsoleSigninOptions o;
  o.client_id = std::string(profiles::CONSOLE_LOGIN_CLIENT_ID);
  auto signin = ovx::testing::FakeConsoleSignin::start(o);
  ASSERT_TRUE(signin) << signin.error();
  struct Case {
    const char* name;
    std::string url;
    Error::Kind kind;
    std::string text_start;
  } cases[] = {
      {"unknown code", (*signin)->token_url(), Error::Kind::invalid_code, std::string(invalid_code_text)},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/token", Error::Kind::network,
       "Network error during token exchange: "},
  };
  ovx::runtime::Runtime runtime{ovx::runtime::RuntimeOptions{2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenExchangeOptions options;
    options.http_client = std::make_shared<const ovx::http::Client>();
    options.token_url = [url = c.url](std::string_view) { return url; };
    auto client = create_token_exchange_client("eu-west-1", std::move(options));
    ASSERT_TRUE(client) << display_text(client.error());
    auto exchanged = runtime.block_on(exchange_authorization_code(*client, "not-a-code", ovx::base::SecretString("v"),
                                                                  "http://127.0.0.1:9/oauth/callback"));
    ASSERT_FALSE(exchanged);
    EXPECT_EQ(exchanged.error().kind, c.kind);
    EXPECT_TRUE(display_text(exchanged.error()).starts_with(c.text_start)) << display_text(exchanged.error());
  }
}

TokenExchangeClient exchange_client_for(const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  TokenExchangeOptions options;
  options.http_client = std::make_shared<const ovx::http::Client>();
  options.token_url = [url](std::string_view) { return url; };
  options.time_limit = limit;
  auto client = create_token_exchange_client("eu-west-1", std::move(options));
  EXPECT_TRUE(client);
  return std::move(*client);
}

// A token endpoint whose answer never ends is cut off at a size no token answer reaches, long
// before it could fill the memory; one that drips or never answers ends at the time limit.
TEST(TokenExchange, HostileAnswersEndTheExchange) {
  using ovx::testing::HostileAnswer;
  struct Case {
    const char* name;
    HostileAnswer answer;
    std::string text_has;
  } cases[] = {
      {"endless chunked body", HostileAnswer::endless_chunked, "body larger than"},
      {"endless body under a huge length", HostileAnswer::huge_length, "body larger than"},
      {"a byte every 300 ms", HostileAnswer::dripping, "no answer within"},
      {"no answer at all", HostileAnswer::silent, "no answer within"},
  };
  ovx::runtime::Runtime runtime{ovx::runtime::RuntimeOptions{2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ovx::testing::HostileHttpServer::start({.answer = c.answer, .drip_interval = std::chrono::milliseconds(300)});
    ASSERT_TRUE(server) << server.error();
    TokenExchangeClient client = exchange_client_for((*server)->url("/v1/token"), std::chrono::milliseconds(1500));
    const auto start = std::chrono::steady_clock::now();
    auto exchanged = runtime.block_on(exchange_authorization_code(client, "code", ovx::base::SecretString("v"),
                                                                  "http://127.0.0.1:9/oauth/callback"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(exchanged);
    EXPECT_NE(display_text(exchanged.error()).find(c.text_has), std::string::npos) << display_text(exchanged.error());
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_LT((*server)->body_bytes_sent(), uint64_t(16) << 20) << "the reader kept taking the endless body";
  }
}

// Cancelling the attempt reaches a token request that is still waiting for its answer.
TEST(TokenExchange, CancelEndsAWaitingRequest) {
  auto server = ovx::testing::HostileHttpServer::start({.answer = ovx::testing::HostileAnswer::silent});
  ASSERT_TRUE(server) << server.error();
  TokenExchangeClient client = exchange_client_for((*server)->url("/v1/token"));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    while ((*server)->requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel->store(true);
  });
  ovx::runtime::Runtime runtime{ovx::runtime::RuntimeOptions{2, 4}};
  const auto start = std::chrono::steady_clock::now();
  auto exchanged = runtime.block_on(
      exchange_authorization_code(client, "code", ovx::base::SecretString("v"), "http://127.0.0.1:9/oauth/callback", cancel));
  canceller.join();
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(exchanged.error().kind, Error::Kind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zarn::oauth::token_exchange
