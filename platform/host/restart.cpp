#include "platform/host/restart.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/file_system.hpp"
#include "platform/runtime/process.hpp"

namespace ovx::host {

namespace {

// The running executable as it was at start-up. An update may replace the file (or remove it)
// before a restart; /proc/self/exe then names "<path> (deleted)", which cannot be executed. The
// saved path finds the replacement; the descriptor still reaches the file that was removed.
struct StartupExecutable {
  std::string path;
  int descriptor = -1;
  StartupExecutable() {
    std::error_code error;
    path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) path.clear();
    descriptor = ::open("/proc/self/exe", O_PATH | O_CLOEXEC);
  }
};

// Opened during static initialisation, before main and before any update could have run.
const StartupExecutable startup_executable;

std::expected<std::string, std::string> running_executable() {
  std::error_code error;
  const std::string current = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (!error && !current.ends_with(" (deleted)")) return current;
  const StartupExecutable& startup = startup_executable;
  if (!startup.path.empty() && std::filesystem::is_regular_file(startup.path, error)) return startup.path;
  if (startup.descriptor >= 0) return fmt::format("/proc/self/fd/{}", startup.descriptor);
  return std::unexpected("cannot resolve /proc/self/exe: " + (error ? error.message() : "the file has gone"));
}

}  // namespace

std::expected<CommandLine, std::string> restart_command_line() {
  auto read = base::real_file_system().read_file("/proc/self/cmdline");
  if (!read) return std::unexpected("cannot read /proc/self/cmdline");
  const std::string& raw = *read;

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
    auto program = running_executable();
    if (!program) return std::unexpected(program.error());
    command.program = std::move(*program);
  }
  return command;
}

std::string execute(const CommandLine& command) {
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 1);
  for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  ovx::runtime::close_descriptors(3, ~0U, ovx::runtime::CloseMode::on_exec);
  ::execv(command.program.c_str(), argv.data());
  return fmt::format("cannot execute {}: {}", command.program, std::strerror(errno));
}

}  // namespace ovx::host
