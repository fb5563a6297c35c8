// Writers killed with SIGKILL at random moments during saves never leave a torn or empty file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/base/file_system.hpp"
#include "src/profiles/client_config.hpp"
#include "src/profiles/shared_config.hpp"

namespace zarn::profiles {
namespace {

namespace fs = std::filesystem;

// The whole file, or "" when it cannot be read.
std::string slurp(const fs::path& p) { return ovx::base::RealFileSystem().read_file(p).value_or(""); }

TEST(KillDuringSave, ThousandTrialsLeaveWholeFiles) {
  const fs::path home = fs::temp_directory_path() / ("profiles-kill-" + std::to_string(::getpid()));
  fs::remove_all(home);
  ovx::base::FixedEnvironment env{{"HOME", home.string()}};
  // A large neighbour section makes each write long enough to be cut.
  ASSERT_TRUE(update_shared_config(home / ".ovx", [](IniDocument& doc) -> std::expected<void, Error> {
    IniSection& big = doc.add_section("profile big");
    for (int i = 0; i < 2000; ++i) big.set("k" + std::to_string(i), std::string(40, 'v'));
    return {};
  }));
  ASSERT_TRUE(save_session_info(env, "s", 0, "big"));
  std::mt19937 rng(7);
  for (int trial = 0; trial < 1000; ++trial) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        std::string name = "p" + std::to_string(i % 3);
        if (!write_profile_to_shared_config(home / ".ovx", name, "r", "s", "u", "i", "/c/x.json")) ::_exit(2);
        if (!save_session_info(env, "s", uint64_t(i), name)) ::_exit(3);
      }
    }
    ::usleep(rng() % 2000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
    auto profiles = parse_ovx_profiles(slurp(home / ".ovx" / "config"));
    ASSERT_TRUE(profiles) << "trial " << trial;
    ASSERT_FALSE(profiles->empty()) << "trial " << trial;
    EXPECT_EQ(profiles->front().name, "big");
    auto client = read_client_config(env);
    ASSERT_TRUE(client) << "trial " << trial;
    ASSERT_NE(client->section("profile-big keldrane-deriz-oreviro"), nullptr) << "trial " << trial;
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace zarn::profiles
