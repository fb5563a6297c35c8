// CreateOAuth2Token: its body and readers as pure functions, then against the strict loopback fake
// over the default HTTP client: the exact refresh request, the nested access token, every modelled
// error's own "error" member, answers missing members refused, and the caller's own auth-option
// resolver and DPoP scheme. What the three JSON clients share is tested in
// sdk/tests/json_clients_operations_test.cpp.
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_sdk_lodare/operation/create_o_auth2_token.hpp"
#include "testing/fake_json_services.hpp"
#include "testing/json_client_config.hpp"

namespace {

using namespace ovx_sdk_lodare;
using ovx::testing::FakeJsonAnswer;
using ovx::testing::FakeJsonService;
namespace op = operation::create_o_auth2_token;
namespace err = error;
namespace auth = ovx_fernix_runtime_api::client::auth;

// Sets client id, grant type and refresh token and leaves code, redirect_uri and code_verifier
// unset, so those three are absent from the JSON. The fixture's send uses the same record, which
// lets a test compare the body on the wire with the serializer's text for it.
op::CreateOAuth2TokenRequestBody refresh_body() {
  op::CreateOAuth2TokenRequestBody b;
  b.client_id = "qrn:ovx:signin:::devtools/same-device", b.grant_type = "refresh_token", b.refresh_token = "login-refresh-1";
  return b;
}

// Compares whole strings, so member order, the camelCase names and the absence of unset members
// are all pinned at once. A `/` in a value is written as it is, not escaped.
TEST(LodareCreateOAuth2TokenBody, MembersInOrderOnlyWhenSet) {
  op::CreateOAuth2TokenRequestBody code;
  code.client_id = "c", code.grant_type = "authorization_code", code.code = "k", code.redirect_uri = "http://127.0.0.1/cb",
  code.code_verifier = "v";
  // An input whose token_input is unset still gives an empty JSON object, not an empty string.
  EXPECT_EQ(op::serialize_create_o_auth2_token_body({}), "{}");
  EXPECT_EQ(op::serialize_create_o_auth2_token_body({refresh_body()}),
            R"({"clientId":"qrn:ovx:signin:::devtools/same-device","grantType":"refresh_token","refreshToken":"login-refresh-1"})");
  EXPECT_EQ(op::serialize_create_o_auth2_token_body({code}),
            R"({"clientId":"c","grantType":"authorization_code","code":"k","redirectUri":"http://127.0.0.1/cb","codeVerifier":"v"})");
  // The input's own text contains the nested body's text, so this also covers the redaction of a
  // nested record. The searches include the quotes because a bare k or v also occurs in member
  // names such as token_input and code_verifier.
  const std::string shown = ovx_fernix_types::diagnostic_text(op::CreateOAuth2TokenInput{code});
  EXPECT_EQ(shown.find("\"k\""), std::string::npos);
  EXPECT_EQ(shown.find("\"v\""), std::string::npos);
}

// Each builder with required members fails at the first missing one in declared order, naming it
// and its record; the input and output builders never fail.
TEST(LodareCreateOAuth2TokenRecords, BuildersRefuseTheFirstMissingRequiredMember) {
  using Built = std::expected<std::string, ovx_fernix_types::BuildError>;  // the record's text, or the error
  // Turns a build result into comparable text and passes a BuildError on unchanged. Builders that
  // return a plain record, as those of the input and output do, are wrapped in a std::expected at
  // the call so that they fit here too.
  auto shown = [](auto built) -> Built {
    if (!built) return std::unexpected(std::move(built.error()));
    return ovx_fernix_types::diagnostic_text(*built);
  };
  // Takes the builder by value because the setters return a reference to a temporary and build is
  // not const; the copy is made before that temporary dies. A built body is shown as its JSON,
  // which exposes the values that the diagnostic text would hide.
  auto body = [](op::CreateOAuth2TokenRequestBodyBuilder b) -> Built {
    auto built = b.build();
    if (!built) return std::unexpected(std::move(built.error()));
    return op::serialize_create_o_auth2_token_body({*built});
  };
  // AccessToken has no write_diagnostic, so its three members are joined with slashes instead. A,
  // S and T give "A/S/T", which would also reveal two members swapped by build.
  auto access_token = [](op::AccessTokenBuilder b) -> Built {
    auto built = b.build();
    if (!built) return std::unexpected(std::move(built.error()));
    return built->access_key_id + "/" + built->secret_access_key + "/" + built->session_token;
  };
  struct Case {
    std::string name;
    Built built;
    std::string missing, record;  // empty: builds, and `record` is the built record's text
  };
  // The rows walk the required members in order: with nothing required set the first is named,
  // with the first set the second is, and so on. body_both sets grant_type before client_id, yet
  // the JSON keeps the declared order. response_unset_again clears token_type through its optional
  // setter, which counts as never set. response_without_access_token builds, because that builder
  // does not require the access token.
  Case cases[] = {
      {"body_nothing", body(op::CreateOAuth2TokenRequestBodyBuilder().refresh_token("r")), "client_id", "CreateOAuth2TokenRequestBody"},
      {"body_no_grant_type", body(op::CreateOAuth2TokenRequestBodyBuilder().client_id("c")), "grant_type", "CreateOAuth2TokenRequestBody"},
      {"body_both", body(op::CreateOAuth2TokenRequestBodyBuilder().grant_type("refresh_token").client_id("c").refresh_token("r")), "",
       R"({"clientId":"c","grantType":"refresh_token","refreshToken":"r"})"},
      {"response_nothing", shown(op::CreateOAuth2TokenResponseBodyBuilder().refresh_token("r").expires_in(1).build()), "token_type",
       "CreateOAuth2TokenResponseBody"},
      {"response_no_lifetime", shown(op::CreateOAuth2TokenResponseBodyBuilder().token_type("t").build()), "expires_in",
       "CreateOAuth2TokenResponseBody"},
      {"response_no_refresh_token", shown(op::CreateOAuth2TokenResponseBodyBuilder().token_type("t").expires_in(1).build()), "refresh_token",
       "CreateOAuth2TokenResponseBody"},
      {"response_unset_again", shown(op::CreateOAuth2TokenResponseBodyBuilder().token_type("t").expires_in(1).refresh_token("r").set_token_type({}).build()),
       "token_type", "CreateOAuth2TokenResponseBody"},
      {"response_without_access_token", shown(op::CreateOAuth2TokenResponseBodyBuilder().token_type("t").expires_in(7).refresh_token("r").build()), "",
       R"(CreateOAuth2TokenResponseBody { access_token: "*** Sensitive Data Redacted ***", token_type: "t", expires_in: 7, )"
       R"(refresh_token: "*** Sensitive Data Redacted ***", id_token: None })"},
      {"access_nothing", access_token(op::AccessTokenBuilder().session_token("T")), "access_key_id", "AccessToken"},
      {"access_no_secret", access_token(op::AccessTokenBuilder().access_key_id("A")), "secret_access_key", "AccessToken"},
      {"access_no_session", access_token(op::AccessTokenBuilder().access_key_id("A").secret_access_key("S")), "session_token", "AccessToken"},
      {"access_all", access_token(op::AccessTokenBuilder().access_key_id("A").secret_access_key("S").session_token("T")), "", "A/S/T"},
      {"input_empty", shown(std::expected<op::CreateOAuth2TokenInput, ovx_fernix_types::BuildError>(op::CreateOAuth2TokenInputBuilder().build())), "",
       "CreateOAuth2TokenInput { token_input: None }"},
      {"output_request_id",
       shown(std::expected<op::CreateOAuth2TokenOutput, ovx_fernix_types::BuildError>(op::CreateOAuth2TokenOutputBuilder().request_id("rid").build())), "",
       R"(CreateOAuth2TokenOutput { token_output: None, _request_id: Some("rid") })"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.missing.empty()) {
      ASSERT_TRUE(c.built) << c.built.error().to_string();
      EXPECT_EQ(*c.built, c.record);
      continue;
    }
    ASSERT_FALSE(c.built);
    // The kind is checked apart from the text, since callers can branch on it. For body_nothing
    // the text reads: client_id was missing: client_id was not specified but it is required when
    // building CreateOAuth2TokenRequestBody.
    EXPECT_EQ(c.built.error().kind(), ovx_fernix_types::BuildError::Kind::missing_field);
    EXPECT_EQ(c.built.error().to_string(), c.missing + " was missing: " + c.missing + " was not specified but it is required when building " + c.record);
  }
}

// Feeds bodies straight to the response reader, without a client or a connection. The reader is
// stricter than the response builder: a missing accessToken is refused here although the builder
// accepts it.
TEST(LodareCreateOAuth2TokenOutput, EveryRequiredMemberOrAnError) {
  // A fragment without outer braces, so that a case can splice it into its own object and leave
  // out some other member.
  const std::string token = R"("accessToken":{"accessKeyId":"A","secretAccessKey":"S","sessionToken":"T"})";
  struct Case {
    std::string name, body, error;  // error: "" reads; else the reader's text, then its cause's
  };
  // An empty body reads like {}, and both name token_type although accessToken is missing too, so
  // the builder's required members are reported before the access token. A null member counts as
  // absent, but a body that is just null is refused. The unknown member x in the complete case is
  // skipped. An incomplete nested token is reported under AccessToken, not under the response
  // body.
  const Case cases[] = {
      {"complete", "{" + token + R"(,"tokenType":"t","expiresIn":900,"refreshToken":"r","idToken":"i","x":[{}]})", ""},
      {"empty_body", "", "Response was invalid: token_type was missing: token_type was not specified but it is required when building CreateOAuth2TokenResponseBody"},
      {"empty_object", "{}", "Response was invalid: token_type was missing: token_type was not specified but it is required when building CreateOAuth2TokenResponseBody"},
      {"no_refresh_token", "{" + token + R"(,"tokenType":"t","expiresIn":900})",
       "Response was invalid: refresh_token was missing: refresh_token was not specified but it is required when building CreateOAuth2TokenResponseBody"},
      {"null_refresh_token", "{" + token + R"(,"tokenType":"t","expiresIn":900,"refreshToken":null})",
       "Response was invalid: refresh_token was missing: refresh_token was not specified but it is required when building CreateOAuth2TokenResponseBody"},
      {"no_lifetime", "{" + token + R"(,"tokenType":"t","refreshToken":"r"})",
       "Response was invalid: expires_in was missing: expires_in was not specified but it is required when building CreateOAuth2TokenResponseBody"},
      {"no_access_token", R"({"tokenType":"t","expiresIn":900,"refreshToken":"r"})",
       "Response was invalid: access_token was missing: access_token was not specified but it is required when building CreateOAuth2TokenResponseBody"},
      {"access_token_without_session", R"({"accessToken":{"accessKeyId":"A","secretAccessKey":"S"},"tokenType":"t","expiresIn":1,"refreshToken":"r"})",
       "Response was invalid: session_token was missing: session_token was not specified but it is required when building AccessToken"},
      {"access_token_array", R"({"accessToken":[]})", "expected start object or null"},
      {"null_body", "null", "expected payload member value"},
      {"null_then_more", "null 1", "found more JSON tokens after completing parsing"},
      {"array_body", "[]", "expected start object or null"},
      {"lifetime_fraction", R"({"expiresIn":1.5})", "bad"},
  };
  // The request id comes from this header and not from the body; the complete case expects it back
  // in _request_id.
  op::Headers h;
  (void)h.insert(std::string("x-vlqe-requestid"), "rid");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = op::read_create_o_auth2_token_response(h, c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(out) << out.error().to_string();
      ASSERT_TRUE(out->token_output && out->token_output->access_token);
      EXPECT_EQ(out->token_output->access_token->session_token, "T");
      EXPECT_EQ(out->token_output->refresh_token, "r");
      EXPECT_EQ(out->token_output->expires_in, 900);
      EXPECT_EQ(out->token_output->id_token, "i");
      EXPECT_EQ(out->_request_id, "rid");
      // Quotes are part of the search because a bare S or r also occurs in the redaction marker
      // and the member names.
      const std::string shown = ovx_fernix_types::diagnostic_text(*out);
      EXPECT_EQ(shown.find("\"S\""), std::string::npos);
      EXPECT_EQ(shown.find("\"r\""), std::string::npos);
      continue;
    }
    ASSERT_FALSE(out);
    // For this case the failure itself is the requirement; its wording is left open.
    if (c.error == "bad") continue;
    // A missing member has the message "Response was invalid" with the build error as its cause,
    // joined here by a colon. The JSON syntax and shape errors are expected as one plain text.
    std::string text(out.error().message());
    if (const auto* cause = out.error().source()) text += ": " + cause->to_string();
    EXPECT_EQ(text, c.error);
  }
}

// Selects "dpop" for every operation: the caller's resolver replaces the service's.
struct DpopResolver final : auth::AuthSchemeOptionResolver {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("DpopResolver"); }
  auth::AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(const auth::AuthSchemeOptionResolverParams&, const ovx_fernix_types::ConfigBag&,
                                                               const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents&) const override {
    return auth::AuthSchemeOptionsFuture::ready(std::vector<auth::AuthSchemeOption>{auth::AuthSchemeId("dpop")});
  }
};
// Signs by adding one fixed header, which the test then looks for at the fake. The identity is not
// used, and a refused header insert becomes an error instead of an unsigned request.
struct DpopSigner final : auth::Signer {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("DpopSigner"); }
  std::expected<void, ovx_fernix_types::BoxError> sign_request(ovx_fernix_runtime_api::http::HttpRequest& request,
                                                               const ovx_fernix_runtime_api::client::identity::Identity&, const auth::SchemeEndpointConfig&,
                                                               const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents&,
                                                               const ovx_fernix_types::ConfigBag&) const override {
    if (!request.headers_mut().insert(std::string("dpop"), "proof-of-the-session-key")) return std::unexpected(ovx_fernix_types::message_error("dpop"));
    return {};
  }
};
// Ties the dpop id to its signer. The identity resolver is borrowed from the no-auth scheme in the
// runtime components, so a call has an identity to go on with. signer returns a reference to a
// member, so the scheme must outlive its use.
struct DpopScheme final : auth::AuthScheme {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("DpopScheme"); }
  auth::AuthSchemeId scheme_id() const override { return auth::AuthSchemeId("dpop"); }
  std::optional<ovx_fernix_runtime_api::client::identity::SharedIdentityResolver> identity_resolver(
      const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents& c) const override {
    return c.identity_resolver(auth::no_auth_scheme_id);  // the proof needs no credentials of the client's
  }
  const auth::Signer& signer() const override { return m_signer; }
  DpopSigner m_signer;
};

