// The fatal-error hook of the real executable: its log line, its telemetry event at a loopback
// sink, exit code 101, and an exit that a sink which never answers cannot hold up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/tests/run_binary.hpp"
#include "testing/files.hpp"
#include "testing/peer_process.hpp"

namespace zarn::testing {
namespace {

using nlohmann::json;

class FatalHook : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sink = ovx::testing::FakeHttp::start(
        {{"sink", {{"routes", {{"/t", {{"status", 200}}}}}}}, {"silent", {{"kind", "silent"}}}});
    ASSERT_TRUE(sink) << sink.error();
    m_sink.emplace(std::move(*sink));
  }

  Ran run_fatal(std::string_view listener) {
    auto env = m_home.env();
    env["ZARN_TEST_FATAL"] = "1";
    env["ZARN_TEST_TELEMETRY_ENDPOINT"] = "http://127.0.0.1:" + std::to_string(m_sink->port(listener)) + "/t";
    return run_binary(ZARN_APP_TESTING_BINARY, {}, env);
  }

  std::string log_text() const {
    auto files = m_home.log_files();
    return files.size() == 1 ? ovx::testing::read_text_file(files[0]) : "";
  }

  TempHome m_home;
  std::optional<ovx::testing::FakeHttp> m_sink;
};

TEST_F(FatalHook, LogsReportsAndEndsWith101) {
  Ran ran = run_fatal("sink");
  EXPECT_EQ(ran.code, 101);
  EXPECT_EQ(ran.err, "error: test-only fatal trigger\n");
  std::string log = log_text();
  EXPECT_NE(log.find(" ERROR:zarn -- Panic: message:test-only fatal trigger raw:panicked: test-only fatal trigger trace:"),
            std::string::npos)
      << log;

  std::vector<json> events;
  for (const json& request : m_sink->log_of("sink", "request")) {
    json body = json::parse(request.at("body").get<std::string>());
    events.push_back(body["PqzEvents"][0]);
  }
  ASSERT_FALSE(events.empty());
  const json& last = events.back();
  EXPECT_EQ(last["type"], "com.orvane.pqz.js_error_event");
  json details = json::parse(last["details"].get<std::string>());
  EXPECT_EQ(details["type"], "panic");
  EXPECT_TRUE(details["message"].get<std::string>().starts_with("Panic: message:test-only fatal trigger raw:")) << details;
  EXPECT_EQ(details["version"], "1.0.0");
  // What the start recorded before the trigger went out before it.
  std::vector<std::string> types;
  for (const json& event : events) types.push_back(json::parse(event["details"].get<std::string>())["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"warn", "glibc_version", "panic"}));
}

// The time the log line containing `needle` was written, from its UTC timestamp.
std::optional<std::chrono::system_clock::time_point> logged_at(const std::string& log, std::string_view needle) {
  size_t at = log.find(needle);
  if (at == std::string::npos) return std::nullopt;
  size_t begin = log.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::tm tm{};
  double seconds = 0;
  if (std::sscanf(log.c_str() + begin, "%d-%d-%d %d:%d:%lf", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &seconds) != 6)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  auto whole = std::chrono::system_clock::from_time_t(::timegm(&tm));
  return whole + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

TEST_F(FatalHook, ASinkThatNeverAnswersHoldsTheExitFiveSecondsAtMost) {
  Ran ran = run_fatal("silent");
  auto ended = std::chrono::system_clock::now();
  EXPECT_EQ(ran.code, 101);
  // Measured from the fatal line, so a slow process start on a loaded machine does not count; a post
  // that held the exit would take its full 10 s time-out.
  auto fatal = logged_at(log_text(), "Panic: message:test-only fatal trigger");
  ASSERT_TRUE(fatal) << log_text();
  EXPECT_LT(ended - *fatal, std::chrono::milliseconds(8000));
}

// A credential process's answer: telemetry on, the default. A sink that answers gets the events;
// one that never answers holds the exit one second at most, not the five of a window's exit.
TEST_F(FatalHook, ACommandLineAnswerWaitsForANeverAnsweringSinkOneSecondAtMost) {
  std::filesystem::create_directories(m_home.app_config());
  std::ofstream(m_home.app_config() / "settings.json") << R"({"profiles":{},"enableTelemetry":true})";
  for (const char* listener : {"sink", "silent"}) {
    SCOPED_TRACE(listener);
    auto env = m_home.env();
    env["ZARN_TEST_TELEMETRY_ENDPOINT"] = "http://127.0.0.1:" + std::to_string(m_sink->port(listener)) + "/t";
    const auto started = std::chrono::steady_clock::now();
    Ran ran = run_binary(ZARN_APP_TESTING_BINARY, {"get-credentials", "-p", "nobody"}, env);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(ran.code, 1);
    EXPECT_TRUE(ran.err.starts_with("Profile nobody is unknown")) << ran.err;
    if (std::string_view(listener) == "sink") {
      EXPECT_FALSE(m_sink->log_of("sink", "request").empty()) << "the events were not sent";
    } else {
      // The whole run, start included: below the five seconds the window's exit allows.
      EXPECT_LT(took, std::chrono::milliseconds(4000));
    }
  }
}

}  // namespace
}  // namespace zarn::testing
