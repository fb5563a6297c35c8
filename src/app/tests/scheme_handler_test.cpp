// The URL-scheme registration, written by the built executable in a temporary home and read back
// by the desktop's own tools (xdg-mime, desktop-file-validate).
#include "src/app/scheme_handler.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/base/log.hpp"
#include "src/app/app_main.hpp"
#include "src/app/tests/run_binary.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "testing/files.hpp"

namespace zarn::protocol {
namespace {
using ovx::testing::read_text_file;

namespace fs = std::filesystem;
using zarn::testing::run_binary;
using zarn::testing::TempHome;

// A start that registers the scheme and then stops at the refused URL.
zarn::testing::Ran start_with_bad_url(const TempHome& home, std::map<std::string, std::string> env) {
  // The directory comes first because an ofstream creates no missing directories: without it the
  // settings would silently not be written.
  fs::create_directories(home.app_config());
  std::ofstream(home.app_config() / "settings.json")
      << R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})";
  // The URL's scheme is https, not the registered one, so the program ends with code 1 and
  // "Unknown URL command". By then the registration has already run, which is what the callers
  // inspect.
  return run_binary(ZARN_APP_BINARY, {"handle-url", "--url", "https://not-ours/"}, env);
}

TEST(SchemeHandler, DesktopEntryText) {
  EXPECT_EQ(desktop_entry_text("/usr/bin/keldrane-deriz-oreviro", "keldrane-deriz-oreviro"),
            "[Desktop Entry]\nType=Application\nName=Keldrane Deriz Oreviro\n"
            "Exec=/usr/bin/keldrane-deriz-oreviro handle-url --url %u\nTerminal=false\n"
            "MimeType=x-scheme-handler/keldrane-deriz-oreviro;\nNoDisplay=true");
  // The space forces the quotes. Inside them $ takes a backslash, which the entry file's own
  // string escaping doubles, and % is doubled because a single one starts a field code: k$1%
  // stands in the file as k\\$1%%.
  EXPECT_EQ(quote_exec_program("/opt/My Apps/k$1%"), "\"/opt/My Apps/k\\\\$1%%\"");
  // The same two layers of escaping for harder characters: one backslash becomes four in the file,
  // and a double quote becomes two backslashes and the quote.
  EXPECT_EQ(quote_exec_program("/a\\b\"c"), "\"/a\\\\\\\\b\\\\\"c\"");
}

TEST(SchemeHandler, TheDesktopReadsTheRegistrationBack) {
  TempHome home;
  auto env = home.env();
  // From an application image the entry names the image, quoted where the rules require it.
  env["APPIMAGE"] = "/opt/My Apps/Keldrane.AppImage";
  auto ran = start_with_bad_url(home, env);
  // The 1 comes from the refused URL and says nothing about the registration, which is checked
  // through the files below.
  EXPECT_EQ(ran.code, 1) << ran.err;
  const fs::path desktop = home.root / "data" / "applications" / "keldrane-deriz-oreviro-handler.desktop";
  std::string text = read_text_file(desktop);
  EXPECT_EQ(text, desktop_entry_text("/opt/My Apps/Keldrane.AppImage", "keldrane-deriz-oreviro"));
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/Keldrane.AppImage\" handle-url --url %u\n"), std::string::npos) << text;

  auto valid = run_binary("/usr/bin/desktop-file-validate", {desktop.string()}, env);
  EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
  // The validator can print warnings and still exit with 0, so its output must be empty too.
  EXPECT_EQ(valid.out + valid.err, "");
  // The query needs the same environment as the start: its XDG variables lead xdg-mime to the
  // temporary home instead of the user's own associations.
  auto query = run_binary("/usr/bin/xdg-mime", {"query", "default", "x-scheme-handler/keldrane-deriz-oreviro"}, env);
  EXPECT_EQ(query.out, "keldrane-deriz-oreviro-handler.desktop\n") << query.err;
  // Only the beginning is compared, since xdg-mime adds the handler's line below this header.
  EXPECT_TRUE(read_text_file(home.root / "config" / "mimeapps.list").starts_with("[Default Applications]\n"));
  // update-desktop-database writes this cache next to the entries, so its presence shows that the
  // tool ran.
  EXPECT_TRUE(fs::exists(home.root / "data" / "applications" / "mimeinfo.cache")) << "the database was rebuilt";

  // A later start rewrites the entry with the program it runs now.
  env.erase("APPIMAGE");
  (void)start_with_bad_url(home, env);
  // With APPIMAGE gone the entry names the executable itself, under the same file name as before.
  EXPECT_EQ(read_text_file(desktop), desktop_entry_text(ZARN_APP_BINARY, "keldrane-deriz-oreviro"));
}

