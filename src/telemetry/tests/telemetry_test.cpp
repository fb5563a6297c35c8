// The telemetry client against a loopback sink that speaks HTTP/1.1: what is posted, when, with
// which identity, and what is dropped.
#include "src/telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/runtime/runtime.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "testing/peer_process.hpp"
#include "testing/tls_http_server.hpp"

namespace zarn::telemetry {
namespace {

using nlohmann::json;
using ovx::base::Duration;

// Set before anything reads the system's roots: the private test CA is then the only one trusted.
const bool trust_test_ca = [] {
  setenv("SSL_CERT_FILE", (ovx::tls::testing::chain_dir() + "/root-p256.pem").c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  return true;
}();

class TelemetryClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sink = ovx::testing::FakeHttp::start(
        {{"sink", {{"routes", {{"/r/us-west-2", {{"status", 200}}}, {"/r/eu-west-1", {{"status", 500}}}}}}},
         {"silent", {{"kind", "silent"}}}});
    ASSERT_TRUE(sink) << sink.error();
    m_sink.emplace(std::move(*sink));
  }

  std::unique_ptr<Telemetry> client(std::string listener = "sink") {
    return std::make_unique<Telemetry>(
        options_for([this]() -> ovx::runtime::Executor& { return m_runtime; }, std::move(listener)));
  }

  // Posts to the sink's `listener`, the sender on what `runtime` gives.
  TelemetryOptions options_for(std::function<ovx::runtime::Executor&()> runtime, std::string listener = "sink") {
    TelemetryOptions options;
    options.runtime = std::move(runtime);
    options.environment = &m_env;
    options.post_limit = Duration::millis(300);
    uint16_t port = m_sink->port(listener);
    options.endpoint = [port](std::optional<std::string_view> region) {
      return "http://127.0.0.1:" + std::to_string(port) + "/r/" + std::string(region.value_or("us-west-2"));
    };
    return options;
  }

  // The posts the sink received, bodies parsed, with the details of each event parsed too.
  std::vector<json> posts() const {
    std::vector<json> bodies;
    for (const json& request : m_sink->log_of("sink", "request")) {
      json body = json::parse(request.at("body").get<std::string>());
      body["target"] = request.at("target");
      body["details"] = json::parse(body["PqzEvents"][0]["details"].get<std::string>());
      body["metadata"] = json::parse(body["PqzEvents"][0]["metadata"].get<std::string>());
      for (const auto& header : request.at("headers")) {
        if (header[0] == "content-type") body["contentType"] = header[1];
      }
      bodies.push_back(std::move(body));
    }
    return bodies;
  }

