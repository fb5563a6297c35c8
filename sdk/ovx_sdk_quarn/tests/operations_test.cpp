// The three operations against the strict loopback fake over the default HTTP client: the exact
// requests (the fake recomputes every signature with its own signer), the outputs, every modelled
// error and an unknown code, retries of a 503 and of a clock-skew refusal, the unsigned web-identity
// call, and answers whose credentials are cut off.
#include <gtest/gtest.h>

#include "sdk/ovx_sdk_quarn/tests/quarn_fixture.hpp"

namespace {

using namespace ovx_sdk_quarn;
using namespace ovx_sdk_quarn::testing;
using ovx::testing::FakeQuarn;
using ovx::testing::FakeQuarnAnswer;
namespace gci = operation::get_caller_identity;
namespace ar = operation::assume_role;
namespace web = operation::assume_role_with_web_identity;

// Builds the XML error body the fake is scripted to return. Code and message are inserted
// unescaped, so they must not contain markup characters.
std::string error_document(std::string_view code, std::string_view message) {
  return fmt::format("<ErrorResponse><Error><Type>Sender</Type><Code>{}</Code><Message>{}</Message></Error></ErrorResponse>", code, message);
}

// Narrows an operation's error to its service error, which carries the modelled error and the raw
// response. Callers check for null first, as a failure before any answer has no such part. The
// template keyword is required because e has a dependent type.
template <class E>
const typename E::ServiceError* service_error(const E& e) {
  return e.template as<typename E::ServiceError>();
}

// Gives each test its own fake server, credentials provider and client. A test scripts answers if
// it needs them, drives the client with send, then inspects the requests the fake recorded.
class QuarnOperations : public ::testing::Test {
 protected:
  // Kept apart from start so that a test can call start again with other options.
  void SetUp() override { start(fake_options()); }
  // Replaces both the fake and the client. It returns void because the fatal assertion inside can
  // only be used in such a function.
  void start(ovx::testing::FakeQuarnOptions options) {
    auto fake = FakeQuarn::start(std::move(options));
    ASSERT_TRUE(fake) << fake.error();
    m_fake = std::move(*fake);
    // The port is known only once the fake is running, so the client is built last; emplace
    // discards any earlier client that pointed at another port.
    m_client.emplace(sdk_config(fmt::format("http://127.0.0.1:{}", m_fake->port()), m_provider));
  }
  // Every request the fake saw kept its rules.
  void expect_all_ok() {
    // Passes when nothing was recorded, so it says nothing about how many requests were sent;
    // tests that care check the count themselves. A failure prints the offending body.
    for (const auto& r : m_fake->requests()) EXPECT_EQ(r.verdict, "ok") << r.body;
  }
  // Runs the call to completion on the fixture's runtime and returns its result by value. The
  // builder is moved from even if it is passed as an lvalue, so it must not be used again.
  template <class Builder>
  auto send(Builder&& builder) {
    return m_runtime.block_on(std::move(builder).send());
  }

