/*
 * Exercises the settings and preferences commands on a harness and compares what they leave in
 * memory, on disk, in the log, in telemetry and in the main window's events. Settings that differ
 * from the stored ones are saved to the settings file, and follow-up work such as the locale event
 * comes after a successful save. Tests of events register a listener before the command and pump
 * the host before looking. Failed saves are provoked by pointing the config at an impossible path.
 * Three tests bring in further processes to show that one writer keeps what another has stored.
 */
#include "src/commands/settings_commands.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "src/commands/tests/forked_worker.hpp"
#include "src/commands/tests/harness.hpp"
#include "src/config/zarn_config.hpp"
#include "src/localization/localization.hpp"

namespace zarn::commands {
namespace {

using ovx::base::log::Level;
using testing::Harness;
using testing::read_text;

// Makes saving the settings file fail: its directory would have to be made where a file is.
void break_settings_path(Harness& h) {
  // A regular file can never serve as a parent directory, so the save fails whatever rights the
  // test runs with; taking away write permission would not stop a privileged user.
  std::ofstream(h.dir / "blocker") << "x";
  std::unique_lock lock(h.config->mutex);
  h.config->value.runtime.config_file_path = h.dir / "blocker" / "settings.json";
}

void listen(Harness& h, const char* event) {
  auto answer = h.call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  // ASSERT_TRUE needs a function returning void, and a failure here leaves this helper, not the
  // test that called it.
  ASSERT_TRUE(answer.ok) << answer.value.dump();
}

Json application_settings(bool telemetry, const char* locale) {
  // A complete input with the two other switches off, so the callers vary nothing but telemetry
  // and locale.
  return {{"input",
           {{"enableTelemetry", telemetry},
            {"enableUpdates", false},
            {"enableJobdownloadOverwriteFiles", false},
            {"preferredLocale", locale}}}};
}

TEST(SettingsCommands, AutologinWritesOnlyOnChange) {
  Harness h("autologin");
  const auto settings = h.dir / "settings.json";
  // The harness starts with automatic login off, so this request changes nothing. Success is
  // answered with null.
  EXPECT_EQ(h.call("set_autologin", {{"autoLogin", false}}).value, nullptr);
  EXPECT_FALSE(std::filesystem::exists(settings));  // already false: nothing written

  auto answer = h.call("set_autologin", {{"autoLogin", true}});
  EXPECT_TRUE(answer.ok);
  EXPECT_NE(read_text(settings).find("\"autoLoginToRecentProfile\": true"), std::string::npos);

  // From here on any attempt to save fails, which turns "nothing written" into something the next
  // call can prove by succeeding.
  break_settings_path(h);
  EXPECT_TRUE(h.call("set_autologin", {{"autoLogin", true}}).ok);  // unchanged: the broken path is never touched
  auto failed = h.call("set_autologin", {{"autoLogin", false}});
  EXPECT_FALSE(failed.ok);
  ASSERT_TRUE(failed.value.is_string());
  // The "Error while writing" introduction belongs to the log entry below, while the page receives
  // the cause alone.
  EXPECT_EQ(failed.value.as_string().value_or("").find("Error while writing"), std::string::npos);  // the failure's own text
  EXPECT_TRUE(h.log->contains(Level::error, "zarn::logging", "Error while writing config during setting autoLogin configuration - "));
  EXPECT_FALSE(h.config->value.disk.auto_login_to_recent_profile);  // kept in memory
  ASSERT_FALSE(h.telemetry->events().empty());
}

TEST(SettingsCommands, StartAnimationLivesInMemoryOnly) {
  Harness h("animation");
  EXPECT_TRUE(h.call("set_start_animation", {{"input", {{"playStartAnimation", true}}}}).ok);
  auto config = h.call("get_qesk_config", {{"input", {{"placeholder", nullptr}}}});
  ASSERT_TRUE(config.ok);
  // The flag comes back in the runtime part of the answer; the disk part is the one that goes into
  // the settings file.
  EXPECT_EQ(config.value["runtime"]["playStartAnimation"], true);
  EXPECT_TRUE(config.value["disk"].contains("profiles"));
  EXPECT_FALSE(std::filesystem::exists(h.dir / "settings.json"));
}

TEST(SettingsCommands, GetConfigReportsTheMonitorLoad) {
  int reports = 0;
  Services services = default_services();
  // The counter is declared before the harness, so it outlives the services that hold a reference
  // to it.
  services.report_dadudiv_loaded = [&reports] { ++reports; };
  Harness h("report", std::move(services));
  h.call("get_qesk_config", {{"input", Json::object()}});
  h.call("get_qesk_config", {{"input", Json::object()}});
  // Two requests give two reports: the command itself does not limit the report to the first load.
  EXPECT_EQ(reports, 2);
}

// One row of the locale table: what is stored and what the system offers, the tag the page sends,
// and what must then be stored and announced.
struct LocaleCase {
  const char* name;
  std::optional<std::string> stored;
  std::optional<std::string> system;  // `defaultLocale` found at start-up
  const char* given;
  std::string want_stored;
  std::optional<std::string> want_event;  // none: no event, no refresh
};

TEST(SettingsCommands, ApplicationSettingsAndLocaleChange) {
  // What is stored and what is announced can differ. With "fr" stored and "de" as the system's
  // locale, the unknown tag "xx" is stored as "default" but announced as "de", or as "en" when the
  // system gave none. Nothing stored is not the same as a stored "default": the first counts as a
  // change and announces "ko", the second does not.
  const LocaleCase cases[] = {
      {"same_tag", "fr", "de", "fr", "fr", std::nullopt},
      {"new_tag", "fr", "de", "ja", "ja", "ja"},
      {"unsupported_tag", "fr", "de", "xx", "default", "de"},
      {"unsupported_without_system", "fr", std::nullopt, "xx", "default", "en"},
      {"default_when_none_stored", std::nullopt, "ko", "default", "default", "ko"},
      {"default_again", "default", "ko", "default", "default", std::nullopt},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    int refreshes = 0;
    std::vector<std::string> switched;
    Services services = default_services();
    // The real decision is kept and called from the wrapper, so the test records the outcome
    // without replacing it. A "default" is recorded as the system's locale, the tag that takes
    // effect.
    auto decide = services.normalize_preferred_locale;
    services.normalize_preferred_locale = [&](const std::optional<std::string>& preferred, const std::string& system) {
      std::string chosen = decide(preferred, system);
      switched.push_back(chosen == "default" ? system : chosen);
      return chosen;
    };
    services.refresh_ui_after_locale_change = [&](const ovx::host::AppHandle&, const config::AggregateConfig& snapshot) {
      ++refreshes;
      EXPECT_EQ(snapshot.disk.preferred_locale, c.want_stored);  // the snapshot holds the new settings
    };
    // The harness comes after the counters and the list that the callbacks refer to, so it is
    // destroyed before them.
    Harness h(c.name, std::move(services));
    h.config->value.disk.preferred_locale = c.stored;
    h.config->value.runtime.default_locale = c.system;
    // The listener has to be in place before the command runs, or the window would have no event
    // to show.
    listen(h, "locale-changed");

    auto answer = h.call("update_qesk_application_settings", application_settings(false, c.given));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    // Lets the host work through what the command has queued before the events and refreshes are
    // counted.
    h.host->pump();
    const std::string saved = read_text(h.dir / "settings.json");
    EXPECT_NE(saved.find("\"enableUpdates\": false"), std::string::npos);
    // The file is written in every row, even where the locale stays the same, because the other
    // settings travel in the same input.
    EXPECT_NE(saved.find("\"preferredLocale\": \"" + c.want_stored + "\""), std::string::npos);
    EXPECT_EQ(h.telemetry->enabled(), false);
    const auto events = h.main->received_events();
    if (c.want_event) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event, "locale-changed");
      EXPECT_EQ(events[0].payload, Json({{"locale", *c.want_event}}));
      EXPECT_EQ(refreshes, 1);
      // One entry means the locale was decided once per change. In the branch without a change the
      // list is empty, so the decision was not even asked for.
      EXPECT_EQ(switched, std::vector<std::string>{*c.want_event});
      EXPECT_EQ(localization::current_locale(), *c.want_event) << "the backend's texts follow";
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(refreshes, 0);
      EXPECT_TRUE(switched.empty());
    }
  }
}

