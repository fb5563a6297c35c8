#include "sdk/ovx_config/provider_config.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/env_service_config.hpp"
#include "sdk/ovx_config/file_systems.hpp"
#include "sdk/ovx_config/loader.hpp"
#include "sdk/ovx_config/tests/support.hpp"

namespace {

using namespace ovx_config::testing;
namespace pc = ovx_config::provider_config;
namespace ec = ovx_runtime::env_config;
using ovx_fernix_types::diagnostic_text;

constexpr std::string_view config_text = "[default]\nregion = eu-1\n[profile dev]\nregion = dev-1\n";
constexpr std::string_view credentials_text = "[default]\novx_access_key_id = AKID\novx_secret_access_key = SECRET\n";

struct Fixture {
  TempDir dir;
  std::shared_ptr<CountingFs> fs;
  explicit Fixture(std::chrono::milliseconds delay = {}) {
    dir.write("home/.ovx/config", config_text);
    dir.write("home/.ovx/credentials", credentials_text);
    fs = std::make_shared<CountingFs>(dir.path, delay);
  }
  pc::ProviderConfig config(pc::Env env = fixed_env({{"HOME", "/home"}})) const {
    return pc::provider_config_with_env(pc::provider_config_with_fs(pc::new_provider_config(), fs), std::move(env));
  }
  const std::map<std::string, int> once = {{"/home/.ovx/config", 1}, {"/home/.ovx/credentials", 1}};
};

size_t profile_count(const pc::ProfileLoadOutcome* o) { return o->has_value() ? (*o)->profiles().size() : 0; }

}  // namespace

TEST(ProviderConfig, CopiesShareOneLoadUntilALoadInputChanges) {
  Fixture f;
  pc::ProviderConfig config = f.config();
  pc::ProviderConfig copy = config;
  const pc::ProfileLoadOutcome* first = run(config.load_profile_files());
  EXPECT_EQ(run(copy.load_profile_files()), first);
  EXPECT_EQ(f.fs->reads(), f.once);
  EXPECT_EQ((*first)->get_profile("default")->get("ovx_secret_access_key"), "SECRET");

  // What the load does not depend on keeps the loaded set; what it depends on starts afresh.
  struct Case {
    const char* name;
    std::function<pc::ProviderConfig(pc::ProviderConfig)> change;
    bool fresh;
  };
  const Case cases[] = {
      {"region", [](pc::ProviderConfig c) { return pc::provider_config_with_region(std::move(c), ovx_types::Region{"r"}); }, false},
      {"no_profile_settings",
       [](pc::ProviderConfig c) { return pc::provider_config_with_profile_settings(std::move(c), std::nullopt, std::nullopt); },
       false},
      {"fips", [](pc::ProviderConfig c) { return pc::provider_config_with_use_fips(std::move(c), true); }, false},
      {"profile_name",
       [](pc::ProviderConfig c) { return pc::provider_config_with_profile_settings(std::move(c), std::nullopt, "dev"); }, true},
      {"profile_files",
       [](pc::ProviderConfig c) {
         return pc::provider_config_with_profile_settings(std::move(c), ec::default_profile_files(), std::nullopt);
       },
       true},
      {"env", [](pc::ProviderConfig c) { return pc::provider_config_with_env(std::move(c), fixed_env({{"HOME", "/home"}})); }, true},
      {"fs", [&f](pc::ProviderConfig c) { return pc::provider_config_with_fs(std::move(c), f.fs); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = f.fs->reads();
    pc::ProviderConfig changed = c.change(config);
    EXPECT_EQ(changed.loaded_profile_files() == first, !c.fresh);
    EXPECT_EQ(run(changed.load_profile_files()) == first, !c.fresh);
    EXPECT_EQ(f.fs->reads() != before, c.fresh);
  }
  // The profile name given to the configuration beats OVX_PROFILE.
  auto named = pc::provider_config_with_profile_settings(f.config(fixed_env({{"HOME", "/home"}, {"OVX_PROFILE", "x"}})),
                                                         std::nullopt, "dev");
  EXPECT_EQ((*run(named.load_profile_files()))->selected_property("region"), "dev-1");
}

TEST(ProviderConfig, ConcurrentFirstCallsReadOnce) {
  Fixture f(std::chrono::milliseconds(20));
  pc::ProviderConfig config = f.config();
  ovx::runtime::Runtime runtime({.workers = 4});
  std::vector<ovx::runtime::JoinHandle<const pc::ProfileLoadOutcome*>> handles;
  for (int i = 0; i < 8; ++i) {
    handles.push_back(runtime.spawn([](pc::ProviderConfig copy) -> ovx::runtime::Task<const pc::ProfileLoadOutcome*> {
      co_return co_await copy.load_profile_files();
    }(config)));
  }
  std::set<const pc::ProfileLoadOutcome*> seen;
  using Handle = ovx::runtime::JoinHandle<const pc::ProfileLoadOutcome*>;
  for (Handle& h : handles) {
    seen.insert(runtime.block_on([](Handle h) -> ovx::runtime::Task<const pc::ProfileLoadOutcome*> {
      auto joined = co_await std::move(h);
      co_return joined.value();
    }(std::move(h))));
  }
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(profile_count(*seen.begin()), 2u);
  EXPECT_EQ(f.fs->reads(), f.once);
}

TEST(ProviderConfig, OneLoadServesEveryLookupOfALoad) {
  // A parse error is read, parsed and reported once, however many settings look.
  TempDir dir;
  dir.write("h/.ovx/config", "[default]\nuse_fips_endpoint = true\noops\n");
  auto fs = std::make_shared<CountingFs>(dir.path);
  Capture cap;
  auto cfg = run(ovx_config::loader::new_config_loader(ovx_fernix_types::BehaviorVersion::latest())
                     .env(fixed_env({{"HOME", "/h"}}))
                     .fs(fs)
                     .load());
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->use_fips(), std::nullopt);  // only the environment counts now
  EXPECT_EQ(fs->reads(), (std::map<std::string, int>{{"/h/.ovx/config", 1}, {"/h/.ovx/credentials", 1}}));
  auto warnings = cap.at(lg::Level::warning, "ovx_config::provider_config");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "failed to parse profile");
  EXPECT_TRUE(field(warnings[0], "err").starts_with("could not parse profile file: error parsing /h/.ovx/config on line 3:"))
      << field(warnings[0], "err");
}

