#include "testing/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ovx::testing {

// POSIX reads, not a filebuf: libstdc++'s filebuf throws when read(2) fails, which it does for a
// /proc entry whose process ended between the open and the read.
std::string read_text_file(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return text;
}

char process_state(pid_t pid) {
  // The command name in parentheses may hold anything, so the state follows the last ')'.
  const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '\0';
}

}  // namespace ovx::testing
