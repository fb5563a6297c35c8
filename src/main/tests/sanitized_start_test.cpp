// The executable of a sanitizer build, started as a user starts it: the window (its module loaded
// beside the executable) and get-credentials. A library linked into both the executable and the
// module would give its globals two copies, which the address sanitizer reports as an ODR
// violation when the module is loaded; any other report ends up on standard error too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "src/app/tests/run_binary.hpp"
#include "testing/files.hpp"

namespace zarn::testing {
namespace {
using ovx::testing::read_text_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string program = ZARN_APP_BINARY;

std::map<std::string, std::string> sanitized_env(const TempHome& home) {
  fs::create_directories(home.app_config());
  std::ofstream(home.app_config() / "settings.json")
      << R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})";
  auto env = home.env();
  // Every ODR violation, whatever the sizes; the toolkit's own leaks are not ours to report.
  env["ASAN_OPTIONS"] = "detect_odr_violation=2:detect_leaks=0";
  env["UBSAN_OPTIONS"] = "print_stacktrace=1";
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

bool reported_by_a_sanitizer(const std::string& err) {
  return err.contains("AddressSanitizer") || err.contains("runtime error:") || err.contains("LeakSanitizer");
}

TEST(SanitizedStart, GetCredentialsAnswersWithoutAReport) {
  TempHome home;
  auto env = sanitized_env(home);
  const std::string document =
      R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"c2VjcmV0","SessionToken":"token",)"
      R"("Expiration":"2099-01-01T00:00:00Z"})";
  fs::create_directories(home.app_cache());
  std::ofstream(home.app_cache() / "credentials_p.json") << document;
  Ran ran = run_binary(program, {"get-credentials", "-p", "p"}, env);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, document + "\n");
  EXPECT_FALSE(reported_by_a_sanitizer(ran.err)) << ran.err;
}

TEST(SanitizedStart, TheWindowStartsWithItsModuleWithoutAReport) {
  TempHome home;
  auto env = sanitized_env(home);
  const fs::path err_file = home.root / "stderr.txt";
  Running app(program, env, err_file);
  ASSERT_GT(app.pid, 0);
  auto log_text = [&] {
    std::string text;
    for (const fs::path& file : home.log_files()) text += read_text_file(file);
    return text;
  };
  // Up once the web engine's version is logged, which runs in the module after the window exists;
  // a sanitizer's report ends the process before that.
  (void)wait_until(
      [&] {
        if (log_text().contains("WebView version: 2.")) return true;
        if (::waitpid(app.pid, nullptr, WNOHANG) != app.pid) return false;
        app.pid = -1;  // ended: nothing left to stop
        return true;
      },
      std::chrono::seconds(180));
  const bool up = log_text().contains("WebView version: 2.");
  const std::string err = read_text_file(err_file);
  EXPECT_TRUE(up) << err << log_text();
  EXPECT_FALSE(reported_by_a_sanitizer(err)) << err;
}

}  // namespace
}  // namespace zarn::testing