TEST(SettingsCommands, TelemetrySwitchHoldsWhenTheSaveFails) {
  Harness h("telemetry-save");
  break_settings_path(h);
  listen(h, "locale-changed");
  // Going to "de" would normally announce a new locale, so the missing event below is due to the
  // failed save and not to an unchanged tag.
  auto answer = h.call("update_qesk_application_settings", application_settings(false, "de"));
  EXPECT_FALSE(answer.ok);
  h.host->pump();
  // Telemetry is already off although nothing reached the disk: the user's refusal holds for this
  // run whether or not it can be stored.
  EXPECT_EQ(h.telemetry->enabled(), false);
  EXPECT_FALSE(h.config->value.disk.enable_telemetry);
  EXPECT_TRUE(h.main->received_events().empty());  // no event after a failed save
  EXPECT_TRUE(h.log->contains(Level::error, "zarn::logging", "Error writing config after updating application settings - "));
}

TEST(SettingsCommands, PreferencesOfTheActiveProfile) {
  Harness h("preferences");
  // Values are strings throughout, so the zoom is "1.5" and not a number, and it has to come back
  // in the same form.
  const Json values = {{"input", {{"values", {{"theme", "dark"}, {"zoom", "1.5"}}}}}};
  EXPECT_TRUE(h.call("set_user_preferences", values).ok);
  auto got = h.call("get_user_preferences", {{"input", Json::object()}});
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value, Json({{"values", {{"theme", "dark"}, {"zoom", "1.5"}}}}));

  // The value is an ordinary string like those above, so it is the key that gets refused.
  auto refused = h.call("set_user_preferences", {{"input", {{"values", {{"9bad", "x"}}}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(h.log->contains(Level::error, "zarn::logging", "Error saving user preferences - "));

  EXPECT_TRUE(h.call("clear_user_preferences", {{"input", Json::object()}}).ok);
  EXPECT_EQ(h.call("get_user_preferences", {{"input", Json::object()}}).value, Json({{"values", Json::object()}}));

  // An empty profile name means that no profile is active, and the preferences then have no owner
  // to be stored under.
  h.config->value.runtime.profile_name.clear();
  const std::string before = read_text(h.dir / "user-preferences.json");
  for (const char* command : {"get_user_preferences", "set_user_preferences", "clear_user_preferences"}) {
    // All three commands get the same input. The values are superfluous for reading and clearing,
    // yet the answer is still the one about the profile.
    auto answer = h.call(command, values);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "No profile is active") << command;
  }
  EXPECT_EQ(read_text(h.dir / "user-preferences.json"), before);
}

// Two application processes change the preferences file at the same moment, each its own key many
// times; the lock file keeps every read-modify-write whole, so both keys survive.
TEST(SettingsCommands, TwoProcessesKeepBothKeys) {
  const auto dir = testing::fresh_directory("two-processes");
  const auto file = dir / "user-preferences.json";
  constexpr int rounds = 40;
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      config::AggregateConfig aggregate;
      aggregate.runtime.profile_name = "studio-a";
      ConfigState config(std::move(aggregate));
      // Each child opens the file for itself after the fork, so the two share no object in memory
      // and can only coordinate through the file system.
      PreferencesState preferences(user_preferences::UserPreferences::open(file));
      const std::string key = i == 0 ? "left" : "right";
      for (int round = 1; round <= rounds; ++round) {
        SetUserPreferencesInput input{{{key, std::to_string(round)}}};
        // _exit ends the child without running the exit handlers and static destructors it
        // inherited from the test program. Code 2 marks a failed save for the parent.
        if (!set_user_preferences(input, config, preferences)) ::_exit(2);
      }
      ::_exit(0);
    }
  }
  // Both children have to be finished before the file is read, or a last round could still be
  // missing.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = user_preferences::UserPreferences::open(file);
  // Both keys must stand at "40". If one process wrote back a stale copy, the other's key could
  // end at "39" or be missing.
  EXPECT_EQ(store.get_profile_values("studio-a"),
            (std::map<std::string, std::string>{{"left", std::to_string(rounds)}, {"right", std::to_string(rounds)}}));
  std::filesystem::remove_all(dir);
}

