// GetRoleCredentials against the strict loopback fake over the default HTTP client: the exact
// unsigned GET with its bearer token, the credentials, every modelled error through each of the
// three code carriers, the retry verdicts, and the refusals that send nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_sdk_pellan/operation/get_role_credentials.hpp"
#include "testing/fake_json_services.hpp"
#include "testing/json_client_config.hpp"

namespace {

using namespace ovx_sdk_pellan;
using ovx::testing::FakeJsonAnswer;
using ovx::testing::FakeJsonService;
namespace grc = operation::get_role_credentials;

using ovx::testing::CountingProvider;

class PellanOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = FakeJsonService::start({ovx::testing::portal_get_role_credentials_route()});
    ASSERT_TRUE(fake) << fake.error();
    m_fake = std::move(*fake);
    m_client.emplace(ovx::testing::json_client_config(m_fake->endpoint(), m_provider));
  }
  grc::SendResult send(const Client& client, std::string token = "sso-token-1") {
    auto b = client.get_role_credentials();
    b.role_name("Render Admin").account_id("123456789012").access_token(std::move(token));
    return m_runtime.block_on(std::move(b).send());
  }
  static const error::GetRoleCredentialsError* service_error(const grc::SendResult& r) {
    if (r) return nullptr;
    const auto* s = r.error().template as<typename grc::SendResult::error_type::ServiceError>();
    return s ? &s->source : nullptr;
  }

  ovx::runtime::Runtime m_runtime{{.workers = 1}};  // first: pooled connections close before it goes
  CountingProvider m_provider;
  std::unique_ptr<FakeJsonService> m_fake;
  std::optional<Client> m_client;
};

TEST_F(PellanOperations, OneUnsignedGetWithTheBearerToken) {
  auto out = send(*m_client);
  ASSERT_TRUE(out) << ovx_fernix_types::error_chain_text(out.error());
  ASSERT_TRUE(out->role_credentials);
  EXPECT_EQ(out->role_credentials->access_key_id, "ASIAPORTALTEST");
  EXPECT_EQ(out->role_credentials->secret_access_key, "portal-secret");
  EXPECT_EQ(out->role_credentials->session_token, "portal-token");
  EXPECT_EQ(out->role_credentials->expiration, 1893456000000);
  auto seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, "ok");
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/federation/credentials?role_name=Render%20Admin&account_id=123456789012");
  EXPECT_EQ(seen[0].headers.at("x-vqz-pellan_bearer_token"), "sso-token-1");
  EXPECT_FALSE(seen[0].headers.contains("authorization"));
  EXPECT_EQ(*m_provider.calls, 0);
}

TEST_F(PellanOperations, ATokenWithALineBreakIsRefusedWithoutShowingIt) {
  namespace log = ovx::base::log;
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace, true);
  log::ScopedSink scoped(sink);
  for (const std::string token : {"abc\nSECRET-LF", "abc\rSECRET-CR"}) {
    auto out = send(*m_client, token);
    ASSERT_FALSE(out);
    const std::string text = ovx_fernix_types::error_chain_text(out.error());
    EXPECT_NE(text.find("invalid field in input: access_token"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(ovx_fernix_types::diagnostic_text(out.error()).find("SECRET"), std::string::npos);
  }
  for (const auto& r : sink->records()) {
    EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("SECRET"), std::string::npos) << f.value;
  }
  EXPECT_TRUE(m_fake->requests().empty());
}

TEST_F(PellanOperations, EveryModelledErrorThroughEachCarrier) {
  const std::vector<std::string> shapes = {"InvalidRequestException", "ResourceNotFoundException", "TooManyRequestsException",
                                           "UnauthorizedException"};
  for (size_t i = 0; i < shapes.size(); ++i) {
    for (const std::string carrier : {"header", "__type", "code"}) {
      SCOPED_TRACE(shapes[i] + " via " + carrier);
      // A 400 keeps the throttling shape from being retried away before the assertion.
      FakeJsonAnswer a{400, R"({"message":"m"})", {{"x-vqz-request-id", "err-req"}}};
      if (carrier == "header") a.headers.emplace_back("x-vlqe-errortype", shapes[i]);
      else a.body = fmt::format(R"({{"{}":"{}","message":"m"}})", carrier, shapes[i]);
      std::vector<FakeJsonAnswer> answers(shapes[i] == "TooManyRequestsException" ? 3 : 1, a);
      m_fake->script("/federation/credentials", answers);
      auto out = send(*m_client);
      const auto* e = service_error(out);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->variant().index(), i);
      EXPECT_EQ(e->to_string(), shapes[i] + ": m");
      EXPECT_EQ(e->request_id(), "err-req");
    }
  }
  for (const auto& r : m_fake->requests()) EXPECT_EQ(r.verdict, "ok");
}

TEST_F(PellanOperations, RetriesFollowTheClassifiers) {
  struct Case {
    std::string name;
    FakeJsonAnswer first;
    size_t requests;
    bool ok;
  };
  const Case cases[] = {
      {"unavailable_503", {503, "", {}}, 2, true},
      {"too_many_requests_429", {429, R"({"message":"slow"})", {{"x-vlqe-errortype", "TooManyRequestsException"}}}, 2, true},
      {"bare_429_not_retried", {429, "", {}}, 1, false},
      {"unauthorized_not_retried", {401, "{}", {{"x-vlqe-errortype", "UnauthorizedException"}}}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = FakeJsonService::start({ovx::testing::portal_get_role_credentials_route()});
    ASSERT_TRUE(fake);
    (*fake)->script("/federation/credentials", {c.first});
    Client client(ovx::testing::json_client_config((*fake)->endpoint(), m_provider));
    auto out = send(client);
    EXPECT_EQ(out.has_value(), c.ok);
    EXPECT_EQ((*fake)->requests().size(), c.requests);
  }
}

TEST_F(PellanOperations, AnEmptyCustomEndpointFailsBeforeSending) {
  Client client(ovx::testing::json_client_config("", m_provider));
  auto out = send(client);
  ASSERT_FALSE(out);
  EXPECT_NE(ovx_fernix_types::error_chain_text(out.error()).find("a custom endpoint URL must not be empty"), std::string::npos);
  EXPECT_TRUE(m_fake->requests().empty());
}

}  // namespace
