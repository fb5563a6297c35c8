// A stand-in for the application's AppImage, for the road's update: the road copies this program,
// puts the AppImage type-2 mark at offset 8 (which the kernel ignores) and a last line
// "version=X" after its end, so an installed update is a file that runs. Started, it appends
// "started X PID NS" (NS: the monotonic clock in nanoseconds) to $HOME/appimage-starts.txt and becomes the testing executable with its own
// arguments, so the application runs on, in this process, with the environment it was given.
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int, char** argv) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
  const size_t mark = bytes.rfind("\nversion=");
  std::string version = mark == std::string::npos ? "unknown" : bytes.substr(mark + 9);
  while (!version.empty() && version.back() == '\n') version.pop_back();
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (const char* home = std::getenv("HOME")) {
    std::ofstream(std::string(home) + "/appimage-starts.txt", std::ios::app)
        << "started " << version << " " << ::getpid() << " " << (now.tv_sec * 1000000000LL + now.tv_nsec) << "\n";
  }
  ::execv(ZARN_APP_TESTING_BINARY, argv);
  return 127;
}
