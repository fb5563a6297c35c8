// A client whose configuration names no behaviour version, in a build with the option
// OVX_BEHAVIOR_VERSION_LATEST on: it takes the newest version instead of stopping, and calls.
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_sdk_core/client/behavior_version_default.hpp"
#include "sdk/ovx_sdk_core/tests/zeb_client.hpp"

namespace {

using namespace zeb;

TEST(BehaviorVersionLatest, AClientWithoutAVersionTakesTheNewest) {
  EXPECT_EQ(core::default_behavior_version(), ovx_fernix_types::BehaviorVersion::latest());
  ovx::runtime::Runtime runtime({.workers = 1});
  ScriptedConnector connector;
  auto b = base_config(connector);
  b.set_behavior_version(std::nullopt);
  b.set_region(ovx_types::Region{"eu-west-1"});
  auto conf = std::move(core::Builder::from_sdk_config(b.build())).build(service());
  EXPECT_EQ(conf.behavior_version(), ovx_fernix_types::BehaviorVersion::latest());
  auto out = runtime.block_on(call(core::from_conf(std::move(conf)), "Ping", "a"));
  ASSERT_TRUE(out) << ovx_fernix_types::diagnostic_text(out.error());
  EXPECT_EQ(out->body, "ok");
}

}  // namespace
