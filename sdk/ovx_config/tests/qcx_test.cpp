// The container credentials provider and the HTTP credential provider under it, against a
// loopback origin standing for the container platform's credential endpoint.
#include "sdk/ovx_config/qcx.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/base/ascii.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/tests/fake_requests.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_fernix_types/io_error.hpp"
#include "testing/peer_process.hpp"

namespace {

using namespace ovx_config::testing;
using nlohmann::json;
using ovx_config::qcx::QcxCredentialsProvider;
using ovx_credential_types::CredentialsResult;
using Kind = ovx_credential_types::ProviderErrorKind;
namespace rc = ovx_fernix_runtime_api::client::runtime_components;

const std::string container_document =
    R"({"AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN","Expiration":"2030-01-02T03:04:05Z","AccountId":"1234"})";

json ok(const std::string& body = container_document) { return {{"status", 200}, {"body", body}}; }

// Answers fixed addresses for every name, so a name the system cannot resolve reaches loopback.
struct FixedResolver final : rc::DnsResolver {
  std::vector<std::string> addresses;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("FixedResolver"); }
  ovx::runtime::Task<std::expected<std::vector<std::string>, rc::ResolveDnsError>> resolve(std::string) const override {
    co_return addresses;
  }
};

std::string cause(const CredentialsResult& r) { return r ? "<ok>" : r.error().source() ? r.error().source()->to_string() : "<none>"; }

class Container : public ::testing::Test {
 protected:
  ovx::runtime::Runtime rt{{.workers = 1}};  // first: pooled sockets close before it goes
  TempDir dir;
  std::shared_ptr<ovx::base::FixedEnvironment> env = std::make_shared<ovx::base::FixedEnvironment>();
  std::optional<ovx::testing::FakeHttp> fake;

  void serve(json routes) {
    auto started = ovx::testing::FakeHttp::start({{"origin", {{"routes", std::move(routes)}}}});
    ASSERT_TRUE(started) << started.error();
    fake.emplace(std::move(*started));
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", fake->port("origin")); }
  // No sleep unless asked: one attempt.
  ovx_config::provider_config::ProviderConfig config(bool with_sleep = false) {
    auto c = ovx_config::provider_config::provider_config_init(
        ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::SystemTimeSource()),
        with_sleep ? std::optional(ovx_fernix_async::rt::sleep::SharedAsyncSleep::make(QuarterSleep{})) : std::nullopt);
    return ovx_config::provider_config::provider_config_with_env(std::move(c), env);
  }
  QcxCredentialsProvider provider(bool with_sleep = false, std::optional<std::vector<std::string>> dns = {}) {
    auto b = QcxCredentialsProvider::builder();
    b.configure(config(with_sleep));
    if (fake) b.relative_uri_base(origin());
    if (dns) {
      FixedResolver r;
      r.addresses = *dns;
      b.dns(rc::SharedDnsResolver::make(std::move(r)));
    }
    return std::move(b).build();
  }
  CredentialsResult load(const QcxCredentialsProvider& p) {
    return rt.block_on([](const QcxCredentialsProvider& q) -> ovx::runtime::Task<CredentialsResult> {
      auto f = q.credentials();
      co_return co_await f;
    }(p));
  }
  std::vector<json> requests() const { return fake->log_of("origin", "request"); }
};

TEST_F(Container, RelativeUriWithQueryAndNoToken) {
  ASSERT_NO_FATAL_FAILURE(serve({{"GET /v2/creds/abc", ok()}}));
  env->set("OVX_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/creds/abc?id=7");
  env->set("OVX_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/never");
  auto p = provider();
  auto got = load(p);
  ASSERT_TRUE(got) << cause(got);
  EXPECT_EQ(got->provider_name(), "QcxContainer");
  EXPECT_EQ(got->session_token(), "TOKEN");
  EXPECT_EQ(got->account_id()->inner, "1234");
  EXPECT_EQ(got->expiry(), ovx::base::SystemTime::from_unix(1893553445));
  EXPECT_EQ(got->features_mut().back(), ovx_credential_types::CredentialFeature::credentials_http);
  // The endpoint is worked out once: later changes of the variables change nothing.
  env->set("OVX_CONTAINER_CREDENTIALS_RELATIVE_URI", "/elsewhere");
  ASSERT_TRUE(load(p));
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const json& r : seen) {
    EXPECT_EQ(r["target"], "/v2/creds/abc?id=7");
    EXPECT_EQ(header(r, "accept"), "application/json");
    EXPECT_FALSE(header(r, "authorization"));
  }
}