  ovx::runtime::Runtime m_runtime{{.workers = 1}};  // first: pooled connections close before it goes
  // Counts how often credentials are requested, which lets tests tell a signed call from one that
  // never asked.
  CountingProvider m_provider;
  std::unique_ptr<FakeQuarn> m_fake;
  // Optional so that a test can emplace a client with another configuration. Being declared last,
  // it is destroyed before the fake and the provider.
  std::optional<Client> m_client;
};

TEST_F(QuarnOperations, GetCallerIdentitySendsTheSignedFormAndReadsTheAnswer) {
  auto out = send(m_client->get_caller_identity());
  ASSERT_TRUE(out) << chain(out.error());
  EXPECT_EQ(out->user_id, "AIDAQUARNTESTUSER");
  EXPECT_EQ(out->account, "123456789012");
  EXPECT_EQ(out->qrn, "qrn:ovx:iam::123456789012:user/render");
  EXPECT_EQ(out->_request_id, "fake-req-1");  // from the header, not the document's own id
  auto seen = m_fake->requests();
  // Fatal, since the lines below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, "ok");
  EXPECT_EQ(seen[0].body, "Action=GetCallerIdentity&Version=2011-06-15");
  // The body above is 43 bytes: 24 for the action pair, one for the ampersand and 18 for the
  // version pair.
  EXPECT_EQ(seen[0].headers.at("content-length"), "43");
  EXPECT_EQ(seen[0].headers.at("x-vqz-security-token"), "session-token-1");
  // Only the fixed start is compared, because the rest changes with the signing time; the fake
  // checks the signature itself.
  EXPECT_TRUE(seen[0].headers.at("authorization").starts_with("OVX4-HMAC-SHA256 Credential=AKIDQUARNTEST/"));
  // The separators at both ends are part of the search, so an additional signed header at either
  // end of the list would fail the test as surely as a missing one.
  EXPECT_NE(seen[0].headers.at("authorization").find(", SignedHeaders=content-type;host;x-vqz-date;x-vqz-security-token;x-vqz-user-agent, "),
            std::string::npos);
  EXPECT_EQ(*m_provider.calls, 1);
}

// The call's span names the service and operation; the reader's event carries the request id.
TEST_F(QuarnOperations, TheCallRunsInItsSpan) {
  namespace log = ovx::base::log;
  auto sink = std::make_shared<log::CaptureSink>(log::Level::debug, true);
  // Has to be in place before the call so that its records are captured, and lasts until the end
  // of the test.
  log::ScopedSink scoped(sink);
  ASSERT_TRUE(send(m_client->get_caller_identity()));
  // The record is copied out because the loop runs over a list that is gone once it ends.
  std::optional<log::Record> span;
  bool event = false;
  for (const auto& r : sink->records()) {
    if (r.kind == log::RecordKind::span_open && r.message == "Quarn.GetCallerIdentity") span = r;
    // The event must carry exactly the one request_id field and be logged inside the operation's
    // span. Results are accumulated, so other events from the same target do not undo a match.
    if (r.target == "ovx_sdk_quarn::operation::get_caller_identity" && r.kind == log::RecordKind::event)
      event |= r.fields == std::vector<log::Field>{{"request_id", "fake-req-1"}} && r.spans.find("Quarn.GetCallerIdentity") != std::string::npos;
  }
  ASSERT_TRUE(span);
  EXPECT_EQ(span->target, "ovx_sdk_quarn::operation::get_caller_identity");
  // Checked fatally before the fields are indexed; their order is part of what is tested.
  ASSERT_EQ(span->fields.size(), 4u);
  EXPECT_EQ(span->fields[0], (log::Field{"rpc.service", "Quarn"}));
  EXPECT_EQ(span->fields[1], (log::Field{"rpc.method", "GetCallerIdentity"}));
  EXPECT_EQ(span->fields[2].name, "sdk_invocation_id");
  // The id differs from call to call, so only its form is checked: a number of exactly seven
  // digits.
  const long id = std::stol(span->fields[2].value);
  EXPECT_TRUE(id >= 1000000 && id <= 9999999) << id;
  EXPECT_EQ(span->fields[3], (log::Field{"rpc.system", "ovx-api"}));
  EXPECT_TRUE(event);
}

TEST_F(QuarnOperations, AssumeRoleSendsItsMembersInOrderAndReadsTheCredentials) {
  // The external id is set before the session name on purpose for the check below: the body
  // follows the operation's member order, not the order of the calls.
  auto out = send(m_client->assume_role().role_qrn("r:1/a").set_external_id("ext id").role_session_name("s"));
  ASSERT_TRUE(out) << chain(out.error());
  auto seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, "ok");
  // Colon, slash and space become %3A, %2F and %20; the space is not written as a plus sign.
  EXPECT_EQ(seen[0].body, "Action=AssumeRole&Version=2011-06-15&RoleQrn=r%3A1%2Fa&RoleSessionName=s&ExternalId=ext%20id");
  EXPECT_EQ(seen[0].headers.at("content-length"), std::to_string(seen[0].body.size()));
  ASSERT_TRUE(out->credentials);
  EXPECT_EQ(out->credentials->access_key_id, "ASIAQUARNTEST");
  EXPECT_EQ(out->credentials->secret_access_key, "assumed-secret");
  EXPECT_EQ(out->credentials->session_token, "assumed-token");
  EXPECT_EQ(out->credentials->expiration, ovx_fernix_types::DateTime::from_secs(1893553445));  // 2030-01-02T03:04:05Z
  ASSERT_TRUE(out->assumed_role_user);
  // The fake builds its answer from the request: the session name s ends both the role id and the
  // qrn, so these values also show that the input arrived intact.
  EXPECT_EQ(out->assumed_role_user->assumed_role_id, "AROAQUARNTEST:s");
  EXPECT_EQ(out->assumed_role_user->qrn, "r:1/a/s");
  EXPECT_EQ(out->packed_policy_size, 6);
  // The printable form of the output must hide the secret key and the session token, since such
  // text can end up in logs.
  const std::string debug = ovx_fernix_types::diagnostic_text(*out);
  EXPECT_EQ(debug.find("assumed-secret"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("assumed-token"), std::string::npos) << debug;
}

TEST_F(QuarnOperations, WebIdentityIsSentUnsignedWithoutAskingTheProvider) {
  // The middle policy descriptor has no qrn, to show how a gap in a list is serialized.
  auto out = send(m_client->assume_role_with_web_identity()
                      .role_qrn("qrn:ovx:iam::123456789012:role/render")
                      .role_session_name("web")
                      .web_identity_token("tok+en/=")
                      .set_policy_qrns(std::vector<types::PolicyDescriptorType>{{"p1"}, {std::nullopt}, {"p3"}}));
  ASSERT_TRUE(out) << chain(out.error());
  // Zero calls means the provider was never consulted, not merely that the request lacked a
  // signature.
  EXPECT_EQ(*m_provider.calls, 0);
  auto seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, "ok");  // no authorization, no security token
  EXPECT_FALSE(seen[0].headers.contains("x-vqz-date"));
  // List members are numbered by position: the empty second entry writes nothing, yet p3 remains
  // member 3. In the token, the plus, slash and equals signs are escaped.
  EXPECT_EQ(seen[0].body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleQrn=qrn%3Aovx%3Aiam%3A%3A123456789012%3Arole%2Frender"
            "&RoleSessionName=web&WebIdentityToken=tok%2Ben%2F%3D&PolicyQrns.member.1.qrn=p1&PolicyQrns.member.3.qrn=p3");
  EXPECT_EQ(out->subject_from_web_identity_token, "subject");
  EXPECT_EQ(out->audience, "client.test");
  EXPECT_EQ(out->provider, "idp.test");
  ASSERT_TRUE(out->credentials);
  EXPECT_EQ(out->credentials->session_token, "assumed-token");
}

