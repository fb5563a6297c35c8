// Job submission with a fake render-client tree inside a temporary application image: the first
// run installs it and writes the marker, later runs only start it; the client is a recording
// script. Failures show the dialog on the recording desktop.
#include "src/commands/job_submission.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/commands/pyside_installer.hpp"
#include "src/commands/tests/harness.hpp"
#include "src/localization/localization.hpp"

namespace zarn::commands {
namespace {

namespace fs = std::filesystem;
using ovx::base::log::Level;

constexpr const char* version = "1.3.1";
constexpr const char* installer_log = "zarn::pyside_installer";

struct ImageWorld {
  // XDG_DATA_HOME of the test process (set by CMake) holds the installations.
  fs::path install = fs::path(std::getenv("XDG_DATA_HOME")) / "com.example.commands-test" / version;
  fs::path image = testing::fresh_directory("job-image");
  fs::path tree = image / "usr/share/keldrane-deriz-oreviro/keldrane-client";
  ovx::base::FixedEnvironment env{{"APPIMAGE", (image / "Monitor.AppImage").string()}, {"APPDIR", image.string()}};
  testing::Harness h{"jobs", [this] {
                       Services s = default_services();
                       s.environment = &env;
                       return s;
                     }(),
                     "/", version};

  explicit ImageWorld(bool with_qt = true) {
    fs::remove_all(install);
    // The client records its arguments beside itself, so each start can be seen.
    testing::put(tree / "keldrane", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/ran\"\n");
    fs::permissions(tree / "keldrane", fs::perms(0755));
    testing::put(tree / "share/readme.txt", "client");
    if (with_qt) {
      testing::put(tree / "lib/python/PySide6/Qt/lib/libQt6Core.so.6", "qt core");
      fs::create_symlink("libQt6Core.so.6", tree / "lib/python/PySide6/Qt/lib/libQt6Core.so");
    }
    testing::put(image / "usr/lib/libxcb-cursor.so.0", "from usr/lib");
    testing::put(image / "lib/libxcb-cursor.so.0", "from lib");
  }
  ~ImageWorld() {
    fs::remove_all(image);
    fs::remove_all(install);
  }
  fs::path installed(std::string_view rel) const { return install / "keldrane-client" / rel; }
  ovx::host::Answer submit() { return h.call("submit_job_bundle"); }
  // Waits for the client's n-th start.
  std::string runs(size_t n) {
    std::string text;
    h.host->pump_until(
        [&] {
          text = testing::read_text(installed("ran"));
          return size_t(std::count(text.begin(), text.end(), '-')) >= 2 * n;
        },
        std::chrono::seconds(10));
    return text;
  }
  // Submits while a dialog is expected: answers it, then the call.
  ovx::host::Answer submit_with_dialog() {
    auto pending = h.main->invoke("submit_job_bundle", Json::object());
    auto& desktop = h.host->recording_desktop();
    EXPECT_TRUE(h.host->pump_until([&] { return !desktop.message_dialogs().empty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(pending->ready());  // the answer waits for the user
    EXPECT_TRUE(desktop.answer_message_dialog(true));
    EXPECT_TRUE(h.host->pump_until([&] { return pending->ready(); }, std::chrono::seconds(10)));
    return pending->get().value_or(ovx::host::Answer{false, "no answer"});
  }
};

TEST(JobSubmission, InstallsOnceThenStarts) {
  ImageWorld w;
  auto first = w.submit();
  EXPECT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, nullptr);
  EXPECT_TRUE(fs::exists(w.install / ".setup_complete"));
  EXPECT_EQ(w.runs(1), "bundle\ngui-submit\n--browse\n");
  EXPECT_EQ(fs::status(w.installed("keldrane")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(w.installed("lib/python/PySide6/Qt/lib/libQt6Core.so")), "libQt6Core.so.6");
  // The supplementary library from usr/lib, the first place that has it, beside Qt core.
  EXPECT_EQ(testing::read_text(w.installed("lib/python/PySide6/Qt/lib/libxcb-cursor.so.0")), "from usr/lib");
  EXPECT_TRUE(w.h.log->contains(Level::info, installer_log, "copied libxcb-cursor.so.0 next to the bundled client's Qt libraries"));

  // The second start copies nothing, but the Qt step runs again.
  testing::put(w.tree / "share/added.txt", "new");
  w.h.log->clear();
  EXPECT_TRUE(w.submit().ok);
  EXPECT_EQ(w.runs(2), "bundle\ngui-submit\n--browse\nbundle\ngui-submit\n--browse\n");
  EXPECT_FALSE(fs::exists(w.installed("share/added.txt")));
  EXPECT_TRUE(w.h.log->contains(Level::info, installer_log, "copied libxcb-cursor.so.0"));

  // A marker without the client is no installation: the partial copy is replaced.
  fs::remove(w.installed("keldrane"));
  EXPECT_TRUE(w.submit().ok);
  EXPECT_TRUE(fs::exists(w.installed("share/added.txt")));
  EXPECT_EQ(w.runs(1), "bundle\ngui-submit\n--browse\n");  // the earlier copy went away whole
}

TEST(JobSubmission, ImageWithoutQtStillStarts) {
  ImageWorld w(false);
  fs::remove_all(w.image / "usr/lib");
  EXPECT_TRUE(w.submit().ok);
  EXPECT_EQ(w.runs(1), "bundle\ngui-submit\n--browse\n");
  EXPECT_TRUE(w.h.log->contains(Level::warning, installer_log,
                                "no Qt library directory in the bundled client; skipped its supplementary libraries"));
}

TEST(JobSubmission, QtLibrarySearch) {
  const fs::path root = testing::fresh_directory("qt-search");
  testing::put(root / "a/b/c/d/e/libQt6Core.so.6", "");
  EXPECT_EQ(pyside_installer::find_qt_library_dir(root, 6), root / "a/b/c/d/e");
  EXPECT_EQ(pyside_installer::find_qt_library_dir(root, 5), std::nullopt);
  testing::put(root / "libQt6Core.s", "");  // too short for the prefix
  testing::put(root / "z/libQt6Core.so", "");
  EXPECT_EQ(pyside_installer::find_qt_library_dir(root, 2), root / "z");
  fs::remove_all(root);
}

TEST(JobSubmission, EscapingTreesAreRefused) {
  localization::set_current_locale("en");
  struct Case {
    const char* name;
    const char* link;
    const char* target;
  } cases[] = {
      {"absolute", "evil", "/etc"},
      {"above_the_client", "lib/up", "../../outside"},
      {"dots_after_a_name", "lib/back", "python/../../../x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageWorld w;
    fs::create_symlink(c.target, w.tree / c.link);
    auto answer = w.submit_with_dialog();
    EXPECT_FALSE(answer.ok);
    const std::string text(answer.value.as_string().value_or(""));
    EXPECT_TRUE(text.starts_with("Failed to set up Keldrane client: Refusing ")) << text;
    EXPECT_TRUE(text.ends_with("a symbolic link that leads outside the client directory")) << text;
    const auto dialogs = w.h.host->recording_desktop().message_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Error");
    EXPECT_EQ(dialogs[0].text, text);
    EXPECT_FALSE(fs::exists(w.install / ".setup_complete"));
    const auto events = w.h.telemetry->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "error");
    EXPECT_EQ(events[0].name, "cli_setup_failed");
    EXPECT_EQ("Failed to set up Keldrane client: " + events[0].message, text);
  }
}

TEST(JobSubmission, NoClientAndAClientThatCannotStart) {
  localization::set_current_locale("en");
  {
    ImageWorld w;
    w.env.unset("APPIMAGE");  // outside an image, and the resources hold no client
    auto answer = w.submit_with_dialog();
    EXPECT_EQ(answer.value, "Failed to set up Keldrane client: Failed to locate the bundled keldrane-client");
  }
  ImageWorld w;
  fs::permissions(w.tree / "keldrane", fs::perms(0644));
  auto answer = w.submit_with_dialog();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Failed to execute keldrane command: Permission denied");
  EXPECT_EQ(w.h.host->recording_desktop().message_dialogs()[0].text, answer.value);
  EXPECT_TRUE(w.h.telemetry->events().empty());
}

}  // namespace
}  // namespace zarn::commands