TEST_F(Container, TokenFileIsReadAtEveryLoadAndWinsOverTheVariable) {
  ASSERT_NO_FATAL_FAILURE(serve({{"GET /creds", ok()}}));
  auto token_file = dir.write("token", "first-token");
  env->set("OVX_CONTAINER_CREDENTIALS_FULL_URI", origin() + "/creds");
  env->set("OVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", token_file.string());
  env->set("OVX_CONTAINER_AUTHORIZATION_TOKEN", "from-variable");
  auto p = provider();
  ASSERT_TRUE(load(p));
  dir.write("token", "second-token");
  ASSERT_TRUE(load(p));
  env->unset("OVX_CONTAINER_AUTHORIZATION_TOKEN_FILE");
  env->set("OVX_CONTAINER_AUTHORIZATION_TOKEN", "");
  ASSERT_TRUE(load(p));
  auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(header(seen[0], "authorization"), "first-token");
  EXPECT_EQ(header(seen[1], "authorization"), "second-token");
  EXPECT_EQ(header(seen[2], "authorization"), "");

  // A token file that cannot be read keeps the system's error code in the chain; an endless one
  // is refused at the size limit of every whole-file read.
  fs::create_symlink("/dev/zero", dir.path / "endless");
  for (auto [name, code] : {std::pair{"absent", std::errc::no_such_file_or_directory}, {"endless", std::errc::file_too_large}}) {
    env->set("OVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", (dir.path / name).string());
    auto unread = load(p);
    ASSERT_FALSE(unread) << name;
    const auto* io = dynamic_cast<const ovx_fernix_types::IoError*>(unread.error().source());
    ASSERT_NE(io, nullptr) << cause(unread);
    EXPECT_EQ(io->code(), code) << name;
  }
  EXPECT_EQ(requests().size(), 3u);
}

// A host name is checked once and the request goes to the address that passed: the system could
// not even resolve this name, so a second lookup would have failed the load.
TEST_F(Container, AuthorizationGoesOnlyToTheCheckedAddress) {
  ASSERT_NO_FATAL_FAILURE(serve({{"GET /creds", ok()}}));
  env->set("OVX_CONTAINER_CREDENTIALS_FULL_URI", fmt::format("http://creds.invalid:{}/creds", fake->port("origin")));
  env->set("OVX_CONTAINER_AUTHORIZATION_TOKEN", "secret-auth");
  Capture capture;
  auto p = provider(false, std::vector<std::string>{"127.0.0.1"});
  auto got = load(p);
  ASSERT_TRUE(got) << cause(got);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header(seen[0], "authorization"), "secret-auth");
  for (const auto& r : capture.sink->records()) {
    EXPECT_EQ(r.message.find("secret-auth"), std::string::npos);
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("secret-auth"), std::string::npos) << r.message;
  }
}

TEST_F(Container, RefusedAddresses) {
  struct Case {
    std::string_view name, uri;
    std::optional<std::vector<std::string>> dns;
    std::string_view kind_text;
    std::optional<std::string_view> warned;
  };
  const Case cases[] = {
      {"private_literal", "http://192.0.2.1/creds", {}, "URI did not refer to an allowed IP address", {}},
      {"mapped_loopback", "http://[::ffff:127.0.0.1]/creds", {}, "URI did not refer to an allowed IP address", {}},
      {"name_with_one_bad_address", "http://creds.invalid/creds", std::vector<std::string>{"127.0.0.1", "192.0.2.7"},
       "URI did not refer to an allowed IP address", "192.0.2.7"},
      {"name_without_addresses", "http://creds.invalid/creds", std::vector<std::string>{}, "URI did not refer to an allowed IP address", {}},
      {"no_host", "/creds", {}, "URI did not specify a host", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env->set("OVX_CONTAINER_CREDENTIALS_FULL_URI", std::string(c.uri));
    Capture capture;
    auto p = provider(false, c.dns);
    auto got = load(p);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), Kind::invalid_configuration);
    EXPECT_EQ(cause(got), fmt::format("invalid full URI for QCX provider ({}): {}", c.kind_text, c.uri));
    auto warnings = capture.at(lg::Level::warning, "ovx_config::qcx");
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(field(warnings[0], "addr"), *c.warned);
    }
  }
  // Allowed without any lookup: loopback literals, and https whatever the host.
  for (std::string_view uri : {"http://127.0.0.2:1/x", "http://[::1]:1/x", "HTTPS://creds.invalid/x"}) {
    SCOPED_TRACE(uri);
    auto checked = rt.block_on(ovx_config::qcx::validate_full_uri(std::string(uri), rc::SharedDnsResolver::make(FixedResolver{})));
    EXPECT_TRUE(checked);
  }
}

