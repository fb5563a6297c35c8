// Applies the network settings as start-up does and prints the resulting environment, sorted, one
// "NAME=VALUE" a line, then "#applied=" and "#loadError=" lines. With "--restart" it first applies,
// then runs itself anew in the environment it ended with, as a restart does.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "src/network/startup.hpp"

extern char** environ;

int main(int argc, char** argv) {
  zarn::network::apply_network_settings_at_startup();
  if (argc > 1 && std::string(argv[1]) == "--restart") {
    execl("/proc/self/exe", argv[0], static_cast<char*>(nullptr));
    return 127;
  }
  std::vector<std::string> lines;
  for (char** e = environ; *e != nullptr; ++e) lines.emplace_back(*e);
  std::sort(lines.begin(), lines.end());
  auto state = zarn::network::network_state_snapshot();
  std::string applied;
  for (const auto& name : state.applied) applied += (applied.empty() ? "" : ",") + name;
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  std::string inherited;
  for (const auto& [name, value] : state.inherited) inherited += (inherited.empty() ? "" : ",") + name + "=" + value;
  std::string importable = state.importable ? zarn::network::write_network_settings(*state.importable) : "";
  std::printf("#applied=%s\n#loadError=%s\n#inherited=%s\n#importable=%s\n", applied.c_str(),
              state.load_error.value_or("").c_str(), inherited.c_str(), importable.c_str());
  return 0;
}
