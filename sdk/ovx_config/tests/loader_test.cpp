/*
 * Loads SDK configurations from a fake environment and a temporary directory and checks which
 * source each setting ends up with. Settings can come from calls on the loader, from environment
 * variables or from a profile file, and most checks compare the diagnostic text of the result with
 * a literal. The file system counts its reads and the log is captured, so the tests also pin how
 * often files are read and what is logged. HOME is a path such as /h, which the file system
 * resolves below the temporary directory, so a test writes h/.ovx/config to be found there.
 * Further tests cover failing loads, unloadable profile files and a provider configuration handed
 * in by the caller.
 */
#include "sdk/ovx_config/loader.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "sdk/ovx_config/env_service_config.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"

namespace {

using namespace ovx_config::testing;
namespace loader = ovx_config::loader;
using ovx_fernix_types::BehaviorVersion;
using ovx_fernix_types::diagnostic_text;
using ovx_types::Origin;
using ovx_types::OriginScope;
using ovx_types::sdk_config::SdkConfig;

// The lazy cache prints its jitter function's address, and shared providers the process-wide
// count of their cache partition; nothing else in the text varies.
std::string stable_text(const SdkConfig& cfg) {
  // Only the hexadecimal address is replaced, so the field's name and its place in the text are
  // still compared.
  std::string text = std::regex_replace(diagnostic_text(cfg), std::regex("buffer_time_jitter_fraction: 0x[0-9a-f]+"),
                                        "buffer_time_jitter_fraction: <fn>");
  // The parentheses are escaped to match literally: IdentityCachePartition(12) becomes
  // IdentityCachePartition(n), whatever ran earlier in the process and raised the count.
  return std::regex_replace(text, std::regex("IdentityCachePartition\\([0-9]+\\)"), "IdentityCachePartition(n)");
}

// A token provider recognisable by its printed name. It writes that name and never its token,
// which lets a later check search the whole configuration's text for secret-token and expect
// nothing.
struct NamedToken final : ovx_credential_types::TokenProvider {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("NamedToken");
  }
  ovx_credential_types::ProvideToken provide_token() const override {
    return ovx_credential_types::ProvideToken::ready(ovx_credential_types::Token("secret-token", std::nullopt));
  }
};

// Exists to be told apart in diagnostic text: the protocol setting has no profile or environment
// value in these tests, so NamedProtocol can only come from the loader.
struct NamedProtocol final : ovx_types::protocol::ClientProtocol {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("NamedProtocol");
  }
  std::string_view protocol_id() const override { return "test#protocol"; }
};

// Each key under [default] has a variable in the environment table with a different value, so the
// result shows which source won. The dev and ops sections change only the application id, which is
// enough to tell which profile was selected. There is no region here, so the region stays None
// until code sets it.
constexpr std::string_view profile_config =
    "[default]\n"
    "use_fips_endpoint = false\nuse_dualstack_endpoint = false\nsdk_ua_app_id = from-profile\n"
    "disable_request_compression = false\ndisable_clock_skew_correction = false\n"
    "request_min_compression_size_bytes = 100\nmax_attempts = 4\nretry_mode = adaptive\n"
    "endpoint_url = http://profile.example\nrequest_checksum_calculation = when_required\n"
    "response_checksum_validation = when_required\naccount_id_endpoint_mode = disabled\n"
    "auth_scheme_preference = profileScheme\nsigv4a_signing_region_set = profile-a\n"
    "[profile dev]\nsdk_ua_app_id = from-dev\n"
    "[profile ops]\nsdk_ua_app_id = from-ops\n";

