// One orchestrated operation over the real HTTP/1.1 client against the loopback fake: the
// connector below is the smallest one that speaks through platform/http, with the connection
// capture that lets the orchestrator poison a connection.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_fernix_runtime/client/http/connection_poisoning.hpp"
#include "sdk/ovx_fernix_runtime/client/defaults.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"
#include "testing/peer_process.hpp"

namespace ovx_fernix_runtime::client::orchestrator {
namespace {

using namespace ovx_fernix_runtime::testing;
using json = nlohmann::json;
namespace api = ovx_fernix_runtime_api::client;
using ovx_fernix_runtime_api::client::connection::CaptureFernixConnection;
using ovx_fernix_runtime_api::client::connection::ConnectionMetadataBuilder;
using ovx_fernix_runtime_api::client::runtime_components::ConnectorFuture;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin;

// Holds its client by shared pointer, so copies of the connector use the same client and with it
// the same connections.
struct PlainHttpConnector final : runtime_components::HttpConnector {
  std::shared_ptr<ovx::http::Client> client = std::make_shared<ovx::http::Client>();
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("PlainHttpConnector"); }
  // The client is passed along by shared pointer, so the running exchange does not depend on the
  // connector staying alive.
  ConnectorFuture send(HttpRequest request) const override { return exchange(std::move(request), client); }

  // Sorts client errors into the connector's kinds: a timeout stays a timeout, and a broken or
  // cut-off transfer counts as I/O, which includes the reset in the tests below. Anything else
  // becomes an error of no special kind. The display text is kept as the source.
  static ConnectorError failure(const ovx::http::Error& e) {
    auto source = ovx_fernix_types::message_error(e.display());
    if (e.kind == ovx::http::ErrorKind::timeout) return ConnectorError::timeout(source, api::orchestrator::ConnectionStatus::unknown());
    if (e.kind == ovx::http::ErrorKind::io || e.kind == ovx::http::ErrorKind::incomplete)
      return ConnectorError::io(source, api::orchestrator::ConnectionStatus::unknown());
    return ConnectorError::other(source, std::nullopt);
  }

