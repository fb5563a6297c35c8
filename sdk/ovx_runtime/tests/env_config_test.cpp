#include "sdk/ovx_runtime/env_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/base/log.hpp"
#include "sdk/ovx_runtime/env_config/parse.hpp"
#include "sdk/ovx_runtime/env_config/normalize.hpp"
#include "sdk/ovx_runtime/env_config/source.hpp"

namespace ec = ovx_runtime::env_config;
namespace fs = std::filesystem;
namespace lg = ovx::base::log;
using ovx::base::FixedEnvironment;

namespace {

const fs::path fixture_home = fs::path(OVX_TEST_SOURCE_DIR) / "tests/data/home";

struct Capture {
  std::shared_ptr<lg::CaptureSink> sink = std::make_shared<lg::CaptureSink>();
  lg::ScopedSink scope{sink};
  std::vector<lg::Record> at(lg::Level level, std::string_view target) const {
    std::vector<lg::Record> out;
    for (auto& r : sink->records())
      if (r.level == level && r.target == target) out.push_back(r);
    return out;
  }
  std::multiset<std::string> messages(lg::Level level, std::string_view target) const {
    std::multiset<std::string> out;
    for (auto& r : at(level, target)) out.insert(r.message);
    return out;
  }
};

std::string field(const lg::Record& r, std::string_view name) {
  for (auto& f : r.fields)
    if (f.name == name) return f.value;
  return "<absent>";
}

// A private directory that goes away with the test.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("ovx_env_config_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string& rel, std::string_view text) const {
    fs::path p = path / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

ec::EnvConfigSections parse_contents(std::string_view config, std::string_view credentials = "",
                                     std::string profile = "default") {
  ec::LoadedProfileFiles files{{{ec::ProfileFileKind::Config, std::nullopt, std::string(config)},
                                {ec::ProfileFileKind::Credentials, std::nullopt, std::string(credentials)}},
                               std::move(profile)};
  auto parsed = ec::parse_env_config_files(files);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? std::move(*parsed) : ec::EnvConfigSections();
}

}  // namespace

TEST(ProfileFiles, FixtureGivesTheProfileSetAndEveryWarning) {
  Capture cap;
  FixedEnvironment env{{"HOME", fixture_home.string()}, {"OVX_PROFILE", "dev"}};
  auto loaded = ec::load_env_config_files(env, ovx::base::real_file_system(), ec::default_profile_files());
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->files.size(), 2u);
  EXPECT_EQ(loaded->files[0].path, (fixture_home / ".ovx/config").string());
  EXPECT_EQ(loaded->profile, "dev");
  auto sections = ec::parse_env_config_files(*loaded);
  ASSERT_TRUE(sections.has_value());

  std::set<std::string> names;
  for (auto& [n, p] : sections->profiles()) names.insert(n);
  EXPECT_EQ(names, (std::set<std::string>{"default", "dev"}));
  const ec::Profile* def = sections->get_profile("default");
  EXPECT_EQ(def->get("region"), "eu-west-1");  // [profile default] wins over [default] of the same file
  EXPECT_EQ(def->get("output"), "json");
  EXPECT_EQ(def->get("TAG"), "a#b");
  EXPECT_EQ(def->get("extra"), "cred");  // a bare [default] of the credentials file still merges
  EXPECT_EQ(sections->get_profile("Default"), nullptr);
  EXPECT_EQ(sections->selected_property("ovx_access_key_id"), "CREDKEY");  // credentials file parsed later
  EXPECT_EQ(sections->selected_property("note"), "first\nsecond");
  EXPECT_EQ(sections->selected_property("bad key"), std::nullopt);
  ASSERT_NE(sections->get_pellan_session("corp"), nullptr);
  EXPECT_EQ(sections->get_pellan_session("corp")->get("pellan_start_url"), "https://start.example");
  EXPECT_EQ(sections->get_pellan_session("s"), nullptr);

  std::map<std::string, std::string> other;
  for (auto& [k, v] : sections->other_sections().inner()) other[k.to_string()] = v;
  EXPECT_EQ(other, (std::map<std::string, std::string>{{"[services shared].svc.endpoint_url", "http://localhost:1"},
                                                       {"[services shared].svc.x", "1"}}));

  EXPECT_EQ(cap.messages(lg::Level::warning, "ovx_runtime::env_config::normalize"),
            (std::multiset<std::string>{
                "profile `[default]` ignored because `[profile default]` was found which takes priority",
                "key ignored because `bad key` was not a valid identifier",
                "profile [foo] ignored; sections in the OVX config file (other than [default]) must have a prefix i.e. "
                "[profile my-profile]",
                "section [profile my profile] ignored; `my profile` is not a valid identifier",
                "`[services shared].bad$group` ignored because `bad$group` was not a valid identifier",
                "`dropped` ignored because it is not a valid sub-property",
                "profile `foo` ignored because credential profiles must NOT begin with `profile`",
                "section [pellan-session s] ignored; config must be in the OVX config file rather than the credentials "
                "file",
                "profile [caf\xc3\xa9] ignored because `caf\xc3\xa9` is not a valid identifier",
            }));
  auto key_warning = cap.at(lg::Level::warning, "ovx_runtime::env_config::normalize");
  auto it = std::find_if(key_warning.begin(), key_warning.end(),
                         [](auto& r) { return r.message.starts_with("key ignored"); });
  ASSERT_NE(it, key_warning.end());
  EXPECT_EQ(field(*it, "profile"), "dev");
  EXPECT_EQ(field(*it, "key"), "bad key");
}

