// Restarts itself once through the host's restart path; the second run writes what it was given.
// With OVX_RESTART_CHANGE set, the first run first replaces ("replace") or removes ("remove") its
// own executable, as an update would. The first run leaves a descriptor open for the second,
// which the restart must close; with OVX_RESTART_REFUSE_CLOSE_RANGE set to an error number, under
// a seccomp filter that answers close_range with it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/host/restart.hpp"
#include "platform/runtime/tests/refuse_close_range.hpp"

namespace {

constexpr int handed_over = 100;

bool change_own_executable(const char* how) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return false;
  if (std::strcmp(how, "remove") == 0) return std::filesystem::remove(self, error);
  // A new file renamed over the old one, as package managers install an update.
  const std::filesystem::path next = self.string() + ".next";
  std::filesystem::copy_file(self, next, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  std::filesystem::rename(next, self, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = std::getenv("OVX_RESTART_OUT");
  if (!out) return 2;
  if (!std::getenv("OVX_RESTART_GENERATION")) {
    setenv("OVX_RESTART_GENERATION", "2", 1);
    if (const char* how = std::getenv("OVX_RESTART_CHANGE"); how && !change_own_executable(how)) return 5;
    if (::dup2(::open("/dev/null", O_RDONLY), handed_over) != handed_over) return 6;
    const char* refused = std::getenv("OVX_RESTART_REFUSE_CLOSE_RANGE");
    if (refused && !ovx::testing::refuse_close_range(std::atoi(refused))) return 7;
    auto command = ovx::host::restart_command_line();
    if (!command) return 3;
    (void)ovx::host::execute(*command);
    return 4;  // execute returns only on failure
  }
  std::ofstream file(out);
  for (int i = 0; i < argc; ++i) file << '[' << argv[i] << "]\n";
  if (::fcntl(handed_over, F_GETFD) != -1) file << "descriptor " << handed_over << " left open\n";
  return 0;
}
