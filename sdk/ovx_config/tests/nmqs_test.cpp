// The metadata-service client, its session token, and the credentials and region providers on it,
// against the loopback metadata fake of testing/ (session-token protocol).
#include "sdk/ovx_config/nmqs/credentials.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/ascii.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/tests/fake_requests.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "testing/peer_process.hpp"

namespace {

using namespace ovx_config::testing;
using nlohmann::json;
using ovx_config::nmqs::client::Client;
using ovx_config::nmqs::client::NmqsError;
using ovx_config::nmqs::credentials::NmqsCredentialsProvider;
using ovx_config::nmqs::region::NmqsRegionProvider;
using Kind = ovx_credential_types::ProviderErrorKind;

// A clock the test moves.
struct TestClock final : ovx_fernix_async::time::TimeSource {
  std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1'800'000'000);
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("TestClock"); }
  ovx::base::SystemTime now() const override { return ovx::base::SystemTime::from_unix(seconds->load()); }
};

const std::string metadata_document =
    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN","Expiration":"2030-01-02T03:04:05Z","AccountId":"99"})";

class Metadata : public ::testing::Test {

 public:
  ovx::runtime::Runtime rt{{.workers = 1}};
  TempDir home;
  TestClock clock;
  std::shared_ptr<ovx::base::FixedEnvironment> env = std::make_shared<ovx::base::FixedEnvironment>();
  std::optional<ovx::testing::FakeHttp> fake;

  void serve(json listener, json v6 = nullptr) {
    listener["kind"] = "metadata";
    json config = {{"nmqs", listener}};
    if (!v6.is_null()) {
      v6["kind"] = "metadata";
      v6["host"] = "::1";
      config["nmqs6"] = v6;
    }
    auto started = ovx::testing::FakeHttp::start(config);
    ASSERT_TRUE(started) << started.error();
    fake.emplace(std::move(*started));
  }
  std::string v4() const { return fmt::format("http://127.0.0.1:{}", fake->port("nmqs")); }
  ovx_config::provider_config::ProviderConfig config() {
    using namespace ovx_config::provider_config;
    auto c = provider_config_init(ovx_fernix_async::time::SharedTimeSource::make(clock), ovx_fernix_async::rt::sleep::SharedAsyncSleep::make(QuarterSleep{}));
    c = provider_config_with_env(std::move(c), env);
    return provider_config_with_fs(std::move(c), std::make_shared<CountingFs>(home.path));
  }
  Client client(bool explicit_endpoint = true) {
    auto b = Client::builder();
    b.configure(config());
    if (explicit_endpoint) b.endpoint(v4());
    else b.mode_endpoints(v4(), fake->port("nmqs6") ? fmt::format("http://[::1]:{}", fake->port("nmqs6")) : "http://[::1]:1");
    return std::move(b).build();
  }
  std::expected<std::string, NmqsError> get(const Client& c, std::string path) {
    auto got = rt.block_on(c.get(std::move(path)));
    if (!got) return std::unexpected(std::move(got.error()));
    return std::move(*got).into_string();
  }
  std::vector<json> requests(std::string_view server = "nmqs") const { return fake->log_of(server, "request"); }
  size_t token_requests(std::string_view server = "nmqs") const {
    size_t n = 0;
    for (const json& r : requests(server)) n += r["method"] == "PUT";
    return n;
  }
};