TEST(ProfileFiles, ParseErrorsCarryTextAndLine) {
  struct Case {
    const char* name;
    std::string_view text;
    size_t line;
    std::string_view message;
  };
  const Case cases[] = {
      {"property_before_header", "# c\n\nregion = x\n", 3, "Expected a profile definition"},
      {"continuation_before_header", "  x = 1\n", 1, "Expected a profile definition"},
      {"continuation_after_header", "[default]\n  x = 1\n", 2, "Expected a property definition, found continuation"},
      {"header_without_bracket", "[default]\nx=1\n[profile a;b]\n", 3, "Profile definition must end with ']'"},
      {"lone_bracket", "[\n", 1, "Profile definition must end with ']'"},
      {"no_equals", "[default]\nnovalue\n", 2, "Expected an '=' sign defining a property"},
      {"no_name", "[default]\n=x\n", 2, "Property did not have a name"},
      {"sub_no_equals", "[services a]\nsvc =\n  a = 1\n  oops\n", 4, "Expected an '=' sign defining a sub-property"},
      {"sub_no_name", "[services a]\nsvc =\n  = 1\n", 3, "Sub-property did not have a name"},
      {"crlf_same_lines", "[default]\r\n\r\nnovalue\r\n", 3, "Expected an '=' sign defining a property"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ec::parse_profile_text(c.text, "/p/config");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().location.line_number, c.line);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().to_string(),
              "error parsing /p/config on line " + std::to_string(c.line) + ":\n  " + std::string(c.message));
  }
  // In-memory contents have no path; the second file starts afresh and fails on its first line.
  ec::LoadedProfileFiles files{{{ec::ProfileFileKind::Config, std::nullopt, "[default]\nx = 1\n"},
                                {ec::ProfileFileKind::Credentials, std::nullopt, "y = 2\n"}},
                               "default"};
  auto r = ec::parse_env_config_files(files);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "error parsing  on line 1:\n  Expected a profile definition");
  EXPECT_EQ(ec::ProfileFileLoadError(r.error()).to_string(), "could not parse profile file");
}