// The counterparts of the [default] keys. Keep the values different from the profile's when adding
// a pair; an equal value would let the precedence test pass whichever source was read.
const std::initializer_list<std::pair<const std::string, std::string>> environment = {
    {"OVX_USE_FIPS_ENDPOINT", "true"},
    {"OVX_USE_DUALSTACK_ENDPOINT", "true"},
    {"OVX_SDK_UA_APP_ID", "from-env"},
    {"OVX_DISABLE_REQUEST_COMPRESSION", "true"},
    {"OVX_DISABLE_CLOCK_SKEW_CORRECTION", "true"},
    {"OVX_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "200"},
    {"OVX_MAX_ATTEMPTS", "5"},
    {"OVX_RETRY_MODE", "standard"},
    {"OVX_ENDPOINT_URL", "http://env.example"},
    {"OVX_REQUEST_CHECKSUM_CALCULATION", "when_supported"},
    {"OVX_RESPONSE_CHECKSUM_VALIDATION", "when_supported"},
    {"OVX_ACCOUNT_ID_ENDPOINT_MODE", "required"},
    {"OVX_AUTH_SCHEME_PREFERENCE", "envScheme"},
    {"OVX_SIGV4A_SIGNING_REGION_SET", "env-a"},
};

// Sets the third layer in code. The loader is taken by value and moved through the chain, since
// each setter hands back the loader for the next call. The switches go back to false, against true
// in the environment, so that they show code beating it.
loader::ConfigLoader with_overrides(loader::ConfigLoader l) {
  // Only the attempts differ from a default RetryConfig. The whole object replaces the
  // environment's retry settings, which gives Standard/9 in place of Standard/5.
  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = 9;
  // Only the read timeout is set. The connect timeout is left alone so that the default can still
  // fill it: the loaded result reads Set(3.1s)/Set(7s).
  ovx_fernix_types::timeout::TimeoutConfig timeouts;
  timeouts.read_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::seconds(7));
  return std::move(l)
      .use_fips(false)
      .use_dual_stack(false)
      .app_name(ovx_types::AppName::make("from-code").value())
      .disable_request_compression(false)
      .disable_clock_skew_correction(false)
      .request_min_compression_size_bytes(300)
      .retry_config(retry)
      .timeout_config(timeouts)
      .endpoint_url("http://code.example")
      .request_checksum_calculation(ovx_fernix_types::RequestChecksumCalculation::when_supported)
      .response_checksum_validation(ovx_fernix_types::ResponseChecksumValidation::when_required)
      .account_id_endpoint_mode(ovx_types::AccountIdEndpointMode::preferred)
      .auth_scheme_preference({"codeScheme"})
      .sigv4a_signing_region_set("code-a")
      .region(ovx_types::Region{"code-region"})
      .credentials_provider(ovx_credential_types::Credentials("AKID", "SECRET", std::nullopt, std::nullopt, "code"))
      .token_provider(ovx_credential_types::SharedTokenProvider::make(NamedToken{}))
      .framework_metadata({{"render", "2.0"}})
      .identity_cache(ovx_fernix_runtime::client::identity::no_cache())
      .time_source(ovx_fernix_async::time::static_time_source(ovx::base::SystemTime::from_unix(1'700'000'000)))
      .stalled_stream_protection_config(ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig::enabled())
      .protocol(ovx_types::protocol::SharedClientProtocol::make(NamedProtocol{}))
      .http_client(ovx_fernix_http_client::client::default_http_client());
}

}  // namespace

// Nothing is configured: no variables and no files. Loading must still succeed and give the
// defaults, with no warning logged.
TEST(ConfigLoader, EmptyWorld) {
  TempDir dir;
  auto fs = std::make_shared<CountingFs>(dir.path);
  // Both the log capture and the span sink must be in place before the load, or its records would
  // be missed.
  Capture cap;
  auto spans = std::make_shared<lg::CaptureSink>(lg::Level::debug, true);
  lg::ScopedSink spans_scope(spans);
  // The environment has no HOME, so the default file paths keep their ~ and are asked for in that
  // form. With HOME set to /h, as in later tests, the same file is asked for as /h/.ovx/config.
  auto cfg = run(loader::new_config_loader(BehaviorVersion::latest()).env(fixed_env({})).fs(fs).load());
  ASSERT_TRUE(cfg.has_value()) << cfg.error().to_string();
  EXPECT_EQ(stable_text(*cfg),
            "SdkConfig { app_name: None, framework_metadata: [], auth_scheme_preference: None, sigv4a_signing_region_set: "
            "None, identity_cache: Some(SharedIdentityCache(LazyCache { partitions: CachePartitions { partitions: 0, "
            "buffer_time: 10s, max_partitions: 64 }, load_timeout: None, buffer_time: 10s, buffer_time_jitter_fraction: <fn>, "
            "default_expiration: 900s })), credentials_provider: Some(SharedCredentialsProvider(DefaultCredentialsChain { "
            "provider_chain: CredentialsProviderChain { providers: [\"Environment\", \"Profile\", \"WebIdentityToken\", "
            "\"QcxContainer\", \"Zb7InstanceMetadata\"] } }, IdentityCachePartition(n))), token_provider: "
            "Some(SharedTokenProvider(DefaultTokenChain { provider_chain: TokenProviderChain { providers: [\"Profile\"] } }, "
            "IdentityCachePartition(n))), region: None, "
            "account_id_endpoint_mode: None, endpoint_url: None, retry_config: Some(RetryConfig { mode: Standard, "
            "max_attempts: 3, initial_backoff: 1s, max_backoff: 20s, reconnect_mode: ReconnectOnTransientError, "
            "use_static_exponential_base: false, retry_spec: Some(RetrySpec { version: V2_1, non_throttling_initial_backoff: "
            "None, long_polling: None }) }), sleep_impl: Some(SharedAsyncSleep(RuntimeTimerSleep)), time_source: "
            "Some(SharedTimeSource(SystemTimeSource)), timeout_config: Some(TimeoutConfig { connect_timeout: Set(3.1s), "
            "read_timeout: Unset, operation_timeout: Unset, operation_attempt_timeout: Unset }), "
            "stalled_stream_protection_config: None, http_client: None, use_fips: None, use_dual_stack: None, "
            "behavior_version: Some(BehaviorVersion(V2026_01_12)), service_config: Some(SharedServiceConfig(EnvServiceConfig "
            "{ env: Env(Fake(..)), env_config_sections: EnvConfigSections { profiles: {}, selected_profile: \"default\", "
            "pellan_sessions: {}, other_sections: Properties { inner: {} } }, ignore_configured_endpoint_urls: false })), "
            "config_origins: {\"endpoint_url\": Origin { inner: Unknown }}, disable_request_compression: None, "
            "disable_clock_skew_correction: None, request_min_compression_size_bytes: None, request_checksum_calculation: "
            "None, response_checksum_validation: None, protocol: None }");
  // The endpoint URL is the one setting listed among the origins here, and it is listed even
  // though no URL was found; its origin is then unknown.
  EXPECT_EQ(cfg->get_origin("endpoint_url"), Origin::unknown());
  // Each default file is asked for once, and its absence is only a debug note.
  EXPECT_EQ(fs->reads(), (std::map<std::string, int>{{"~/.ovx/config", 1}, {"~/.ovx/credentials", 1}}));
  // One note is expected for each of the two default files, config and credentials.
  int not_found = 0;
  for (auto& r : cap.at(lg::Level::debug, "ovx_runtime::env_config::source")) not_found += r.message == "config file not found";
  EXPECT_EQ(not_found, 2);
  EXPECT_TRUE(cap.at(lg::Level::warning, "").empty());
  // No region anywhere: the load, the credentials chain's build and the token chain's build each
  // run a region chain, which asks the environment first.
  int region_chains = 0;
  // Counts chains and not providers: a chain opens a span for a provider it asks, so only the
  // spans of the environment provider, which is asked first, are counted. Closing records and
  // other spans are left out by the kind and the message.
  for (auto& r : spans->records())
    region_chains += r.kind == lg::RecordKind::span_open && r.message == "region_provider_chain" &&
                     field(r, "provider").starts_with("EnvironmentVariableRegionProvider");
  EXPECT_EQ(region_chains, 3);
}

// Pins the version from which a cache is there by default: 2023_11_09 has none, 2024_03_28 has
// one, and a loader with no version at all behaves like the older one.
TEST(ConfigLoader, IdentityCacheFollowsTheBehaviourVersion) {
  struct Case {
    const char* name;
    std::optional<BehaviorVersion> version;
    bool want_cache;
  };
  const Case cases[] = {{"none", std::nullopt, false},
                        {"oldest", BehaviorVersion::v2023_11_09(), false},
                        {"first_with_cache", BehaviorVersion::v2024_03_28(), true}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loader is constructed directly because its version is optional here, and the first case
    // passes none.
    auto cfg = run(loader::ConfigLoader(c.version).env(fixed_env({})).fs(std::make_shared<CountingFs>(dir.path)).load());
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->identity_cache().has_value(), c.want_cache);
  }
}

// Loads the same profile file three times, adding one layer each time: the file alone, then the
// environment table, then the calls in with_overrides. Every setting is then read from all three
// results.
TEST(ConfigLoader, OverridesBeatEnvironmentBeatsProfile) {
  TempDir dir;
  dir.write("home/.ovx/config", profile_config);
  auto fs = std::make_shared<CountingFs>(dir.path);
  std::map<std::string, std::string> home{{"HOME", "/home"}};
  // Builds a fresh environment per call. HOME is always set, since without it the profile written
  // above would not be found. The extra pairs go in last, so they replace a value set before them.
  auto env_of = [&](bool with_environment, std::map<std::string, std::string> extra = {}) {
    auto e = std::make_shared<ovx::base::FixedEnvironment>();
    e->set("HOME", "/home");
    e->set("OVX_ZB7_METADATA_DISABLED", "true");
    if (with_environment)
      for (auto& [k, v] : environment) e->set(k, v);
    for (auto& [k, v] : extra) e->set(k, v);
    return std::shared_ptr<const ovx::base::Environment>(e);
  };
  // A new loader for each load, because loading and the setters consume it. The file system is
  // shared and holds the one profile file.
  auto base = [&](bool with_environment) {
    return loader::new_config_loader(BehaviorVersion::latest()).env(env_of(with_environment)).fs(fs);
  };
  auto from_profile = run(base(false).load());
  auto from_env = run(base(true).load());
  auto from_code = run(with_overrides(base(true)).load());
  // All three must have loaded before the table below dereferences them.
  ASSERT_TRUE(from_profile && from_env && from_code);

  // One setting with a getter that turns it into text, and the text expected from each of the
  // three loads. Text lets settings of unrelated types share one table.
  struct Field {
    const char* name;
    std::function<std::string(const SdkConfig&)> get;
    std::string profile, env, code;
  };
  // Makes a getter from a pointer to an accessor: text(&SdkConfig::use_fips) calls use_fips() on
  // the configuration and prints it, such as Some(true). Settings that need only a part of their
  // text have their own lambda.
  auto text = [](auto member) { return [member](const SdkConfig& c) { return diagnostic_text((c.*member)()); }; };
  // Getters with substr compare only the start of long texts. For the identity cache, 35
  // characters reach just past "LazyCache " and still hold all of
  // "Some(SharedIdentityCache(NoCache))", which has 34. Changing an expected prefix means changing
  // the length with it. Settings with no key in the profile or the environment show their default,
  // or None, in the first two columns.
  const Field fields[] = {
      {"use_fips", text(&SdkConfig::use_fips), "Some(false)", "Some(true)", "Some(false)"},
      {"use_dual_stack", text(&SdkConfig::use_dual_stack), "Some(false)", "Some(true)", "Some(false)"},
      {"app_name", text(&SdkConfig::app_name), "Some(AppName(\"from-profile\"))", "Some(AppName(\"from-env\"))",
       "Some(AppName(\"from-code\"))"},
      {"disable_request_compression", text(&SdkConfig::disable_request_compression), "Some(false)", "Some(true)",
       "Some(false)"},
      {"disable_clock_skew_correction", text(&SdkConfig::disable_clock_skew_correction), "Some(false)", "Some(true)",
       "Some(false)"},
      {"request_min_compression_size_bytes", text(&SdkConfig::request_min_compression_size_bytes), "Some(100)", "Some(200)",
       "Some(300)"},
      {"retry_mode_and_attempts",
       [](const SdkConfig& c) {
         // The mode and the attempts are looked up separately but end in one RetryConfig, so both
         // are checked together: Adaptive/4 from the profile and Standard/5 from the environment.
         return diagnostic_text(c.retry_config()->mode) + "/" + std::to_string(c.retry_config()->max_attempts);
       },
       "Adaptive/4", "Standard/5", "Standard/9"},
      {"endpoint_url", text(&SdkConfig::endpoint_url), "Some(\"http://profile.example\")", "Some(\"http://env.example\")",
       "Some(\"http://code.example\")"},
      {"request_checksum_calculation", text(&SdkConfig::request_checksum_calculation), "Some(WhenRequired)",
       "Some(WhenSupported)", "Some(WhenSupported)"},
      {"response_checksum_validation", text(&SdkConfig::response_checksum_validation), "Some(WhenRequired)",
       "Some(WhenSupported)", "Some(WhenRequired)"},
      {"account_id_endpoint_mode", text(&SdkConfig::account_id_endpoint_mode), "Some(Disabled)", "Some(Required)",
       "Some(Preferred)"},
      {"auth_scheme_preference", text(&SdkConfig::auth_scheme_preference), "Some([\"profileScheme\"])",
       "Some([\"envScheme\"])", "Some([\"codeScheme\"])"},
      {"sigv4a_signing_region_set", text(&SdkConfig::sigv4a_signing_region_set), "Some(\"profile-a\")", "Some(\"env-a\")",
       "Some(\"code-a\")"},
      {"region", text(&SdkConfig::region), "None", "None", "Some(Region(\"code-region\"))"},
      {"timeouts",
       [](const SdkConfig& c) {
         // Neither the profile nor the environment sets a timeout here, so the first two loads
         // show the default connect timeout and an unset read timeout.
         return diagnostic_text(c.timeout_config()->connect_timeout) + "/" + diagnostic_text(c.timeout_config()->read_timeout);
       },
       "Set(3.1s)/Unset", "Set(3.1s)/Unset", "Set(3.1s)/Set(7s)"},
      {"framework_metadata", [](const SdkConfig& c) { return diagnostic_text(c.framework_metadata()); }, "[]", "[]",
       "[FrameworkMetadata { name: \"render\", version: Some(\"2.0\") }]"},
      {"identity_cache", [](const SdkConfig& c) { return diagnostic_text(c.identity_cache()).substr(0, 35); },
       "Some(SharedIdentityCache(LazyCache ", "Some(SharedIdentityCache(LazyCache ", "Some(SharedIdentityCache(NoCache))"},
      {"time_source", [](const SdkConfig& c) { return diagnostic_text(c.time_source()).substr(0, 40); },
       "Some(SharedTimeSource(SystemTimeSource))", "Some(SharedTimeSource(SystemTimeSource))",
       "Some(SharedTimeSource(StaticTimeSource {"},
      {"stalled_stream_protection_config", [](const SdkConfig& c) { return diagnostic_text(c.stalled_stream_protection_config()).substr(0, 35); },
       "None", "None", "Some(StalledStreamProtectionConfig "},
      {"protocol", text(&SdkConfig::protocol), "None", "None", "Some(SharedClientProtocol(NamedProtocol))"},
      {"http_client", [](const SdkConfig& c) { return diagnostic_text(c.http_client()).substr(0, 22); }, "None", "None",
       "Some(SharedHttpClient("},
      {"token_provider",
       [](const SdkConfig& c) { return c.token_provider() ? diagnostic_text(c.token_provider()).substr(0, 36) : "None"; },
       "Some(SharedTokenProvider(DefaultToke", "Some(SharedTokenProvider(DefaultToke", "Some(SharedTokenProvider(NamedToken,"},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.get(*from_profile), f.profile);
    EXPECT_EQ(f.get(*from_env), f.env);
    EXPECT_EQ(f.get(*from_code), f.code);
  }
  // The credentials given as a value become a provider; their secret never prints.
  ASSERT_TRUE(from_code->credentials_provider().has_value());
  std::string credentials = diagnostic_text(from_code->credentials_provider());
  // Finding the key id shows that the printed provider really holds the given credentials; without
  // this, the missing secret would prove nothing.
  EXPECT_NE(credentials.find("AKID"), std::string::npos);
  EXPECT_EQ(credentials.find("SECRET"), std::string::npos);
  // Searches the whole configuration, so a token printed through any other field would be caught
  // as well.
  EXPECT_EQ(diagnostic_text(*from_code).find("secret-token"), std::string::npos);

  // The endpoint URL records which layer supplied it, in step with the values checked above.
  EXPECT_EQ(from_profile->get_origin("endpoint_url"), Origin::profile_file(OriginScope::shared));
  EXPECT_EQ(from_env->get_origin("endpoint_url"), Origin::environment_variable(OriginScope::shared));
  EXPECT_EQ(from_code->get_origin("endpoint_url"), Origin::programmatic(OriginScope::shared));
  // For these settings only a value set in code leaves an origin. The environment did supply
  // envScheme as the auth scheme preference, yet its origin reads unknown.
  for (const char* setting : {"retry_config", "token_provider", "auth_scheme_preference"}) {
    SCOPED_TRACE(setting);
    EXPECT_EQ(from_env->get_origin(setting), Origin::unknown());
    EXPECT_EQ(from_code->get_origin(setting), Origin::programmatic(OriginScope::shared));
  }

  // The profile: the loader's name beats OVX_PROFILE, which beats "default".
  struct Selection {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> loader_name;
    std::string want;
  };
  const Selection selections[] = {
      {"default", {}, std::nullopt, "from-profile"},
      {"environment", {{"OVX_PROFILE", "dev"}}, std::nullopt, "from-dev"},
      {"loader", {{"OVX_PROFILE", "dev"}}, "ops", "from-ops"},
  };
  // The environment table stays out of these loads, because its OVX_SDK_UA_APP_ID would beat every
  // profile and hide which one was selected.
  for (const Selection& s : selections) {
    SCOPED_TRACE(s.name);
    auto l = loader::new_config_loader(BehaviorVersion::latest()).env(env_of(false, s.env)).fs(fs);
    // The setter is called only when the case has a name; otherwise OVX_PROFILE, or the default,
    // decides. The loader is moved through the call and assigned back.
    if (s.loader_name) l = std::move(l).profile_name(*s.loader_name);
    auto cfg = run(std::move(l).load());
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->app_name()->text(), s.want);
  }
}