// Each modelled code becomes its variant with the document's message and the header's request id;
// any other code stays readable from `Unhandled`.
TEST_F(QuarnOperations, ErrorResponsesBecomeTheOperationsVariants) {
  // op selects the call to make and code is what the server sends; the other two are the variant's
  // name and the error's display text, which can differ from that code.
  struct Case {
    std::string op, code, want_variant, want_display;
  };
  // Codes are matched exactly and per operation. MalformedPolicyDocument is modelled, but the same
  // word with Exception added is not, nor is a lower-case spelling. InvalidIdentityToken is known
  // to the web-identity call and unhandled for AssumeRole.
  const Case cases[] = {
      {"AssumeRole", "ExpiredTokenException", "ExpiredTokenException", "ExpiredTokenException: m"},
      {"AssumeRole", "MalformedPolicyDocument", "MalformedPolicyDocumentException", "MalformedPolicyDocumentException: m"},
      {"AssumeRole", "PackedPolicyTooLarge", "PackedPolicyTooLargeException", "PackedPolicyTooLargeException: m"},
      {"AssumeRole", "RegionDisabledException", "RegionDisabledException", "RegionDisabledException: m"},
      {"AssumeRole", "InvalidIdentityToken", "Unhandled", "unhandled error (InvalidIdentityToken)"},
      {"AssumeRoleWithWebIdentity", "ExpiredTokenException", "ExpiredTokenException", "ExpiredTokenException: m"},
      {"AssumeRoleWithWebIdentity", "IDPRejectedClaim", "IdpRejectedClaimException", "IdpRejectedClaimException [IDPRejectedClaimException]: m"},
      {"AssumeRoleWithWebIdentity", "InvalidIdentityToken", "InvalidIdentityTokenException", "InvalidIdentityTokenException: m"},
      {"AssumeRoleWithWebIdentity", "MalformedPolicyDocument", "MalformedPolicyDocumentException", "MalformedPolicyDocumentException: m"},
      {"AssumeRoleWithWebIdentity", "PackedPolicyTooLarge", "PackedPolicyTooLargeException", "PackedPolicyTooLargeException: m"},
      {"AssumeRoleWithWebIdentity", "RegionDisabledException", "RegionDisabledException", "RegionDisabledException: m"},
      {"AssumeRoleWithWebIdentity", "MalformedPolicyDocumentException", "Unhandled", "unhandled error (MalformedPolicyDocumentException)"},
      {"AssumeRoleWithWebIdentity", "regiondisabledexception", "Unhandled", "unhandled error (regiondisabledexception)"},
      {"GetCallerIdentity", "ExpiredTokenException", "Unhandled", "unhandled error (ExpiredTokenException)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + c.code);
    // One scripted answer is enough because these codes are not retried: a second attempt would
    // get the fake's normal answer and the call would succeed.
    m_fake->script(c.op, {FakeQuarnAnswer{400, error_document(c.code, "m"), {{"x-vqz-request-id", "err-req"}}}});
    // Generic because each operation has its own error type.
    auto check = [&](const auto& error) {
      EXPECT_EQ(error.to_string(), c.want_display);
      // The opening parenthesis is included so that the whole variant name has to match, not just
      // a prefix of it.
      EXPECT_TRUE(ovx_fernix_types::diagnostic_text(error).starts_with(c.want_variant + "(")) << ovx_fernix_types::diagnostic_text(error);
      // The code stays as the server sent it, even where the variant's name differs or the error
      // is unhandled.
      EXPECT_EQ(error.code(), c.code);
      EXPECT_EQ(error.request_id(), "err-req");
    };
    if (c.op == "AssumeRole") {
      auto out = send(m_client->assume_role().role_qrn("r").role_session_name("s"));
      ASSERT_FALSE(out);
      auto* service = service_error(out.error());
      ASSERT_NE(service, nullptr) << chain(out.error());
      check(service->source);
      // The raw response stays available beside the parsed error.
      EXPECT_EQ(service->raw.status().as_u16(), 400);
    } else if (c.op == "AssumeRoleWithWebIdentity") {
      auto out = send(m_client->assume_role_with_web_identity().role_qrn("r").role_session_name("s").web_identity_token("t"));
      ASSERT_FALSE(out);
      auto* service = service_error(out.error());
      ASSERT_NE(service, nullptr) << chain(out.error());
      check(service->source);
    } else {
      auto out = send(m_client->get_caller_identity());
      ASSERT_FALSE(out);
      auto* service = service_error(out.error());
      ASSERT_NE(service, nullptr) << chain(out.error());
      check(service->source);
    }
  }
  expect_all_ok();
}

TEST_F(QuarnOperations, AServiceUnavailableAnswerIsRetried) {
  // Only the first attempt gets this answer; once the script is used up, the fake answers
  // normally, so the retry succeeds.
  m_fake->script("GetCallerIdentity", {FakeQuarnAnswer{503, "", {}}});
  auto out = send(m_client->get_caller_identity());
  ASSERT_TRUE(out) << chain(out.error());
  auto seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 2u);
  expect_all_ok();
  // Both attempts belong to one call and therefore share its invocation id.
  EXPECT_EQ(seen[0].headers.at("vqz-sdk-invocation-id"), seen[1].headers.at("vqz-sdk-invocation-id"));
  // The id comes from the second response, the one the output was read from.
  EXPECT_EQ(out->_request_id, "fake-req-2");
}

