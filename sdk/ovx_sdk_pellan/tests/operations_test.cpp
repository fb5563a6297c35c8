// GetRoleCredentials against the strict loopback fake over the default HTTP client: the exact
// unsigned GET with its bearer token, the credentials, and a token that cannot stand in a header
// refused without sending. What the three JSON clients share is tested in
// sdk/tests/json_clients_operations_test.cpp.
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

}  // namespace
