// A program that does nothing on the shared C++ runtime, as the executable links it: the floor
// under the get-credentials rows that no change to the start-up sequence can go below.
#include <string>

int main(int argc, char** argv) {
  std::string name(argc > 0 ? argv[0] : "");
  return name.empty() ? 1 : 0;
}