TEST(ProfileFiles, ParserLineRules) {
  auto raw = ec::parse_profile_text(
      "[profile a] # note\nk1 = value # note\nk2 = value#note\nurl = x=y\nRegion = eu\n[profile a]#note\n"
      "empty =\n  a = 1\n  b = 2\n[ profile b ]\ncont = first\n  # not a comment\n\n  last\n",
      "");
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->count("profile a"), 1u);
  auto& a = raw->at("profile a");
  EXPECT_EQ(a.at("k1"), "value");
  EXPECT_EQ(a.at("k2"), "value#note");
  EXPECT_EQ(a.at("url"), "x=y");
  EXPECT_EQ(a.at("region"), "eu");
  EXPECT_EQ(a.at("empty"), "\na = 1\nb = 2");
  EXPECT_EQ(raw->at(" profile b ").at("cont"), "first\n# not a comment\nlast");
  EXPECT_TRUE(ec::parse_profile_text("", "")->empty());
  EXPECT_TRUE(ec::parse_profile_text("# only\n;comments\n \t\n", "")->empty());
}

TEST(ProfileFiles, HomeExpansion) {
  TempDir dir;
  dir.write("x/cfg", "[profile x]\nregion = r\n");
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> override_path;
    std::string want_path;
    bool want_expansion_warning;
  };
  const std::string h = dir.path.string();
  const Case cases[] = {
      {"home_set_override", h, "~/x/cfg", h + "/x/cfg", false},
      {"home_set_default", h, std::nullopt, h + "/.ovx/config", false},
      {"home_unset_default", std::nullopt, std::nullopt, "~/.ovx/config", false},
      {"home_unset_override_of_default_text", std::nullopt, "~/.ovx/config", "~/.ovx/config", true},
      {"home_empty", "", std::nullopt, ".ovx/config", false},
      {"tilde_user_not_expanded", h, "~user/cfg", "~user/cfg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    FixedEnvironment env;
    if (c.home) env.set("HOME", *c.home);
    if (c.override_path) env.set("OVX_CONFIG_FILE", *c.override_path);
    auto loaded = ec::load_env_config_files(env, ovx::base::real_file_system(), {ec::DefaultFile{ec::ProfileFileKind::Config}});
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->files[0].path, c.want_path);
    EXPECT_EQ(loaded->profile, "default");
    bool warned = false;
    for (auto& r : cap.at(lg::Level::warning, "ovx_runtime::env_config::source"))
      warned |= field(r, "HOME_EXPANSION_FAILURE_WARNING").starts_with("home directory expansion was requested");
    EXPECT_EQ(warned, c.want_expansion_warning);
  }
  // The expansion itself is logged with both forms.
  Capture cap;
  FixedEnvironment env{{"HOME", h}, {"OVX_CONFIG_FILE", "~/x/cfg"}};
  auto loaded = ec::load_env_config_files(env, ovx::base::real_file_system(), {ec::DefaultFile{ec::ProfileFileKind::Config}});
  EXPECT_EQ(loaded->files[0].contents, "[profile x]\nregion = r\n");
  auto debug = cap.at(lg::Level::debug, "ovx_runtime::env_config::source");
  auto it = std::find_if(debug.begin(), debug.end(), [](auto& r) { return r.message == "home directory expanded"; });
  ASSERT_NE(it, debug.end());
  EXPECT_EQ(field(*it, "before"), "~/x/cfg");
  EXPECT_EQ(field(*it, "after"), h + "/x/cfg");
}

