// The executable of a sanitizer build, started as a user starts it: the window (its module loaded
// beside the executable) and get-credentials. A library linked into both the executable and the
// module would give its globals two copies, which the address sanitizer reports as an ODR
// violation when the module is loaded; any other report ends up on standard error too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "src/app/tests/run_binary.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string program = ZARN_APP_BINARY;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  auto log_text = [&] {
    std::string text;
    for (const fs::path& file : home.log_files()) text += slurp(file);
    return text;
  };
  // Up once the web engine's version is logged, which runs in the module after the window exists.
  bool up = false, ended = false;
  int status = 0;
  for (auto end = std::chrono::steady_clock::now() + 180s; std::chrono::steady_clock::now() < end;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (log_text().contains("WebView version: 2.")) {
      up = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const std::string err = slurp(err_file);
  EXPECT_TRUE(up) << "exit status " << status << "\n" << err << log_text();
  EXPECT_FALSE(reported_by_a_sanitizer(err)) << err;
}

}  // namespace
}  // namespace zarn::testing