TEST(ProviderConfig, ProfileFileSources) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<ec::ProfileFile> files;
    std::map<std::string, int> want_reads;
    std::vector<std::string> want_warnings;  // messages (or the home-expansion field) in order
    std::string want;                        // the profiles found, or the load error
  };
  using K = ec::ProfileFileKind;
  const std::vector<ec::ProfileFile> defaults = ec::default_profile_files();
  const Case cases[] = {
      {"defaults", {{"HOME", "/home"}}, defaults, {{"/home/.ovx/config", 1}, {"/home/.ovx/credentials", 1}}, {}, "default dev"},
      {"variable_names_a_file",
       {{"HOME", "/home"}, {"OVX_CONFIG_FILE", "/other/cfg"}},
       defaults,
       {{"/other/cfg", 1}, {"/home/.ovx/credentials", 1}},
       {},
       "default other"},
      {"variable_with_tilde",
       {{"HOME", "/other"}, {"OVX_SHARED_CREDENTIALS_FILE", "~/cfg"}},
       {ec::DefaultFile{K::Credentials}},
       {{"/other/cfg", 1}},
       {"profile `other` ignored because credential profiles must NOT begin with `profile`"},
       ""},
      {"variable_names_a_missing_file",
       {{"HOME", "/home"}, {"OVX_CONFIG_FILE", "/missing"}},
       {ec::DefaultFile{K::Config}},
       {{"/missing", 1}},
       {"config file overridden via environment variable not found"},
       ""},
      {"variable_empty",
       {{"HOME", "/home"}, {"OVX_CONFIG_FILE", ""}},
       {ec::DefaultFile{K::Config}},
       {{"", 1}},
       {"config file overridden via environment variable not found"},
       ""},
      {"no_home_default_path", {}, {ec::DefaultFile{K::Config}}, {{"~/.ovx/config", 1}}, {}, ""},
      {"no_home_variable_with_tilde",
       {{"OVX_SHARED_CREDENTIALS_FILE", "~/creds"}},
       {ec::DefaultFile{K::Credentials}},
       {{"~/creds", 1}},
       {"HOME_EXPANSION_FAILURE_WARNING", "config file overridden via environment variable not found"},
       ""},
      {"explicit_path", {}, {ec::FilePath{K::Config, "/home/.ovx/config"}}, {{"/home/.ovx/config", 1}}, {}, "default dev"},
      {"explicit_path_missing_after_others",
       {{"HOME", "/home"}},
       {ec::DefaultFile{K::Config}, ec::FilePath{K::Credentials, "/nope"}},
       {{"/home/.ovx/config", 1}, {"/nope", 1}},
       {"failed to parse profile"},
       "could not read file `/nope`"},
      {"explicit_path_is_a_directory",
       {},
       {ec::FilePath{K::Config, "/home/.ovx"}},
       {{"/home/.ovx", 1}},
       {"failed to parse profile"},
       "could not read file `/home/.ovx`"},
      {"default_is_a_directory",
       {{"OVX_CONFIG_FILE", "/home/.ovx"}},
       {ec::DefaultFile{K::Config}},
       {{"/home/.ovx", 1}},
       {"failed to read config file"},
       ""},
      {"not_utf8", {}, {ec::FilePath{K::Config, "/bad"}}, {{"/bad", 1}}, {"config file did not contain utf-8 encoded data"}, ""},
      {"contents_read_nothing", {}, {ec::FileContents{K::Config, "[profile c]\nregion = x\n"}}, {}, {}, "c"},
  };
  Fixture f;
  f.dir.write("other/cfg", "[profile other]\nregion = o\n");
  f.dir.write("bad", "[default]\nregion = \xc3\x28\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = std::make_shared<CountingFs>(f.dir.path);
    auto env = std::make_shared<ovx::base::FixedEnvironment>();
    env->set("OVX_ZB7_METADATA_DISABLED", "true");
    for (auto& [k, v] : c.env) env->set(k, v);
    auto config = pc::provider_config_with_profile_settings(
        pc::provider_config_with_env(pc::provider_config_with_fs(pc::new_provider_config(), fs), env), c.files, std::nullopt);
    Capture cap;
    const pc::ProfileLoadOutcome* outcome = run(config.load_profile_files());
    std::string got;
    if (outcome->has_value()) {
      for (auto& [name, p] : (*outcome)->profiles()) got += (got.empty() ? "" : " ") + name;
    } else {
      got = outcome->error().to_string();
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(fs->reads(), c.want_reads);
    std::vector<std::string> warnings;
    for (auto& r : cap.at(lg::Level::warning, ""))
      warnings.push_back(r.message.empty() && !r.fields.empty() ? r.fields[0].name : r.message);
    EXPECT_EQ(warnings, c.want_warnings);
  }
}

