/*
 * Pins the exact texts and edge rules of the configuration value types, and how the configuration
 * builder carries them. Parsers are checked through their expected results, so a failed parse is
 * inspected by its error text as well as by its absence of a value. Builder tests follow one path:
 * set values, build, reopen the result with `to_builder`, change something, then confirm that the
 * first configuration kept its state. Most tests stand alone, but the app name test depends on a
 * process-wide flag that nothing here resets.
 */
#include "sdk/ovx_types/types.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/base/ascii.hpp"
#include "platform/base/environment.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_types {
namespace {

using ovx_fernix_types::diagnostic_text;

TEST(Env, MapShimAnswersFromTheMapOnly) {
  Env env = Env::from_map({{"A", "1"}});
  EXPECT_EQ(*env_get(env, "A"), "1");
  // A precondition for the lookup below: unless the process really has PATH, a NotPresent answer
  // would not show that the map hides the process environment.
  ASSERT_TRUE(ovx::base::process_environment().get("PATH"));
  auto path = env_get(env, "PATH");
  ASSERT_FALSE(path);
  EXPECT_TRUE(std::holds_alternative<Env::NotPresent>(path.error()));
  // The same name through the real environment succeeds, so the miss above comes from the map and
  // not from the lookup itself.
  EXPECT_TRUE(env_get(Env::real(), "PATH"));
}

// Header names compare without regard to case, values are raw bytes.
struct FakeHeaders {
  // The map orders its keys by exact bytes, so `get` scans the entries instead of calling `find`;
  // with keys that differ just in case, the first in byte order would win.
  std::map<std::string, std::string> values;
  std::optional<std::string_view> get(std::string_view name) const {
    // Binding by reference matters: the returned view points into the map's own string, and a
    // copied pair would leave it dangling. The headers must therefore outlive the result.
    for (const auto& [k, v] : values)
      if (ovx::base::eq_ignore_ascii_case(k, name)) return std::string_view(v);
    return std::nullopt;
  }
};

TEST(RequestId, LookupOrderAndRecording) {
  struct Case {
    std::string_view name;
    FakeHeaders headers;
    std::optional<std::string_view> want;
  };
  // The mixed-case row depends on the case-blind lookup, since the extractor asks in lower case.
  // In the third row the byte 0xff can never occur in UTF-8, so the first header counts as absent
  // and the search moves on to "second".
  const Case cases[] = {
      {"both", {{{"x-vlqe-requestid", "first"}, {"x-vqz-request-id", "second"}}}, "first"},
      {"second only", {{{"X-Vqz-Request-Id", "second"}}}, "second"},
      {"first not utf8", {{{"x-vlqe-requestid", "\xff"}, {"x-vqz-request-id", "second"}}}, "second"},
      {"neither", {{{"other", "x"}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_id::extract_request_id(c.headers), c.want);
  }
  // With no id to record, the builder must stay untouched; creating an extras map here would make
  // `has_extras` true.
  auto none = ovx_fernix_types::ErrorMetadata::builder();
  request_id::apply_request_id(none, FakeHeaders{});
  EXPECT_FALSE(none.has_extras());

  auto builder = ovx_fernix_types::ErrorMetadata::builder();
  // Seeds an unrelated entry and an older id, to show that applying an id replaces the value under
  // its own key and leaves the other entries alone.
  builder.custom("other", "kept").custom("ovx_request_id", "old");
  request_id::apply_request_id(builder, FakeHeaders{{{"x-vqz-request-id", "new"}}});
  auto meta = builder.build();
  EXPECT_EQ(meta.extra("other"), "kept");
  EXPECT_EQ(meta.extra("ovx_request_id"), "new");
}

TEST(AccountIdEndpointMode, Parsing) {
  EXPECT_EQ(*account_id_endpoint_mode_from_str("PREFERRED"), AccountIdEndpointMode::preferred);
  EXPECT_EQ(*account_id_endpoint_mode_from_str("Disabled"), AccountIdEndpointMode::disabled);
  EXPECT_EQ(*account_id_endpoint_mode_from_str("required"), AccountIdEndpointMode::required);
  // Matching covers the whole text: a prefix such as "prefer" is refused, and the leading space in
  // " required" is not trimmed.
  for (std::string_view bad : {"prefer", "", " required"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(account_id_endpoint_mode_from_str(bad));
  }
  EXPECT_EQ(account_id_endpoint_mode_from_str("prefer").error().to_string(),
            "error parsing string `prefer` as `AccountIdEndpointMode`, valid options are: [\"preferred\", \"disabled\", "
            "\"required\"]");
  // The diagnostic name is capitalised and comes from a different table than the lower-case texts
  // accepted by the parser.
  EXPECT_EQ(diagnostic_text(AccountIdEndpointMode::required), "Required");
}

TEST(AppName, CharacterRulesAndOnceOnlyWarning) {
  // The last sample strings together the permitted punctuation, with a letter and digit range's
  // ends in front, so dropping one symbol from the token check fails here.
  for (std::string_view good : {"my-app_1.0", "a", "x~y", "Az09!#$%&'*+-.^_`|~"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(AppName::make(std::string(good)));
  }
  // The accented letter arrives as two bytes above 0x7F; alphanumeric means ASCII here, so UTF-8
  // letters are refused like the space and the slash.
  for (std::string_view bad : {"", "my app", "caf\xC3\xA9", "a/b"}) {
    SCOPED_TRACE(bad);
    auto r = AppName::make(std::string(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  '\\'' "
              "|  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
  }
  // The sink is installed before the first long name, because the warning can be caught just once
  // in a process. An earlier name over 50 bytes in the same process would use it up and leave no
  // record here.
  auto sink = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scoped(sink);
  // Exactly 50 bytes is still within the limit. The next name, at 51, triggers the warning, and
  // the one at 60 must add nothing, which gives one record for two long names.
  ASSERT_TRUE(AppName::make(std::string(50, 'a')));
  EXPECT_TRUE(sink->records().empty());
  ASSERT_TRUE(AppName::make(std::string(51, 'a')));
  ASSERT_TRUE(AppName::make(std::string(60, 'b')));
  auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, ovx::base::log::Level::warning);
  EXPECT_EQ(records[0].target, "ovx_types::app_name");
  EXPECT_EQ(records[0].message,
            "The `app_name` set when configuring the SDK client is recommended to have no more than 50 characters.");
  EXPECT_EQ(diagnostic_text(*AppName::make("x")), "AppName(\"x\")");
  EXPECT_EQ(diagnostic_text(InvalidAppName()), "InvalidAppName");
}

TEST(SharedConfigValues, TextsAndOrigins) {
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ((FrameworkMetadata{"fw", std::nullopt}.to_string()), "lib/fw");
  EXPECT_EQ((FrameworkMetadata{"fw", "2.0"}.to_string()), "lib/fw/2.0");
  EXPECT_EQ(diagnostic_text(Origin::profile_file(OriginScope::service)), "Origin { inner: ProfileFile(Service) }");
  EXPECT_EQ(diagnostic_text(Region{"eu-1"}), "Region(\"eu-1\")");
  EXPECT_EQ(diagnostic_text(SigningRegionSet{"eu-1,us-2"}), "SigningRegionSet(\"eu-1,us-2\")");

  sdk_config::SdkConfigBuilder b;
  b.set_region(Region{"eu-1"}).insert_origin("region", Origin::environment_variable(OriginScope::shared));
  // A second origin under the same key replaces the first, so the lookup below answers
  // programmatic and not environment variable. A key that was never recorded answers unknown.
  b.insert_origin("region", Origin::programmatic(OriginScope::shared));
  sdk_config::SdkConfig config = b.build();
  EXPECT_EQ(config.get_origin("region"), Origin::programmatic(OriginScope::shared));
  EXPECT_EQ(config.get_origin("endpoint_url"), Origin::unknown());

  // Changing the region through a reopened builder leaves the source configuration at "eu-1".
  // Origins are carried over and are not updated by `set_region`, so the copy still reports the
  // one recorded earlier.
  sdk_config::SdkConfig copy = config.to_builder().set_region(Region{"us-2"}).build();
  EXPECT_EQ(config.region()->name, "eu-1");
  EXPECT_EQ(copy.region()->name, "us-2");
  EXPECT_EQ(copy.get_origin("region"), Origin::programmatic(OriginScope::shared));
  sdk_config::SdkConfig chained = sdk_config::SdkConfigBuilder().endpoint_url("http://localhost:1").use_fips(true).build();
  EXPECT_EQ(*chained.endpoint_url(), "http://localhost:1");
}

// A client that is stored and compared but never asked to connect; reaching `connector_for` would
// end the test with a fatal error.
struct NamedClient final : ovx_fernix_runtime_api::client::runtime_components::HttpClient {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("NamedClient"); }
  ovx_fernix_runtime_api::client::runtime_components::SharedHttpConnector connector_for(
      const ovx_fernix_runtime_api::client::runtime_components::HttpConnectorSettings&,
      const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents&) const override {
    ovx::base::fatal("not used");
  }
};

TEST(SdkConfigBuilder, RetryTimeoutAndHttpClientSettings) {
  using ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient;
  // Settings that were not given read back as absent, not as defaults, so a reader can tell the
  // two apart.
  sdk_config::SdkConfig unset = sdk_config::SdkConfigBuilder().build();
  EXPECT_FALSE(unset.retry_config());
  EXPECT_FALSE(unset.timeout_config());
  EXPECT_FALSE(unset.http_client());
  EXPECT_FALSE(unset.identity_cache());

  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = 5;
  ovx_fernix_types::timeout::TimeoutConfig timeouts;
  timeouts.operation_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::seconds(3));
  SharedHttpClient client = SharedHttpClient::make(NamedClient{});
  sdk_config::SdkConfig config = sdk_config::SdkConfigBuilder().retry_config(retry).timeout_config(timeouts).http_client(client).build();
  EXPECT_EQ(config.retry_config()->max_attempts, 5u);
  EXPECT_EQ(*config.timeout_config(), timeouts);
  // Passing nullopt to a `set_` method clears a value inherited from the source configuration,
  // while the untouched HTTP client remains the same shared object.
  sdk_config::SdkConfig copy = config.to_builder().set_timeout_config(std::nullopt).build();
  EXPECT_EQ(copy.http_client()->shared(), client.shared());  // shared, not copied
  EXPECT_FALSE(copy.timeout_config());
  EXPECT_TRUE(config.timeout_config());
}

TEST(SdkConfigBuilder, StalledStreamProtectionAndBehaviorVersion) {
  using ovx_fernix_types::BehaviorVersion;
  using ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig;
  sdk_config::SdkConfig unset = sdk_config::SdkConfigBuilder().build();
  EXPECT_FALSE(unset.stalled_stream_protection_config());
  EXPECT_FALSE(unset.behavior_version());
  sdk_config::SdkConfig config = sdk_config::SdkConfigBuilder()
                                     .stalled_stream_protection_config(StalledStreamProtectionConfig::disabled())
                                     .behavior_version(BehaviorVersion::v2025_08_07())
                                     .build();
  EXPECT_FALSE(config.stalled_stream_protection_config()->is_enabled());
  EXPECT_EQ(diagnostic_text(*config.behavior_version()), "BehaviorVersion(V2025_08_07)");
  // Disabling turns off both directions but keeps a grace period, which still appears in the
  // diagnostic text.
  EXPECT_EQ(diagnostic_text(*config.stalled_stream_protection_config()),
            "StalledStreamProtectionConfig { upload_enabled: false, download_enabled: false, grace_period: 5s }");
  EXPECT_FALSE(config.to_builder().set_behavior_version(std::nullopt).build().behavior_version());
}

TEST(SchemaCodecError, Texts) {
  using K = SchemaCodecError::Kind;
  EXPECT_EQ(SchemaCodecError(K::missing_member, "Name").to_string(), "missing required member: Name");
  EXPECT_EQ(SchemaCodecError(K::numeric_coercion_overflow, "300", "u8").to_string(), "numeric value 300 out of range for u8");
  EXPECT_EQ(SchemaCodecError(K::numeric_coercion_lossy, "1.5", "i32").to_string(),
            "numeric value 1.5 cannot be coerced to i32 without precision loss");
  EXPECT_EQ(SchemaCodecError(K::custom, "just this").to_string(), "just this");
  // The record prints the target before the value, the reverse of the constructor's argument
  // order.
  EXPECT_EQ(diagnostic_text(SchemaCodecError(K::numeric_coercion_lossy, "1.5", "i32")),
            "NumericCoercionLossy { target: \"i32\", value: \"1.5\" }");
}

}  // namespace
}  // namespace ovx_types
