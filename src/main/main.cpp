// Program entry: the start-up sequence does everything, the command line included.
#include <string>
#include <vector>

#include "src/app/app_main.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return zarn::app::app_main(args);
}
