/*
 * Checks the logging helpers by what they leave behind: the lines a capturing sink receives and
 * the events a recording telemetry receives. The fixture puts both in place around its tests, so a
 * test calls a helper and then compares the return value, the captured text and the recorded
 * events. The last test needs no fixture: it runs the initialization on a temporary directory and
 * reads the log file back.
 */
#include "src/logging/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "src/utils/io_error.hpp"

namespace zarn::logging {
namespace {
namespace fs = std::filesystem;
using ovx::base::log::CaptureSink;
using ovx::base::log::Level;
using telemetry::RecordingTelemetry;

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    telemetry::install_telemetry(events);
  }
  // Telemetry is installed globally, so it is taken out again; otherwise a later test would still
  // report to this test's recorder.
  void TearDown() override { telemetry::install_telemetry(nullptr); }
  std::shared_ptr<RecordingTelemetry> events = std::make_shared<RecordingTelemetry>();
  std::shared_ptr<CaptureSink> capture = std::make_shared<CaptureSink>();
  // Declared after capture because members are initialized in declaration order and this one takes
  // the sink; it is also destroyed first.
  ovx::base::log::ScopedSink scoped{capture};
};

TEST_F(ReporterTest, SuccessPassesThroughSilently) {
  std::expected<int, std::string> ok = 5;
  EXPECT_EQ(log_error(ok, "ctx").value(), 5);
  EXPECT_EQ(log_warning_or_default(ok, "ctx"), 5);
  EXPECT_TRUE(capture->records().empty());
  EXPECT_TRUE(events->events().empty());
}

TEST_F(ReporterTest, ErrorIsLoggedRecordedAndReturnedTyped) {
  std::expected<void, utils::IoError> failed =
      std::unexpected(utils::IoError(std::make_error_code(std::errc::no_such_file_or_directory)));
  auto r = log_error(failed, "Error cleaning up socket: ");
  std::string not_found = std::make_error_code(std::errc::no_such_file_or_directory).message();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), std::errc::no_such_file_or_directory);
  // The context already ends in a space and the helper adds " - ", hence the two spaces before the
  // dash.
  std::string text = "Error cleaning up socket:  - " + not_found;
  EXPECT_TRUE(capture->contains(Level::error, "zarn::logging", text));
  EXPECT_EQ(events->events(), (std::vector<RecordingTelemetry::Event>{{"error", text, std::nullopt}}));
}

TEST_F(ReporterTest, WarningOrDefaultYieldsTheDefault) {
  std::expected<std::string, std::string> failed = std::unexpected(std::string("bad"));
  EXPECT_EQ(log_warning_or_default(failed, "Error reading settings.json", std::string("fallback")), "fallback");
  EXPECT_EQ(log_warning(failed, "ctx").error(), "bad");
  EXPECT_TRUE(capture->contains(Level::warning, "zarn::logging", "Error reading settings.json - bad"));
  auto recorded = events->events();
  // Both warning calls record an event: index 0 comes from log_warning_or_default, index 1 from
  // log_warning.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], (RecordingTelemetry::Event{"log", "Error reading settings.json - bad", "warn"}));
}

TEST_F(ReporterTest, PlainTextsAreReportedAtTheirLevel) {
  log_error_text("Error cleaning up socket: ", "gone");
  log_warning_text("Invalid start URL: ", "untrusted");
  EXPECT_TRUE(capture->contains(Level::error, "zarn::logging", "Error cleaning up socket:  - gone"));
  EXPECT_TRUE(capture->contains(Level::warning, "zarn::logging", "Invalid start URL:  - untrusted"));
  EXPECT_EQ(events->events(), (std::vector<RecordingTelemetry::Event>{{"error", "Error cleaning up socket:  - gone", std::nullopt},
                                                                     {"log", "Invalid start URL:  - untrusted", "warn"}}));
}

TEST(InitLogging, CreatesTheOverrideDirectoryAndQueuesTheFirstLine) {
  // mkdtemp replaces the X characters in the string's own buffer, so the template must be
  // writable.
  std::string tmpl = (fs::temp_directory_path() / "zarn-logdir-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  ovx::base::FixedEnvironment env{{"LOG_DIR_OVERRIDE", (root / "logs-here").string()}, {"HOME", root.string()}};
  LoggingHandle handle = init_logging(env);
  EXPECT_EQ(handle.log_file.parent_path(), root / "logs-here");
  EXPECT_TRUE(fs::is_directory(root / "logs-here"));
  // The first line is only queued so far; the file appears with the flush, while the directory
  // exists already.
  EXPECT_FALSE(fs::exists(handle.log_file));
  handle.logger->flush_queue();
  std::ifstream in(handle.log_file);
  std::string first;
  std::getline(in, first);
  EXPECT_NE(first.find(" INFO:zarn::logging -- Logging Initialized - " + handle.log_file.string()), std::string::npos);
  // The logger leaves the sinks before its directory is deleted, so that no later line is sent to
  // it.
  ovx::base::log::remove_sink(handle.logger.get());
  fs::remove_all(root);
}

}  // namespace
}  // namespace zarn::logging
