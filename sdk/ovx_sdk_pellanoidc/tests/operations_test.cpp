// CreateToken against the strict loopback fake over the default HTTP client: the exact unsigned
// refresh request, the output, the reason member of an invalid request, the configuration errors
// that stop a call before anything is sent, and hostile answers. What the three JSON clients share
// is tested in sdk/tests/json_clients_operations_test.cpp.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_sdk_pellanoidc/operation/create_token.hpp"
#include "testing/fake_json_services.hpp"
#include "testing/hostile_http_server.hpp"
#include "testing/json_client_config.hpp"

namespace {

using namespace ovx_sdk_pellanoidc;
using ovx::testing::FakeJsonAnswer;
using ovx::testing::FakeJsonService;
namespace ct = operation::create_token;
namespace err = error;

using ovx::testing::CountingProvider;

class PellanOidcOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = FakeJsonService::start({ovx::testing::oidc_create_token_route()});
    ASSERT_TRUE(fake) << fake.error();
    m_fake = std::move(*fake);
    m_client.emplace(ovx::testing::json_client_config(m_fake->endpoint(), m_provider));
  }
  ct::CreateTokenFluentBuilder refresh(const Client& client) const {
    auto b = client.create_token();
    b.client_id("cid").client_secret("csecret").grant_type("refresh_token").refresh_token("rt-1");
    return b;
  }
  ct::SendResult send(ct::CreateTokenFluentBuilder b) { return m_runtime.block_on(std::move(b).send()); }
  const err::CreateTokenError* service_error(const ct::SendResult& r) {
    if (r) return nullptr;
    const auto* s = r.error().template as<typename ct::SendResult::error_type::ServiceError>();
    return s ? &s->source : nullptr;
  }

  ovx::runtime::Runtime m_runtime{{.workers = 1}};  // first: pooled connections close before it goes
  CountingProvider m_provider;
  std::unique_ptr<FakeJsonService> m_fake;
  std::optional<Client> m_client;
};

TEST_F(PellanOidcOperations, TheRefreshIsOneUnsignedJsonPost) {
  auto out = send(refresh(*m_client));
  ASSERT_TRUE(out) << ovx_fernix_types::error_chain_text(out.error());
  EXPECT_EQ(out->access_token, "fake-access-token");
  EXPECT_EQ(out->token_type, "Bearer");
  EXPECT_EQ(out->expires_in, 3600);
  EXPECT_EQ(out->refresh_token, "fake-refresh-token-2");
  EXPECT_EQ(out->_request_id, "fake-req-1");
  auto seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verdict, "ok");
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/token");
  EXPECT_EQ(seen[0].body, R"({"clientId":"cid","clientSecret":"csecret","grantType":"refresh_token","refreshToken":"rt-1"})");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_FALSE(seen[0].headers.contains("authorization"));
  EXPECT_FALSE(seen[0].headers.contains("x-vqz-date"));
  EXPECT_EQ(*m_provider.calls, 0);  // the credentials provider is never asked

  ASSERT_TRUE(send(m_client->create_token()));
  seen = m_fake->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].verdict, "ok");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[1].headers.at("content-length"), "2");
}

// An InvalidRequestException reads its "reason" member from the same body.
TEST_F(PellanOidcOperations, TheInvalidRequestReasonIsRead) {
  m_fake->script("/token", {FakeJsonAnswer{400, R"({"error":"invalid_request","reason":"XKV_NotFoundException"})",
                                           {{"x-vlqe-errortype", "InvalidRequestException"}}}});
  auto out = send(refresh(*m_client));
  const err::CreateTokenError* e = service_error(out);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->as<err::InvalidRequestException>(), nullptr);
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(e->as<err::InvalidRequestException>()->fields.reason), "Some(XkvKeyNotFound)");
  for (const auto& r : m_fake->requests()) EXPECT_EQ(r.verdict, "ok");
}

TEST_F(PellanOidcOperations, ASuccessBodyThatDoesNotReadIsUnhandled) {
  m_fake->script("/token", {FakeJsonAnswer{200, R"({"accessToken":"a","expiresIn":3600.5})", {}}});
  auto out = send(refresh(*m_client));
  const err::CreateTokenError* e = service_error(out);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->as_unhandled(), nullptr);
  EXPECT_EQ(e->to_string(), "unhandled error");
}

// A configuration that cannot give an endpoint fails the call before anything is sent.
TEST_F(PellanOidcOperations, ConfigurationErrorsSendNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> endpoint, region;
    std::string text;
  };
  const Case cases[] = {
      {"empty_custom_endpoint", "", "us-east-1", "invalid value for field: `endpoint` - a custom endpoint URL must not be empty"},
      {"no_region", std::nullopt, std::nullopt, "Invalid Configuration: Missing Region"},
      {"region_not_a_host_label", std::nullopt, "us east", "invalid value for field: `region` - must be a valid host label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(ovx::testing::json_client_config(c.endpoint, m_provider, c.region));
    auto out = send(refresh(client));
    ASSERT_FALSE(out);
    EXPECT_NE(ovx_fernix_types::error_chain_text(out.error()).find(c.text), std::string::npos) << ovx_fernix_types::error_chain_text(out.error());
  }
  EXPECT_TRUE(m_fake->requests().empty());
}

// A token answer that never ends is cut off at the body collection's cap, long before the memory
// runs out; one that drips a byte every 300 ms passes the stalled-stream check (a byte a second
// is its minimum) and ends at the attempt's time-out.
TEST_F(PellanOidcOperations, HostileAnswersEndTheCall) {
  using ovx::testing::HostileAnswer;
  struct Case {
    const char* name;
    HostileAnswer answer;
    std::string text;
  } cases[] = {
      {"endless chunked body", HostileAnswer::endless_chunked, "body larger than"},
      {"endless body under a huge length", HostileAnswer::huge_length, "body larger than"},
      {"a byte every 300 ms", HostileAnswer::dripping, "timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ovx::testing::HostileHttpServer::start({.answer = c.answer, .drip_interval = std::chrono::milliseconds(300)});
    ASSERT_TRUE(server) << server.error();
    auto builder = ovx::testing::json_client_config((*server)->url(""), m_provider).to_builder();
    ovx_fernix_types::timeout::TimeoutConfig limits;
    limits.operation_attempt_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::millis(1500));
    builder.set_timeout_config(limits);
    ovx_fernix_types::retry::RetryConfig once;
    builder.set_retry_config(once);
    Client client(builder.build());
    const auto start = std::chrono::steady_clock::now();
    auto out = send(refresh(client));
    ASSERT_FALSE(out);
    const std::string text = ovx_fernix_types::error_chain_text(out.error());
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LT((*server)->body_bytes_sent(), uint64_t(96) << 20) << "the collection kept taking the endless body";
  }
}

}  // namespace
