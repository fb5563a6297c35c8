/*
 * Checks the start-up helpers against environments, programs and directories made up by the tests,
 * so the outcome does not hang on the machine's own settings. The plain helpers are called
 * directly and their results compared. The two paths that end a process run in children: the
 * engine check in a death test, judged by exit code and standard error, and the killed writer in a
 * fork, judged by the files it leaves. In both, steps that fail early have exit codes of their
 * own, so they cannot pass for the expected ending.
 */
#include "src/app/startup_checks.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>

#include "platform/base/atomic_file.hpp"
#include "platform/base/fatal.hpp"
#include "platform/host/headless.hpp"
#include "src/app/app_main.hpp"
#include "src/localization/localization.hpp"

namespace zarn::utils {
namespace {

using ovx::base::FixedEnvironment;

TEST(CleanAppimageEnvironment, DropsTheImagesOwnEntries) {
  // The expected values are optional because a removed variable (nullopt) differs from one left
  // set to an empty string.
  struct Case {
    std::string name;
    FixedEnvironment env;
    std::optional<std::string> library_path, preload;
  };
  std::vector<Case> cases;
  // APPIMAGE is not set here, yet the empty LD_LIBRARY_PATH is still removed.
  cases.push_back({"outside an image an empty variable goes, a set one stays",
                   {{"LD_LIBRARY_PATH", ""}, {"LD_PRELOAD", "/x/p.so"}},
                   std::nullopt,
                   "/x/p.so"});
  // Of the six library entries, the empty one, the mount directory itself and its usr/lib go.
  // /tmp/.mount_kx/lib stays: it shares the leading text but lies outside the mount, so a bare
  // prefix match would fail here. Both preload entries are the image's, so the variable is removed
  // rather than left empty.
  cases.push_back({"inside an image with a trailing slash",
                   {{"APPIMAGE", "/a.AppImage"},
                    {"APPDIR", "/tmp/.mount_k/"},
                    {"LD_LIBRARY_PATH", "/usr/lib::/tmp/.mount_k:/tmp/.mount_k/usr/lib:/tmp/.mount_kx/lib:/opt/lib"},
                    {"LD_PRELOAD", "/tmp/.mount_k/a.so:/tmp/.mount_k/b.so"}},
                   "/usr/lib:/tmp/.mount_kx/lib:/opt/lib",
                   std::nullopt});
  // With no APPDIR there is no directory to compare with, so even a path that looks like a mount
  // stays.
  cases.push_back({"an image without APPDIR keeps both",
                   {{"APPIMAGE", "/a.AppImage"}, {"LD_LIBRARY_PATH", "/tmp/.mount_k/usr/lib"}, {"LD_PRELOAD", "/p.so"}},
                   "/tmp/.mount_k/usr/lib",
                   "/p.so"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    clean_appimage_environment(c.env);
    EXPECT_EQ(c.env.get("LD_LIBRARY_PATH"), c.library_path);
    EXPECT_EQ(c.env.get("LD_PRELOAD"), c.preload);
  }
}

TEST(CheckCaCertificates, RunsOnlyInsideAnImage) {
  // The same missing program fails below; without APPIMAGE the result does not depend on it.
  EXPECT_TRUE(check_ca_certificates(FixedEnvironment{}, "/nonexistent/ls"));
  FixedEnvironment image{{"APPIMAGE", "/a.AppImage"}};
  // The standard true and false commands supply a zero and a nonzero exit status. A program that
  // cannot be started counts as a failure too.
  EXPECT_TRUE(check_ca_certificates(image, "true"));
  EXPECT_FALSE(check_ca_certificates(image, "false"));
  EXPECT_FALSE(check_ca_certificates(image, "/nonexistent/ls"));
}

TEST(CompareVersions, DottedNumbers) {
  EXPECT_EQ(compare_versions("2.16.0", "2.16.0"), 0);
  EXPECT_EQ(compare_versions("2.17.0", "2.16.0"), 1);
  // The second number decides, 15 against 16; the larger last number does not matter.
  EXPECT_EQ(compare_versions("2.15.9", "2.16.0"), -1);
  // A missing last number counts as zero.
  EXPECT_EQ(compare_versions("2.16", "2.16.0"), 0);
  // As text "10" would sort before "2", so the parts must be compared as numbers.
  EXPECT_EQ(compare_versions("10.0.0", "2.16.0"), 1);
  // Unreadable input gives no value, which a caller can tell from 0, the answer for equal
  // versions.
  EXPECT_EQ(compare_versions("2.x.0", "2.16.0"), std::nullopt);
  EXPECT_EQ(compare_versions("", "2.16.0"), std::nullopt);
}

TEST(StartupValues, Features) {
  // Vectors compare element by element, so the order of the names matters as well.
  EXPECT_EQ(app::feature_list(),
            (std::vector<std::string>{"jobdownload", "jobdownload-overwrite", "jobdownload-include", "jobdownload-region",
                                      "settingsv1", "download", "openfolder", "localization", "session-info",
                                      "download-status", "local-credentials", "ovx-console-login",
                                      "network-diagnostics", "user-preferences-file"}));
}

// In a child process (the fatal path ends it): an engine below the minimum shows its message in
// the current locale through the desktop's message dialog; closing the dialog stops the process.
[[noreturn]] void close_the_unsupported_engine_dialog(const std::string& locale, const std::string& want_text) {
  // Exit code 101 and the "fatal: " prefix are what the death test matches. The message is a
  // string_view, which need not end in a null, hence the explicit length.
  ovx::base::set_fatal_hook([](std::string_view message) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::_Exit(101);
  });
  localization::set_current_locale(locale);
  auto host = ovx::host::HeadlessHost::create(ovx::host::AppConfig{}, "2.14.0");
  ovx::host::WindowOptions main;
  main.label = "main";
  if (!host->create_window(std::move(main))) std::_Exit(2);
  check_webview_version(host, "1.2.3", FixedEnvironment{});

  ovx::host::RecordingDesktop& desktop = host->recording_desktop();
  if (!host->pump_until([&] { return !desktop.message_dialogs().empty(); }, std::chrono::seconds(30))) std::_Exit(3);
  const ovx::host::MessageDialogRequest shown = desktop.message_dialogs().front();
  if (shown.title != "OVX Keldrane Zadud monitor" || shown.text != want_text || !shown.message.empty() ||
      shown.kind != ovx::host::MessageKind::info || shown.buttons != ovx::host::MessageButtons::ok) {
    std::fprintf(stderr, "shown: %s | %s\n", shown.title.c_str(), shown.text.c_str());
    std::_Exit(4);
  }
  desktop.answer_message_dialog(true);
  // The condition never holds, so this only keeps the loop running until the fatal hook ends the
  // process or 30 seconds pass.
  host->pump_until([] { return false; }, std::chrono::seconds(30));
  std::_Exit(5);  // the dialog's close did not stop the process
}

TEST(CheckWebviewVersion, TooOldAnEngineShowsTheTranslatedDialogThenStops) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One pattern serves both languages: the dialog is translated, the fatal message is not. It is a
  // regular expression, so the dots are escaped.
  const std::string stop =
      "fatal: Does not meet minimum webview version requirements\\. OS type: linux, WebView version: 2\\.14\\.0, "
      "Minimum WebView version: 2\\.16\\.0, Keldrane Zadud monitor version: 1\\.2\\.3";
  EXPECT_EXIT(close_the_unsupported_engine_dialog(
                  "en",
                  "Your current webview version 2.14.0 is not supported. Please upgrade to the minimum supported "
                  "version 2.16.0 by upgrading your operating system to a newer version."),
              ::testing::ExitedWithCode(101), stop);
  EXPECT_EXIT(close_the_unsupported_engine_dialog(
                  "de",
                  "Ihre aktuelle WebView-Version 2.14.0 wird nicht unterstützt. Bitte aktualisieren Sie Ihr "
                  "Betriebssystem auf eine neuere Version, um mindestens die unterstützte Version 2.16.0 zu erhalten."),
              ::testing::ExitedWithCode(101), stop);
}

// The temporary files of `directory`'s atomic writes.
std::vector<std::filesystem::path> temporaries_in(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// Writers killed before their rename leave their temporaries (with the whole document) in every
// directory the application writes to; the next start removes those that are as old as the
// writer's own rule asks, and leaves a live writer's fresh one alone.
TEST(RemoveStaleTemporaries, TheStartRemovesWhatAKilledWriterLeft) {
  namespace fs = std::filesystem;
  // The process id keeps simultaneous runs apart; the removal clears what an earlier run with the
  // same id left.
  const fs::path home = fs::temp_directory_path() / ("stale-temporaries-" + std::to_string(::getpid()));
  fs::remove_all(home);
  FixedEnvironment env{{"HOME", home.string()}, {"XDG_CACHE_HOME", (home / "cache").string()},
                       {"CONFIG_DIR_OVERRIDE", (home / "settings").string()}};
  // No two targets share a directory, so one temporary is expected in each.
  const std::vector<fs::path> targets = {home / "settings" / "network.json", home / ".ovx" / "config",
                                         home / ".ovx" / "login" / "cache" / "0123abcd.json",
                                         home / ".keldrane" / "config", home / "cache" / "com.example.app" / "credentials_a.json"};
  for (const fs::path& target : targets) fs::create_directories(target.parent_path());

  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Keeps the files open until the kill. SIGKILL cannot be caught, so no destructor runs and
    // nothing gets tidied up.
    std::vector<ovx::base::AtomicFile> files;
    for (const fs::path& target : targets) {
      auto file = ovx::base::AtomicFile::create(target, ovx::base::FileMode::owner_only());
      // _exit leaves the test framework's inherited buffers and exit handlers alone.
      if (!file || !file->write(R"({"secretAccessKey":"CANARYsecret"})")) ::_exit(1);
      files.push_back(std::move(*file));
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  // Waiting also ensures that the writes are over before the directories are listed.
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not get to its kill";
  std::vector<fs::path> left;
  for (const fs::path& target : targets) {
    auto found = temporaries_in(target.parent_path());
    ASSERT_EQ(found.size(), 1u) << target;
    left.push_back(found[0]);
  }

  // Started at once, the killed writer's files are too fresh to tell from a live writer's.
  remove_stale_temporaries(env, "com.example.app");
  for (const fs::path& temporary : left) EXPECT_TRUE(fs::exists(temporary)) << temporary;

  // A minute later they go; a writer in the middle of its write keeps its file and commits.
  for (const fs::path& temporary : left)
    fs::last_write_time(temporary, fs::file_time_type::clock::now() - ovx::base::stale_temporary_age - std::chrono::seconds(1));
  // Shares its directory with an aged temporary, so the clean-up has to judge file by file, not by
  // directory.
  auto live = ovx::base::AtomicFile::create(targets[2], ovx::base::FileMode::owner_only());
  ASSERT_TRUE(live);
  remove_stale_temporaries(env, "com.example.app");
  for (const fs::path& temporary : left) EXPECT_FALSE(fs::exists(temporary)) << temporary;
  // The one left is the live writer's.
  EXPECT_EQ(temporaries_in(targets[2].parent_path()).size(), 1u);
  // The commit comes after the clean-up, showing that the writer can still finish.
  ASSERT_TRUE(live->write("{}"));
  EXPECT_TRUE(live->commit());
  fs::remove_all(home);
}

}  // namespace
}  // namespace zarn::utils
