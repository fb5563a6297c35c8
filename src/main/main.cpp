// Program entry. The start-up sequence arrives with the command line; until then the program
// names itself and its version.
#include <cstdio>

#include "src/version.hpp"

int main() {
  std::printf("%.*s %.*s\n", static_cast<int>(zarn::product_name.size()), zarn::product_name.data(),
              static_cast<int>(zarn::version.size()), zarn::version.data());
  return 0;
}
