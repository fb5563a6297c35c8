// Executing the program anew, for a restart. Linux only.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace ovx::host {

struct CommandLine {
  std::string program;
  // The whole argument vector, argv[0] included.
  std::vector<std::string> arguments;
};

// The program and arguments of a restart: the process's own arguments, and as the program the
// application image named by APPIMAGE when it is set (the mounted image vanishes with this
// process, so its inner executable must not be run again), else the running executable. When
// that file was replaced since start-up, the program is the file now at its start-up path (the
// update); when it was removed, the file itself, through a descriptor opened at start-up.
[[nodiscard]] std::expected<CommandLine, std::string> restart_command_line();

// Replaces the process image. Descriptors above standard error are closed on the way, so sockets
// and the display connection of this run do not leak into the next. Returns only on failure, with
// the reason.
[[nodiscard]] std::string execute(const CommandLine& command);

}  // namespace ovx::host
