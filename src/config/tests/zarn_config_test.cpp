#include "src/config/zarn_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/base/log.hpp"
#include "src/config/aggregate_config.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::config {
namespace {
namespace fs = std::filesystem;
using ovx::base::log::Level;

const char* const minimal = R"({"profiles":{},"autoLoginToRecentProfile":false})";

struct ErrorCase {
  const char* name;
  std::string text;
  const char* error;
};

TEST(ZARNConfig, ReaderErrors) {
  const ErrorCase cases[] = {
      {"no_profiles", R"({"autoLoginToRecentProfile":true})", "missing field `profiles` at line 1 column 33"},
      {"neither_required", "{}", "missing field `profiles` at line 1 column 2"},
      {"no_auto_login", R"({"profiles":{}})", "missing field `autoLoginToRecentProfile` at line 1 column 15"},
      {"duplicate", R"({"profiles":{},"profiles":{}})", "duplicate field `profiles` at line 1 column 25"},
      {"flag_null", R"({"profiles":{},"autoLoginToRecentProfile":false,"enableUpdates":null})",
       "invalid type: null, expected a boolean at line 1 column 68"},
      {"instance_id_null", R"({"profiles":{},"autoLoginToRecentProfile":false,"appInstanceId":null})",
       "invalid type: null, expected a string at line 1 column 68"},
      {"profiles_list", R"({"profiles":[],"autoLoginToRecentProfile":false})",
       "invalid type: sequence, expected a map at line 1 column 12"},
      {"profile_without_url", R"({"profiles":{"p":{"id":"i","name":"n"}},"autoLoginToRecentProfile":false})",
       "missing field `url` at line 1 column 38"},
      {"profile_wrong_type", R"({"profiles":{"p":5},"autoLoginToRecentProfile":false})",
       "invalid type: integer `5`, expected struct DadudivConfig at line 1 column 18"},
      {"trailing", std::string(minimal) + " \n x", "trailing characters at line 2 column 2"},
      {"array_short", R"([{},"a"])", "invalid length 2, expected struct ZARNConfig with 8 elements at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_zarn_config(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(ZARNConfig, DefaultsAndUnknownKeys) {
  auto a = read_zarn_config(std::string(minimal) + " \n\t");
  auto b = read_zarn_config(minimal);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->most_recent_profile);
  EXPECT_FALSE(a->preferred_locale);
  EXPECT_TRUE(a->enable_telemetry && a->enable_updates && a->enable_jobdownload_overwrite_files);
  EXPECT_EQ(a->app_instance_id.size(), 36u);
  EXPECT_NE(a->app_instance_id, b->app_instance_id);

  auto c = read_zarn_config(
      R"({"extra":[1,{"x":null}],"profiles":{"p":{"id":"i","url":"u","name":"n","more":true},"p":{"id":"2","url":"u","name":"n"}},)"
      R"("autoLoginToRecentProfile":true,"mostRecentProfile":null,"preferredLocale":"de"})");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->profiles.at("p").id, "2");  // a repeated profile name keeps the last
  EXPECT_EQ(c->preferred_locale, "de");
}

TEST(ZARNConfig, PrettyFormByteForByte) {
  ZARNConfig c;
  c.app_instance_id = "11111111-2222-4333-8444-555555555555";
  EXPECT_EQ(to_pretty_json(c),
            "{\n"
            "  \"profiles\": {},\n"
            "  \"mostRecentProfile\": null,\n"
            "  \"autoLoginToRecentProfile\": false,\n"
            "  \"appInstanceId\": \"11111111-2222-4333-8444-555555555555\",\n"
            "  \"enableTelemetry\": true,\n"
            "  \"enableUpdates\": true,\n"
            "  \"enableJobdownloadOverwriteFiles\": true,\n"
            "  \"preferredLocale\": null\n"
            "}");
  c.profiles["studio"] = {"d-1", "https://m.example/", "Studio \"A\""};
  c.most_recent_profile = "studio";
  EXPECT_EQ(to_compact_json(c),
            R"({"profiles":{"studio":{"id":"d-1","url":"https://m.example/","name":"Studio \"A\""}},)"
            R"("mostRecentProfile":"studio","autoLoginToRecentProfile":false,)"
            R"("appInstanceId":"11111111-2222-4333-8444-555555555555","enableTelemetry":true,)"
            R"("enableUpdates":true,"enableJobdownloadOverwriteFiles":true,"preferredLocale":null})");
  auto back = read_zarn_config(to_pretty_json(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zarn-settings-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    telemetry::install_telemetry(events);
  }
  void TearDown() override {
    telemetry::install_telemetry(nullptr);
    fs::remove_all(dir);
  }
  fs::path dir;
  std::shared_ptr<telemetry::RecordingTelemetry> events = std::make_shared<telemetry::RecordingTelemetry>();
  std::shared_ptr<ovx::base::log::CaptureSink> capture = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scoped{capture};
};

TEST_F(SettingsFileTest, FirstStartWarnsUsesDefaultsAndWritesNothing) {
  fs::path settings = dir / "new-dir" / "settings.json";
  ZARNConfig c = load_at_startup(settings);
  EXPECT_TRUE(c.profiles.empty());
  EXPECT_TRUE(fs::is_directory(dir / "new-dir"));
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_TRUE(capture->contains(Level::info, "zarn", "Config Path: " + settings.string()));
  EXPECT_TRUE(capture->contains(Level::warning, "zarn::logging", "Error reading settings.json - No such file"));
  ASSERT_EQ(events->events().size(), 1u);
  EXPECT_EQ(events->events()[0].name, "warn");
}

TEST_F(SettingsFileTest, BadFilesFallBackAndSavesRewriteTheEightKeys) {
  fs::path settings = dir / "settings.json";
  std::ofstream(settings) << "{\"profiles\":{},\"autoLoginToRecentProfile\":true,\"obsolete\":1}";
  ZARNConfig c = load_at_startup(settings);
  EXPECT_TRUE(c.auto_login_to_recent_profile);
  ASSERT_TRUE(save(c, settings));
  std::stringstream text;
  text << std::ifstream(settings).rdbuf();
  EXPECT_EQ(text.str().find("obsolete"), std::string::npos);
  EXPECT_EQ(text.str().back(), '}');
  EXPECT_EQ(read_zarn_config(text.str()).value(), c);

}

// A file that exists but cannot be used is kept under a time-stamped name, so the save that writes
// the defaults cannot destroy it; a missing file is only the first start.
TEST_F(SettingsFileTest, AnUnusableFileIsMovedAsideBeforeTheDefaultsAreSaved) {
  const auto now = ovx::base::SystemTime::from_unix(1740924309, 123'000'000);
  const fs::path settings = dir / "settings.json";
  const fs::path aside = dir / "settings.json.corrupt-20250302T140509.123Z";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string warning;
  };
  const Case cases[] = {
      {"cannot be read", [&] { fs::create_directory(settings); }, "Error reading settings.json - Is a directory"},
      {"not UTF-8", [&] { std::ofstream(settings) << "\xff\xfe"; },
       "Error reading settings.json - stream did not contain valid UTF-8"},
      {"not a record", [&] { std::ofstream(settings) << "{\"profiles\":{"; }, "Error reading settings.json - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    ZARNConfig config = load_at_startup(settings, now);
    EXPECT_FALSE(config.auto_login_to_recent_profile);
    EXPECT_TRUE(capture->contains(Level::warning, "zarn::logging", c.warning));
    EXPECT_TRUE(capture->contains(Level::warning, "zarn", "Moved the unusable settings.json to " + aside.string()));
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(settings));
    ASSERT_TRUE(save(config, settings));
    EXPECT_TRUE(fs::exists(aside));  // the save wrote beside it
    fs::remove_all(aside);
    fs::remove(settings);
  }
}

TEST(ConfigDir, OverrideAndXdgRules) {
  ovx::base::FixedEnvironment env{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "relative"}};
  EXPECT_EQ(config_dir(env), fs::path("/home/u/.config") / app_identifier);
  env.set("CONFIG_DIR_OVERRIDE", "/tmp/x");
  EXPECT_EQ(config_dir(env), "/tmp/x");
  env.set("CONFIG_DIR_OVERRIDE", "/tmp/\xff");  // not text: as if unset
  EXPECT_EQ(config_dir(env), fs::path("/home/u/.config") / app_identifier);
}