  ovx::runtime::Runtime m_runtime{ovx::runtime::RuntimeOptions{.workers = 2}};
  ovx::base::FixedEnvironment m_env;
  std::optional<ovx::testing::FakeHttp> m_sink;
};

TEST_F(TelemetryClient, BufferedEventsKeepTheIdentityTheyWereRecordedWith) {
  auto t = client();
  t->start();
  t->record_error_event("early \"quoted\"", std::nullopt);
  t->set_region("eu-west-1");
  t->record_log_event("second", "");
  EXPECT_EQ(t->buffered(), 2u);
  t->configure("1.3.1", "install-id", true);
  t->record_app_start_event();
  t->shutdown(Duration::seconds(5));

  auto bodies = posts();
  ASSERT_EQ(bodies.size(), 3u);
  // Recorded before configure: the nil user id and the endpoint of that moment.
  EXPECT_EQ(bodies[0]["target"], "/r/us-west-2");
  EXPECT_EQ(bodies[0]["UserDetails"]["userId"], std::string(nil_uuid));
  EXPECT_EQ(bodies[0]["details"], json({{"type", "error"}, {"message", "early \"quoted\""}, {"version", "1.0.0"}}));
  EXPECT_EQ(bodies[0]["metadata"]["kcmVersion"], "0.0.0");
  EXPECT_EQ(bodies[1]["target"], "/r/eu-west-1");
  EXPECT_EQ(bodies[1]["details"], json({{"type", "info"}, {"message", "second"}}));
  // After configure: the installation id and version; the start event's details are empty.
  EXPECT_EQ(bodies[2]["UserDetails"]["userId"], "install-id");
  EXPECT_EQ(bodies[2]["metadata"]["kcmVersion"], "1.3.1");
  EXPECT_EQ(bodies[2]["PqzEvents"][0]["type"], std::string(app_start_event_type));
  EXPECT_EQ(bodies[2]["details"], json::object());
  for (const json& body : bodies) {
    EXPECT_EQ(body["contentType"], "application/json");
    EXPECT_EQ(body["PqzEvents"].size(), 1u);
    EXPECT_EQ(body["UserDetails"]["appSessionId"], bodies[0]["UserDetails"]["appSessionId"]);
    EXPECT_NE(body["BatchId"], body["PqzEvents"][0]["id"]);
  }
  // After the shutdown every event is dropped.
  t->record_log_event("late", "info");
  t->shutdown(Duration::seconds(5));
  EXPECT_EQ(posts().size(), 3u);
}

TEST_F(TelemetryClient, PostsFollowTheProxyOfTheEnvironment) {
  // The sink stands in for the proxy as well: a forwarded post arrives in absolute form.
  const std::string sink = "127.0.0.1:" + std::to_string(m_sink->port("sink"));
  struct Case {
    std::string no_proxy;
    std::string target;
  } cases[] = {{"", "http://" + sink + "/r/us-west-2"}, {"localhost,127.0.0.1", "/r/us-west-2"}};
  size_t seen = 0;
  for (const Case& c : cases) {
    m_env.set("HTTP_PROXY", "http://" + sink);
    m_env.set("NO_PROXY", c.no_proxy);
    auto t = client();
    t->start();
    t->configure("1.3.1", "install-id", true);
    t->record_app_start_event();
    t->shutdown(Duration::seconds(5));
    auto requests = m_sink->log_of("sink", "request");
    ASSERT_EQ(requests.size(), ++seen) << c.no_proxy;
    EXPECT_EQ(requests.back().at("target"), c.target) << c.no_proxy;
  }
}

TEST_F(TelemetryClient, DisabledOrUnstartedClientsPostNothing) {
  {
    auto t = client();
    t->start();
    t->record_log_event("buffered", "info");
    t->configure("1", "u", false);
    t->record_log_event("after", "info");
    t->shutdown(Duration::seconds(5));
  }
  {
    // Configured before it started: the buffer goes, and so does what comes before the start.
    auto t = client();
    t->record_log_event("buffered", "info");
    t->configure("1", "u", true);
    t->record_log_event("before start", "info");
    EXPECT_EQ(t->buffered(), 0u);
    auto begin = std::chrono::steady_clock::now();
    t->shutdown(Duration::seconds(5));  // never started: returns at once
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  }
  EXPECT_EQ(posts().size(), 0u);
}

TEST_F(TelemetryClient, UserTypeComesFromTheEnvironmentOnce) {
  auto t = client();
  EXPECT_EQ(t->user_type(), "customers");
  m_env.set("USER_TYPE", "");
  t->start();
  EXPECT_EQ(t->user_type(), "");
  m_env.set("USER_TYPE", "internal");
  t->start();  // a second start changes nothing
  EXPECT_EQ(t->user_type(), "");
  t->shutdown(Duration::seconds(5));
}

TEST_F(TelemetryClient, GlibcVersionIsALogEvent) {
  auto t = client();
  t->start();
  t->configure("1", "u", true);
  t->detect_glibc_version();
  t->shutdown(Duration::seconds(5));
  auto bodies = posts();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["details"]["type"], "glibc_version");
  EXPECT_TRUE(bodies[0]["details"]["message"].get<std::string>().starts_with("ldd ")) << bodies[0]["details"];

  TelemetryOptions options;
  options.runtime = [this]() -> ovx::runtime::Executor& { return m_runtime; };
  options.ldd_program = "/nonexistent/ldd";
  uint16_t port = m_sink->port("sink");
  options.endpoint = [port](std::optional<std::string_view>) {
    return "http://127.0.0.1:" + std::to_string(port) + "/r/us-west-2";
  };
  Telemetry missing(std::move(options));
  missing.start();
  missing.configure("1", "u", true);
  missing.detect_glibc_version();
  missing.shutdown(Duration::seconds(5));
  bodies = posts();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["details"], json({{"type", "glibc_version"}, {"message", "Unable to execute ldd command"}}));
}

// The runtime is asked for only when an event reaches the sender: a start that sends nothing
// (telemetry off, or a command-line exit before anything is sent) creates no worker threads, and
// its shutdown has nothing to wait for. Once something was sent, the shutdown waits for it.
TEST_F(TelemetryClient, TheSenderStartsWithTheFirstEventHandedToIt) {
  int asked = 0;
  auto make = [&] {
    return std::make_unique<Telemetry>(options_for([&]() -> ovx::runtime::Executor& {
      ++asked;
      return m_runtime;
    }));
  };
  auto off = make();
  off->start();
  off->record_log_event("buffered, then dropped", "info");
  off->configure("1", "u", false);
  off->record_log_event("dropped", "info");
  EXPECT_TRUE(off->shutdown_is_immediate());
  off->shutdown(Duration::seconds(5));
  EXPECT_EQ(asked, 0);

  auto on = make();
  on->start();
  on->configure("1", "u", true);
  EXPECT_TRUE(on->shutdown_is_immediate());
  on->record_log_event("sent", "info");
  EXPECT_FALSE(on->shutdown_is_immediate());
  on->shutdown(Duration::seconds(5));
  EXPECT_TRUE(on->shutdown_is_immediate());
  EXPECT_EQ(asked, 1);
  auto bodies = posts();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["details"]["message"], "sent");
}

