/*
 * Drives the profile commands through a harness and then reads back the files and the in-memory
 * state they leave. Tests seed the shared configuration, the client file or the config state, send
 * a command by name with JSON arguments, and compare the resulting text exactly. Others call the
 * C++ functions directly, to pass their own paths and services or to look at the error object.
 * Failure cases check the answer together with the stores that had to stay as they were. The last
 * test creates profiles from two forked processes and starts both before waiting for either.
 */
#include "src/commands/profile_commands.hpp"

#include <gtest/gtest.h>


#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "platform/base/log.hpp"
#include "src/commands/tests/forked_worker.hpp"
#include "src/commands/tests/harness.hpp"
#include "src/config/zarn_config.hpp"
#include "src/profiles/error.hpp"
#include "src/profiles/shared_config.hpp"

namespace zarn::commands {
namespace {

using testing::Harness;
using testing::ProfileHarness;
using testing::put;
using testing::slurp;
namespace fs = std::filesystem;


TEST(ProfileCommands, ListsProfilesAndAnswersParseErrors) {
  ProfileHarness p("list");
  EXPECT_EQ(p.h.call("get_ovx_profiles").value, Json::parse(R"({"profiles":[]})").value());
  // The [default] section does not appear in the listing, and keys absent from a profile come back
  // as null rather than being left out.
  put(p.shared(), "[default]\n[profile a]\ndadudiv_id=s\nregion=r\n");
  EXPECT_EQ(p.h.call("get_ovx_profiles").value,
            Json::parse(R"({"profiles":[{"name":"a","dadudivId":"s","region":"r","userId":null,"identityStoreId":null,"loginSession":null}]})").value());
  put(p.shared(), "[profile a\n");
  auto answer = p.h.call("get_ovx_profiles");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "1:11 expecting \"]\" but found end of line");
}

// A new user has no shared configuration yet, and every page load lists the profiles: the missing
// file is said once per run, not at each listing.
TEST(ProfileCommands, AMissingConfigIsWarnedAboutOncePerRun) {
  ProfileHarness p("missing");
  auto log = std::make_shared<ovx::base::log::CaptureSink>();
  // The sink captures log records while scope lives, so the three listings below are counted here
  // instead of in the harness's own log.
  ovx::base::log::ScopedSink scope(log);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.h.call("get_ovx_profiles").value, Json::parse(R"({"profiles":[]})").value());
  size_t warnings = 0;
  for (const auto& record : log->records()) {
    if (record.level == ovx::base::log::Level::warning && record.message.starts_with("Error reading .ovx/config")) ++warnings;
  }
  // At most one, not exactly one: an earlier test in the same process may have listed without a
  // config and so used up the run's single warning.
  EXPECT_LE(warnings, 1u);
}