// Another instance saved its choice since this one read the file: this one's save changes only its
// own fields and keeps the other's, on disk and from then on in memory.
TEST(SettingsCommands, ASaveKeepsWhatAnotherProcessSaved) {
  testing::ForkedWorker other([](const std::string& settings) {
    config::ZARNConfig theirs = config::ZARNConfig::make_default();
    // These values differ from what the harness starts with, so they can be in the final file only
    // if this process's save was respected.
    theirs.preferred_locale = "de";
    theirs.profiles["theirs"] = {"id-t", "https://t", "t"};
    return config::save(theirs, settings) ? 0 : 1;
  });
  Harness h("two-instances");
  const auto settings = h.dir / "settings.json";
  other.start(settings.string());
  // The other process is finished before the command runs. The point here is the stale copy in
  // this instance's memory, not two writes at the same moment.
  ASSERT_EQ(other.wait(), 0);

  ASSERT_TRUE(h.call("set_autologin", {{"autoLogin", true}}).ok);
  auto saved = config::read_zarn_config(read_text(settings));
  ASSERT_TRUE(saved) << read_text(settings);
  EXPECT_TRUE(saved->auto_login_to_recent_profile);
  EXPECT_EQ(saved->preferred_locale, "de");
  EXPECT_TRUE(saved->profiles.contains("theirs"));
  EXPECT_EQ(h.config->value.disk.preferred_locale, "de");

  // This input names neither profiles nor automatic login, so both have to be carried over from
  // the file.
  ASSERT_TRUE(h.call("update_qesk_application_settings", application_settings(false, "de")).ok);
  saved = config::read_zarn_config(read_text(settings));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->profiles.contains("theirs"));
  EXPECT_TRUE(saved->auto_login_to_recent_profile);
}