TEST_F(Container, TokenAndSetupFailures) {
  // A relative value that is no URI: warned once, at the first load only.
  {
    env->set("OVX_CONTAINER_CREDENTIALS_RELATIVE_URI", "");
    Capture capture;
    auto p = provider();
    for (int i = 0; i < 2; ++i) {
      auto got = load(p);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), Kind::invalid_configuration);
      EXPECT_TRUE(cause(got).starts_with("invalid relative URI for QCX provider (")) << cause(got);
    }
    EXPECT_EQ(capture.at(lg::Level::warning, "ovx_config::qcx").size(), 1u);
    env->unset("OVX_CONTAINER_CREDENTIALS_RELATIVE_URI");
  }
  // Nothing configured.
  auto none = load(provider());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), Kind::not_loaded);
  EXPECT_EQ(cause(none), "QCX provider not configured");
  // An unreadable token file fails before the endpoint is even looked at.
  env->set("OVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", (dir.path / "missing").string());
  auto missing = load(provider());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::provider_error);
  // A token ending in a line feed: warned with its length, never its text.
  dir.write("token", "hunter2\n");
  env->set("OVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", (dir.path / "token").string());
  env->set("OVX_CONTAINER_AUTHORIZATION_TOKEN", "valid");
  Capture capture;
  auto bad = load(provider());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::invalid_configuration);
  EXPECT_EQ(cause(bad), "the auth token could not be used as an HTTP header value. failed to parse header value");
  auto warnings = capture.at(lg::Level::warning, "ovx_config::qcx");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "invalid auth token from file");
  EXPECT_EQ(field(warnings[0], "token_length"), "8");
  EXPECT_EQ(field(warnings[0], "ends_with_whitespace"), "true");
  EXPECT_EQ(ovx_fernix_types::error_with_context(bad.error()).find("hunter2"), std::string::npos);
}

TEST_F(Container, HttpAnswers) {
  struct Case {
    std::string_view name;
    json answer;
    bool with_sleep;
    Kind kind;
    std::string_view text;
    size_t attempts;
  };
  const Case cases[] = {
      {"not_found", {{"status", 404}}, true, Kind::provider_error, "Non-success status from HTTP credential provider: StatusCode(404)", 1},
      {"server_error_once_without_sleep", {{"status", 500}}, false, Kind::provider_error,
       "Non-success status from HTTP credential provider: StatusCode(500)", 1},
      {"server_error_three_times", {{"status", 500}}, true, Kind::provider_error,
       "Non-success status from HTTP credential provider: StatusCode(500)", 3},
      {"not_json_retried", ok("nope"), true, Kind::unhandled, "invalid JSON in response: ", 3},
      {"error_document", ok(R"({"Code":"Failure","Message":"x"})"), true, Kind::provider_error, "failed to load credentials [Failure]: x", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    ASSERT_NO_FATAL_FAILURE(serve({{"GET /creds", c.answer}}));
    env->set("OVX_CONTAINER_CREDENTIALS_FULL_URI", origin() + "/creds");
    auto got = load(provider(c.with_sleep));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_TRUE(cause(got).starts_with(c.text)) << cause(got);
    EXPECT_EQ(requests().size(), c.attempts);
  }
}

}  // namespace