  // Sends one request and reads both bodies fully into memory. The steps that can fail before
  // anything is sent, collecting the body and parsing the URI, give user errors; errors from the
  // client go through failure().
  static Task<std::expected<HttpResponse, ConnectorError>> exchange(HttpRequest request, std::shared_ptr<ovx::http::Client> client) {
    auto body = co_await ovx_fernix_runtime_api::http::collect(request.body_mut());
    if (!body) co_return std::unexpected(ConnectorError::user(body.error()));
    ovx::http::Headers headers;
    for (auto [name, value] : request.headers().iter()) headers.add(std::string(name), std::string(value));
    auto uri = ovx::http::parse_uri(request.uri().as_string());
    if (!uri) co_return std::unexpected(ConnectorError::user(ovx_fernix_types::message_error(uri.error().display())));
    // The client records the connection it used in this object, and the retriever below reads it,
    // so both share ownership.
    auto capture = std::make_shared<ovx::http::ConnectionCapture>();
    // The interceptor's first hook puts this extension on the request. Without it the exchange
    // works the same, but nobody can poison the connection.
    if (const auto* fernix = request.extensions().get<CaptureFernixConnection>()) {
      CaptureFernixConnection shared = *fernix;  // copies share the slot
      shared.set_connection_retriever([capture]() -> std::optional<ovx_fernix_runtime_api::client::connection::ConnectionMetadata> {
        // Runs when the metadata is asked for, not now. If no connection was made by then, the
        // answer is empty.
        auto made = capture->get();
        if (!made) return std::nullopt;
        // The callback owns a share of the capture, so it can still poison the connection after
        // this coroutine has returned. The interceptor needs that, as it acts after
        // deserialization.
        return ConnectionMetadataBuilder().is_proxied(made->is_proxied()).remote_addr(made->info.remote_addr).poison_fn([capture] {
          capture->poison();
        }).build();
      });
    }
    ovx::http::Request outgoing(std::string(request.method().as_str()), std::move(*uri), std::move(headers),
                                ovx::http::body_from_string(std::string(body->view())), capture);
    auto response = co_await client->send(std::move(outgoing));
    if (!response) co_return std::unexpected(failure(response.error()));
    // The body is read to its end before the response is passed on, as an HTTP/1.1 connection can
    // carry the next request only after that. An error on the way counts as a failed exchange,
    // even though the status had already arrived.
    auto text = co_await response->body.read_all();
    if (!text) co_return std::unexpected(failure(text.error()));
    ovx_fernix_runtime_api::http::Headers received;
    for (const auto& field : response->headers) (void)received.append(field.name, field.value);
    co_return HttpResponse::from_received(response->status, std::move(received), ovx_fernix_types::SdkBody::from_string(std::move(*text)));
  }
};

class Loopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A path lists its answers in order: the first request to /flaky/items gets the 500, the next
    // one the 200. A test relies on starting at the first entry, so a path whose answers differ
    // serves a single run. /plain has one entry and gives the same answer to both of its requests.
    json routes = {
        {"/flaky/items", json::array({{{"status", 500}, {"body", "broken"}}, {{"status", 200}, {"body", "stored"}}})},
        {"/reset/items", json::array({{{"reset", true}}, {{"status", 200}, {"body", "stored"}}})},
        {"/plain/items", json::array({{{"status", 200}, {"body", "stored"}}})},
        {"/transient/items", json::array({{{"status", 503}, {"body", "busy"}}, {{"status", 200}, {"body", "stored"}}})},
    };
    auto fakes = ovx::testing::FakeHttp::start({{"origin", {{"routes", routes}}}});
    ASSERT_TRUE(fakes) << fakes.error();
    // The fake origin and the runtime are started once and shared by the whole suite;
    // TearDownTestSuite deletes them.
    s_fakes = new ovx::testing::FakeHttp(std::move(*fakes));
    s_runtime = new ovx::runtime::Runtime({.workers = 2});
  }
  static void TearDownTestSuite() {
    // Freed in the reverse order of their creation, so the runtime that talks to the origin goes
    // first.
    delete s_runtime;
    delete s_fakes;
  }

  // Runs PutItem against the origin under `prefix` with retries, and answers the number of
  // requests and of connections the origin saw.
  static std::pair<size_t, size_t> run(std::string_view prefix, bool poison_on_transient, std::string* body) {
    // The origin's log grows over the whole suite, so the counts are taken as differences from the
    // state before the run.
    size_t requests_before = s_fakes->log_of("origin", "request").size();
    size_t connections_before = s_fakes->log_of("origin", "connect").size();
    OperationSetup setup;
    setup.base_url = fmt::format("http://127.0.0.1:{}{}", s_fakes->port("origin"), prefix);
    setup.max_attempts = 3;
    setup.initial_backoff = Duration::millis(10);
    setup.partition = "loopback" + std::string(prefix);
    // A new connector, and so a new client, for each run. No connection is left over from an
    // earlier test, and the first request of a run has to open one.
    PlainHttpConnector connector;
    auto client = runtime_components::SharedHttpClient::make(ConnectorClient(runtime_components::SharedHttpConnector::make(connector)));
    RuntimePlugins plugins;
    plugins.with_client_plugin(operation_plugin(setup, client, ovx_fernix_async::time::default_time_source()));
    if (poison_on_transient) {
      // The interceptor and the classifier go in together: the interceptor poisons for transient
      // failures, and this classifier is what calls the 503 one.
      RuntimeComponentsBuilder b("poisoning");
      b.push_interceptor(ovx_fernix_runtime_api::client::interceptors::SharedInterceptor::permanent(
          http::connection_poisoning::ConnectionPoisoningInterceptor()));
      b.push_retry_classifier(api::retries::SharedRetryClassifier::make(TransientStatus{}));
      plugins.with_operation_plugin(StaticRuntimePlugin().with_runtime_components(std::move(b)));
    }
    auto out = s_runtime->block_on(invoke("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"hello"}), plugins));
    EXPECT_TRUE(out) << (out ? "" : diagnostic_text(out.error()));
    // The caller's string is left alone when the operation fails, and a null pointer means that
    // the body is not wanted.
    if (out && body) *body = out->downcast_ref<ItemOutput>()->body;
    return {s_fakes->log_of("origin", "request").size() - requests_before, s_fakes->log_of("origin", "connect").size() - connections_before};
  }

  // Calls a 503 transient, which is what makes the poisoning interceptor act.
  struct TransientStatus final : api::retries::RetryClassifier {
    WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("TransientStatus"); }
    api::retries::RetryAction classify(const api::interceptors::InterceptorContext& ctx) const override {
      // The response is null when an attempt failed before an answer came, such as a reset, so it
      // is checked before the status is read. Other statuses are left to the other classifiers.
      if (ctx.response() != nullptr && ctx.response()->status().as_u16() == 503) return api::retries::RetryAction::transient_error();
      return api::retries::RetryAction::no_action_indicated();
    }
    std::string_view name() const override { return "TransientStatus"; }
    api::retries::RetryClassifierPriority priority() const override { return {50}; }
  };

  static inline ovx::testing::FakeHttp* s_fakes = nullptr;
  static inline ovx::runtime::Runtime* s_runtime = nullptr;
};

