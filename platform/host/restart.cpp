#include "platform/host/restart.hpp"

#include <fmt/format.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ovx::host {

std::expected<CommandLine, std::string> restart_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::unexpected("cannot read /proc/self/cmdline");
  const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  CommandLine command;
  // Arguments are NUL-terminated, so an empty argument shows as two NULs in a row.
  for (size_t start = 0; start < raw.size();) {
    const size_t end = raw.find('\0', start);
    command.arguments.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (command.arguments.empty()) return std::unexpected("the process has no argument vector");

  if (const char* image = std::getenv("APPIMAGE"); image && image[0] != '\0') {
    command.program = image;
  } else {
    std::error_code error;
    command.program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return std::unexpected("cannot resolve /proc/self/exe: " + error.message());
  }
  return command;
}

std::string execute(const CommandLine& command) {
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 1);
  for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(command.program.c_str(), argv.data());
  return fmt::format("cannot execute {}: {}", command.program, std::strerror(errno));
}

}  // namespace ovx::host