TEST(ProfileFiles, MissingAndUnreadableFiles) {
  TempDir dir;
  FixedEnvironment env{{"HOME", dir.path.string()}};
  {
    Capture cap;
    auto loaded = ec::load_env_config_files(env, ovx::base::real_file_system(), ec::default_profile_files());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->files[1].path, (dir.path / ".ovx/credentials").string());
    EXPECT_EQ(loaded->files[1].contents, "");
    EXPECT_EQ(cap.messages(lg::Level::debug, "ovx_runtime::env_config::source").count("config file not found"), 2u);
    EXPECT_TRUE(cap.at(lg::Level::warning, "ovx_runtime::env_config::source").empty());
    // Each file is loaded inside a span of its own, which its events name; the span is no event.
    std::vector<std::string> spans;
    for (const lg::Record& r : cap.at(lg::Level::debug, "ovx_runtime::env_config::source")) {
      EXPECT_NE(r.message, "load_config_file");
      if (r.message == "config file not found") spans.push_back(r.spans);
    }
    EXPECT_EQ(spans, (std::vector<std::string>{"load_config_file{file=Default(Config)}", "load_config_file{file=Default(Credentials)}"}));
  }
  {
    Capture cap;
    FixedEnvironment over{{"HOME", dir.path.string()}, {"OVX_CONFIG_FILE", (dir.path / "nope").string()}};
    auto loaded = ec::load_env_config_files(over, ovx::base::real_file_system(), ec::default_profile_files());
    ASSERT_TRUE(loaded.has_value());
    auto w = cap.at(lg::Level::warning, "ovx_runtime::env_config::source");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, "config file overridden via environment variable not found");
    EXPECT_EQ(field(w[0], "env"), "OVX_CONFIG_FILE");
  }
  {
    // A default file that is a directory is unreadable: empty, with a warning.
    fs::create_directories(dir.path / ".ovx/config");
    Capture cap;
    auto loaded = ec::load_env_config_files(env, ovx::base::real_file_system(), ec::default_profile_files());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(cap.messages(lg::Level::warning, "ovx_runtime::env_config::source").count("failed to read config file"), 1u);
  }
  // Explicitly named files fail the load whatever the reason: missing, a directory, "~" kept literally.
  for (fs::path p : {dir.path / "missing", dir.path / ".ovx/config", fs::path("~/cfg")}) {
    SCOPED_TRACE(p.string());
    dir.write("cfg", "[default]\n");
    auto r = ec::load_env_config_files(env, ovx::base::real_file_system(),
                                       {ec::FilePath{ec::ProfileFileKind::Config, p}});
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().could_not_read_file(), nullptr);
    EXPECT_EQ(r.error().to_string(), "could not read file `" + p.string() + "`");
    EXPECT_NE(r.error().source(), nullptr);
  }
}

TEST(ProfileFiles, DecodingAndSourceForms) {
  TempDir dir;
  fs::path bad = dir.write("bad", "[default]\nregion = \xff\xfe\n");
  Capture cap;
  FixedEnvironment env{{"OVX_PROFILE", "p"}};
  auto loaded = ec::load_env_config_files(
      env, ovx::base::real_file_system(),
      {ec::FilePath{ec::ProfileFileKind::Config, bad}, ec::FileContents{ec::ProfileFileKind::Credentials, "[p]\nk = v\n"}});
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->files[0].contents, "");
  EXPECT_EQ(cap.messages(lg::Level::warning, "ovx_runtime::env_config::source")
                .count("config file did not contain utf-8 encoded data"),
            1u);
  EXPECT_EQ(loaded->files[1].path, std::nullopt);
  EXPECT_EQ(loaded->profile, "p");

  auto debug = [](const ec::ProfileFile& f) {
    std::string out;
    ovx_fernix_types::StringSink sink(out);
    ovx_fernix_types::DiagnosticWriter w(sink, false);
    (void)f.write_diagnostic(w);
    return out;
  };
  EXPECT_EQ(debug(ec::DefaultFile{ec::ProfileFileKind::Credentials}), "Default(Credentials)");
  std::string contents = debug(ec::FileContents{ec::ProfileFileKind::Config, "secret-text"});
  EXPECT_EQ(contents.find("secret-text"), std::string::npos);
  EXPECT_NE(contents.find("** redacted **"), std::string::npos);
}

TEST(ProfileFiles, VariablesThatAreNotUtf8CountAsUnset) {
  TempDir dir;
  const std::string h = dir.path.string();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string want_path, want_profile;
  };
  const Case cases[] = {
      {"profile", {{"HOME", h}, {"OVX_PROFILE", "\xff"}}, h + "/.ovx/config", "default"},
      {"home", {{"HOME", h + "/\xff"}, {"OVX_PROFILE", "dev"}}, "~/.ovx/config", "dev"},
      {"override", {{"HOME", h}, {"OVX_CONFIG_FILE", h + "/cfg\xfe"}}, h + "/.ovx/config", "default"},
      {"utf8_kept", {{"HOME", h}, {"OVX_PROFILE", "pr\xc3\xa9"}}, h + "/.ovx/config", "pr\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedEnvironment env;
    for (const auto& [k, v] : c.vars) env.set(k, v);
    auto loaded = ec::load_env_config_files(env, ovx::base::real_file_system(), {ec::DefaultFile{ec::ProfileFileKind::Config}});
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->files[0].path, c.want_path);
    EXPECT_EQ(loaded->profile, c.want_profile);
  }
}