TEST(ProviderConfig, ClientConfigAndDebugText) {
  Fixture f;
  pc::ProviderConfig config = pc::provider_config_with_behavior_version(f.config(), ovx_fernix_types::BehaviorVersion::v2023_11_09());
  auto sections_of = [](const ovx_types::sdk_config::SdkConfig& c) {
    return dynamic_cast<const ovx_config::env_service_config::EnvServiceConfig&>(**c.service_config()).env_config_sections();
  };
  auto before = pc::provider_config_client_config(config);
  EXPECT_TRUE(f.fs->reads().empty());  // never loads
  EXPECT_TRUE(sections_of(before).profiles().empty());
  EXPECT_EQ(sections_of(before).selected_profile(), "default");
  EXPECT_EQ(before.use_fips(), false);
  EXPECT_EQ(before.use_dual_stack(), false);
  EXPECT_EQ(before.behavior_version(), ovx_fernix_types::BehaviorVersion::latest());
  EXPECT_EQ(before.retry_config()->max_attempts, 3u);
  EXPECT_FALSE(before.timeout_config().has_value());

  (void)run(config.load_profile_files());
  auto after = pc::provider_config_client_config(config);
  EXPECT_EQ(sections_of(after).profiles().size(), 2u);
  // The parsed secrets never print, neither here nor in the configuration's own text.
  EXPECT_EQ(diagnostic_text(after).find("SECRET"), std::string::npos);
  EXPECT_NE(diagnostic_text(after).find("ovx_secret_access_key"), std::string::npos);
  EXPECT_EQ(diagnostic_text(config),
            "ProviderConfig { env: Env(Fake(..)), fs: Fs(Fake(..)), time_source: SharedTimeSource(SystemTimeSource), http_client: None, "
            "retry_config: None, timeout_config: None, sleep_impl: Some(SharedAsyncSleep(RuntimeTimerSleep)), region: None, "
            "use_fips: None, use_dual_stack: None, profile_name_override: None }");
}

