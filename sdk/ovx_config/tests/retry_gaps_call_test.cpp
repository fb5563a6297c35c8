// The retry settings a loaded configuration gives a client: a service that always fails with 500
// gets its three attempts spread by the exponential back-off, measured on the executor's fake clock.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_config/loader.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/operation/get_caller_identity.hpp"

namespace {

using ovx::base::Duration;
using ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient;
using ovx_fernix_runtime_api::client::runtime_components::SharedHttpConnector;

// Answers every request with 500 and notes the executor's time of each.
struct AlwaysFailingConnector final : ovx_fernix_runtime_api::client::runtime_components::HttpConnector {
  struct State {
    std::mutex mutex;
    std::vector<ovx::runtime::Instant> sent;
  };
  // Copies of the connector share one State, so the test can read through its own `connector` what
  // was recorded by whichever copy the client ends up using.
  std::shared_ptr<State> state = std::make_shared<State>();
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("AlwaysFailingConnector");
  }
  ovx_fernix_runtime_api::client::runtime_components::ConnectorFuture send(ovx_fernix_runtime_api::http::HttpRequest) const override {
    return answer(state);
  }
  // A static coroutine that takes the state by value: the pointer lives in the coroutine's own
  // frame, so the task doesn't depend on the connector object that started it.
  static ovx::runtime::Task<std::expected<ovx_fernix_runtime_api::http::HttpResponse, ovx_fernix_runtime_api::client::orchestrator::ConnectorError>>
  answer(std::shared_ptr<State> state) {
    {
      // The inner block ends the lock before the answer is built and returned.
      std::lock_guard lock(state->mutex);
      state->sent.push_back(ovx::runtime::monotonic_now());
    }
    co_return ovx_fernix_runtime_api::http::HttpResponse(ovx_fernix_runtime_api::http::StatusCode::try_from(500).value(),
                                                          ovx_fernix_types::SdkBody::from_string("<ErrorResponse/>"));
  }
};

TEST(LoadedRetryConfig, AttemptsAgainstA500AreSpreadByTheBackoff) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<const std::string, std::string>> env;
    Duration first_cap, second_cap;  // the full-jitter bounds: t_i, then 2 t_i
  };
  // The second bound is twice the first: 1 s then 2 s by default, 50 ms then 100 ms once the
  // environment turns the 2026 retries on.
  const Case cases[] = {
      {"default", {}, Duration::seconds(1), Duration::seconds(2)},
      {"retries_2026", {{"OVX_NEW_RETRIES_2026", "true"}}, Duration::millis(50), Duration::millis(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Executor, directory and connector are new for each case, so the second case starts with an
    // empty list of send times.
    ovx::runtime::ManualExecutor executor;
    ovx_config::testing::TempDir home;
    AlwaysFailingConnector connector;
    // Region, credentials and endpoint are the same for both cases; only the environment differs.
    // The time source reads the executor's clock and the sleeps use the runtime's timer, so
    // block_on can pass the back-off without real waiting.
    auto sdk = executor.block_on(
        ovx_config::loader::new_config_loader(ovx_fernix_types::BehaviorVersion::latest())
            .env(ovx_config::testing::fixed_env(c.env))
            .fs(std::make_shared<ovx_config::testing::CountingFs>(home.path))
            .region(ovx_types::Region{"us-east-1"})
            .credentials_provider(ovx_credential_types::Credentials("AKID", "SECRET", std::nullopt, std::nullopt, "test"))
            .endpoint_url("http://127.0.0.1:9")
            .time_source(ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(executor.clock())))
            .sleep_impl(ovx_fernix_async::rt::sleep::SharedAsyncSleep::make(ovx_fernix_async::rt::sleep::RuntimeTimerSleep()))
            .http_client(SharedHttpClient::make(ovx_fernix_runtime::testing::ConnectorClient(SharedHttpConnector::make(connector))))
            .load());
    ASSERT_TRUE(sdk.has_value()) << sdk.error().to_string();

    ovx_sdk_quarn::Client client(*sdk);
    auto out = executor.block_on(client.get_caller_identity().send());
    ASSERT_FALSE(out);

    std::vector<ovx::runtime::Instant> sent = connector.state->sent;
    // Three sends are one first try and two retries, which leaves two gaps. The assertion also
    // guards the indexing up to sent[2] below.
    ASSERT_EQ(sent.size(), 3u);
    Duration first = Duration::nanos((sent[1] - sent[0]).count()), second = Duration::nanos((sent[2] - sent[1]).count());
    // The jitter is random, so a range is checked and not an exact length. With the 50 ms bound, a
    // first gap of 30 ms passes, while 70 ms or no wait at all fails.
    EXPECT_GT(first, Duration()) << ovx_fernix_types::diagnostic_text(first);
    EXPECT_LE(first, c.first_cap) << ovx_fernix_types::diagnostic_text(first);
    EXPECT_GT(second, Duration()) << ovx_fernix_types::diagnostic_text(second);
    EXPECT_LE(second, c.second_cap) << ovx_fernix_types::diagnostic_text(second);
  }
}

}  // namespace
