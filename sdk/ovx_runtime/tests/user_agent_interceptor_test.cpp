/*
 * Drives the interceptor's two hooks by hand and checks the header text they produce; no request
 * is sent. An `Operation` owns the environment, the bag and the context, while a stub HTTP client
 * supplies the connector metadata. A test fills the bag's layers, calls `serialized` once to store
 * the user-agent record, then calls `attempt` or `tail` as often as it needs. Those render afresh
 * from the stored record and the marks in the bag at that moment, so without `serialized` they end
 * in an error unless the bag already holds a record.
 */
#include "sdk/ovx_runtime/user_agent/interceptor.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_runtime/user_agent/metrics.hpp"

namespace ua = ovx_runtime::user_agent;
using ovx_credential_types::CredentialFeature;
using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView;
using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView;
using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::Layer;
using ua::metrics::RuntimeFeature;
using ua::metrics::SdkFeature;

namespace {

// Stands in for an HTTP client whose only useful answer is `metadata()`. With `std::nullopt` the
// header has no "md/http#..." part.
struct ClientWithMetadata final : ovx_fernix_runtime_api::client::runtime_components::HttpClient {
  explicit ClientWithMetadata(std::optional<ovx_fernix_runtime_api::client::connection::ConnectorMetadata> m) : md(std::move(m)) {}
  std::optional<ovx_fernix_runtime_api::client::connection::ConnectorMetadata> md;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("ClientWithMetadata");
  }
  ovx_fernix_runtime_api::client::runtime_components::SharedHttpConnector connector_for(
      const ovx_fernix_runtime_api::client::runtime_components::HttpConnectorSettings&,
      const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents&) const override {
    // The hooks ask the client for its metadata and never for a connector, so reaching this point
    // stops the test run.
    ovx::base::fatal("not used");
  }
  std::optional<ovx_fernix_runtime_api::client::connection::ConnectorMetadata> metadata() const override { return md; }
};

auto components(std::optional<ovx_fernix_runtime_api::client::connection::ConnectorMetadata> md) {
  auto b = ovx_fernix_runtime_api::testing::complete_builder("test");
  b.set_http_client(ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient::make(ClientWithMetadata(md)));
  return std::move(b).build().value();
}

// One operation: the serialisation hook once, then attempts that each render the headers.
struct Operation {
  // Declared before the interceptor, which is built from it: members are constructed in this
  // order. Tests may still set variables afterwards, because the environment is read when
  // `serialized` runs.
  ovx::base::FixedEnvironment env;
  ua::interceptor::UserAgentInterceptor interceptor{env};
  ConfigBag bag;
  InterceptorContext ctx{ovx_fernix_types::erase_value(0)};

  std::expected<void, std::string> serialized(const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents& rc) {
    BeforeTransmitView v(ctx);
    auto r = interceptor.read_after_serialization(v, rc, bag);
    if (!r) return std::unexpected(r.error()->to_string());
    return {};
  }
  // The "user-agent" values and the "x-vqz-user-agent" values of one attempt, or the error text.
  std::expected<std::pair<std::vector<std::string>, std::vector<std::string>>, std::string> attempt(
      const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents& rc) {
    // A new request per attempt keeps the headers of an earlier attempt out of the result; the bag
    // and its stored record carry over.
    ctx.set_request(ovx_fernix_runtime_api::http::HttpRequest());
    // The value already present shows whether the hook appends to this header or replaces it.
    EXPECT_TRUE(ctx.request_mut()->headers_mut().append(std::string("x-vqz-user-agent"), "own"));
    BeforeTransmitMutView v(ctx);
    auto r = interceptor.modify_before_signing(v, rc, bag);
    if (!r) return std::unexpected(r.error()->to_string());
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    for (auto [n, value] : ctx.request()->headers().iter()) {
      if (n == "user-agent") out.first.emplace_back(value);
      if (n == "x-vqz-user-agent") out.second.emplace_back(value);
    }
    return out;
  }
  // The parts after the five fixed ones.
  std::string tail(const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents& rc) {
    auto a = attempt(rc);
    // Returning the error text makes a failed attempt show its reason in the caller's string
    // comparison.
    if (!a) return a.error();
    const std::string& v = a->first.at(0);
    size_t at = 0;
    // Each round moves to the next space. The fixed parts are "ovx-sdk-", "ua/", "api/", "os/" and
    // "lang/", none with a space inside here, so the fifth space ends the language part. With no
    // optional part there is no fifth space and the result is empty.
    for (int i = 0; i < 5 && at != std::string::npos; ++i) at = v.find(' ', at + 1);
    return at == std::string::npos ? "" : v.substr(at + 1);
  }
};