TEST(AggregateConfig, AnswerAfterStartUp) {
  AggregateConfig agg;
  agg.disk.app_instance_id = "id";
  agg.runtime.config_file_path = "/c/settings.json";
  agg.runtime.log_file_path = "/l/x.log";
  agg.runtime.features = {"a", "b"};
  agg.runtime.telemetry_user_type = "customers";
  auto text = aggregate_config_to_json(agg);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, 11), R"({"runtime":)");
  EXPECT_NE(text->find(R"("connectionState":"Disconnected","profileName":"")"), std::string::npos);
  EXPECT_NE(text->find(R"("isDev":false,"startUrl":null,"features":["a","b"],"useSystemBrowserForLogin":true)"),
            std::string::npos);
  EXPECT_NE(text->find(R"("keldraneCliConfig":{"exist":true,"version":"bundled"})"), std::string::npos);
  EXPECT_NE(text->find(R"("defaultLocale":null,"hasUpdatePublicKey":false},"disk":{"profiles":{})"), std::string::npos);
  agg.runtime.has_update_public_key = true;
  EXPECT_NE(aggregate_config_to_json(agg)->find(R"("hasUpdatePublicKey":true})"), std::string::npos);

  agg.runtime.connection_state = Connected{"studio"};
  EXPECT_NE(aggregate_config_to_json(agg)->find(R"("connectionState":{"Connected":"studio"})"), std::string::npos);
  // The refusal names the path that the pages' JSON cannot carry.
  for (std::filesystem::path RuntimeConfig::*member : {&RuntimeConfig::config_file_path, &RuntimeConfig::log_file_path}) {
    AggregateConfig bad = agg;
    bad.runtime.*member = "/l/\xff.log";
    auto refused = aggregate_config_to_json(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::path_not_utf8);
    EXPECT_EQ(refused.error().path, bad.runtime.*member);
    EXPECT_EQ(display_text(refused.error()), "path contains invalid UTF-8 characters");
  }

  EXPECT_EQ(preference_values_answer({}), R"({"values":{}})");
  EXPECT_EQ(preference_values_answer({{"b", "2"}, {"a", "1"}}), R"({"values":{"a":"1","b":"2"}})");
  EXPECT_EQ(home_dir_answer("/home/u"), R"({"homeDir":"/home/u"})");
}

}  // namespace
}  // namespace zarn::config
