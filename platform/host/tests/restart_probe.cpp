// Restarts itself once through the host's restart path; the second run writes what it was given.
#include <cstdlib>
#include <fstream>

#include "platform/host/restart.hpp"

int main(int argc, char** argv) {
  const char* out = std::getenv("OVX_RESTART_OUT");
  if (!out) return 2;
  if (!std::getenv("OVX_RESTART_GENERATION")) {
    setenv("OVX_RESTART_GENERATION", "2", 1);
    auto command = ovx::host::restart_command_line();
    if (!command) return 3;
    (void)ovx::host::execute(*command);
    return 4;  // execute returns only on failure
  }
  std::ofstream file(out);
  for (int i = 0; i < argc; ++i) file << '[' << argv[i] << "]\n";
  return 0;
}