// A 500 with a body that was read in full leaves the connection usable, so the retry makes a
// second request over the same one.
TEST_F(Loopback, ServerErrorThenSuccessReusesTheConnection) {
  std::string body;
  auto [requests, connections] = run("/flaky", false, &body);
  EXPECT_EQ(body, "stored");
  EXPECT_EQ(requests, 2u);
  EXPECT_EQ(connections, 1u);
}

TEST_F(Loopback, ResetAndPoisonedConnectionsAreNotReused) {
  std::string body;
  auto [requests, connections] = run("/reset", false, &body);  // reset: the failed connection is gone
  EXPECT_EQ(body, "stored");
  EXPECT_EQ(requests, 2u);
  EXPECT_EQ(connections, 2u);
  // The test above shows that an error status alone keeps the connection. Here the retry needs a
  // second one, which is the poisoning at work.
  auto [transient_requests, transient_connections] = run("/transient", true, &body);  // a transient answer poisons it
  EXPECT_EQ(transient_requests, 2u);
  EXPECT_EQ(transient_connections, 2u);
}

// No hand-built client: the default plugins' HTTP client carries both operations, and its one
// connector for their timeout pair keeps one pooled connection.
TEST_F(Loopback, DefaultPluginsGiveTheHttpClient) {
  size_t requests_before = s_fakes->log_of("origin", "request").size();
  size_t connections_before = s_fakes->log_of("origin", "connect").size();
  OperationSetup setup;
  setup.base_url = fmt::format("http://127.0.0.1:{}/plain", s_fakes->port("origin"));
  setup.partition = "loopback-defaults";
  RuntimePlugins plugins;
  for (auto& p : defaults::default_plugins({.retry_partition_name = "loopback-defaults", .is_generated_client = true, .behavior_version = std::nullopt}))
    plugins.with_client_plugin(std::move(p));
  // Passing no client here leaves the one from the default plugins in place.
  plugins.with_client_plugin(operation_plugin(setup, std::nullopt, ovx_fernix_async::time::default_time_source()));
  // The operations run one after the other with the same plugins. The second finds the connection
  // free again, provided that the client and its pool outlive the first operation.
  for (int i = 0; i < 2; ++i) {
    auto out = s_runtime->block_on(invoke("items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"hello"}), plugins));
    ASSERT_TRUE(out) << diagnostic_text(out.error());
    EXPECT_EQ(out->downcast_ref<ItemOutput>()->body, "stored");
  }
  EXPECT_EQ(s_fakes->log_of("origin", "request").size() - requests_before, 2u);
  // Two requests over one connection: a client or connector built anew for each operation would
  // have opened two.
  EXPECT_EQ(s_fakes->log_of("origin", "connect").size() - connections_before, 1u);
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::orchestrator
