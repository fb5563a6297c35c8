// What the three JSON clients' operations share, against the strict loopback fake over the default
// HTTP client: every modelled error through each of the three code carriers (the error-type header,
// the body's "__type" and its "code"), the retry verdicts of the classifiers, and an empty custom
// endpoint that fails the call before anything is sent. Each client's own behaviour is tested
// beside it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_sdk_lodare/operation/create_o_auth2_token.hpp"
#include "sdk/ovx_sdk_pellan/operation/get_role_credentials.hpp"
#include "sdk/ovx_sdk_pellanoidc/operation/create_token.hpp"
#include "testing/fake_json_services.hpp"
#include "testing/json_client_config.hpp"

namespace {

using ovx::testing::FakeJsonAnswer;
using ovx::testing::FakeJsonService;

// One scripted first answer and the outcome expected from it. `requests` includes the first
// attempt, so 2 means one retry. Later answers are not scripted, so a row with `ok` set relies on
// the fake answering the retry successfully by itself.
struct RetryCase {
  std::string name;
  FakeJsonAnswer first;
  size_t requests;
  bool ok;
};

// Each client: its operation's route and path, one call, its modelled shapes in variant order,
// the members an error body carries beside its code, and its retry verdicts.
struct PellanClient {
  using Client = ovx_sdk_pellan::Client;
  using SendResult = ovx_sdk_pellan::operation::get_role_credentials::SendResult;
  static ovx::testing::FakeJsonRoute route() { return ovx::testing::portal_get_role_credentials_route(); }
  static constexpr std::string_view path = "/federation/credentials";
  static SendResult send(ovx::runtime::Runtime& runtime, const Client& client) {
    // The builder is a named local because `send` consumes it: the setters run on the lvalue, and
    // the finished builder is then moved into the call.
    auto b = client.get_role_credentials();
    b.role_name("Render Admin").account_id("123456789012").access_token("sso-token-1");
    return runtime.block_on(std::move(b).send());
  }
  // The order is part of the test: position i must equal the index of that shape in the
  // operation's error variant.
  static std::vector<std::string> shapes() {
    return {"InvalidRequestException", "ResourceNotFoundException", "TooManyRequestsException", "UnauthorizedException"};
  }
  // A fragment without outer braces or a trailing comma, because the test places it both alone in
  // an object and after a code member.
  static constexpr std::string_view error_members = R"("message":"m")";
  // A throttling shape is retried: the fake answers it on every attempt.
  static size_t attempts(std::string_view shape) { return shape == "TooManyRequestsException" ? 3 : 1; }
  static std::string shown_error_member() { return ""; }
  static std::vector<RetryCase> retry_cases() {
    // The verdict for a 429 depends on the code beside it: with TooManyRequestsException it is
    // retried, without a code it is final. A 503 is retried on its status alone.
    return {
        {"unavailable_503", {503, "", {}}, 2, true},
        {"too_many_requests_429", {429, R"({"message":"slow"})", {{"x-vlqe-errortype", "TooManyRequestsException"}}}, 2, true},
        {"bare_429_not_retried", {429, "", {}}, 1, false},
        {"unauthorized_not_retried", {401, "{}", {{"x-vlqe-errortype", "UnauthorizedException"}}}, 1, false},
    };
  }
};

// The token client's traits, used by the typed tests in the same way as those above. It has the
// longest list of shapes, 11 of them, which gives 33 calls across the three carriers.
struct PellanOidcClient {
  using Client = ovx_sdk_pellanoidc::Client;
  using SendResult = ovx_sdk_pellanoidc::operation::create_token::SendResult;
  static ovx::testing::FakeJsonRoute route() { return ovx::testing::oidc_create_token_route(); }
  static constexpr std::string_view path = "/token";
  static SendResult send(ovx::runtime::Runtime& runtime, const Client& client) {
    auto b = client.create_token();
    b.client_id("cid").client_secret("csecret").grant_type("refresh_token").refresh_token("rt-1");
    return runtime.block_on(std::move(b).send());
  }
  // Read along the rows, not down the columns: SlowDownException, for example, is index 8.
  static std::vector<std::string> shapes() {
    return {"AccessDeniedException",   "AuthorizationPendingException", "ExpiredTokenException",       "InternalServerException",
            "InvalidClientException",  "InvalidGrantException",         "InvalidRequestException",     "InvalidScopeException",
            "SlowDownException",       "UnauthorizedClientException",   "UnsupportedGrantTypeException"};
  }
  // The expected text ends in ": m", so the message has to come from the capitalised "Message"
  // member and not from "error_description", whose value is "d".
  static constexpr std::string_view error_members = R"("error":"e","error_description":"d","Message":"m")";
  // One answer is enough even for InternalServerException: it is retried when it comes with a 500,
  // as the first retry row shows, but the carrier test sends a 400.
  static size_t attempts(std::string_view) { return 1; }
  static std::string shown_error_member() { return ""; }
  // Server errors and throttling codes are retried; a 429 without a code, a whole-code mismatch
  // ("SlowDownException" is no "SlowDown") and a plain client error are not.
  static std::vector<RetryCase> retry_cases() {
    // Several rows share the status 400 and differ in their code: ThrottlingException and
    // RequestTimeout are retried, InvalidGrantException is not. The codes also arrive by different
    // carriers, so the classifiers must see the same code whichever way it was sent.
    return {
        {"internal_server_500", {500, "{}", {{"x-vlqe-errortype", "InternalServerException"}}}, 2, true},
        {"unavailable_503", {503, "", {}}, 2, true},
        {"throttling_code_on_400", {400, R"({"__type":"ThrottlingException"})", {}}, 2, true},
        {"too_many_requests_code_on_429", {429, R"({"code":"TooManyRequestsException"})", {}}, 2, true},
        {"transient_code", {400, R"({"code":"RequestTimeout"})", {}}, 2, true},
        {"bare_429_not_retried", {429, "", {}}, 1, false},
        {"slow_down_exception_not_retried", {400, "{}", {{"x-vlqe-errortype", "SlowDownException"}}}, 1, false},
        {"invalid_grant_not_retried", {400, "{}", {{"x-vlqe-errortype", "InvalidGrantException"}}}, 1, false},
    };
  }
};

// The console client's traits. Its call takes one nested input structure instead of separate
// setters, and its errors carry a typed "error" member that the diagnostic text must show.
struct LodareClient {
  using Client = ovx_sdk_lodare::Client;
  using SendResult = ovx_sdk_lodare::operation::create_o_auth2_token::SendResult;
  static ovx::testing::FakeJsonRoute route() { return ovx::testing::console_create_oauth2_token_route(); }
  static constexpr std::string_view path = "/v1/token";
  static SendResult send(ovx::runtime::Runtime& runtime, const Client& client) {
    ovx_sdk_lodare::operation::create_o_auth2_token::CreateOAuth2TokenRequestBody body;
    // The body is filled in before the builder exists and then moved into it, so it must not be
    // read after `token_input`.
    body.client_id = "qrn:ovx:signin:::devtools/same-device", body.grant_type = "refresh_token", body.refresh_token = "login-refresh-1";
    auto b = client.create_o_auth2_token();
    b.token_input(std::move(body));
    return runtime.block_on(std::move(b).send());
  }
  static std::vector<std::string> shapes() {
    return {"AccessDeniedException", "InternalServerException", "TooManyRequestsError", "ValidationException"};
  }
  // The wire value TOKEN_EXPIRED is shown as `TokenExpired` in the diagnostic text, which proves
  // that the member was parsed into its own type and not just copied through.
  static constexpr std::string_view error_members = R"("error":"TOKEN_EXPIRED","message":"m")";
  // TooManyRequestsError is not retried, unlike the similarly named exception of the first client,
  // so a single scripted answer covers each shape.
  static size_t attempts(std::string_view) { return 1; }
  // The console's shapes read their own "error" member from the same body.
  static std::string shown_error_member() { return "error: TokenExpired"; }
  static std::vector<RetryCase> retry_cases() {
    return {
        {"internal_server_500", {500, R"({"error":"server_error"})", {{"x-vlqe-errortype", "InternalServerException"}}}, 2, true},
        {"throttled_code", {400, R"({"__type":"ThrottlingException"})", {}}, 2, true},
        {"bare_429_not_retried", {429, "", {}}, 1, false},
        {"too_many_requests_error_is_no_throttling_code", {429, "{}", {{"x-vlqe-errortype", "TooManyRequestsError"}}}, 1, false},
        {"validation_not_retried", {400, "{}", {{"x-vlqe-errortype", "ValidationException"}}}, 1, false},
    };
  }
};

// Runs the same tests against a client described by the traits type C, which supplies the route,
// the call and the expectations. Each test gets a new runtime, fake and client. Members are
// destroyed in reverse order, so the client goes before the fake it talks to, and the runtime goes
// last.
template <class C>
class JsonClientOperations : public ::testing::Test {
 protected:
  using Client = typename C::Client;
  using SendResult = typename C::SendResult;
  void SetUp() override {
    auto fake = FakeJsonService::start({C::route()});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use `m_fake`
    // and `m_client` without checking them.
    ASSERT_TRUE(fake) << fake.error();
    m_fake = std::move(*fake);
    // Has to follow the start of the fake, whose endpoint is not known earlier; this is why the
    // client is held in an optional.
    m_client.emplace(ovx::testing::json_client_config(m_fake->endpoint(), m_provider));
  }
  SendResult send(const Client& client) { return C::send(m_runtime, client); }
  // Returns null both for a successful call and for an error that is not a service error, such as
  // a failure before sending. The pointer refers into `r`, so the result must stay alive while it
  // is used.
  static const auto* service_error(const SendResult& r) {
    using ServiceError = typename SendResult::error_type::ServiceError;
    const ServiceError* s = r ? nullptr : r.error().template as<ServiceError>();
    return s ? &s->source : nullptr;
  }