// Gives each test its own fake, runtime and client. Members are destroyed in reverse order:
// client, fake, provider, then runtime, so reordering the fields changes the shutdown.
class LodareOperations : public ::testing::Test {
 protected:
  // The fake must be running before the client is built, since its endpoint goes into the client's
  // config. A failed start is a fatal failure, so the test body does not run with an empty m_fake
  // or m_client.
  void SetUp() override {
    auto fake = FakeJsonService::start({ovx::testing::console_create_oauth2_token_route()});
    ASSERT_TRUE(fake) << fake.error();
    m_fake = std::move(*fake);
    m_client.emplace(ovx::testing::json_client_config(m_fake->endpoint(), m_provider));
  }
  // Takes the client as a parameter so that a test can send through one it configured itself.
  // block_on waits for the asynchronous call, and send consumes the request builder, hence the
  // move.
  op::SendResult send(const Client& client) {
    auto b = client.create_o_auth2_token();
    b.token_input(refresh_body());
    return m_runtime.block_on(std::move(b).send());
  }
  // Returns null for a success and for a failure that is not a service error. The pointer leads
  // into the given result, so callers keep that result in a local variable for as long as they use
  // it.
  static const err::CreateOAuth2TokenError* service_error(const op::SendResult& r) {
    if (r) return nullptr;
    const auto* s = r.error().template as<typename op::SendResult::error_type::ServiceError>();
    return s ? &s->source : nullptr;
  }