// A runtime that cannot be started (its threads refused) is not an exception under the telemetry
// lock: the events wait in the channel and go out, in order, once a later event starts it.
TEST_F(TelemetryClient, EventsWaitForARuntimeThatFailedToStart) {
  int asked = 0;
  Telemetry t(options_for([&]() -> ovx::runtime::Executor& {
    if (++asked == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return m_runtime;
  }));
  t.start();
  t.configure("1", "u", true);
  t.record_log_event("first", "info");
  EXPECT_TRUE(t.shutdown_is_immediate());
  t.record_log_event("second", "info");
  t.shutdown(Duration::seconds(5));
  auto bodies = posts();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["details"]["message"], "first");
  EXPECT_EQ(bodies[1]["details"]["message"], "second");
}

// A disabled client would drop the event, so the program is not even run.
TEST_F(TelemetryClient, ADisabledClientRunsNoLdd) {
  auto marker = std::filesystem::temp_directory_path() / ("ldd-ran-" + std::to_string(::getpid()));
  auto script = marker.string() + ".sh";
  std::ofstream(script) << "#!/bin/sh\ntouch " << marker.string() << "\necho 'ldd (test) 2.0'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  TelemetryOptions options;
  options.runtime = [this]() -> ovx::runtime::Executor& { return m_runtime; };
  options.environment = &m_env;
  options.ldd_program = script;
  Telemetry t(std::move(options));
  t.start();
  t.configure("1", "u", false);
  t.detect_glibc_version();
  t.shutdown(Duration::seconds(5));
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove(script);
}

// A sink that never answers costs each post its limit, and the shutdown wait its bound, no more.
TEST_F(TelemetryClient, ASilentSinkDelaysNeitherRecordingNorTheBoundedShutdown) {
  auto t = client("silent");
  t->start();
  t->configure("1", "u", true);
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) t->record_log_event("lost", "info");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));
  t->shutdown(Duration::millis(400));
  auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::seconds(3));
}

// The product's posts go over the TLS client: a sink whose chain the system trusts receives the
// event; one signed by another root never sees it.
TEST(TelemetryOverTls, PostsReachATrustedSinkOnly) {
  auto serve = [](const char* leaf, const char* intermediate) {
    ovx::testing::TlsHttpServerOptions options;
    options.chain_dir = ovx::tls::testing::chain_dir();
    options.leaf = leaf;
    options.intermediate = intermediate;
    auto server = ovx::testing::TlsHttpServer::start(std::move(options));
    EXPECT_TRUE(server) << server.error();
    return std::move(*server);
  };
  auto trusted = serve("leaf-p256", "inter-p256");
  auto foreign = serve("leaf-p384", "inter-p384");
  ovx::runtime::Runtime runtime{ovx::runtime::RuntimeOptions{.workers = 2}};
  ovx::base::FixedEnvironment env;
  auto post_to = [&](uint16_t port) {
    TelemetryOptions options;
    options.runtime = [&runtime]() -> ovx::runtime::Executor& { return runtime; };
    options.environment = &env;
    options.endpoint = [port](std::optional<std::string_view>) {
      return "https://localhost:" + std::to_string(port) + "/2023-10-12/telemetry";
    };
    Telemetry t(std::move(options));
    t.start();
    t.configure("1.2.3", "u", true);
    t.record_log_event("over tls", "info");
    t.shutdown(Duration::seconds(5));
  };
  post_to(trusted->port());
  post_to(foreign->port());

  auto received = trusted->requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/2023-10-12/telemetry");
  json body = json::parse(received[0].body);
  EXPECT_EQ(json::parse(body["PqzEvents"][0]["details"].get<std::string>()),
            json({{"type", "info"}, {"message", "over tls"}}));
  EXPECT_EQ(body["UserDetails"]["userId"], "u");
  EXPECT_TRUE(foreign->requests().empty());
  EXPECT_EQ(foreign->connections(), 1);
}

}  // namespace
}  // namespace zarn::telemetry
