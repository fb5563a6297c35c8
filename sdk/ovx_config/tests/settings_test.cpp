/*
 * Runs the setting lookups of default_provider, and the per-service lookup of EnvServiceConfig,
 * over a fixed environment and profile text held in memory. The larger tables turn each row into a
 * World, pass it to the lookup and compare the result as text. A value that can't be used has two
 * outcomes here: the plain settings give None or false and log one warning, while retry_config and
 * resolve_profile_setting return an error. Where warnings are checked, a Capture has to exist
 * before the lookup runs, because it collects them.
 */
#include "sdk/ovx_config/default_provider/settings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "sdk/ovx_config/env_service_config.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "sdk/ovx_runtime/env_config/parse.hpp"

namespace {

using namespace ovx_config::testing;
namespace dp = ovx_config::default_provider;
namespace ec = ovx_runtime::env_config;
using ovx::base::FixedEnvironment;
using ovx_fernix_types::diagnostic_text;

// Parses `config` as the text of a single file of kind Config, with `profile` as the selected
// profile. Text that doesn't parse marks the test as failed but still yields empty sections, so
// the caller can go on without a check of its own.
ec::EnvConfigSections sections_of(std::string_view config, std::string profile = "default") {
  ec::LoadedProfileFiles files{{{ec::ProfileFileKind::Config, std::nullopt, std::string(config)}}, std::move(profile)};
  auto parsed = ec::parse_env_config_files(files);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? std::move(*parsed) : ec::EnvConfigSections();
}

// The environment of a table row, and the sections of its lines of [default].
struct World {
  FixedEnvironment env;
  ec::EnvConfigSections sections;
  // The row's text is placed under a [default] header, so it holds bare `key = value` lines,
  // joined by a line break when there are several. An empty text leaves a profile with no
  // settings, which is different from the null sections some tests pass.
  World(const std::vector<std::pair<std::string, std::string>>& vars, const std::string& profile)
      : sections(sections_of("[default]\n" + profile + "\n")) {
    for (auto& [k, v] : vars) env.set(k, v);
  }
};

using Setting = std::function<std::string(const ovx::base::Environment&, const ec::EnvConfigSections*)>;
// Turns a lookup of whatever result type into one that returns its diagnostic text, so that
// booleans, numbers, enumerations and lists fit in one table. A use_fips result holding true
// becomes "Some(true)", an empty one "None".
template <class F>
Setting as_text(F f) {
  // `f` is captured by copy, because the returned function outlives this call.
  return [f](const ovx::base::Environment& e, const ec::EnvConfigSections* s) { return diagnostic_text(f(e, s)); };
}

}  // namespace

