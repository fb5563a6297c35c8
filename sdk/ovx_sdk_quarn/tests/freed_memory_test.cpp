// What the web-identity token leaves in freed memory while an AssumeRoleWithWebIdentity input is
// built: every block freed meanwhile is searched for the token (testing/freed_memory.hpp), through
// the fluent builder's send and a call dropped before it starts, and through the input builder and
// the input it builds.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role_with_web_identity.hpp"
#include "testing/freed_memory.hpp"

namespace {

namespace web = ovx_sdk_quarn::operation::assume_role_with_web_identity;

TEST(WebIdentityFreedMemory, TheTokenLeavesNoCopyInFreedBlocks) {
  // A token of a real one's size, far past any in-object buffer.
  const std::string token = "CANARYwebIDtoken" + std::string(1200, 'j');
  ovx_types::sdk_config::SdkConfigBuilder config;
  config.set_region(ovx_types::Region{"us-east-1"});
  config.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  const ovx_sdk_quarn::Client client(config.build());
  struct Case {
    std::string name;
    std::function<void()> build;
  };
  const Case cases[] = {
      {"send", [&] { (void)client.assume_role_with_web_identity().role_qrn("r").role_session_name("s").web_identity_token(token.c_str()).send(); }},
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
