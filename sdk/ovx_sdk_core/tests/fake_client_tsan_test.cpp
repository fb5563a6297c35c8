// Many calls at once through one client on a runtime of several workers: the shared handle,
// plugins, endpoint cache, identity cache and clock-skew state are read and written concurrently,
// and every call still gets its own answer.
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_sdk_core/tests/zeb_client.hpp"

namespace {

using namespace zeb;

ovx::runtime::Task<int> calls(std::shared_ptr<const core::Handle> handle, int n, int tag) {
  int ok = 0;
  for (int i = 0; i < n; ++i) {
    auto out = co_await call(handle, i % 2 == 0 ? "Ping" : "Pong", "c" + std::to_string(tag));
    ok += out && out->body == "done";
  }
  co_return ok;
}

ovx::runtime::Task<int> all(std::shared_ptr<const core::Handle> handle) {
  std::vector<ovx::runtime::JoinHandle<int>> tasks;
  for (int t = 0; t < 6; ++t) tasks.push_back(ovx::runtime::Executor::current()->spawn(calls(handle, 40, t)));
  int ok = 0;
  for (auto& task : tasks) {
    auto r = co_await std::move(task);
    ok += r ? *r : 0;
  }
  co_return ok;
}

TEST(FakeClientTsan, ConcurrentCallsThroughOneClient) {
  ovx::runtime::Runtime runtime({.workers = 4});
  ScriptedConnector connector;
  connector.state->script = {answer(200, "done")};
  auto b = base_config(connector);
  b.set_region(ovx_types::Region{"us-east-1"});
  auto handle = handle_for(b.build());
  EXPECT_EQ(runtime.block_on(all(handle)), 240);
  EXPECT_EQ(connector.state->requests.size(), 240u);
}

}  // namespace