TEST(Settings, EachSettingThroughTheOneLookup) {
  struct Case {
    const char* name;
    Setting setting;
    std::vector<std::pair<std::string, std::string>> env;
    std::string profile;  // lines of [default]
    // The full diagnostic text of the result. An unusable value gives "None", except for the
    // ignore flag, which is a plain boolean and falls back to "false".
    std::string want;
    std::string warning;      // the message, empty for none
    // Compared as a prefix, so a row may stop before the source of the value. Left empty beside a
    // non-empty `warning`, it accepts whatever the field holds, as in the rows for the invalid app
    // name and the unknown account mode.
    std::string warning_err;  // the start of its `err` field
  };
  const Setting fips = as_text(dp::use_fips), dual = as_text(dp::use_dual_stack), app = as_text(dp::app_name),
                compression = as_text(dp::disable_request_compression), skew = as_text(dp::disable_clock_skew_correction),
                min_size = as_text(dp::request_min_compression_size_bytes),
                calc = as_text(dp::request_checksum_calculation), valid = as_text(dp::response_checksum_validation),
                account = as_text(dp::account_id_endpoint_mode), auth = as_text(dp::auth_scheme_preference),
                region_set = as_text(dp::sigv4a_signing_region_set),
                ignore = as_text(dp::ignore_configured_endpoint_urls),
                endpoint = [](const ovx::base::Environment& e, const ec::EnvConfigSections* s) {
                  // endpoint_url returns the URL together with where it came from, so both are
                  // joined in one text. Without a usable URL the origin reads Unknown, even if a
                  // variable was set.
                  auto f = dp::endpoint_url(e, s);
                  return diagnostic_text(f.url) + " " + diagnostic_text(f.origin);
                };
  // The environment is asked before the profile, and an invalid value there ends the search: "on"
  // for dual-stack gives None although the profile says true. Booleans ignore case but not blanks,
  // so "TRUE" passes and " TRUE" doesn't. The size must fit 32 bits: 4294967295 is accepted,
  // 4294967296 refused. In the auth list a `#` drops the rest of its entry up to the comma, blanks
  // inside an entry vanish and empty entries are skipped: " sig v4 #old" gives sigv4, "#all" gives
  // nothing. A region set of " , ," has no entry left, so it is refused.
  const Case cases[] = {
      {"fips_upper_case", fips, {{"OVX_USE_FIPS_ENDPOINT", "TRUE"}}, "", "Some(true)", "", ""},
      {"fips_leading_blank", fips, {{"OVX_USE_FIPS_ENDPOINT", " TRUE"}}, "", "None", "invalid value for FIPS setting",
       " TRUE is not a valid boolean. source: global environment variable key: `OVX_USE_FIPS_ENDPOINT`"},
      {"fips_yes", fips, {{"OVX_USE_FIPS_ENDPOINT", "yes"}}, "", "None", "invalid value for FIPS setting",
       "yes is not a valid boolean. source: global environment variable key: `OVX_USE_FIPS_ENDPOINT`"},
      {"fips_profile", fips, {}, "use_fips_endpoint = False", "Some(false)", "", ""},
      {"dual_stack_invalid_env_hides_profile", dual, {{"OVX_USE_DUALSTACK_ENDPOINT", "on"}}, "use_dualstack_endpoint = true",
       "None", "invalid value for dual-stack setting", "on is not a valid boolean. source: global environment variable"},
      {"dual_stack_invalid_profile", dual, {}, "use_dualstack_endpoint = 1", "None", "invalid value for dual-stack setting",
       "1 is not a valid boolean. source: global profile (`default`) key: `use_dualstack_endpoint`"},
      {"app_name_env", app, {{"OVX_SDK_UA_APP_ID", "render"}}, "sdk_ua_app_id = other", "Some(AppName(\"render\"))", "", ""},
      {"app_name_old_key_only", app, {}, "sdk-ua-app-id = my-app", "Some(AppName(\"my-app\"))", "", ""},
      {"app_name_new_key_wins", app, {}, "sdk_ua_app_id = new\nsdk-ua-app-id = old", "Some(AppName(\"new\"))", "", ""},
      {"app_name_invalid_no_fallback", app, {{"OVX_SDK_UA_APP_ID", "two words"}}, "sdk-ua-app-id = ok", "None",
       "invalid value for App Name setting", ""},
      {"compression_env", compression, {{"OVX_DISABLE_REQUEST_COMPRESSION", "True"}}, "", "Some(true)", "", ""},
      {"compression_invalid", compression, {}, "disable_request_compression = nah", "None",
       "invalid value for `disable request compression` setting", "nah is not a valid boolean"},
      {"skew_invalid", skew, {{"OVX_DISABLE_CLOCK_SKEW_CORRECTION", "false "}}, "", "None",
       "invalid value for `disable clock skew correction` setting", "false  is not a valid boolean"},
      {"min_size_plus", min_size, {{"OVX_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "+10240"}}, "", "Some(10240)", "", ""},
      {"min_size_largest", min_size, {}, "request_min_compression_size_bytes = 4294967295", "Some(4294967295)", "", ""},
      {"min_size_too_large", min_size, {{"OVX_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "4294967296"}}, "", "None",
       "invalid value for `request minimum compression size bytes` setting", "4294967296 is not a valid u32. source:"},
      {"min_size_negative", min_size, {{"OVX_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "-1"}}, "", "None",
       "invalid value for `request minimum compression size bytes` setting", "-1 is not a valid u32"},
      {"ignore_flag_unset", ignore, {}, "", "false", "", ""},
      {"ignore_flag_profile", ignore, {}, "ignore_configured_endpoint_urls = TRUE", "true", "", ""},
      {"ignore_flag_invalid", ignore, {{"OVX_IGNORE_CONFIGURED_ENDPOINT_URLS", "1"}}, "", "false",
       "invalid value for 'ignore configured endpoint URLs' setting", "1 is not a valid boolean"},
      {"endpoint_env", endpoint, {{"OVX_ENDPOINT_URL", "http://127.0.0.1:8080/x"}}, "endpoint_url = http://p",
       "Some(\"http://127.0.0.1:8080/x\") Origin { inner: EnvironmentVariable(Shared) }", "", ""},
      {"endpoint_profile_as_written", endpoint, {}, "endpoint_url = HTTPS://Example.COM", 
       "Some(\"HTTPS://Example.COM\") Origin { inner: ProfileFile(Shared) }", "", ""},
      {"endpoint_no_url", endpoint, {{"OVX_ENDPOINT_URL", "not a url"}}, "", "None Origin { inner: Unknown }",
       "invalid value for endpoint URL setting", "not a url is not a valid URL. source: global environment variable"},
      {"checksum_calculation_case", calc, {{"OVX_REQUEST_CHECKSUM_CALCULATION", "WHEN_REQUIRED"}}, "", "Some(WhenRequired)",
       "", ""},
      {"checksum_calculation_unknown", calc, {}, "request_checksum_calculation = sometimes", "None",
       "invalid value for request_checksum_calculation setting",
       "unknown request_checksum_calculation value \"sometimes\", please pass a known name (\"when_supported\", "
       "\"when_required\"). source: global profile (`default`) key: `request_checksum_calculation`"},
      {"checksum_validation_profile", valid, {}, "response_checksum_validation = when_supported", "Some(WhenSupported)", "",
       ""},
      {"checksum_validation_unknown", valid, {{"OVX_RESPONSE_CHECKSUM_VALIDATION", "always"}}, "", "None",
       "invalid value for response_checksum_validation setting", "unknown response_checksum_validation value \"always\""},
      {"account_mode_case", account, {{"OVX_ACCOUNT_ID_ENDPOINT_MODE", "Required"}}, "", "Some(Required)", "", ""},
      {"account_mode_unknown", account, {}, "account_id_endpoint_mode = never", "None",
       "invalid value for `AccountIdEndpointMode`", ""},
      {"auth_preference_grammar", auth, {{"OVX_AUTH_SCHEME_PREFERENCE", " sigv4a , sig v4 #old,, \t,#all,http\tBearer"}}, "",
       "Some([\"sigv4a\", \"sigv4\", \"httpBearer\"])", "", ""},
      {"auth_preference_profile", auth, {}, "auth_scheme_preference = noAuth", "Some([\"noAuth\"])", "", ""},
      {"region_set_trimmed", region_set, {{"OVX_SIGV4A_SIGNING_REGION_SET", " region-a , , region-b"}}, "",
       "Some(\"region-a,region-b\")", "", ""},
      {"region_set_empty", region_set, {{"OVX_SIGV4A_SIGNING_REGION_SET", " , ,"}}, "sigv4a_signing_region_set = r", "None",
       "invalid value for sigv4a signing region set",
       "Empty value in ` , ,`.. source: global environment variable key: `OVX_SIGV4A_SIGNING_REGION_SET`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.env, c.profile);
    // Made after the World, so records logged while the profile is parsed don't count, and made
    // anew for each row, so one row's warnings can't reach the next.
    Capture cap;
    EXPECT_EQ(c.setting(w.env, &w.sections), c.want);
    // The prefix keeps out warnings from other modules but admits each setting's own target below
    // default_provider.
    auto warnings = cap.at(lg::Level::warning, "ovx_config::default_provider::");
    // A row without a warning demands silence, which also covers values that are merely unset.
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    // Exactly one warning per bad value. It has to be an assertion, as warnings[0] is read next; a
    // failure ends the whole test, not just this row.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, c.warning);
    EXPECT_TRUE(field(warnings[0], "err").starts_with(c.warning_err)) << field(warnings[0], "err");
  }
}

// The log target tells a reader which setting was bad, so each lookup has to log under its own
// module. The two checksum settings share one.
TEST(Settings, WarningsNameTheirSetting) {
  // Each value is invalid for its setting; the app name is refused for its blank.
  FixedEnvironment env{{"OVX_REQUEST_CHECKSUM_CALCULATION", "x"}, {"OVX_RESPONSE_CHECKSUM_VALIDATION", "x"},
                       {"OVX_USE_DUALSTACK_ENDPOINT", "x"}, {"OVX_SDK_UA_APP_ID", "a b"}};
  Capture cap;
  (void)dp::request_checksum_calculation(env, nullptr);
  (void)dp::response_checksum_validation(env, nullptr);
  (void)dp::use_dual_stack(env, nullptr);
  (void)dp::app_name(env, nullptr);
  std::vector<std::string> targets;
  // The empty prefix matches all targets, so an extra warning from anywhere would fail the
  // comparison. The order is that of the four calls above.
  for (auto& r : cap.at(lg::Level::warning, "")) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"ovx_config::default_provider::checksums",
                                               "ovx_config::default_provider::checksums",
                                               "ovx_config::default_provider::use_dual_stack",
                                               "ovx_config::default_provider::app_name"}));
}

TEST(Settings, RetryConfiguration) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string profile;
    // The third part is the initial back-off for failures other than throttling, taken from the
    // retry specification. It is None unless the 2026 switch is on.
    std::string want;  // mode/attempts/non-throttling backoff, or the error's text
  };
  // Attempts accept a leading plus, so "+5" gives 5. The mode ignores case and surrounding blanks,
  // so " Adaptive " is known. The 2026 switch takes "True", while "1" and "yes" leave it off
  // without an error. Zero attempts is a number but is refused with a message of its own, unlike
  // "five", which fails to parse. The error texts end with the variable or profile key that held
  // the value.
  const Case cases[] = {
      {"defaults", {}, "", "Standard/3/None"},
      {"plus_five", {{"OVX_MAX_ATTEMPTS", "+5"}}, "", "Standard/5/None"},
      {"adaptive_with_blanks", {{"OVX_RETRY_MODE", " Adaptive "}}, "", "Adaptive/3/None"},
      {"profile_values", {}, "max_attempts = 7\nretry_mode = ADAPTIVE", "Adaptive/7/None"},
      {"env_hides_profile", {{"OVX_MAX_ATTEMPTS", "2"}}, "max_attempts = 7", "Standard/2/None"},
      {"switch_2026_on", {{"OVX_NEW_RETRIES_2026", "True"}}, "", "Standard/3/Some(50ms)"},
      {"switch_2026_one", {{"OVX_NEW_RETRIES_2026", "1"}}, "", "Standard/3/None"},
      {"switch_2026_yes", {{"OVX_NEW_RETRIES_2026", "yes"}}, "", "Standard/3/None"},
      {"zero", {{"OVX_MAX_ATTEMPTS", "0"}}, "",
       "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer greater than or "
       "equal to one.. source: global environment variable key: `OVX_MAX_ATTEMPTS`"},
      {"five_in_words", {{"OVX_MAX_ATTEMPTS", "five"}}, "",
       "failed to parse max attempts. source: global environment variable key: `OVX_MAX_ATTEMPTS`"},
      {"unknown_mode", {}, "retry_mode = legacy",
       "invalid retry configuration. source: global profile (`default`) key: `retry_mode`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.env, c.profile);
    Capture cap;
    auto r = dp::retry_config::retry_config(w.env, &w.sections);
    // Success and failure are folded into one string, so a row that should fail but succeeds shows
    // the configuration it got, and the other way round.
    std::string got = r ? diagnostic_text(r->mode) + "/" + std::to_string(r->max_attempts) + "/" +
                              diagnostic_text(r->retry_spec->non_throttling_initial_backoff)
                        : r.error().to_string();
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(cap.at(lg::Level::warning, "").empty());  // a failure is returned, never only logged
    // The checks below read the configuration, which a failed row doesn't have.
    if (!r) continue;
    // These hold for all rows that succeed, including the one with the 2026 switch: its 50 ms is
    // kept in the retry specification and leaves initial_backoff at 1 s.
    EXPECT_EQ(r->initial_backoff, ovx::base::Duration::seconds(1));
    EXPECT_EQ(r->max_backoff, ovx::base::Duration::seconds(20));
    EXPECT_EQ(r->retry_spec->version, ovx_fernix_types::retry::RetrySpecVersion::v2_1);
  }
}

// Calls the generic lookup directly, without the wrapper that turns an error into a warning, so
// the error itself can be examined.
TEST(Settings, BooleanProfileSetting) {
  auto sections = sections_of("[default]\nuse_fips_endpoint = False\n");
  ec::SettingLookup fips{"OVX_USE_FIPS_ENDPOINT", "use_fips_endpoint", std::nullopt};
  // The result is an optional inside an expected. An empty optional isn't equal to false, so this
  // also proves that the profile's value was found.
  EXPECT_EQ(dp::resolve_profile_setting(fips, FixedEnvironment{}, &sections).value(), false);
  // Both sources hold a valid value here and they disagree, which shows that the environment wins.
  EXPECT_EQ(dp::resolve_profile_setting(fips, FixedEnvironment{{"OVX_USE_FIPS_ENDPOINT", "TRUE"}}, &sections).value(), true);
  // Null sections are allowed and mean no profile at all. A setting found nowhere is an empty
  // value, not an error.
  EXPECT_EQ(dp::resolve_profile_setting(fips, FixedEnvironment{}, nullptr).value(), std::nullopt);
  // The profile still holds a valid False, yet the bad variable is reported and not skipped.
  auto bad = dp::resolve_profile_setting(fips, FixedEnvironment{{"OVX_USE_FIPS_ENDPOINT", "yes"}}, &sections);
  ASSERT_FALSE(bad.has_value());
  // The error has two renderings: to_string joins message and source for people, while the
  // diagnostic text shows the structure with the raw value.
  EXPECT_EQ(bad.error().to_string(), "yes is not a valid boolean. source: global environment variable key: `OVX_USE_FIPS_ENDPOINT`");
  EXPECT_EQ(diagnostic_text(bad.error()),
            "EnvConfigError { property_source: \"global environment variable key: `OVX_USE_FIPS_ENDPOINT`\", err: "
            "InvalidBooleanValue { value: \"yes\" } }");
  // Each setting type has its own error.
  EXPECT_EQ(diagnostic_text(dp::parse_u32("-1").error()), "InvalidUintValue { value: \"-1\" }");
  EXPECT_EQ(diagnostic_text(dp::InvalidUrlValue("not a url")), "InvalidUrlValue { value: \"not a url\" }");
  EXPECT_EQ(dp::InvalidUrlValue("not a url").to_string(), "not a url is not a valid URL");
}

TEST(EnvServiceConfig, ServiceSettingsAndTheIgnoreFlag) {
  // `services = s` links the profile to the [services s] section, where the indented endpoint_url
  // belongs to quarn alone. The profile has its own endpoint_url too, so the source that answered
  // can be told from the value.
  auto sections = sections_of(
      "[default]\nendpoint_url = http://profile\nservices = s\nmax_attempts = 2\n"
      "[services s]\nquarn =\n  endpoint_url = http://profile-quarn\n");
  auto env = std::make_shared<FixedEnvironment>(
      FixedEnvironment{{"OVX_ENDPOINT_URL", "http://env"}, {"OVX_ENDPOINT_URL_QUARN", "http://env-quarn"}});
  // A key carries the service, the profile key and the general variable. The service's own
  // variable is that name with the service appended: OVX_ENDPOINT_URL and quarn give
  // OVX_ENDPOINT_URL_QUARN.
  ovx_types::service_config::ServiceConfigKey endpoint{"quarn", "endpoint_url", "OVX_ENDPOINT_URL"};
  ovx_types::service_config::ServiceConfigKey attempts{"quarn", "max_attempts", "OVX_MAX_ATTEMPTS"};
  // The two objects differ just in the last argument, the ignore flag.
  ovx_config::env_service_config::EnvServiceConfig plain(env, sections, false), ignoring(env, sections, true);
  // All four sources hold an endpoint here, and the variable for the service comes first.
  EXPECT_EQ(plain.load_config(endpoint), "http://env-quarn");
  // No variable or section exists for this service, so the general variable answers, ahead of the
  // profile.
  EXPECT_EQ(plain.load_config({"other", "endpoint_url", "OVX_ENDPOINT_URL"}), "http://env");
  EXPECT_EQ(ovx_config::env_service_config::EnvServiceConfig(std::make_shared<FixedEnvironment>(), sections, false)
                .load_config(endpoint),
            "http://profile-quarn");
  // The flag drops endpoint URLs from the environment and from the profile alike, so nothing is
  // left to find.
  EXPECT_EQ(ignoring.load_config(endpoint), std::nullopt);
  // Other keys are untouched by the flag: max_attempts is still read from the profile.
  EXPECT_EQ(ignoring.load_config(attempts), "2");
}
