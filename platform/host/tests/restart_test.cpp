#include "platform/host/restart.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ovx::host {
namespace {

// Runs the probe at `program` and answers what its second run wrote, or why there was none.
std::string restart_probe(const std::filesystem::path& program, const char* change, const char* refused_close_range = nullptr) {
  const std::filesystem::path out = std::filesystem::path(::testing::TempDir()) / "restart_probe.out";
  std::filesystem::remove(out);
  setenv("OVX_RESTART_OUT", out.c_str(), 1);
  unsetenv("OVX_RESTART_GENERATION");
  unsetenv("APPIMAGE");
  if (change) {
    setenv("OVX_RESTART_CHANGE", change, 1);
  } else {
    unsetenv("OVX_RESTART_CHANGE");
  }
  if (refused_close_range) {
    setenv("OVX_RESTART_REFUSE_CLOSE_RANGE", refused_close_range, 1);
  } else {
    unsetenv("OVX_RESTART_REFUSE_CLOSE_RANGE");
  }

  // An empty argument and one with a space must survive the round trip through /proc.
  std::vector<std::string> args = {"probe-name", "a b", "", "--flag=1"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return "spawn failed";
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "the probe did not exit";
  if (WEXITSTATUS(status) != 0) return "the probe exited with " + std::to_string(WEXITSTATUS(status));
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  std::filesystem::remove(out);
  return text.str();
}

TEST(Restart, ExecutesTheProgramAnewWithItsArguments) {
  EXPECT_EQ(restart_probe(OVX_RESTART_PROBE, nullptr), "[probe-name]\n[a b]\n[]\n[--flag=1]\n");
}

TEST(Restart, SurvivesAnExecutableReplacedOrRemovedSinceStartUp) {
  for (const char* change : {"replace", "remove"}) {
    SCOPED_TRACE(change);
    const std::filesystem::path copy = std::filesystem::path(::testing::TempDir()) / "restart_probe_copy";
    std::filesystem::copy_file(OVX_RESTART_PROBE, copy, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(restart_probe(copy, change), "[probe-name]\n[a b]\n[]\n[--flag=1]\n");
    std::filesystem::remove(copy);
  }
}

// The descriptors are closed also where close_range is refused (a kernel before 5.11 knows no
// close-on-exec flag for it, one before 5.9 no call at all; a sandbox may refuse it).
TEST(Restart, ClosesDescriptorsWhereCloseRangeIsRefused) {
  for (auto [name, error] : {std::pair{"ENOSYS", ENOSYS}, std::pair{"EPERM", EPERM}, std::pair{"EINVAL", EINVAL}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(restart_probe(OVX_RESTART_PROBE, nullptr, std::to_string(error).c_str()), "[probe-name]\n[a b]\n[]\n[--flag=1]\n");
  }
}

TEST(Restart, AnApplicationImageRestartsAsTheImage) {
  setenv("APPIMAGE", "/opt/apps/Keldrane.AppImage", 1);
  auto image = restart_command_line();
  unsetenv("APPIMAGE");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->program, "/opt/apps/Keldrane.AppImage");
  ASSERT_FALSE(image->arguments.empty());

  auto plain = restart_command_line();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->program, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(plain->arguments, image->arguments);

  EXPECT_NE(execute({"/nonexistent/program", {"x"}}).find("cannot execute /nonexistent/program"), std::string::npos);
}

}  // namespace
}  // namespace ovx::host