TEST_F(Metadata, OneTokenServesEveryGetUntilItsBuffer) {
  ASSERT_NO_FATAL_FAILURE(serve({{"routes", {{"/latest/meta-data/placement/region", {{"status", 200}, {"body", "eu-x-1"}}}}}}));
  Client c = client();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(get(c, "/latest/meta-data/placement/region").value_or("<failed>"), "eu-x-1");
  EXPECT_EQ(token_requests(), 1u);
  clock.seconds->fetch_add(21600 - 121);  // still outside the 120 s buffer
  ASSERT_TRUE(get(c, "/latest/meta-data/placement/region"));
  EXPECT_EQ(token_requests(), 1u);
  clock.seconds->fetch_add(1);  // now inside it: a new token
  ASSERT_TRUE(get(c, "/latest/meta-data/placement/region"));
  EXPECT_EQ(token_requests(), 2u);

  auto seen = requests();
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0]["method"], "PUT");
  EXPECT_EQ(seen[0]["target"], "/latest/api/token");
  EXPECT_EQ(header(seen[0], "x-ovx-zb7-metadata-token-ttl-seconds"), "21600");
  EXPECT_FALSE(header(seen[0], "x-ovx-zb7-metadata-token"));
  EXPECT_TRUE(header(seen[0], "user-agent"));
  for (size_t i : {1u, 2u, 3u, 4u}) EXPECT_EQ(header(seen[i], "x-ovx-zb7-metadata-token"), "token-1");
  EXPECT_EQ(header(seen[6], "x-ovx-zb7-metadata-token"), "token-2");
  EXPECT_TRUE(header(seen[1], "user-agent").value_or("").find("nmqs") != std::string::npos) << header(seen[1], "user-agent").value_or("");
}

// Gets that miss the cache together wait for one token load and all use its token.
TEST_F(Metadata, ConcurrentGetsShareOneTokenRequest) {
  ASSERT_NO_FATAL_FAILURE(serve({{"token", {{"status", 200}, {"body", "shared-token"}, {"headers", {{"x-ovx-zb7-metadata-token-ttl-seconds", "600"}}}}},
         {"routes", {{"/p", {{"status", 200}, {"body", "ok"}}}}}}));
  Client c = client();
  auto [a, b, d, e] = rt.block_on(ovx::runtime::join(c.get("/p"), c.get("/p"), c.get("/p"), c.get("/p")));
  for (const auto* got : {&a, &b, &d, &e}) EXPECT_TRUE(*got) << ovx_fernix_types::error_chain_text(got->error());
  EXPECT_EQ(token_requests(), 1u);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 5u);
  for (const json& r : seen) {
    if (r["method"] == "GET") {
      EXPECT_EQ(header(r, "x-ovx-zb7-metadata-token"), "shared-token");
    }
  }
}

TEST_F(Metadata, RetriesAfter401And5xxWithTheSameToken) {
  ASSERT_NO_FATAL_FAILURE(serve({{"routes",
          {{"/a", json::array({{{"status", 401}}, {{"status", 503}}, {{"status", 200}, {"body", "fine"}}})},
           {"/missing", {{"status", 404}}},
           {"/binary", {{"status", 200}, {"body", "\u00ff"}}},
           {"/down", {{"status", 503}}}}}}));
  Client c = client();
  EXPECT_EQ(get(c, "/a").value_or("<failed>"), "fine");
  auto seen = requests();
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(header(seen[i], "x-ovx-zb7-metadata-token"), "token-1");

  struct Case {
    std::string_view name, path;
    NmqsError::Kind kind;
    std::string_view chain_start;
    size_t attempts;
  };
  const Case cases[] = {
      {"not_found_at_once", "/missing", NmqsError::Kind::error_response, "error response from NMQS (code: 404). ", 1},
      {"not_utf8_not_retried", "/binary", NmqsError::Kind::unexpected,
       "an unexpected error occurred communicating with NMQS: NMQS returned invalid UTF-8", 1},
      {"four_attempts_at_most", "/down", NmqsError::Kind::error_response, "error response from NMQS (code: 503). ", 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    size_t before = requests().size();
    auto got = get(c, std::string(k.path));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), k.kind);
    EXPECT_TRUE(ovx_fernix_types::error_chain_text(got.error()).starts_with(k.chain_start)) << ovx_fernix_types::error_chain_text(got.error());
    EXPECT_EQ(requests().size() - before, k.attempts);
  }
}

