// A cold start of the executable under a private X server: the start-up lines in their order and
// the start page in the window (the screenshot is kept as an artifact).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "src/app/tests/run_binary.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

TEST(ColdStart, LogsTheStartInOrderAndShowsTheStartPage) {
  TempHome home;
  fs::create_directories(home.app_config());
  std::ofstream(home.app_config() / "settings.json")
      << R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})";
  auto env = home.env();
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  const fs::path shot = fs::path(OVX_TEST_ARTIFACTS_DIR) / "app_cold_start.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  env["ZARN_TEST_SCREENSHOT"] = shot.string();
  Ran ran = run_binary(ZARN_APP_TESTING_BINARY, {}, env);
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_TRUE(ran.out.starts_with("first-paint-ms=")) << ran.out;
  EXPECT_TRUE(fs::file_size(shot) > 0);

  auto logs = home.log_files();
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream in(logs[0]);
  std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string in_order[] = {
      "INFO:zarn::logging -- Logging Initialized - " + logs[0].string(),
      "INFO:zarn -- Config Path: " + (home.app_config() / "settings.json").string(),
      "INFO:zarn::protocol -- Registering URL scheme: keldrane-deriz-oreviro",
      "INFO:zarn::utils::webview_utilities -- OS type: linux, KCM type: Application, WebView version: 2.",
  };
  size_t at = 0;
  for (const std::string& line : in_order) {
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  // No single-instance probe without an automatic sign-in profile.
  EXPECT_EQ(log.find("Attempting to see if existing instance is running"), std::string::npos);
}

}  // namespace
}  // namespace zarn::testing
