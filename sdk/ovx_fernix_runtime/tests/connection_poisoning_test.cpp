/*
 * Runs the connection poisoning interceptor through its two hooks by hand and checks whether the
 * connection gets marked for closure. The helper plays the connector's part: between the hooks it
 * fills the capture that the first hook left in the request's extensions. The order is fixed,
 * since the capture does not exist before the first hook and the second one reads it together with
 * the response status. The outcome travels through a shared flag that the poison callback sets.
 */
#include "sdk/ovx_fernix_runtime/client/http/connection_poisoning.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/classifiers.hpp"
#include "sdk/ovx_fernix_runtime_api/client/connection.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::http::connection_poisoning {
namespace {

using namespace ovx_fernix_runtime_api::testing;
using ovx_fernix_runtime_api::client::connection::CaptureFernixConnection;
using ovx_fernix_runtime_api::client::connection::ConnectionMetadataBuilder;
using ovx_fernix_runtime_api::client::interceptors::AfterDeserializationView;
using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView;
using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_types::retry::RetryConfig;
namespace log = ovx::base::log;

struct Case {
  const char* what;
  std::optional<RetryConfig> config;
  uint16_t status;
  bool connector_sets_connection;
  bool poisoned;
};

// One attempt through both hooks: answers whether the connection was poisoned.
bool attempt(const Case& c) {
  auto b = complete_builder("test");
  // The classifier judges by HTTP status, so a case steers the outcome through its status and its
  // retry settings.
  b.push_retry_classifier(ovx_fernix_runtime_api::client::retries::SharedRetryClassifier::make(retries::classifiers::HttpStatusCodeClassifier()));
  auto components = std::move(b).build().value();
  ConfigBag bag;
  // Without a config no layer is pushed, so the bag holds no RetryConfig at all. That is a
  // different state from a stored default one, and the table covers both.
  if (c.config) {
    ovx_fernix_types::Layer layer("retry");
    layer.put(*c.config);
    bag.push_layer(std::move(layer));
  }
  InterceptorContext ctx(ovx_fernix_types::erase_value(0));
  ctx.set_request(ovx_fernix_runtime_api::http::HttpRequest());
  ConnectionPoisoningInterceptor interceptor;
  BeforeTransmitMutView tv(ctx);
  EXPECT_TRUE(interceptor.modify_before_transmit(tv, components, bag));
  // The connector finds the capture in the request's extensions.
  auto poisoned = std::make_shared<bool>(false);
  auto* capture = ctx.request_mut()->extensions_mut().get_mut<CaptureFernixConnection>();
  EXPECT_NE(capture, nullptr);
  // EXPECT_NE does not end the function, so the pointer is tested again before use. With the flag
  // off, the capture stays empty and the second hook finds no connection.
  if (c.connector_sets_connection && capture)
    capture->set_connection_retriever([poisoned] {
      // Both lambdas hold the flag by shared pointer, so it stays valid whenever the interceptor
      // calls them.
      return std::optional(ConnectionMetadataBuilder().is_proxied(false).poison_fn([poisoned] { *poisoned = true; }).build());
    });
  ctx.set_response(ovx_fernix_runtime_api::http::HttpResponse::from_received(c.status, {}, ovx_fernix_types::SdkBody::empty()));
  AfterDeserializationView av(ctx);
  EXPECT_TRUE(interceptor.read_after_deserialization(av, components, bag));
  return *poisoned;
}

TEST(ConnectionPoisoning, TransientFailuresPoisonUnlessConnectionsAreReused) {
  RetryConfig reuse;
  reuse.reconnect_mode = ovx_fernix_types::retry::ReconnectMode::reuse_all_connections;
  RetryConfig v21;
  // This config keeps the default reconnect mode; the spec version alone has to stop a 503 from
  // poisoning.
  v21.retry_spec = ovx_fernix_types::retry::RetrySpec{ovx_fernix_types::retry::RetrySpecVersion::v2_1, {}, std::nullopt};
  for (const Case& c : {Case{"no retry config", std::nullopt, 503, true, true}, Case{"default config", RetryConfig{}, 500, true, true},
                        Case{"reuse all", reuse, 503, true, false}, Case{"v2.1 spec", v21, 503, true, false},
                        Case{"success", std::nullopt, 200, true, false}, Case{"client error", std::nullopt, 400, true, false}}) {
    EXPECT_EQ(attempt(c), c.poisoned) << c.what;
  }
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  // A transient status without a captured connection is no failure of the hook: it still succeeds,
  // poisons nothing and logs one error.
  EXPECT_FALSE(attempt(Case{"no connection", std::nullopt, 503, false, false}));
  size_t errors = 0;
  for (const auto& r : sink->records()) errors += r.level == log::Level::error;
  EXPECT_EQ(errors, 1u);
  EXPECT_TRUE(sink->contains(log::Level::error, "ovx_fernix_runtime::client::http::connection_poisoning",
                             "unable to mark the connection for closure because no connection was found!"));
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::http::connection_poisoning