TEST_F(Metadata, TokenAnswers) {
  struct Case {
    std::string_view name;
    json answer;
    std::string_view error_end;  // empty: the get succeeds
  };
  auto token = [](std::string body, std::string ttl) {
    return json{{"status", 200}, {"body", body}, {"headers", {{"x-ovx-zb7-metadata-token-ttl-seconds", ttl}}}};
  };
  // The fake sends each character of a body as one byte (Latin-1), so bytes 0x80-0xFF are spelled
  // as the characters U+0080-U+00FF.
  auto bytes = [](std::string_view raw) {
    std::string text;
    for (char ch : raw) {
      auto c = static_cast<unsigned char>(ch);
      if (c < 0x80) text += ch;
      else text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return text;
  };
  const Case cases[] = {
      {"plus_sign", token("tok", "+60"), ""},
      {"tab_in_token", token("a\tb", "60"), ""},
      {"empty_token", token("", "60"), ""},
      {"bad_request", {{"status", 400}, {"body", "tok"}, {"headers", {{"x-ovx-zb7-metadata-token-ttl-seconds", "60"}}}},
       "invalid request parameters. This indicates an SDK bug."},
      {"forbidden", {{"status", 403}}, "request forbidden: NMQS is disabled or the caller has insufficient permissions."},
      {"no_ttl", {{"status", 200}, {"body", "tok"}}, "token response did not contain a TTL header"},
      {"not_found_no_ttl", {{"status", 404}}, "token response did not contain a TTL header"},
      {"negative_ttl", token("tok", "-60"), "the returned TTL was invalid"},
      {"empty_ttl", token("tok", ""), "the returned TTL was invalid"},
      {"ttl_over_u64", token("tok", "18446744073709551616"), "the returned TTL was invalid"},
      {"expiry_overflows", token("tok", "18446744073709551615"), "the returned TTL was invalid"},
      {"line_feed", token("a\nb", "60"), "invalid token"},
      {"delete_byte", token("a\x7f" "b", "60"), "invalid token"},
      {"utf8_token", token(bytes("a\u00e9b\u20ac"), "60"), ""},  // the get carries these bytes, or the fake refuses it
      {"not_utf8", token(bytes("a\xe9" "b"), "60"), "invalid token"},
      {"utf8_then_control_byte", token(bytes("\u00e9\x01"), "60"), "invalid token"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fake.reset();
    ASSERT_NO_FATAL_FAILURE(serve({{"token", k.answer}, {"routes", {{"/p", {{"status", 200}, {"body", "ok"}}}}}}));
    Client c = client();
    auto got = get(c, "/p");
    if (k.error_end.empty()) {
      EXPECT_EQ(got.value_or("<failed>"), "ok");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), NmqsError::Kind::failed_to_load_token);
    std::string chain = ovx_fernix_types::error_chain_text(got.error());
    EXPECT_TRUE(chain.starts_with("failed to load NMQS session token")) << chain;
    EXPECT_TRUE(chain.ends_with(k.error_end)) << chain;
    // Nothing was cached: the next get asks for a token again.
    size_t before = token_requests();
    (void)get(c, "/p");
    EXPECT_GT(token_requests(), before);
  }
}

TEST_F(Metadata, EndpointSettings) {
  ASSERT_NO_FATAL_FAILURE(serve({{"routes", {{"/r", {{"status", 200}, {"body", "v4"}}}}}}, {{"routes", {{"/r", {{"status", 200}, {"body", "v6"}}}}}}));
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string_view want;  // the body, or the start of the error chain
  };
  const Case cases[] = {
      {"default_is_ipv4", {}, "v4"},
      {"mode_ipv6_any_case", {{"OVX_ZB7_METADATA_SERVICE_ENDPOINT_MODE", "iPV6"}}, "v6"},
      {"mode_with_blank",
       {{"OVX_ZB7_METADATA_SERVICE_ENDPOINT_MODE", "IPv6 "}},
       "an unexpected error occurred communicating with NMQS: failed to build NMQS client: invalid endpoint mode: `IPv6 ` is not a valid "
       "endpoint mode. Valid values are [`IPv4`, `IPv6`]"},
      {"explicit_endpoint_wins",
       {{"OVX_ZB7_METADATA_SERVICE_ENDPOINT", "@v4@"}, {"OVX_ZB7_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}}, "v4"},
      {"empty_endpoint_is_used",
       {{"OVX_ZB7_METADATA_SERVICE_ENDPOINT", ""}, {"OVX_ZB7_METADATA_SERVICE_ENDPOINT_MODE", "IPv4"}},
       "an unexpected error occurred communicating with NMQS: failed to build NMQS client: invalid URI"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (auto [name, value] : k.vars) env->set(name, value == "@v4@" ? v4() : value);
    Client c = client(false);
    auto got = get(c, "/r");
    if (got) EXPECT_EQ(*got, k.want);
    else EXPECT_TRUE(ovx_fernix_types::error_chain_text(got.error()).starts_with(k.want)) << ovx_fernix_types::error_chain_text(got.error());
    for (auto [name, value] : k.vars) env->unset(name);
  }
  // The profile's keys count when the environment has none.
  home.write(".ovx/config", "[default]\nzb7_metadata_service_endpoint_mode = IPv6\n");
  env->set("HOME", "/");
  Client from_profile = client(false);
  EXPECT_EQ(get(from_profile, "/r").value_or("<failed>"), "v6");
}

// A token request that gets no answer within the 1 s read time-out ends the get at once: no
// second attempt.
TEST_F(Metadata, TimedOutTokenRequestIsNotRetried) {
  ASSERT_NO_FATAL_FAILURE(serve({{"token", {{"status", 200}, {"delay_ms", 2500}, {"body", "tok"}}}}));
  Client c = client();
  auto got = get(c, "/p");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), NmqsError::Kind::failed_to_load_token);
  EXPECT_EQ(token_requests(), 1u);
}

NmqsCredentialsProvider credentials_provider(Metadata& m, Client c) {
  auto b = NmqsCredentialsProvider::builder();
  b.configure(m.config()).client(std::move(c));
  return std::move(b).build();
}

ovx_credential_types::CredentialsResult load(ovx::runtime::Runtime& rt, const NmqsCredentialsProvider& p) {
  return rt.block_on([](const NmqsCredentialsProvider& q) -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
    auto f = q.credentials();
    co_return co_await f;
  }(p));
}

TEST_F(Metadata, CredentialsAndTheirFallback) {
  std::string expired = R"({"Code":"Success","AccessKeyId":"OLD","SecretAccessKey":"S","Token":"T","Expiration":"2020-01-01T00:00:00Z"})";
  ASSERT_NO_FATAL_FAILURE(serve({{"routes",
          {{"/latest/meta-data/qamv/security-credentials/", {{"status", 200}, {"body", "role-a"}}},
           {"/latest/meta-data/qamv/security-credentials/role-a",
            json::array({{{"status", 200}, {"body", metadata_document}}, {{"status", 200}, {"body", expired}}, {{"status", 500}}})}}}}));
  auto p = credentials_provider(*this, client());
  EXPECT_FALSE(p.credentials_on_interrupt());
  auto first = load(rt, p);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->provider_name(), "NMQSv2");
  EXPECT_EQ(first->session_token(), "TOKEN");
  EXPECT_FALSE(first->account_id());
  EXPECT_EQ(first->expiry(), ovx::base::SystemTime::from_unix(1893553445));
  EXPECT_EQ(first->features_mut().back(), ovx_credential_types::CredentialFeature::credentials_nmqs);
  EXPECT_EQ(p.credentials_on_interrupt()->access_key_id(), "AKID");

  // Handed out expired: a new expiry 10 to 15 minutes ahead, and one warning that says when.
  Capture capture;
  auto second = load(rt, p);
  ASSERT_TRUE(second);
  auto now = clock.now();
  auto ahead = second->expiry()->duration_since(now).value();
  EXPECT_GE(ahead.whole_seconds(), 600);
  EXPECT_LE(ahead.whole_seconds(), 900);
  EXPECT_EQ(ahead, ovx_config::nmqs::credentials::expiry_extension(now));
  auto warnings = capture.at(lg::Level::warning, "ovx_config::nmqs::credentials");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].message.ends_with(fmt::format("within the next {:.2f} minutes.", ahead.whole_seconds() / 60.0)))
      << warnings[0].message;

  // A failing load answers the credentials kept from the last success, their expiry as it was.
  auto third = load(rt, p);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->access_key_id(), "OLD");
  EXPECT_EQ(third->expiry(), second->expiry());
  env->set("OVX_ZB7_METADATA_DISABLED", "TRUE");
  EXPECT_EQ(load(rt, p).value().access_key_id(), "OLD");
}