  ovx::runtime::Runtime m_runtime{{.workers = 1}};  // first: pooled connections close before it goes
  ovx::testing::CountingProvider m_provider;
  std::unique_ptr<FakeJsonService> m_fake;
  std::optional<Client> m_client;
};

using JsonClients = ::testing::Types<PellanClient, PellanOidcClient, LodareClient>;
TYPED_TEST_SUITE(JsonClientOperations, JsonClients);

// Sends each shape by header, by "__type" and by "code", and expects the same typed error each
// time. For the first client that is 4 shapes by 3 carriers, or 12 calls.
TYPED_TEST(JsonClientOperations, EveryModelledErrorThroughEachCarrier) {
  const std::vector<std::string> shapes = TypeParam::shapes();
  const std::string members(TypeParam::error_members);
  for (size_t i = 0; i < shapes.size(); ++i) {
    for (const std::string carrier : {"header", "__type", "code"}) {
      SCOPED_TRACE(shapes[i] + " via " + carrier);
      // A 400 keeps a throttling shape from being retried away before the assertion.
      FakeJsonAnswer a{400, "{" + members + "}", {{"x-vqz-request-id", "err-req"}}};
      // By header, the body holds just the plain members. By the other two, the code goes in front
      // of them, giving `{"code":"SlowDownException","error":"e",...}`; the doubled braces in the
      // format string are fmt's escape for literal ones.
      if (carrier == "header") a.headers.emplace_back("x-vlqe-errortype", shapes[i]);
      else a.body = fmt::format(R"({{"{}":"{}",{}}})", carrier, shapes[i], members);
      // The answer is queued once per expected attempt. With fewer, a retried call would reach the
      // fake's own answer and could succeed, leaving no error to inspect.
      this->m_fake->script(std::string(TypeParam::path), std::vector<FakeJsonAnswer>(TypeParam::attempts(shapes[i]), a));
      auto out = this->send(*this->m_client);
      const auto* e = this->service_error(out);
      ASSERT_NE(e, nullptr);
      // Comparing the index catches a shape that was parsed into the wrong alternative, or into a
      // generic one, even where its text looks right.
      EXPECT_EQ(e->variant().index(), i);
      EXPECT_EQ(e->to_string(), shapes[i] + ": m");
      EXPECT_EQ(e->request_id(), "err-req");
      const std::string shown = ovx_fernix_types::diagnostic_text(*e);
      EXPECT_NE(shown.find(TypeParam::shown_error_member()), std::string::npos) << shown;
    }
  }
  // The fake's verdicts are read after the loops, so they cover the requests of every call above,
  // retries included.
  for (const auto& r : this->m_fake->requests()) EXPECT_EQ(r.verdict, "ok");
}

TYPED_TEST(JsonClientOperations, RetriesFollowTheClassifiers) {
  for (const RetryCase& c : TypeParam::retry_cases()) {
    SCOPED_TRACE(c.name);
    // Every case starts its own fake, so the request count begins at zero and no unused answer is
    // left over for the next case. The fixture's own fake and client stay idle here.
    auto fake = FakeJsonService::start({TypeParam::route()});
    ASSERT_TRUE(fake);
    (*fake)->script(std::string(TypeParam::path), {c.first});
    typename TypeParam::Client client(ovx::testing::json_client_config((*fake)->endpoint(), this->m_provider));
    auto out = this->send(client);
    EXPECT_EQ(out.has_value(), c.ok);
    // Counting requests separates a call that was retried from one that gave up at once; the
    // result alone would not show how many attempts were made.
    EXPECT_EQ((*fake)->requests().size(), c.requests);
  }
}

TYPED_TEST(JsonClientOperations, AnEmptyCustomEndpointFailsBeforeSending) {
  typename TypeParam::Client client(ovx::testing::json_client_config("", this->m_provider));
  auto out = this->send(client);
  ASSERT_FALSE(out);
  // The search covers the whole chain of causes, so the message is found even when an outer error
  // wraps it.
  EXPECT_NE(ovx_fernix_types::error_chain_text(out.error()).find("a custom endpoint URL must not be empty"), std::string::npos);
  EXPECT_TRUE(this->m_fake->requests().empty());
}

}  // namespace
