// The three operations once over the default HTTP client and our TLS, to the strict fake behind a
// test CA on loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/tls/tests/loopback.hpp"
#include "sdk/ovx_sdk_quarn/tests/quarn_fixture.hpp"

namespace {

using namespace ovx_sdk_quarn::testing;

// Set before anything reads the native roots: the private test CA is then the only one trusted.
const bool trust_test_ca = [] {
  setenv("SSL_CERT_FILE", (ovx::tls::testing::chain_dir() + "/root-p256.pem").c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  return true;
}();

TEST(QuarnOverTls, TheThreeOperationsReachTheFakeThroughOurTls) {
  ASSERT_TRUE(trust_test_ca);
  ovx::runtime::Runtime runtime({.workers = 1});
  auto options = fake_options();
  options.chain_dir = ovx::tls::testing::chain_dir();
  auto fake = ovx::testing::FakeQuarn::start(options);
  ASSERT_TRUE(fake) << fake.error();
  CountingProvider provider;
  ovx_sdk_quarn::Client client(sdk_config(fmt::format("https://localhost:{}", (*fake)->port()), provider));

  auto identity = runtime.block_on(client.get_caller_identity().send());
  ASSERT_TRUE(identity) << chain(identity.error());
  EXPECT_EQ(identity->account, "123456789012");
  auto role = runtime.block_on(client.assume_role().role_qrn("qrn:ovx:iam::123456789012:role/r").role_session_name("tls").send());
  ASSERT_TRUE(role) << chain(role.error());
  EXPECT_EQ(role->credentials->access_key_id, "ASIAQUARNTEST");
  auto web = runtime.block_on(client.assume_role_with_web_identity().role_qrn("r").role_session_name("tls").web_identity_token("t").send());
  ASSERT_TRUE(web) << chain(web.error());
  EXPECT_EQ(web->credentials->session_token, "assumed-token");

  auto seen = (*fake)->requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) EXPECT_EQ(r.verdict, "ok") << r.body;
  EXPECT_EQ((*fake)->connections(), 1);  // one pooled connection carried all three
}

}  // namespace