  ovx::runtime::Runtime m_runtime{{.workers = 1}};  // first: pooled connections close before it goes
  ovx::testing::CountingProvider m_provider;
  std::unique_ptr<FakeJsonService> m_fake;
  std::optional<Client> m_client;
};

// Covers the full round trip: the unscripted fake's answer is read into the output, then the
// request it recorded is examined. The answer carries a new refresh token, login-refresh-2, in
// place of the login-refresh-1 that was sent.
TEST_F(LodareOperations, TheRefreshAndItsNestedAccessToken) {
  auto out = send(*m_client);
  ASSERT_TRUE(out) << ovx_fernix_types::error_chain_text(out.error());
  ASSERT_TRUE(out->token_output && out->token_output->access_token);
  EXPECT_EQ(out->token_output->access_token->access_key_id, "ASIALOGINTEST");
  EXPECT_EQ(out->token_output->access_token->secret_access_key, "login-secret");
  EXPECT_EQ(out->token_output->access_token->session_token, "login-token");
  EXPECT_EQ(out->token_output->expires_in, 900);
  EXPECT_EQ(out->token_output->refresh_token, "login-refresh-2");
  auto seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, "ok");
  EXPECT_EQ(seen[0].target, "/v1/token");
  EXPECT_EQ(seen[0].body, op::serialize_create_o_auth2_token_body({refresh_body()}));
  // The operation goes out unsigned by default, and the configured credentials provider must not
  // even be asked.
  EXPECT_FALSE(seen[0].headers.contains("authorization"));
  EXPECT_EQ(*m_provider.calls, 0);

  // With no token_input the request still carries a body, the two bytes of {}, and content-length
  // must agree. The request list is fetched again because seen holds the earlier result.
  ASSERT_TRUE(m_runtime.block_on(m_client->create_o_auth2_token().send()));
  seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].verdict, "ok");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[1].headers.at("content-length"), "2");
}