Layer client_layer() {
  Layer l("client");
  l.put(ua::ApiMetadata{"quarn", "1.0.2"});
  return l;
}

}  // namespace

TEST(UserAgentInterceptor, MissingApiMetadataFailsTheOperation) {
  Operation op;
  auto rc = components(std::nullopt);
  EXPECT_EQ(op.serialized(rc).error(),
            "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This is a bug. Please file an "
            "issue.");
  // The hook fails before it stores anything, so a later load finds no half-filled record.
  EXPECT_EQ(op.bag.load<ua::OvxUserAgent>(), nullptr);
}

// Both headers carry the same value, appended after what was there; the application name and the
// connector metadata take their places; with no marks there is no metrics part.
TEST(UserAgentInterceptor, HeadersAppNameAndConnector) {
  Operation op;
  op.env.set("OVX_EXECUTION_ENV", "farm");
  Layer l = client_layer();
  l.put(ua::AppName::make("render").value());
  op.bag.push_layer(std::move(l));
  auto rc = components(ovx_fernix_runtime_api::client::connection::ConnectorMetadata{"fernix", "1.2"});
  ASSERT_TRUE(op.serialized(rc));
  auto a = op.attempt(rc).value();
  ASSERT_EQ(a.first.size(), 1u);
  // "own" stays first and the new value follows it, equal to the single "user-agent" value.
  EXPECT_EQ(a.second, (std::vector<std::string>{"own", a.first[0]}));
  // Only the start is compared, since the digits after "gcc-" depend on the compiler that builds
  // the test.
  EXPECT_TRUE(a.first[0].starts_with("ovx-sdk-cpp/1.7.0 ua/2.1 api/quarn/1.0.2 os/linux lang/cpp/gcc-")) << a.first[0];
  EXPECT_EQ(op.tail(rc), "exec-env/farm md/http#fernix-1.2 app/render");

  // The same stored record is rendered with another client: connector metadata is read on each
  // attempt, not kept in the record. Without a version the "-1.2" disappears too.
  EXPECT_EQ(op.tail(components(ovx_fernix_runtime_api::client::connection::ConnectorMetadata{"fernix", std::nullopt})),
            "exec-env/farm md/http#fernix app/render");
  // A space is not an HTTP token character, so the metadata is refused before the hook touches any
  // header.
  auto bad = op.attempt(components(ovx_fernix_runtime_api::client::connection::ConnectorMetadata{"a b", std::nullopt}));
  EXPECT_TRUE(bad.error().starts_with("User agent metadata can only have alphanumeric characters")) << bad.error();
  // The request of the failed attempt still holds just the value that `attempt` put there.
  EXPECT_EQ(op.ctx.request()->headers().get("x-vqz-user-agent"), "own");
  EXPECT_FALSE(op.ctx.request()->headers().contains("user-agent"));

  Operation broken;
  Layer nl("client");
  // The service id is not checked when the record is stored, so `serialized` succeeds. The line
  // break is refused only when the finished value is appended as a header.
  nl.put(ua::ApiMetadata{"bad\nid", "1"});
  broken.bag.push_layer(std::move(nl));
  ASSERT_TRUE(broken.serialized(rc));
  EXPECT_EQ(broken.attempt(rc).error(), "OvxUserAgent generated an invalid HTTP header value. This is a bug. Please file an issue.");
}