// The two file systems besides the real one serve the profile files as the real one would: a
// directory standing in for the home directory, and a table of fixed contents.
TEST(ProviderConfig, NamespacedAndMapFileSystemsServeTheProfileFiles) {
  TempDir dir;
  dir.write(".ovx/config", config_text);
  dir.write("elsewhere", "[default]\nregion = outside\n");
  struct Case {
    const char* name;
    pc::Fs fs;
  };
  const Case cases[] = {
      {"namespaced", std::make_shared<ovx_config::file_systems::NamespacedFs>(dir.path, "/home/me")},
      {"map", std::make_shared<ovx_config::file_systems::MapFs>(std::map<std::string, std::string>{
                  {"/home/me/.ovx/config", std::string(config_text)}, {"/home/me/.ovx/other", "ignored"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = pc::provider_config_with_env(pc::provider_config_with_fs(pc::new_provider_config(), c.fs), fixed_env({{"HOME", "/home/me"}}));
    const pc::ProfileLoadOutcome* loaded = run(config.load_profile_files());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->get_profile("dev")->get("region"), "dev-1");
    // The credentials file is in neither: missing, so empty.
    EXPECT_EQ((*loaded)->get_profile("default")->get("ovx_access_key_id"), std::nullopt);
  }

  ovx_config::file_systems::NamespacedFs namespaced(dir.path, "/home/me");
  EXPECT_EQ(namespaced.read_file("/home/me/elsewhere").value_or("<none>"), "[default]\nregion = outside\n");
  // Component by component: "/home/meat" does not begin with "/home/me".
  EXPECT_EQ(namespaced.read_file("/home/meat/elsewhere").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(namespaced.read_file("/elsewhere").error(), std::errc::no_such_file_or_directory);

  ovx_config::file_systems::MapFs map;
  EXPECT_EQ(map.read_file("/a").error(), std::errc::no_such_file_or_directory);
  ASSERT_TRUE(map.write_file("/a", "one"));
  ASSERT_TRUE(map.write_file("/a", "two"));
  EXPECT_EQ(map.read_file("/a").value_or("<none>"), "two");
  EXPECT_EQ(map.read_file("/a/").error(), std::errc::no_such_file_or_directory);  // the exact path only

  // Their texts name the variant; contents, which may be secrets, never show.
  auto fs_text = [](const ovx::base::FileSystem& fs) {
    std::string out;
    ovx_fernix_types::StringSink sink(out);
    ovx_fernix_types::DiagnosticWriter w(sink, false);
    (void)ovx_config::file_systems::write_fs(w, fs);
    return out;
  };
  EXPECT_EQ(fs_text(ovx::base::real_file_system()), "Fs(Real)");
  EXPECT_EQ(fs_text(ovx_config::file_systems::NamespacedFs("/real", "/home/me")),
            "Fs(Fake(NamespacedFs { real_path: \"/real\", namespaced_to: \"/home/me\" }))");
  EXPECT_EQ(fs_text(map), "Fs(Fake(MapFs({\"/a\": \"** redacted **\"})))");
}