TEST(ProfileFiles, OverwriteIsTraced) {
  Capture cap;
  auto s = parse_contents("[services a]\nsvc =\n  k = 1\n", "");
  ec::EnvConfigSections merged = s;
  ec::RawSections raw{{"services a", {{"svc", "\nk = 2"}}}};
  merged.normalize(raw, ec::ProfileFileKind::Config);
  EXPECT_EQ(merged.other_sections().get({"services", "a", "svc", "k"}), "2");
  EXPECT_TRUE(cap.sink->contains(lg::Level::trace, "ovx_runtime::env_config::property",
                                 "overwriting [services a].svc.k: was 1, now 2"));
  EXPECT_EQ(ec::PropertiesKeyBuilder().section_key("s").property_name("p").build().error(), "A section_name is required");
}

TEST(SettingLookup, PrecedenceTable) {
  auto sections = parse_contents(
      "[profile p]\nservices = shared\nx = 2\nuse_fips_endpoint = false\n"
      "[services shared]\nsome-svc =\n  x = 1\n  Upper = u\n",
      "", "p");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    ec::SettingLookup lookup;
    std::optional<std::string> value;
    std::string origin;
  };
  const Case cases[] = {
      {"service_profile_beats_global_profile", {}, {"OVX_X", "x", "Some Svc"}, "1",
       "service-specific (`Some Svc`) profile (`p`) key: `x`"},
      {"global_env_beats_profile", {{"OVX_X", "e"}}, {"OVX_X", "x", "Some Svc"}, "e",
       "global environment variable key: `OVX_X`"},
      {"service_env_beats_global_env", {{"OVX_X", "e"}, {"OVX_X_SOME_SVC", "se"}}, {"OVX_X", "x", "Some Svc"}, "se",
       "service-specific (`Some Svc`) environment variable key: `OVX_X_SOME_SVC`"},
      {"global_profile", {}, {"OVX_X", "x", std::nullopt}, "2", "global profile (`p`) key: `x`"},
      {"upper_case_profile_key", {}, {std::nullopt, "USE_FIPS_ENDPOINT", std::nullopt}, "false",
       "global profile (`p`) key: `USE_FIPS_ENDPOINT`"},
      {"env_wins_over_profile_key", {{"OVX_USE_FIPS_ENDPOINT", "true"}}, {"OVX_USE_FIPS_ENDPOINT", "use_fips_endpoint", std::nullopt},
       "true", "global environment variable key: `OVX_USE_FIPS_ENDPOINT`"},
      {"sub_property_matched_exactly", {}, {std::nullopt, "upper", "some svc"}, std::nullopt, ""},
      {"sub_property_exact_case", {}, {std::nullopt, "Upper", "some svc"}, "u",
       "service-specific (`some svc`) profile (`p`) key: `Upper`"},
      // Identifiers take Unicode's full case mapping: the sharp s becomes "SS".
      {"unicode_service_env", {{"OVX_X_STRASSE_\u00C4RGER", "u"}}, {"OVX_X", "x", "Stra\u00DFe \u00C4rger"}, "u",
       "service-specific (`Stra\u00DFe \u00C4rger`) environment variable key: `OVX_X_STRASSE_\u00C4RGER`"},
      {"nothing", {}, {"OVX_NONE", "none", std::nullopt}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedEnvironment env;
    for (auto& [k, v] : c.env) env.set(k, v);
    auto r = ec::load_env_config_value(c.lookup, env, &sections);
    ASSERT_EQ(r.has_value(), c.value.has_value());
    if (!r) continue;
    EXPECT_EQ(r->first, *c.value);
    EXPECT_EQ(r->second.to_string(), c.origin);
  }
  // Without sections only the environment is consulted; both misses are traced.
  Capture cap;
  FixedEnvironment env;
  EXPECT_FALSE(ec::load_env_config_value({"OVX_X", "x", std::nullopt}, env, nullptr).has_value());
  EXPECT_FALSE(ec::load_env_config_value({"OVX_X", "missing", std::nullopt}, env, &sections).has_value());
  EXPECT_EQ(cap.messages(lg::Level::trace, "ovx_runtime::env_config"),
            (std::multiset<std::string>{"(env) no value set for OVX_X", "(env) no value set for OVX_X",
                                        "(service profile) no value set for missing"}));
  // A selected profile that does not exist gives nothing, without error.
  auto other = parse_contents("[profile q]\nx = 1\n", "", "absent");
  EXPECT_FALSE(ec::load_env_config_value({std::nullopt, "x", std::nullopt}, env, &other).has_value());
}