// Marks of every layer, each metric once: runtime newest first, then SDK, then credentials in the
// walk's reverse (the newest layer's last mark decides where a repeated one stands). Marks
// recorded during an attempt show in the next one.
TEST(UserAgentInterceptor, BusinessMetricsOrder) {
  Operation op;
  Layer l = client_layer();
  l.append(RuntimeFeature::waiter).append(RuntimeFeature::paginator);  // metrics 0, 1
  l.append(CredentialFeature::credentials_code);                       // 31
  op.bag.push_layer(std::move(l));
  Layer later("operation");
  later.append(RuntimeFeature::waiter).append(SdkFeature::endpoint_override);  // 0, 16
  later.append(CredentialFeature::credentials_profile).append(CredentialFeature::credentials_code);  // 39, 31
  op.bag.push_layer(std::move(later));
  auto rc = components(std::nullopt);
  ASSERT_TRUE(op.serialized(rc));
  // Runtime marks give 0 and 1 (A, B), the second 0 being skipped, and the SDK mark gives 16 (Q).
  // Credentials are walked as 31, 39, 31; the last is skipped and the rest reversed to 39, 31,
  // which is "n,f".
  EXPECT_EQ(op.tail(rc), "m/A,B,Q,n,f");
  // Added after the first rendering without calling `serialized` again. Being the newest runtime
  // mark, 3 (D) comes out in front.
  op.bag.top_layer_mut().append(RuntimeFeature::retry_mode_standard);  // 3
  EXPECT_EQ(op.tail(rc), "m/D,A,B,Q,n,f");
}

// A record already stored is used as it is; the first ten distinct frameworks are kept, with one
// warning when more were configured.
TEST(UserAgentInterceptor, StoredRecordAndFrameworkLimit) {
  auto rc = components(std::nullopt);
  {
    Operation op;
    ovx::base::FixedEnvironment env;
    // Built with its own service id, so the header shows whether this record or the client layer's
    // "quarn" was used.
    auto own = ua::user_agent_from_environment(env, {"mine", "9"});
    Layer l = client_layer();
    // Both are read only while a record is being built, and the stored one makes that step return
    // early.
    l.put(ua::AppName::make("ignored").value()).append(ua::FrameworkMetadata{"ignored", std::nullopt});
    l.append(SdkFeature::use_fips).put(own);  // metric 28
    op.bag.push_layer(std::move(l));
    ASSERT_TRUE(op.serialized(rc));
    auto a = op.attempt(rc).value();
    EXPECT_TRUE(a.first[0].find("api/mine/9") != std::string::npos);
    // Frameworks and the application name would follow the metrics, so ending in "m/c" proves
    // neither was added. The SDK mark still counts, because marks are collected on every attempt:
    // 28 is the third lowercase letter.
    EXPECT_TRUE(a.first[0].ends_with(" m/c")) << a.first[0];
  }
  auto sink = std::make_shared<ovx::base::log::CaptureSink>(ovx::base::log::Level::warning);
  ovx::base::log::ScopedSink scope(sink);
  struct Row {
    int distinct;
    bool repeat;
    std::string frameworks;
    size_t warnings;
  };
  // In the first row f10 meets a full list and gives the one warning; f11 is never looked at. The
  // second row has eleven entries but ten distinct ones, so nothing is dropped and nothing is
  // logged.
  const Row rows[] = {
      {12, false, "lib/f0 lib/f1 lib/f2 lib/f3 lib/f4 lib/f5 lib/f6 lib/f7 lib/f8 lib/f9/2", 1},
      {10, true, "lib/f0 lib/f1 lib/f2 lib/f3 lib/f4 lib/f5 lib/f6 lib/f7 lib/f8 lib/f9/2", 0},
  };
  for (const Row& row : rows) {
    // The sink is shared by both rows, so the first row's warning would otherwise be counted in
    // the second.
    sink->clear();
    Operation op;
    Layer older = client_layer();
    for (int i = 0; i < 5; ++i) older.append(ua::FrameworkMetadata{"f" + std::to_string(i), std::nullopt});
    op.bag.push_layer(std::move(older));
    Layer newer("newer");
    // Repeats an entry of the older layer, which must keep its early place and not use up one of
    // the ten.
    if (row.repeat) newer.append(ua::FrameworkMetadata{"f1", std::nullopt});
    for (int i = 5; i < row.distinct; ++i)
      newer.append(ua::FrameworkMetadata{"f" + std::to_string(i), i == 9 ? std::optional<std::string>("2") : std::nullopt});
    op.bag.push_layer(std::move(newer));
    ASSERT_TRUE(op.serialized(rc));
    EXPECT_EQ(op.tail(rc), row.frameworks);
    EXPECT_EQ(sink->records().size(), row.warnings);
    if (row.warnings) {
      EXPECT_EQ(sink->records()[0].message,
                "More than 10 unique framework metadata entries were configured; only the first 10 will be included in the user "
                "agent.");
    }
  }
}