TEST_F(QuarnOperations, AnIdpCommunicationErrorIsRetriedAsAServerError) {
  // A 400 is not retried for its status, as the modelled errors above show; here the error code is
  // what causes the second attempt.
  m_fake->script("AssumeRoleWithWebIdentity", {FakeQuarnAnswer{400, error_document("IDPCommunicationError", "idp down"), {}}});
  auto out = send(m_client->assume_role_with_web_identity().role_qrn("r").role_session_name("s").web_identity_token("t"));
  ASSERT_TRUE(out) << chain(out.error());
  EXPECT_EQ(m_fake->requests().size(), 2u);
}

// Empty or cut-off credentials in a successful answer are a failed read, never empty keys.
TEST_F(QuarnOperations, IncompleteCredentialsAreAnError) {
  // A complete user element, so that the credentials are the only part of the AssumeRole answer
  // that can make the read fail.
  const std::string user = "<AssumedRoleUser><AssumedRoleId>a</AssumedRoleId><Qrn>q</Qrn></AssumedRoleUser>";
  struct Case {
    std::string name, credentials, want;
  };
  // Each row names the first required member found missing. Empty text counts as missing: the
  // second row has every element, yet fails on its empty key id.
  const Case cases[] = {
      {"empty_element", "<Credentials/>", "access_key_id was not specified"},
      {"empty_texts",
       "<Credentials><AccessKeyId></AccessKeyId><SecretAccessKey>s</SecretAccessKey><SessionToken>t</SessionToken>"
       "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>",
       "access_key_id was not specified"},
      {"cut_after_key", "<Credentials><AccessKeyId>ASIA</AccessKeyId>", "secret_access_key was not specified"},
      {"no_expiration", "<Credentials><AccessKeyId>a</AccessKeyId><SecretAccessKey>s</SecretAccessKey><SessionToken>t</SessionToken></Credentials>",
       "expiration was not specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer elements are left unclosed on purpose, as in an answer cut off in transit. The
    // expected error is still the missing member.
    m_fake->script("AssumeRole", {FakeQuarnAnswer{200, "<AssumeRoleResponse><AssumeRoleResult>" + user + c.credentials, {}}});
    auto role = send(m_client->assume_role().role_qrn("r").role_session_name("s"));
    ASSERT_FALSE(role);
    // The reason can lie beneath the outer error, so the text of the whole chain is searched.
    EXPECT_NE(chain(role.error()).find(c.want), std::string::npos) << chain(role.error());
    // The same fragments go through the other operation that returns credentials, which must
    // refuse them in the same way.
    m_fake->script("AssumeRoleWithWebIdentity",
                   {FakeQuarnAnswer{200, "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>" + c.credentials, {}}});
    auto web_out = send(m_client->assume_role_with_web_identity().role_qrn("r").role_session_name("s").web_identity_token("t"));
    ASSERT_FALSE(web_out);
    EXPECT_NE(chain(web_out.error()).find(c.want), std::string::npos) << chain(web_out.error());
  }
}

TEST_F(QuarnOperations, ARegionThatIsNoHostLabelFailsBeforeSending) {
  // The region is checked even though a custom endpoint is set: the parameters are validated when
  // they are built, before the rules that would ignore the region.
  m_client.emplace(sdk_config(fmt::format("http://127.0.0.1:{}", m_fake->port()), m_provider, "us east 1"));
  auto out = send(m_client->get_caller_identity());
  ASSERT_FALSE(out);
  EXPECT_NE(chain(out.error()).find("endpoint params could not be built"), std::string::npos) << chain(out.error());
  // The client points at the running fake, so an empty list proves that the call stopped before
  // sending.
  EXPECT_TRUE(m_fake->requests().empty());
}

// An empty custom endpoint is a configuration error of the call, never a request without a host.
TEST_F(QuarnOperations, AnEmptyCustomEndpointFailsBeforeSending) {
  m_client.emplace(sdk_config("", m_provider));
  auto out = send(m_client->get_caller_identity());
  ASSERT_FALSE(out);
  EXPECT_NE(chain(out.error()).find("invalid value for field: `endpoint` - a custom endpoint URL must not be empty"), std::string::npos)
      << chain(out.error());
  // The failure comes before credentials are requested, so a misconfigured client costs the
  // provider nothing.
  EXPECT_EQ(*m_provider.calls, 0);
}

TEST_F(QuarnOperations, NeitherRegionNorEndpointFailsBeforeSending) {
  // Built by hand here, because the configuration used by the other tests has an endpoint, and
  // this one must have neither endpoint nor region.
  ovx_types::sdk_config::SdkConfigBuilder b;
  b.set_credentials_provider(ovx_credential_types::SharedCredentialsProvider::make(m_provider));
  b.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  m_client.emplace(b.build());
  auto out = send(m_client->get_caller_identity());
  ASSERT_FALSE(out);
  // An absent region gets past parameter building and is refused by the endpoint rules, hence a
  // different message from the malformed region above.
  EXPECT_NE(chain(out.error()).find("Invalid Configuration: Missing Region"), std::string::npos) << chain(out.error());
  EXPECT_TRUE(m_fake->requests().empty());
}

// The server's clock is an hour ahead: the first signature is refused as expired, the client
// learns the skew from the answer's Date and the retry, signed on the server's time, passes.
TEST_F(QuarnOperations, AClockSkewRefusalIsCorrectedAndRetried) {
  auto options = fake_options();
  // 3,600 seconds ahead of the local clock, enough for the fake to treat a signature made on local
  // time as expired.
  options.server_time = static_cast<int64_t>(std::time(nullptr)) + 3600;
  // The fake takes its clock from its options when it starts, so the one made in SetUp is
  // replaced, together with its client.
  start(options);
  auto out = send(m_client->get_caller_identity());
  ASSERT_TRUE(out) << chain(out.error());
  auto seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 2u);
  // The refused first request also counts as ok: the verdict is about how the request was formed
  // and signed, not about its age.
  expect_all_ok();
  // The two dates should lie about an hour apart; equal ones would mean the retry was signed
  // without the correction.
  EXPECT_NE(seen[0].headers.at("x-vqz-date"), seen[1].headers.at("x-vqz-date"));
}

}  // namespace
