// What the web-identity token leaves in freed memory while an AssumeRoleWithWebIdentity input is
// built and sent: every block freed meanwhile is searched for the token (testing/freed_memory.hpp),
// through the fluent builder's send and a call dropped before it starts, the input builder and the
// input it builds, and a whole call whose request body is serialized and dropped when the service
// cannot be reached (a loopback port where nothing listens, so that no peer in this process copies
// the token).
#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role_with_web_identity.hpp"
#include "testing/freed_memory.hpp"

namespace {

namespace web = ovx_sdk_quarn::operation::assume_role_with_web_identity;

TEST(WebIdentityFreedMemory, TheTokenLeavesNoCopyInFreedBlocks) {
  // A token of a real one's size, far past any in-object buffer, most of it tripled by the form's
  // percent-encoding.
  std::string token = "CANARYwebIDtoken";
  while (token.size() < 1200) token += "j+/=";
  ovx_types::sdk_config::SdkConfigBuilder config;
  config.set_region(ovx_types::Region{"us-east-1"});
  config.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  const ovx_sdk_quarn::Client client(config.build());
  // Nothing listens there: the call fails to connect, after its attempts.
  config.set_endpoint_url("http://127.0.0.1:1");
  config.insert_origin("endpoint_url", ovx_types::Origin::programmatic(ovx_types::OriginScope::shared));
  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = 2;
  retry.initial_backoff = ovx::base::Duration::millis(1);
  config.set_retry_config(retry);
  const ovx_sdk_quarn::Client unreachable(config.build());
  ovx::runtime::Runtime runtime{{.workers = 1}};
  struct Case {
    std::string name;
    std::function<void()> build;
  };
  const Case cases[] = {
      {"send", [&] { (void)client.assume_role_with_web_identity().role_qrn("r").role_session_name("s").web_identity_token(token.c_str()).send(); }},
      {"whole_call",
       [&] {
         auto sent = runtime.block_on(
             unreachable.assume_role_with_web_identity().role_qrn("r").role_session_name("s").web_identity_token(token.c_str())
                 .set_policy("{\"Statement\":[]}").send());
         EXPECT_FALSE(sent);
       }},
      {"input_builder",
       [&] {
         web::AssumeRoleWithWebIdentityInputBuilder builder;
         builder.role_qrn("r").web_identity_token(token.c_str());
         EXPECT_EQ(std::string_view(*builder.build().web_identity_token), token);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ovx::testing::freed_blocks_holding({std::string_view(token).substr(0, 16)}, c.build), 0)
        << "freed blocks still holding the web-identity token";
  }
}

}  // namespace