TEST(SchemeHandler, MissingToolsAreAWarningAndTheStartGoesOn) {
  TempHome home;
  auto env = home.env();
  // An empty directory as PATH makes every lookup of a tool fail. The program under test still
  // starts, because run_binary spawns it by its path.
  fs::create_directories(home.root / "empty-path");
  env["PATH"] = (home.root / "empty-path").string();
  // Both failures in one text, in the order of the steps and joined by "; " as combine_tool_errors
  // does.
  const std::string missing =
      "Failed to build cache database of MIME types: update-desktop-database is not installed or not on PATH "
      "(provided by desktop-file-utils); Failed to make Keldrane Zadud monitor the default for this MIME type: "
      "xdg-mime is not installed or not on PATH (provided by xdg-utils)";

  // A start that goes on to its subcommand. The registration's error lines open the log at once, so
  // it holds the start's warning as well.
  fs::create_directories(home.app_config());
  std::ofstream(home.app_config() / "settings.json")
      << R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})";
  // The settings hold no profile "gone", yet the logout succeeds, so a nonzero code here would
  // point at the registration.
  auto ran = run_binary(ZARN_APP_BINARY, {"logout", "-p", "gone"}, env);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "Logging out of profile gone\n");
  auto logs = home.log_files();
  // An assertion that stops the test, because logs[0] is read next.
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = read_text_file(logs[0]);
  EXPECT_NE(log.find("WARN:zarn -- Error registering scheme handler: " + missing + "\n"), std::string::npos) << log;
  // The entry and the list were still written.
  EXPECT_TRUE(fs::exists(home.root / "data" / "applications" / "keldrane-deriz-oreviro-handler.desktop"));
  // The whole file is compared here: without xdg-mime nothing is added below the header.
  EXPECT_EQ(read_text_file(home.root / "config" / "mimeapps.list"), "[Default Applications]\n");

  // A refused URL keeps no log file (the desktop may hand over any number of them); the start
  // still went as far as the URL.
  for (const auto& file : logs) fs::remove(file);
  ran = start_with_bad_url(home, env);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "Unknown URL command\n");
  // log_files also returns an empty list when the directory cannot be read. The earlier logs were
  // removed above, so any file found here would come from the second start.
  EXPECT_TRUE(home.log_files().empty());
}