// Two windows on one home: this one still shows "Check for updates" on after the other process
// turned it off. A change of another switch here saves only that switch, so the other's off
// stays on disk and becomes this instance's value, which the page then shows.
TEST(SettingsCommands, ASaveOfOneSwitchKeepsAnotherProcessesSwitches) {
  testing::ForkedWorker other([](const std::string& settings) {
    // The other instance's own read-modify-write, as its command does it.
    config::ZARNConfig theirs = config::read_current(settings, config::ZARNConfig::make_default());
    // The change is applied to the record as the file holds it at that moment, so this process
    // turns off one switch and keeps the rest.
    return config::update(settings, theirs, [](config::ZARNConfig& current) { current.enable_updates = false; }) ? 0 : 1;
  });
  Harness h("two-windows");
  const auto settings = h.dir / "settings.json";
  const Json all_on = {{"input",
                        {{"enableTelemetry", false},
                         {"enableUpdates", true},
                         {"enableJobdownloadOverwriteFiles", true},
                         {"preferredLocale", "default"}}}};
  // Puts the switches on both in the file and in this instance's memory, a common starting point
  // from which the other process then departs.
  ASSERT_TRUE(h.call("update_qesk_application_settings", all_on).ok);
  other.start(settings.string());
  ASSERT_EQ(other.wait(), 0);
  ASSERT_TRUE(h.config->value.disk.enable_updates);  // this instance has not seen it yet

  // Only one field is sent. A field left out means "leave as it is", not "off", and its value
  // comes from the file rather than from this instance's older copy.
  auto answer = h.call("update_qesk_application_settings", {{"input", {{"enableTelemetry", true}}}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  auto saved = config::read_zarn_config(read_text(settings));
  ASSERT_TRUE(saved) << read_text(settings);
  EXPECT_FALSE(saved->enable_updates) << "the other process's switch was undone";
  EXPECT_TRUE(saved->enable_telemetry);
  // The remaining fields still have the values of the first call, so neither the partial input nor
  // the other process has reset them.
  EXPECT_TRUE(saved->enable_jobdownload_overwrite_files);
  EXPECT_EQ(saved->preferred_locale, "default");
  EXPECT_TRUE(h.telemetry->enabled());
  auto shown = h.call("get_qesk_config", {{"input", Json::object()}});
  ASSERT_TRUE(shown.ok);
  EXPECT_EQ(shown.value["disk"]["enableUpdates"], false);
}

}  // namespace
}  // namespace zarn::commands