TEST(ProfileCommands, DeleteClearsEveryStoreAndLeavesAnUnreadableConfigAlone) {
  ProfileHarness p("delete");
  // The comment line and the two spellings, "region=r" and "region = s", would give away a rewrite
  // that reformats the file instead of cutting out one section.
  put(p.shared(), "# mine\n[profile a]\nregion=r\n[profile b]\nregion = s\n");
  put(p.client(), "[defaults]\novx_profile_name=a\n");
  {
    // The lock ends with this block, before the command is called, because the command changes
    // this same state.
    std::unique_lock lock(p.h.config->mutex);
    auto& state = p.h.config->value;
    // Profile a is set in every field that can point at a profile, while b is the control that
    // must survive in the record and in the saved file.
    state.disk.profiles["a"] = {"id-a", "https://a", "a"};
    state.disk.profiles["b"] = {"id-b", "https://b", "b"};
    state.disk.most_recent_profile = "a";
    state.disk.auto_login_to_recent_profile = true;
    state.runtime.autologin_profile_name = "a";
    state.runtime.default_keldrane_profile = "a";
    state.runtime.use_as_default_keldrane_profile = true;
  }
  auto answer = p.h.call("delete_qesk_profile", {{"profileName", "a"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(slurp(p.shared()), "# mine\n[profile b]\nregion = s\n");  // other lines as the user wrote them
  // Just the default key goes: the emptied [defaults] header stays first, and the section with the
  // application's path is appended even though this is a deletion.
  EXPECT_EQ(slurp(p.client()), "[defaults]\n[keldrane-deriz-oreviro]\npath=/opt/Monitor.AppImage\n");
  {
    std::unique_lock lock(p.h.config->mutex);
    const auto& state = p.h.config->value;
    EXPECT_FALSE(state.disk.profiles.contains("a"));
    EXPECT_EQ(state.disk.most_recent_profile, std::nullopt);
    EXPECT_FALSE(state.disk.auto_login_to_recent_profile);
    EXPECT_EQ(state.runtime.autologin_profile_name, std::nullopt);
    EXPECT_EQ(state.runtime.default_keldrane_profile, std::nullopt);
    EXPECT_EQ(state.runtime.use_as_default_keldrane_profile, std::nullopt);
  }
  // The deletion was also saved, and the settings file still names b.
  EXPECT_NE(slurp(p.h.dir / "settings.json").find("\"b\""), std::string::npos);

  // The first header lacks its bracket, so the shared file cannot be parsed. The delete then has
  // to fail before it touches any store, which is why b is also looked for in memory.
  const std::string broken = "[profile b\nregion=s\n";
  put(p.shared(), broken);
  answer = p.h.call("delete_qesk_profile", {{"profileName", "b"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(slurp(p.shared()), broken);
  EXPECT_TRUE(p.h.config->value.disk.profiles.contains("b"));

  for (const char* name : {"../x", "a\"b", "a$(id)", "a`id`", "a\nb", "a/b"}) {
    answer = p.h.call("delete_qesk_profile", {{"profileName", name}});
    EXPECT_FALSE(answer.ok) << name;
  }
  EXPECT_EQ(slurp(p.shared()), broken);
}

TEST(ProfileCommands, DeleteWithoutSharedConfigCreatesAnEmptyOne) {
  ProfileHarness p("delete-empty");
  // Nothing was stored under this name and no shared file was put in place, yet the delete answers
  // success, so a caller need not check first.
  ASSERT_TRUE(p.h.call("delete_qesk_profile", {{"profileName", "a"}}).ok);
  EXPECT_EQ(slurp(p.shared()), "");
}

TEST(ProfileCommands, ProfileSettingsSetAndWithdrawTheDefault) {
  ProfileHarness p("settings");
  // Builds the command's arguments for profile a, so that the calls differ in nothing but the two
  // switches.
  auto input = [](bool auto_login, bool as_default) {
    return Json{{"input", {{"profileName", "a"}, {"isAutoLogin", auto_login}, {"isDefaultKeldraneProfile", as_default}}}};
  };
  ASSERT_TRUE(p.h.call("update_qesk_profile_settings", input(true, true)).ok);
  // The client file did not exist, so the path section is written first and [defaults] follows
  // after a blank line. In the delete test [defaults] was already there and kept its place at the
  // top.
  EXPECT_EQ(slurp(p.client()), "[keldrane-deriz-oreviro]\npath=/opt/Monitor.AppImage\n\n[defaults]\novx_profile_name=a\n");
  EXPECT_EQ(p.h.config->value.runtime.default_keldrane_profile, "a");
  EXPECT_EQ(p.h.config->value.runtime.autologin_profile_name, "a");
  ASSERT_TRUE(p.h.call("update_qesk_profile_settings", input(false, false)).ok);
  // Withdrawing the default removes the key and leaves the section header, so the text differs
  // from the one above by exactly one line.
  EXPECT_EQ(slurp(p.client()), "[keldrane-deriz-oreviro]\npath=/opt/Monitor.AppImage\n\n[defaults]\n");
  EXPECT_EQ(p.h.config->value.runtime.default_keldrane_profile, std::nullopt);
  EXPECT_FALSE(p.h.config->value.disk.auto_login_to_recent_profile);

  // "[defaults" has nine characters, hence column 10 in the message. A client file that cannot be
  // parsed is reported and left as it is, not replaced by a new one.
  put(p.client(), "[defaults\n");
  auto answer = p.h.call("update_qesk_profile_settings", input(false, true));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Error parsing OVX Keldrane Zadud config file: 1:10 expecting \"]\" but found end of line");
  EXPECT_EQ(slurp(p.client()), "[defaults\n");
}

TEST(ProfileCommands, LaunchRecordsTheDefaultChoiceOfLocalProfilesOnly) {
  ProfileHarness p("launch");
  // The last two fields decide together. This input makes a choice but has the final flag off, the
  // next has the flag on but makes no choice, and neither may create the client file.
  LaunchPortalInput input{"https://x", "a", true, false};
  apply_default_profile_choice(input, p.services());
  input = {"https://x", "a", std::nullopt, true};
  apply_default_profile_choice(input, p.services());
  EXPECT_FALSE(fs::exists(p.client()));
  // With a choice made and the flag on, the default is written in the same form as the settings
  // command writes it.
  input = {"https://x", "a", true, true};
  apply_default_profile_choice(input, p.services());
  EXPECT_EQ(slurp(p.client()), "[keldrane-deriz-oreviro]\npath=/opt/Monitor.AppImage\n\n[defaults]\novx_profile_name=a\n");
  put(p.client(), "[defaults\n");
  apply_default_profile_choice(input, p.services());  // logged, the file untouched
  EXPECT_EQ(slurp(p.client()), "[defaults\n");
  EXPECT_TRUE(p.h.log->contains(ovx::base::log::Level::error, "zarn::logging", "Error updating Keldrane Zadud config - "));
}

TEST(ProfileCommands, HomeDirectory) {
  ProfileHarness p("home");
  EXPECT_EQ(p.h.call("get_keldrane_home_dir").value, Json({{"homeDir", p.home.string()}}));
  // The same harness answers differently after this line, so the variable is read at each call and
  // wins over the home directory.
  p.env.set("HOME_DIR_OVERRIDE", "/alt");
  EXPECT_EQ(p.h.call("get_keldrane_home_dir").value, Json({{"homeDir", "/alt"}}));
  p.env.set("HOME_DIR_OVERRIDE", "");  // set, though empty: the working directory's paths
  EXPECT_EQ(p.h.call("get_keldrane_home_dir").value, Json({{"homeDir", ""}}));
}

// The bridge lets only the monitor site's pages call it; the body checks the main window again.
TEST(ProfileCommands, SessionInfoOnlyFromTheMonitorSite) {
  const SetSessionInfoInput input{"sess-1", "a"};
  {
    ProfileHarness p("session-untrusted", "https://elsewhere.example/");
    Services services = p.services();
    // Called directly and not through the bridge, so the refusal can come from nowhere but the
    // function's own check of the window.
    auto refused = set_session_info(p.h.host, input, services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<std::string>(refused.error().error), "Invalid Command");
    // The refusal comes before any writing: not even an empty client file is left behind.
    EXPECT_FALSE(fs::exists(p.client()));
  }
  ProfileHarness p("session", "https://studio.keldrane-zadud.example.test/home");
  Services services = p.services();
  EXPECT_TRUE(set_session_info(p.h.host, input, services));
  std::string text = slurp(p.client());
  // Only the beginning is compared, which leaves the value of the last activity open. The session
  // is stored in a section of its own for the profile.
  EXPECT_TRUE(text.starts_with("[profile-a keldrane-deriz-oreviro]\nsession_id=sess-1\nsession_last_activity=")) << text;
}

TEST(ProfileCommands, ClearDataRemovesListedProfilesAndExits) {
  ProfileHarness p("clear");
  // Profile a is in both the shared file and the settings record, foreign in the shared file
  // alone. The record decides what is removed, so sections that came from elsewhere stay.
  put(p.shared(), "[profile a]\nregion=r\n[profile foreign]\nregion=f\n");
  p.h.config->value.disk.profiles["a"] = {"id-a", "https://a", "a"};
  ASSERT_TRUE(p.h.call("clear_data_and_exit", {{"input", Json::object()}}).ok);
  EXPECT_EQ(slurp(p.shared()), "[profile foreign]\nregion=f\n");
  // The harness records the exit code instead of ending the process, which lets the test go on
  // after the command has "exited".
  EXPECT_EQ(p.exits, std::vector<int>{0});

  // Unlike the delete command, this one answers success on a broken shared file: the file stays as
  // it is, and the application still exits with code 0.
  put(p.shared(), "[profile a\n");
  ASSERT_TRUE(p.h.call("clear_data_and_exit", {{"input", Json::object()}}).ok);
  EXPECT_EQ(slurp(p.shared()), "[profile a\n");
  EXPECT_EQ(p.exits, (std::vector<int>{0, 0}));
}

TEST(ProfileCommands, CreateProfileWritesEveryStore) {
  ProfileHarness p("create");
  config::ZARNConfig disk = config::ZARNConfig::make_default();
  Services services = p.services();
  const fs::path settings = p.h.dir / "created.json";
  // The second field is the region, left out here. The request has to fail before the record gains
  // the profile, since the caller's disk object is changed in place.
  auto created = create_dadudiv_profile({"a", std::nullopt, {}, {}}, {"id-a", "https://a", "a"}, disk, std::nullopt,
                                        true, settings, p.home / "cache dir" / "credentials_a.json", services);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, Error::Kind::region_missing);
  EXPECT_EQ(display_text(created.error()), "Region must be specified when creating a Keldrane Zadud monitor Profile");
  EXPECT_TRUE(disk.profiles.empty());

  // The credentials path contains a space on purpose: without the quotes around it, the cat
  // command in credential_process would see two file names.
  ASSERT_TRUE(create_dadudiv_profile({"a", "eu-west-1", "u", "i"}, {"id-a", "https://a", "a"}, disk, std::nullopt, true,
                                     settings, p.home / "cache dir" / "credentials_a.json", services));
  EXPECT_EQ(slurp(p.shared()), "[profile a]\nregion=eu-west-1\ncredential_process=cat \"" + p.home.string() +
                                   "/cache dir/credentials_a.json\"\nuser_id=u\nidentity_store_id=i\ndadudiv_id=id-a\n");
  EXPECT_EQ(slurp(p.client()), "[keldrane-deriz-oreviro]\npath=/opt/Monitor.AppImage\n\n[defaults]\novx_profile_name=a\n");
  EXPECT_EQ(disk.most_recent_profile, "a");
  EXPECT_TRUE(fs::exists(settings));
}

// A store that cannot be written leaves every file and the settings record as they were, and the
// answer names the file once.
TEST(ProfileCommands, ACreateThatCannotWriteAStoreChangesNoFile) {
  // Each case makes one store unwritable by putting the wrong kind of entry in its place. In the
  // shared configuration case the settings have already been written, so there is something to put
  // back.
  struct Case {
    std::string name;
    bool block_settings;  // the settings path is a directory
    bool block_shared;    // ~/.ovx is a file
    Error::Kind kind;
  };
  const Case cases[] = {
      {"settings cannot be written", true, false, Error::Kind::profile_settings_not_written},
      {"shared configuration cannot be written", false, true, Error::Kind::profile_shared_config_not_written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag keeps the directories of the two cases apart: "create-1" when the settings are
    // blocked, "create-0" when the shared configuration is.
    ProfileHarness p("create-" + std::to_string(c.block_settings));
    config::ZARNConfig disk = config::ZARNConfig::make_default();
    // An older profile is in place, so that restoring the former record can be told from falling
    // back to an empty one.
    disk.profiles["old"] = {"id-old", "https://old", "old"};
    disk.most_recent_profile = "old";
    const config::ZARNConfig before = disk;
    const fs::path settings = p.h.dir / "created.json";
    ASSERT_TRUE(config::save(disk, settings));
    const std::string settings_before = slurp(settings);
    if (c.block_settings) {
      // The file has to go first, because create_directories does not turn an existing file into a
      // directory.
      fs::remove(settings);
      fs::create_directories(settings);
    }
    if (c.block_shared) {
      fs::remove_all(p.shared().parent_path());
      put(p.shared().parent_path(), "not a directory");
    }
    Services services = p.services();
    // Receives the shared configuration writer's own error, from which the expected message is
    // built below. The wording is thus compared without being spelled out here.
    std::optional<profiles::Error> shared_error;
    auto created = create_dadudiv_profile({"a", "eu-west-1", {}, {}}, {"id-a", "https://a", "a"}, disk, true, true,
                                          settings, p.home / "credentials_a.json", services, &shared_error);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, c.kind);
    EXPECT_FALSE(created.error().restore_error);  // the settings file was put back
    EXPECT_EQ(created.error().path, c.block_settings ? settings : p.shared());
    // The writer's own text after the operation's, once.
    const std::string cause = c.block_settings ? std::make_error_code(std::errc::is_a_directory).message()
                                               : (shared_error ? profiles::display_text(*shared_error) : "none");
    EXPECT_EQ(display_text(created.error()), "Could not create profile: " + cause);
    EXPECT_EQ(disk.profiles, before.profiles);
    EXPECT_EQ(disk.most_recent_profile, before.most_recent_profile);
    EXPECT_EQ(disk.auto_login_to_recent_profile, before.auto_login_to_recent_profile);
    if (!c.block_settings) {
      EXPECT_EQ(slurp(settings), settings_before);
    }
    if (!c.block_shared) {
      EXPECT_FALSE(fs::exists(p.shared()));
    }
    // The client file is not written in either case, so no default can point at a profile that was
    // never created.
    EXPECT_FALSE(fs::exists(p.client()));
  }
}

// Two `create-profile` runs at once, each process with the record it read at its start (before
// the other's profile existed): both profiles end in both files, every time.
TEST(ProfileCommands, TwoProcessesCreatingAtOnceKeepBothProfiles) {
  // A lost update depends on timing and may not show in a single run, so the race is repeated
  // twenty times.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each worker is another application; it gets the harness's directories once it exists.
    std::vector<std::unique_ptr<testing::ForkedWorker>> workers;
    for (const std::string name : {"a", "b"}) {
      workers.push_back(std::make_unique<testing::ForkedWorker>([name](const std::string& dirs) {
        // Both directories arrive in one string, parted by a newline: the harness's directory
        // before it, the home directory after it.
        const fs::path dir = dirs.substr(0, dirs.find('\n'));
        const fs::path home = dirs.substr(dirs.find('\n') + 1);
        // This record knows no profiles, so saving it as it stands would drop the one the other
        // process has just added. Creation has to merge with what the file holds by then.
        config::ZARNConfig disk = config::ZARNConfig::make_default();
        ovx::base::FixedEnvironment env{{"HOME", home.string()}, {"APPIMAGE", "/opt/Monitor.AppImage"}};
        Services services = default_services();
        // The services keep a plain pointer, so env must outlive the call below; both are locals
        // of this worker.
        services.environment = &env;
        services.exit_app = [](const ovx::host::AppHandle&, int) {};
        auto created = create_dadudiv_profile({name, "eu-west-1", {}, {}}, {"id-" + name, "https://" + name, name}, disk,
                                              std::nullopt, false, dir / "race.json", home / ("credentials_" + name + ".json"),
                                              services);
        return created ? 0 : 1;
      }));
    }
    ProfileHarness p("create-race");
    const fs::path settings = p.h.dir / "race.json";
    // Both go at once, the same record in hand.
    for (auto& worker : workers) worker->start(p.h.dir.string() + "\n" + p.home.string());
    // Waiting happens in a second loop, since waiting right after each start would run the workers
    // one after the other and never test the race.
    for (auto& worker : workers) ASSERT_EQ(worker->wait(), 0);
    auto record = config::read_zarn_config(slurp(settings));
    ASSERT_TRUE(record) << slurp(settings);
    EXPECT_TRUE(record->profiles.contains("a") && record->profiles.contains("b")) << slurp(settings);
    auto listed = profiles::parse_ovx_profiles(slurp(p.shared()));
    ASSERT_TRUE(listed);
    // Exactly two: a lost section would give one, a section written twice might give more.
    EXPECT_EQ(listed->size(), 2u) << slurp(p.shared());
  }
}

}  // namespace
}  // namespace zarn::commands
