// HTTP/2 chosen by ALPN over our TLS, against an h2-only TLS server on loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/base/log.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "testing/tls_http_server.hpp"
#include "sdk/ovx_fernix_runtime_api/http/body.hpp"

namespace ovx_fernix_http_client::client {
namespace {

using ovx::runtime::Task;
using ovx_fernix_runtime_api::client::orchestrator::ConnectorError;

const bool trust_test_ca = [] {
  setenv("SSL_CERT_FILE", (ovx::tls::testing::chain_dir() + "/root-p256.pem").c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  return true;
}();

Task<std::expected<std::string, ConnectorError>> get_body(rc::SharedHttpConnector connector, std::string url) {
  ovx_fernix_runtime_api::http::HttpRequest request;
  if (!request.set_uri(url)) ADD_FAILURE() << url;
  auto response = co_await connector->send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto bytes = co_await ovx_fernix_runtime_api::http::collect(response->body_mut());
  if (!bytes) co_return std::string("body error: ") + bytes.error()->to_string();
  co_return std::string(bytes->view());
}

// The bodies of GETs of `urls`, all started at once, in the order of `urls`.
Task<std::vector<std::string>> get_all(rc::SharedHttpConnector c, std::vector<std::string> urls) {
  std::vector<ovx::runtime::JoinHandle<std::expected<std::string, ConnectorError>>> handles;
  for (const std::string& u : urls) handles.push_back(ovx::runtime::Executor::current()->spawn(get_body(c, u)));
  std::vector<std::string> bodies;
  for (auto& h : handles) {
    auto r = co_await std::move(h);
    bodies.push_back(!r ? "cancelled" : *r ? **r : "error: " + ovx_fernix_types::error_chain_text(r->error()));
  }
  co_return bodies;
}

class H2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(trust_test_ca);
    ovx::testing::TlsHttpServerOptions options;
    options.chain_dir = ovx::tls::testing::chain_dir();
    auto server = ovx::testing::TlsHttpServer::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    m_server = std::move(*server);
    ConnectorOptions o;
    o.proxy_source = proxy::ProxySource::off();
    m_connector.emplace(build_connector(o));
  }
  void TearDown() override {
    m_connector.reset();  // closes the pooled connection before the server waits for it
    m_runtime.reset();
  }
  std::string url(std::string_view path) const { return fmt::format("https://localhost:{}{}", m_server->port(), path); }
  std::expected<std::string, ConnectorError> get(std::string_view path) {
    return m_runtime->block_on(get_body(*m_connector, url(path)));
  }
  // Waits for the server to see something that travels on its own (a reset written by a task).
  template <class F>
  static bool eventually(F done) {
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  std::unique_ptr<ovx::runtime::Runtime> m_runtime = std::make_unique<ovx::runtime::Runtime>(ovx::runtime::RuntimeOptions{.workers = 2});
  std::unique_ptr<ovx::testing::TlsHttpServer> m_server;
  std::optional<rc::SharedHttpConnector> m_connector;
};

TEST_F(H2, HundredConcurrentRequestsOnOneConnection) {
  // All start before any connection exists: the first opens it, the others wait and share it.
  std::vector<std::string> urls;
  for (int i = 0; i < 100; ++i) urls.push_back(url(fmt::format("/echo-path/{}", i)));
  auto bodies = m_runtime->block_on(get_all(*m_connector, std::move(urls)));
  ASSERT_EQ(bodies.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bodies[i], fmt::format("/echo-path/{}", i));
  EXPECT_EQ(m_server->connections(), 1);
}

// A connector holding a pooled TLS connection may be dropped before or after its runtime.
TEST_F(H2, APooledConnectionMayOutliveItsRuntime) {
  for (bool runtime_first : {true, false}) {
    SCOPED_TRACE(runtime_first ? "runtime dropped first" : "connector dropped first");
    if (!m_runtime) m_runtime = std::make_unique<ovx::runtime::Runtime>(ovx::runtime::RuntimeOptions{.workers = 2});
    if (!m_connector) {
      ConnectorOptions o;
      o.proxy_source = proxy::ProxySource::off();
      m_connector.emplace(build_connector(o));
    }
    ASSERT_EQ(get("/echo-path/a"), "/echo-path/a");
    if (runtime_first) {
      m_runtime.reset();
      m_connector.reset();
    } else {
      m_connector.reset();
      m_runtime.reset();
    }
  }
}

TEST_F(H2, ConcurrentBodiesLargerThanTheirWindowsArriveWhole) {
  // Each body spans many records and several flow-control windows, and the streams' frames
  // interleave: the session reads them where the records were opened, piece by piece.
  constexpr size_t size = 3'000'000;
  std::string big = url(fmt::format("/bytes/{}", size));
  auto bodies = m_runtime->block_on(get_all(*m_connector, {big, big, big, url("/echo-path/small")}));
  ASSERT_EQ(bodies.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(bodies[i].size(), size) << bodies[i].substr(0, 200);
    EXPECT_EQ(bodies[i].find_first_not_of('b'), std::string::npos);
  }
  EXPECT_EQ(bodies[3], "/echo-path/small");
  EXPECT_EQ(m_server->connections(), 1);
}

TEST_F(H2, ConcurrentUploadsLargerThanTheServersWindowsArriveWhole) {
  // The bodies go out between the server's WINDOW_UPDATEs, each piece of output written by
  // whichever task has the writer's turn at the time, on one connection.
  auto post = [](rc::SharedHttpConnector c, std::string u, std::string body) -> Task<int> {
    ovx_fernix_runtime_api::http::HttpRequest request(ovx_fernix_types::body::SdkBody::from_string(std::move(body)));
    request.set_method(ovx_fernix_runtime_api::http::Method::from_text("POST").value());
    if (!request.set_uri(u)) co_return 0;
    auto response = co_await c->send(std::move(request));
    co_return response ? response->status().as_u16() : 0;
  };
  auto all = [&](rc::SharedHttpConnector c) -> Task<std::vector<int>> {
    std::vector<ovx::runtime::JoinHandle<int>> handles;
    for (int i = 0; i < 4; ++i) {
      std::string body(300'000 + i, static_cast<char>('p' + i));
      handles.push_back(ovx::runtime::Executor::current()->spawn(post(c, url(fmt::format("/upload/{}", i)), std::move(body))));
    }
    std::vector<int> statuses;
    for (auto& h : handles) statuses.push_back((co_await std::move(h)).value_or(-1));
    co_return statuses;
  };
  EXPECT_EQ(m_runtime->block_on(all(*m_connector)), (std::vector<int>{200, 200, 200, 200}));
  auto received = m_server->requests();
  ASSERT_EQ(received.size(), 4u);
  for (const auto& r : received) {
    SCOPED_TRACE(r.path);
    int i = r.path.back() - '0';
    EXPECT_EQ(r.body, std::string(300'000 + i, static_cast<char>('p' + i)));
  }
  EXPECT_EQ(m_server->connections(), 1);
}

TEST_F(H2, DroppedRequestResetsOnlyItsStream) {
  ASSERT_EQ(get("/echo-path/first"), "/echo-path/first");
  auto cut_off = [](rc::SharedHttpConnector c, std::string u) -> Task<bool> {
    auto r = co_await ovx::runtime::timeout(ovx::runtime::Nanos(std::chrono::milliseconds(200)), get_body(c, u));
    co_return !r;
  };
  EXPECT_TRUE(m_runtime->block_on(cut_off(*m_connector, url("/hold"))));  // the timeout dropped the request
  EXPECT_TRUE(eventually([&] { return m_server->resets() == 1; }));
  EXPECT_EQ(get("/echo-path/after"), "/echo-path/after");
  EXPECT_EQ(m_server->connections(), 1);
}

TEST_F(H2, OnlyARefusedStreamIsAnIoError) {
  auto sink = std::make_shared<ovx::base::log::CaptureSink>(ovx::base::log::Level::warning);
  ovx::base::log::ScopedSink scoped(sink);
  auto refused = get("/refuse-stream");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_io()) << ovx_fernix_types::error_chain_text(refused.error());
  EXPECT_TRUE(sink->records().empty());

  // Any other reset is the server's verdict on the request: no kind a retry policy would act on.
  auto reset = get("/reset-stream");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind(), ConnectorError::Kind::other);
  EXPECT_EQ(reset.error().as_other(), std::nullopt);
  auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "unrecognized error from ovx-http. If this error should be retried, please file an issue.");
  ASSERT_EQ(records[0].fields.size(), 1u);
  EXPECT_EQ(records[0].fields[0].name, "err");
  EXPECT_NE(records[0].fields[0].value.find("stream reset by the server"), std::string::npos) << records[0].fields[0].value;
  EXPECT_EQ(get("/echo-path/after"), "/echo-path/after");
  EXPECT_EQ(m_server->connections(), 1);
}

TEST_F(H2, GoawayIsAnIoErrorAndTheConnectionIsNotReused) {
  ASSERT_EQ(get("/echo-path/first"), "/echo-path/first");
  auto e = get("/goaway");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().is_io()) << ovx_fernix_types::error_chain_text(e.error());
  EXPECT_NE(ovx_fernix_types::error_chain_text(e.error()).find("GOAWAY"), std::string::npos)
      << ovx_fernix_types::error_chain_text(e.error());
  EXPECT_EQ(get("/echo-path/next"), "/echo-path/next");
  EXPECT_EQ(m_server->connections(), 2);
}

}  // namespace
}  // namespace ovx_fernix_http_client::client