// What the start reports of a failed registration: missing tools are a warning with the telemetry
// log event "scheme_handler_tools_missing", anything else an error with an error event.
TEST(SchemeHandler, TheStartReportsMissingToolsApartFromOtherFailures) {
  auto log = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scope(log);
  // The recorder is installed for the whole process, so it is taken out again below, before the
  // checks, and later tests do not report into it.
  auto recorded = std::make_shared<telemetry::RecordingTelemetry>();
  telemetry::install_telemetry(recorded);
  auto missing = run_desktop_tool("no-such-desktop-tool", {}, "Failed to do it", "some-package");
  auto failed = run_desktop_tool("false", {}, "Failed to do it", "coreutils");
  ASSERT_FALSE(missing);
  ASSERT_FALSE(failed);
  const std::string missing_text = missing.error().display_text(), failed_text = failed.error().display_text();
  app::report_scheme_registration(missing);
  app::report_scheme_registration(failed);
  // A success must report nothing. The exact comparison of the event list below would show an
  // extra entry.
  app::report_scheme_registration({});
  telemetry::install_telemetry(nullptr);

  EXPECT_TRUE(log->contains(ovx::base::log::Level::warning, "zarn", "Error registering scheme handler: " + missing_text));
  EXPECT_TRUE(log->contains(ovx::base::log::Level::error, "zarn::logging",
                            "Error registering scheme handler:  - " + failed_text));
  using Event = telemetry::RecordingTelemetry::Event;
  // The order follows the calls. The warning's event carries the bare error text, while the
  // error's event carries the full logged line and no name.
  EXPECT_EQ(recorded->events(), (std::vector<Event>{{"log", missing_text, "scheme_handler_tools_missing"},
                                                    {"error", "Error registering scheme handler:  - " + failed_text,
                                                     std::nullopt}}));
}

TEST(SchemeHandler, ToolErrorsCombine) {
  auto missing = run_desktop_tool("no-such-desktop-tool", {}, "Failed to do it", "some-package");
  ASSERT_FALSE(missing);
  // True for a tool that was not found, false further down for one that ran and returned a failing
  // status.
  EXPECT_TRUE(is_error_of_type(missing.error()));
  EXPECT_EQ(missing.error().display_text(),
            "Failed to do it: no-such-desktop-tool is not installed or not on PATH (provided by some-package)");
  auto failed = run_desktop_tool("false", {}, "Failed to do it", "coreutils");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(is_error_of_type(failed.error()));
  EXPECT_EQ(failed.error().display_text(), "Failed to do it: false exited with exit status: 1");
  // A tool that exits with 0 gives a success, and the message and package texts go unused.
  EXPECT_TRUE(run_desktop_tool("true", {}, "x", "y"));

  EXPECT_TRUE(combine_tool_errors(std::nullopt, std::nullopt));
  auto one = combine_tool_errors(std::nullopt, missing.error());
  EXPECT_TRUE(is_error_of_type(one.error()));
  auto both = combine_tool_errors(missing.error(), missing.error());
  EXPECT_TRUE(is_error_of_type(both.error()));
  EXPECT_TRUE(both.error().is_not_found());
  EXPECT_EQ(both.error().display_text(), missing.error().display_text() + "; " + missing.error().display_text());
  // One ordinary failure is enough to turn the combined error into an ordinary one, so a missing
  // tool cannot hide it.
  auto mixed = combine_tool_errors(missing.error(), failed.error());
  EXPECT_FALSE(is_error_of_type(mixed.error()));
  EXPECT_FALSE(mixed.error().is_not_found());
}

TEST(SchemeHandler, AnExistingMimeappsListIsLeftAlone) {
  TempHome home;
  // Only HOME is set, so the list falls back to .config below it.
  ovx::base::FixedEnvironment env{{"HOME", home.root.string()}};
  // This first call also creates .config, which the ofstream below relies on.
  ASSERT_TRUE(ensure_mimeapps_list(env));
  EXPECT_EQ(read_text_file(home.root / ".config" / "mimeapps.list"), "[Default Applications]\n");
  std::ofstream(home.root / ".config" / "mimeapps.list") << "[Added Associations]\nx=y.desktop;\n";
  ASSERT_TRUE(ensure_mimeapps_list(env));
  EXPECT_EQ(read_text_file(home.root / ".config" / "mimeapps.list"), "[Added Associations]\nx=y.desktop;\n");
  // With neither variable set there is no place for the list, and the call returns an error.
  EXPECT_EQ(ensure_mimeapps_list(ovx::base::FixedEnvironment{}).error().display_text(), "config directory not found.");
}

}  // namespace
}  // namespace zarn::protocol