TEST(SettingLookup, RejectedValueNamesItsOrigin) {
  auto sections = parse_contents("[profile p]\nk = nope\n", "", "p");
  FixedEnvironment env;
  ec::Validator<int> as_int = [](std::string_view v) -> std::expected<int, ovx_fernix_types::BoxError> {
    if (v == "7") return 7;
    return std::unexpected(ovx_fernix_types::message_error("not a number"));
  };
  auto r = ec::validate_env_config_value<int>({std::nullopt, "k", std::nullopt}, env, &sections, as_int);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "not a number. source: global profile (`p`) key: `k`");
  env.set("OVX_K", "7");
  auto ok = ec::validate_env_config_value<int>({"OVX_K", "k", std::nullopt}, env, &sections, as_int);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(*ec::validate_env_config_value<int>({"OVX_NONE", std::nullopt, std::nullopt}, env, &sections, as_int),
            std::nullopt);
}

TEST(EnvConfigDiagnostics, SectionsPropertiesAndKeys) {
  ec::SectionInner section("dev");
  section.insert(ec::Property{"Region", "us-west-2"});
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(section),
            "SectionInner { name: \"dev\", properties: {\"region\": Property { key: \"Region\", value: \"us-west-2\" }} }");
  // Profiles and pellan sessions wrap their section's text in their own names.
  auto parsed = parse_contents("[profile dev]\nregion = eu-west-1\n[pellan-session corp]\nsso_region = us-east-1\n");
  ASSERT_NE(parsed.get_profile("dev"), nullptr);
  ASSERT_NE(parsed.get_pellan_session("corp"), nullptr);
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*parsed.get_profile("dev")),
            "Profile(SectionInner { name: \"dev\", properties: {\"region\": Property { key: \"region\", value: \"eu-west-1\" }} })");
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*parsed.get_pellan_session("corp")),
            "PellanSession(SectionInner { name: \"corp\", properties: {\"sso_region\": Property { key: \"sso_region\", value: "
            "\"us-east-1\" }} })");
  // The secret keys of a credentials profile print redacted, whatever their case.
  section.insert(ec::Property{"OVX_Secret_Access_Key", "wJalr"});
  section.insert(ec::Property{"ovx_session_token", "FwoG"});
  std::string with_secrets = ovx_fernix_types::diagnostic_text(section);
  EXPECT_EQ(with_secrets.find("wJalr"), std::string::npos);
  EXPECT_EQ(with_secrets.find("FwoG"), std::string::npos);
  EXPECT_NE(with_secrets.find("Property { key: \"OVX_Secret_Access_Key\", value: \"** redacted **\" }"), std::string::npos);
  ec::Properties other;
  other.insert(ec::PropertiesKey{"services", "dev", "quarn", "endpoint_url"}, "http://local");
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(other),
            "Properties { inner: {PropertiesKey { section_key: \"services\", section_name: \"dev\", property_name: \"quarn\", "
            "sub_property_name: Some(\"endpoint_url\") }: \"http://local\"} }");
}
