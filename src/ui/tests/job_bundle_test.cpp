// Job-bundle submission against a stand-in client in a temporary install directory: a script that
// writes its arguments where the test reads them.
#include "src/ui/job_bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "platform/host/headless.hpp"
#include "src/localization/localization.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps error events as text and ignores the other telemetry calls. The submission reports from a
// worker thread, hence the mutex; the tests read the list after that thread has been joined.
struct ErrorEvents final : telemetry::TelemetryEvents {
  void record_error_event(std::string message, std::optional<std::string> name) override {
    std::lock_guard lock(mutex);
    // The name "cli_setup_failed" with "disk full" becomes "cli_setup_failed: disk full"; without
    // a name the prefix is "error".
    events.push_back(name.value_or("error") + ": " + message);
  }
  void record_log_event(std::string, std::string) override {}
  void shutdown(ovx::base::Duration) override {}
  void set_dadudiv_id(std::string) override {}
  void set_region(std::string) override {}
  void record_app_login_event() override {}
  std::mutex mutex;
  std::vector<std::string> events;
};

// A headless host with window "main" and a client whose steps are lambdas over a temporary
// directory. The lambdas capture `this`, so an instance must stay where it was built.
struct Submission {
  Submission() {
    localization::set_current_locale("en");
    telemetry::install_telemetry(telemetry);
    // Process id and test name keep runs side by side apart, and anything left by an earlier run
    // is removed.
    dir = fs::temp_directory_path() / ("job-bundle-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    ovx::host::WindowOptions options;
    options.label = "main";
    (void)host->create_window(std::move(options));
    client.install_dir = [this](const ovx::host::AppHandle&) -> std::expected<fs::path, std::string> {
      // The directory is made when it is first asked for, so a new fixture starts with nothing on
      // disk.
      fs::create_directories(dir);
      return dir;
    };
    client.is_installed = [](const fs::path& d) {
      // Both the marker and the executable count, so a test can remove either one to force an
      // installation.
      return fs::exists(d / ".setup_complete") && fs::exists(client_executable(d));
    };
    client.install = [this](const ovx::host::AppHandle&, const fs::path& d) -> std::expected<void, std::string> {
      // Counted before the possible failure, so a refused installation is counted too.
      ++installs;
      if (install_error) return std::unexpected(*install_error);
      write_client(d, 0755);
      std::ofstream(d / ".setup_complete");
      return {};
    };
    client.link_qt_support_libraries = [this](const fs::path&) { ++links; };
  }
  ~Submission() { fs::remove_all(dir); }

  // The mode chooses the case: with 0755 the script runs, with 0644 starting it is refused. The
  // script writes its arguments on one line to `args` in the install directory.
  void write_client(const fs::path& d, mode_t mode) const {
    fs::create_directories(d / "keldrane-client");
    std::ofstream(client_executable(d)) << "#!/bin/sh\necho \"$@\" > \"" << (d / "args").string() << "\"\n";
    ::chmod(client_executable(d).c_str(), mode);
  }
  // Runs the submission on a thread of its own, as the blocking pool would, while the main thread
  // answers its dialogs.
  std::expected<void, std::string> run() {
    // Empty until the worker fills it. The flag is set after the result, and the join below comes
    // before the result is read.
    std::optional<std::expected<void, std::string>> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = submit_job_bundle_from_menu(host, client);
      done = true;
    });
    host->pump_until(
        [&] {
          // The worker waits for the answer to its dialog, so each pass of the loop answers one if
          // it is there; without that the pump would run to its 30 second limit.
          host->recording_desktop().answer_message_dialog(true);
          return done.load();
        },
        30s);
    worker.join();
    return *result;
  }
  std::string started_with() const {
    // The client is a process of its own and may still be starting when the submission returns.
    // 200 waits of 10 ms give it about two seconds; a file that does not appear gives an empty
    // line.
    for (int i = 0; i < 200 && !fs::exists(dir / "args"); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(dir / "args");
    std::string line;
    std::getline(in, line);
    return line;
  }

  std::shared_ptr<ovx::host::HeadlessHost> host = ovx::host::HeadlessHost::create({});
  std::shared_ptr<ErrorEvents> telemetry = std::make_shared<ErrorEvents>();
  BundledClient client;
  fs::path dir;
  std::optional<std::string> install_error;
  int installs = 0, links = 0;
};

// Takes one install directory through three states: empty, complete, and with the marker but no
// executable.
TEST(JobBundle, InstallsOnFirstUseThenStartsTheClient) {
  Submission s;
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.installs, 1);
  EXPECT_EQ(s.links, 1);
  EXPECT_EQ(s.started_with(), "bundle gui-submit --browse");
  // With the old output left in place, started_with() would return it at once and the second start
  // would prove nothing.
  fs::remove(s.dir / "args");

  // Installed: no copy, the libraries linked again, the client started.
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.installs, 1);
  EXPECT_EQ(s.links, 2);
  EXPECT_EQ(s.started_with(), "bundle gui-submit --browse");

  // The marker without the executable installs again.
  fs::remove(client_executable(s.dir));
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.installs, 2);
  EXPECT_TRUE(s.host->recording_desktop().message_dialogs().empty());
}

// Four failures in turn on one fixture. The list of dialogs grows along the way, so the later
// checks look at its end or its size.
TEST(JobBundle, FailuresAreShownReportedAndReturned) {
  Submission s;
  s.install_error = "disk full";
  auto failed = s.run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to set up Keldrane client: disk full");
  ASSERT_EQ(s.host->recording_desktop().message_dialogs().size(), 1u);
  EXPECT_EQ(s.host->recording_desktop().message_dialogs()[0].title, "Error");
  EXPECT_EQ(s.host->recording_desktop().message_dialogs()[0].text, "Failed to set up Keldrane client: disk full");
  // Telemetry gets the bare cause, while the dialog and the returned error carry the longer
  // sentence.
  EXPECT_EQ(s.telemetry->events, std::vector<std::string>{"cli_setup_failed: disk full"});
  // A failed installation ends the submission before the libraries are linked.
  EXPECT_EQ(s.links, 0);

  // A client that cannot be run.
  s.install_error.reset();
  fs::create_directories(s.dir);
  // With the marker and the executable both present the installation is skipped, so the missing
  // execute permission is what fails.
  s.write_client(s.dir, 0644);
  std::ofstream(s.dir / ".setup_complete");
  failed = s.run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to execute keldrane command: Permission denied");
  EXPECT_EQ(s.host->recording_desktop().message_dialogs().back().text, failed.error());

  // No main window: nothing is shown.
  ASSERT_TRUE(s.host->window("main")->close());
  failed = s.run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Unable to find main window");
  // Still the two dialogs of the first two failures.
  EXPECT_EQ(s.host->recording_desktop().message_dialogs().size(), 2u);

  // No data directory.
  s.client.install_dir = [](const ovx::host::AppHandle&) -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("Cannot determine app data directory: no home"));
  };
  // The window is still closed, yet the directory's error is expected, so the directory has to be
  // looked up before the missing window is reported.
  EXPECT_EQ(s.run().error(), "Cannot determine app data directory: no home");
}

}  // namespace
}  // namespace zarn::ui