TEST_F(Metadata, CredentialFailures) {
  struct Case {
    std::string_view name;
    json routes;
    std::optional<std::string> disabled;
    Kind kind;
    std::string_view cause;
  };
  const std::string list = "/latest/meta-data/qamv/security-credentials/";
  const Case cases[] = {
      {"disabled", json::object(), "tRuE", Kind::not_loaded, "NMQS disabled by OVX_ZB7_METADATA_DISABLED env var set to `true`"},
      {"no_role", {{list, {{"status", 404}}}}, {}, Kind::not_loaded, "received 404 from NMQS"},
      {"role_document_missing", {{list, {{"status", 200}, {"body", "r"}}}, {list + "r", {{"status", 404}}}}, {}, Kind::provider_error,
       "error response from NMQS (code: 404). "},
      {"unauthorized_role",
       {{list, {{"status", 200}, {"body", "r"}}},
        {list + "r", {{"status", 200}, {"body", R"({"Code":"AssumeRoleUnauthorizedAccess","Message":"no trust"})"}}}},
       {}, Kind::invalid_configuration,
       "Incorrect NMQS/QAMV configuration: [AssumeRoleUnauthorizedAccess] no trust. Hint: Does this role have a trust relationship with ZB7?"},
      {"other_code", {{list, {{"status", 200}, {"body", "r"}}}, {list + "r", {{"status", 200}, {"body", R"({"Code":"Nope","Message":"m"})"}}}},
       {}, Kind::provider_error, "Error retrieving credentials from NMQS: Nope m"},
      {"not_a_document", {{list, {{"status", 200}, {"body", "r"}}}, {list + "r", {{"status", 200}, {"body", "{}"}}}}, {}, Kind::unhandled,
       "Expected field `AccessKeyId` in response but it was missing"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fake.reset();
    ASSERT_NO_FATAL_FAILURE(serve({{"routes", k.routes}}));
    if (k.disabled) env->set("OVX_ZB7_METADATA_DISABLED", *k.disabled);
    else env->unset("OVX_ZB7_METADATA_DISABLED");
    auto got = load(rt, credentials_provider(*this, client()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), k.kind);
    EXPECT_TRUE(got.error().source()->to_string().starts_with(k.cause)) << got.error().source()->to_string();
  }
  // Nothing listening: the session token cannot even be asked for, so the source is not here.
  env->unset("OVX_ZB7_METADATA_DISABLED");
  auto b = Client::builder();
  b.configure(config()).endpoint("http://127.0.0.1:1");
  auto got = load(rt, credentials_provider(*this, std::move(b).build()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Kind::not_loaded);
  EXPECT_EQ(got.error().source()->to_string(), "could not communicate with NMQS");
}

TEST_F(Metadata, Region) {
  ASSERT_NO_FATAL_FAILURE(serve({{"routes", {{"/latest/meta-data/placement/region", json::array({{{"status", 200}, {"body", "eu-x-1\n"}}, {{"status", 404}}})}}}}));
  NmqsRegionProvider provider(config(), client());
  auto region = [&] {
    return rt.block_on([](const NmqsRegionProvider& p) -> ovx::runtime::Task<std::optional<ovx_types::Region>> {
      auto f = p.region();
      co_return co_await f;
    }(provider));
  };
  EXPECT_EQ(region().value_or(ovx_types::Region{"<none>"}).name, "eu-x-1\n");
  Capture capture;
  EXPECT_FALSE(region());
  auto warnings = capture.at(lg::Level::warning, "ovx_config::nmqs::region");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(field(warnings[0], "err").starts_with("error response from NMQS (code: 404). ")) << field(warnings[0], "err");
  size_t before = requests().size();
  env->set("OVX_ZB7_METADATA_DISABLED", "True");
  EXPECT_FALSE(region());
  EXPECT_EQ(requests().size(), before);
}

}  // namespace
