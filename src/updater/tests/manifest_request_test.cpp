// The signed manifest request against the loopback version endpoint, which checks every
// signature with its own signer (nettle's SHA-256 and HMAC).
#include "src/updater/manifest_request.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/runtime/runtime.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "src/updater/tests/test_tls.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "testing/update_server.hpp"

namespace zarn::updater {
namespace {

using ovx::testing::UpdateServer;
using ovx::testing::UpdateServerAnswer;

// Used for the URL, for the server's route and for the comparison with the received request
// target, so the three cannot drift apart.
constexpr const char* kPath = "/applications/keldrane-deriz-oreviro/version/linux/x86_64/1.3.1";

// Key id, secret and region must equal those `sign` uses, because the server computes the expected
// signature from them.
ovx::testing::UpdateServerOptions server_options() {
  ovx::testing::UpdateServerOptions o;
  o.chain_dir = ovx::tls::testing::chain_dir();
  o.access_key_id = "AKIDUPDATECHECK";
  o.secret_access_key = "secret/key+value";
  o.region = "eu-west-1";
  return o;
}

// Gives each test its own HTTPS server and a runtime to drive the fetch from the test's thread.
// `sign` and `fetch` both build their URL with `url()`, so the signed and the requested address
// agree.
class ManifestRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = UpdateServer::start(server_options());
    // A fatal failure in SetUp keeps the test body from running, so the tests may use `m_server`
    // without checking it.
    ASSERT_TRUE(server) << server.error();
    m_server = std::move(*server);
  }
  std::string url() const { return "https://localhost:" + std::to_string(m_server->port()) + kPath; }
  // Only the secret can be varied; a different one yields well-formed headers whose signature does
  // not match.
  SignedUpdateHeaders sign(const std::string& secret = "secret/key+value") {
    auto headers = sign_update_request(url(), "eu-west-1", "AKIDUPDATECHECK", secret, "session-token");
    EXPECT_TRUE(headers) << display_text(headers.error());
    return *headers;
  }
  std::expected<ManifestAnswer, ovx::http::Error> fetch(SignedUpdateHeaders headers) {
    return m_runtime.block_on(fetch_update_manifest(url(), std::move(headers)));
  }

  ovx::runtime::Runtime m_runtime{ovx::runtime::RuntimeOptions{.workers = 2}};
  std::unique_ptr<UpdateServer> m_server;
};

TEST_F(ManifestRequest, SignedHeadersInTheirOrderAndAnswers) {
  std::string utf16;
  // Every ASCII character followed by a zero byte is its UTF-16LE form.
  for (char c : std::string(R"({"version":"1.4.0"})")) utf16 += c, utf16 += '\0';
  struct Case {
    const char* name;
    UpdateServerAnswer answer;
    uint16_t status;
    std::string body;
  };
  // The 204, the 500 and the body that is no JSON are all expected as answers, since the fetch
  // judges neither status nor content. The last three cases show that the body arrives decoded:
  // the mark is gone from "{}", and UTF-16 comes out as UTF-8.
  const Case cases[] = {
      {"no_content", {204, ""}, 204, ""},
      {"manifest", {200, R"({"version":"1.4.0"})", {{"Content-Type", "application/json"}}}, 200,
       R"({"version":"1.4.0"})"},
      {"server_error", {500, "oops"}, 500, "oops"},
      {"garbage", {200, "\x01\x02not json"}, 200, "\x01\x02not json"},
      {"utf8_mark", {200, "\xEF\xBB\xBF{}"}, 200, "{}"},
      {"utf16le_label", {200, utf16, {{"Content-Type", "application/json; charset=utf-16le"}}}, 200,
       R"({"version":"1.4.0"})"},
      {"unknown_label", {200, "caf\xC3\xA9", {{"Content-Type", "application/json; charset=x-nothing"}}}, 200,
       "caf\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the route's answer before its own freshly signed request.
    m_server->route(kPath, {c.answer});
    auto answer = fetch(sign());
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
  }
  // The server has kept the requests of all the cases, so their signatures and headers are checked
  // together after the loop.
  for (const auto& request : m_server->requests()) {
    EXPECT_TRUE(request.signature_valid) << request.signature_problem;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, kPath);
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
      // Headers the client adds by itself, such as the host, are left out. Any further "x-vqz-"
      // header would be collected too and fail the exact comparison below.
      if (name == "accept" || name.starts_with("x-vqz-") || name == "authorization") names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "authorization", "x-vqz-security-token", "x-vqz-date"}));
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("x-vqz-security-token"), "session-token");
  }
}

TEST_F(ManifestRequest, TheFakeRefusesAWrongSecret) {
  m_server->route(kPath, {{204, ""}});
  // The fetch itself succeeds: the server answers even when the signature is wrong and only
  // records its verdict, so a test has to look at `signature_valid`.
  ASSERT_TRUE(fetch(sign("another secret")));
  auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].signature_valid);
  EXPECT_EQ(requests[0].signature_problem, "signature mismatch");
}

TEST_F(ManifestRequest, SigningFailures) {
  auto recording = std::make_shared<telemetry::RecordingTelemetry>();
  telemetry::install_telemetry(recording);
  // Parsing fails before anything is signed, so the key, secret and token can be any text.
  auto bad_url = sign_update_request("not a url", "eu-west-1", "AKID", "s", "t");
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().kind, Error::Kind::unparsable_update_url);
  EXPECT_FALSE(bad_url.error().detail.empty());
  auto events = recording->events();
  // Checked before the first element is read; the exact count follows once that event's text has
  // been compared.
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Error parsing update URL not a url");
  EXPECT_EQ(events[0].name, "updater");
  // One failure leaves two events: the one recorded directly, and the logged error, whose text is
  // the context and the error joined by " - ".
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].message, "Error parsing update URL - " + display_text(bad_url.error()));

  // A token that no header can carry is refused by the signer, not sent.
  auto bad_token = sign_update_request(url(), "eu-west-1", "AKID", "s", "token\r\nx-injected: 1");
  ASSERT_FALSE(bad_token);
  // Whole errors are compared, so the detail must be empty as well.
  EXPECT_EQ(bad_token.error(), Error{.kind = Error::Kind::signing_failed});
  EXPECT_EQ(display_text(bad_token.error()), "Error forming signed request");
  telemetry::install_telemetry(nullptr);
}

TEST_F(ManifestRequest, TransportErrorsKeepTheirKind) {
  // Nothing listens on the port once the server is gone.
  const std::string gone = url();
  // The URL is taken before this because `url()` asks the server for its port.
  m_server.reset();
  // The header values can be anything, as no connection is made to send them on.
  auto answer = m_runtime.block_on(fetch_update_manifest(gone, {"a", "b", "c"}));
  ASSERT_FALSE(answer);
  // A refused connection must stay distinguishable from a timeout.
  EXPECT_EQ(answer.error().kind, ovx::http::ErrorKind::connect);
}

}  // namespace
}  // namespace zarn::updater
