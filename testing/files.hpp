// Whole files as text, for tests that check what a program wrote or what became of a process. Test
// support only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace ovx::testing {

// The whole file, byte for byte; empty when it cannot be opened, and only what was read before an
// error (a process's /proc entries fail with ESRCH once it has been reaped).
[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or '\0' once the process is gone.
[[nodiscard]] char process_state(pid_t pid);

}  // namespace ovx::testing
