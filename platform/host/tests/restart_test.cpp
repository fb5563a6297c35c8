#include "platform/host/restart.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ovx::host {
namespace {

TEST(Restart, ExecutesTheProgramAnewWithItsArguments) {
  const std::filesystem::path out = std::filesystem::path(testing::TempDir()) / "restart_probe.out";
  std::filesystem::remove(out);
  setenv("OVX_RESTART_OUT", out.c_str(), 1);
  unsetenv("OVX_RESTART_GENERATION");
  unsetenv("APPIMAGE");

  // An empty argument and one with a space must survive the round trip through /proc.
  std::vector<std::string> args = {"probe-name", "a b", "", "--flag=1"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, OVX_RESTART_PROBE, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[probe-name]\n[a b]\n[]\n[--flag=1]\n");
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