// Needs both halves: the resolver to choose dpop and the pushed scheme to carry it out. The second
// client talks to the same fake as the fixture's, so the requests of both land in one list, in
// sending order.
TEST_F(LodareOperations, TheCallersResolverAndDpopSchemeWin) {
  auto builder = config::Builder::from_sdk_config(ovx::testing::json_client_config(m_fake->endpoint(), m_provider));
  builder.set_auth_scheme_option_resolver(auth::SharedAuthSchemeOptionResolver::make(DpopResolver()));
  builder.push_auth_scheme(auth::SharedAuthScheme::make(DpopScheme()));
  const Client client = Client::from_conf(config::build(std::move(builder)));
  auto out = send(client);
  ASSERT_TRUE(out) << ovx_fernix_types::error_chain_text(out.error());
  auto seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, "ok");
  EXPECT_EQ(seen[0].headers.at("dpop"), "proof-of-the-session-key");
  // Without the caller's resolver the service's "noAuth" answer holds: no proof.
  ASSERT_TRUE(send(*m_client));
  EXPECT_FALSE(m_fake->requests().at(1).headers.contains("dpop"));
}

// The "error" member of the console's shapes: any letter case of a known value, an unknown one
// kept as it came, and none.
TEST_F(LodareOperations, TheErrorMemberOfAModelledError) {
  struct Case {
    std::string name, body, shown, display;
  };
  const Case cases[] = {
      {"lower_case_server_error", R"({"error":"server_error"})", "error: ServerError", "AccessDeniedException: "},
      {"unknown_code", R"({"error":"NEW_CODE","message":"x"})", R"(error: Unknown(UnknownVariantValue("NEW_CODE")))", "AccessDeniedException: x"},
      {"no_error_member_no_fallback", R"({"Message":"envelope only"})", R"(error: Unknown(UnknownVariantValue("no value was set")))",
       "AccessDeniedException: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts one answer per case, just before the call that is to receive it.
    m_fake->script("/v1/token", {FakeJsonAnswer{403, c.body, {{"x-vlqe-errortype", "AccessDeniedException"}}}});
    auto out = send(*m_client);
    const auto* e = service_error(out);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->to_string(), c.display);
    EXPECT_NE(ovx_fernix_types::diagnostic_text(*e).find(c.shown), std::string::npos) << ovx_fernix_types::diagnostic_text(*e);
  }
  // The verdict judges the request, not the answer, so it must be ok even where the fake was told
  // to reply 403.
  for (const auto& r : m_fake->requests()) EXPECT_EQ(r.verdict, "ok");
}

// A 200 status does not make a success by itself. The first answer lacks refreshToken and the
// second has an empty body; both must end as an unhandled service error, so the caller never gets
// a partly filled output.
TEST_F(LodareOperations, ASuccessMissingMembersHandsNothingOn) {
  m_fake->script("/v1/token", {FakeJsonAnswer{200, R"({"accessToken":{"accessKeyId":"A","secretAccessKey":"S","sessionToken":"T"},"tokenType":"t","expiresIn":900})", {}},
                               FakeJsonAnswer{200, "", {}}});
  for (int i = 0; i < 2; ++i) {
    auto out = send(*m_client);
    const auto* e = service_error(out);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->as_unhandled(), nullptr);
    // Searches the whole chain because the reader's message may sit below the outer error's own
    // text.
    EXPECT_NE(ovx_fernix_types::error_chain_text(*e).find("Response was invalid"), std::string::npos) << ovx_fernix_types::error_chain_text(*e);
  }
}

}  // namespace