// The ignore flag hides a configured URL, but not one set in code. A URL that cannot be used is
// dropped and does not fail the load.
TEST(ConfigLoader, EndpointUrlAndTheIgnoreFlag) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> override_url;
    std::string want_url;
    Origin want_origin;
    bool want_flag;
  };
  // When code gives a URL, the service configuration reports the flag as false even though the
  // variable says true. The value "yes" is not accepted as a boolean and counts as false, so the
  // URL from the environment stays. "not a url" gives None with an unknown origin, as if nothing
  // had been set.
  const Case cases[] = {
      {"flag_hides_the_environment", {{"OVX_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"OVX_ENDPOINT_URL", "http://e"}},
       std::nullopt, "None", Origin::unknown(), true},
      {"code_beats_the_flag", {{"OVX_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"OVX_ENDPOINT_URL", "http://e"}},
       "http://code", "Some(\"http://code\")", Origin::programmatic(OriginScope::shared), false},
      {"invalid_flag_counts_as_false", {{"OVX_IGNORE_CONFIGURED_ENDPOINT_URLS", "yes"}, {"OVX_ENDPOINT_URL", "http://e"}},
       std::nullopt, "Some(\"http://e\")", Origin::environment_variable(OriginScope::shared), false},
      {"no_url_text", {{"OVX_ENDPOINT_URL", "not a url"}}, std::nullopt, "None", Origin::unknown(), false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = std::make_shared<ovx::base::FixedEnvironment>();
    env->set("OVX_ZB7_METADATA_DISABLED", "true");
    for (auto& [k, v] : c.env) env->set(k, v);
    // The directory is empty, so no profile can supply a URL and only the variables and the
    // override matter.
    auto l = loader::new_config_loader(BehaviorVersion::latest()).env(env).fs(std::make_shared<CountingFs>(dir.path));
    if (c.override_url) l = std::move(l).endpoint_url(*c.override_url);
    auto cfg = run(std::move(l).load());
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(diagnostic_text(cfg->endpoint_url()), c.want_url);
    EXPECT_EQ(cfg->get_origin("endpoint_url"), c.want_origin);
    // The first star unwraps the optional and the second the shared handle; the address of the
    // result is then cast to the concrete type, the only one with the flag. The cast gives null
    // for any other type, hence the check before use.
    auto* service = dynamic_cast<const ovx_config::env_service_config::EnvServiceConfig*>(&**cfg->service_config());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->ignore_configured_endpoint_urls(), c.want_flag);
  }
}

// Unlike a bad endpoint URL, a bad retry setting fails the whole load. The error must name where
// the value came from, either the variable or the profile and its key.
TEST(ConfigLoader, UnusableRetrySettingsFailTheLoad) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string profile;
    std::string want_prefix;
  };
  // Each case breaks one setting in one source: zero attempts and an unknown mode in the
  // environment, and attempts that are not a number in the profile.
  const Case cases[] = {
      {"zero_attempts", {{"OVX_MAX_ATTEMPTS", "0"}}, "",
       "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer greater than or "
       "equal to one.. source: global environment variable key: `OVX_MAX_ATTEMPTS`: invalid configuration: It is invalid"},
      {"attempts_not_a_number", {}, "[default]\nmax_attempts = five\n",
       "failed to parse max attempts. source: global profile (`default`) key: `max_attempts`: failed to parse max attempts: "
       "five is not a valid u32 (EnvConfigError {"},
      {"unknown_mode", {{"OVX_RETRY_MODE", "slow"}}, "",
       "invalid retry configuration. source: global environment variable key: `OVX_RETRY_MODE`: invalid retry "
       "configuration: error parsing string 'slow' as RetryMode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so a profile written for one case is not found by the next.
    TempDir dir;
    if (!c.profile.empty()) dir.write("h/.ovx/config", c.profile);
    auto env = std::make_shared<ovx::base::FixedEnvironment>();
    env->set("OVX_ZB7_METADATA_DISABLED", "true");
    env->set("HOME", "/h");
    for (auto& [k, v] : c.env) env->set(k, v);
    auto cfg = run(loader::new_config_loader(BehaviorVersion::latest()).env(env).fs(std::make_shared<CountingFs>(dir.path)).load());
    ASSERT_FALSE(cfg.has_value());
    // Only the start is compared, up to the part that identifies the setting and its source. The
    // closing parenthesis is checked separately, so the detail between the two is free to change.
    EXPECT_TRUE(cfg.error().to_string().starts_with(c.want_prefix)) << cfg.error().to_string();
    EXPECT_TRUE(cfg.error().to_string().ends_with(")"));
  }
  // A retry configuration set in code skips the lookup, and with it the bad values.
  TempDir dir;
  // The same OVX_MAX_ATTEMPTS of 0 that failed above. Even a default RetryConfig counts as set in
  // code, so the variable is never turned into an error.
  auto cfg = run(loader::new_config_loader(BehaviorVersion::latest())
                     .env(fixed_env({{"OVX_MAX_ATTEMPTS", "0"}}))
                     .fs(std::make_shared<CountingFs>(dir.path))
                     .retry_config(ovx_fernix_types::retry::RetryConfig{})
                     .load());
  EXPECT_TRUE(cfg.has_value());
}

TEST(ConfigLoader, UnloadableProfileFilesLeaveTheEnvironment) {
  // A syntax error and an unreadable named file both leave only the environment (and empty
  // sections in the service configuration), logged once.
  TempDir dir;
  // The last line has no equals sign. That refuses the whole file: the valid [default] section
  // before it is lost too, which the check for empty profiles below relies on.
  dir.write("h/.ovx/config", "[default]\nregion = r\nnot a property line\n");
  // Without files the loader reads the default locations and meets the broken config; with files
  // it is told to read a path that does not exist.
  struct Case {
    const char* name;
    std::optional<std::vector<ovx_config::provider_config::ProfileFile>> files;
  };
  // A missing file is a failure only when it was named explicitly. A missing default file is
  // normal and leaves just a debug note, as the test with the empty world shows.
  const Case cases[] = {
      {"syntax_error", std::nullopt},
      {"missing_named_file",
       std::vector<ovx_config::provider_config::ProfileFile>{
           ovx_runtime::env_config::FilePath{ovx_runtime::env_config::ProfileFileKind::Config, "/nowhere/config"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so the single warning expected below belongs to this load alone.
    // Several settings look at the profile, but the failure must not be logged once for each.
    Capture cap;
    auto l = loader::new_config_loader(BehaviorVersion::latest())
                 .env(fixed_env({{"HOME", "/h"}, {"OVX_SDK_UA_APP_ID", "env-app"}}))
                 .fs(std::make_shared<CountingFs>(dir.path));
    if (c.files) l = std::move(l).profile_files(*c.files);
    auto cfg = run(std::move(l).load());
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->app_name()->text(), "env-app");
    auto warnings = cap.at(lg::Level::warning, "ovx_config::provider_config");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "failed to parse profile");
    auto* service = dynamic_cast<const ovx_config::env_service_config::EnvServiceConfig*>(&**cfg->service_config());
    EXPECT_TRUE(service->env_config_sections().profiles().empty());
  }
}

// A provider configuration handed to the loader brings its own environment, file system and loaded
// profiles, and these replace what the loader was given.
TEST(ConfigLoader, AGivenProviderConfigurationIsUsedWithItsLoadedProfile) {
  TempDir dir;
  dir.write("h/.ovx/config", "[default]\nsdk_ua_app_id = from-profile\n[profile dev]\nsdk_ua_app_id = from-dev\n");
  auto fs = std::make_shared<CountingFs>(dir.path);
  namespace pc = ovx_config::provider_config;
  // Starts from an empty configuration and adds the file system and then the environment, whose
  // HOME leads to the file written above.
  pc::ProviderConfig given = pc::provider_config_with_env(pc::provider_config_with_fs(pc::new_provider_config(), fs),
                                                          fixed_env({{"HOME", "/h"}}));
  (void)run(given.load_profile_files());
  // Taken after the first load, so the comparison below fails if loading the configuration reads
  // any file again.
  auto reads = fs->reads();
  // The loader's own environment and file system are ignored; the loaded set is not read again.
  auto cfg = run(loader::new_config_loader(BehaviorVersion::latest())
                     .provider_config(given)
                     .env(fixed_env({{"OVX_SDK_UA_APP_ID", "ignored"}}))
                     .load());
  ASSERT_TRUE(cfg.has_value());
  // The value would be "ignored" if the loader's own environment had been used, since a variable
  // beats the profile.
  EXPECT_EQ(cfg->app_name()->text(), "from-profile");
  EXPECT_EQ(fs->reads(), reads);
  // A profile name on the loader gives the configuration a fresh set, read once more.
  auto named = run(loader::new_config_loader(BehaviorVersion::latest()).provider_config(given).profile_name("dev").load());
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->app_name()->text(), "from-dev");
  // One read came from load_profile_files and one from the load with the dev profile; the load in
  // between added none. The key is the path as asked for, without the temporary directory in
  // front.
  EXPECT_EQ(fs->reads().at("/h/.ovx/config"), 2);
}
