// Feeds every file of the directories given on the command line through one fuzz entry point
// (OVX_FUZZ_ENTRY, declared in OVX_FUZZ_HEADER). Built with the normal compiler, it keeps a fuzz
// target compiling and its seed corpus passing in every build; libFuzzer runs the same entry point.
#include OVX_FUZZ_HEADER

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef OVX_FUZZ_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return OVX_FUZZ_ENTRY(data, size); }
#else
int main(int argc, char** argv) {
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
      if (entry.is_regular_file()) files.push_back(entry.path());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      OVX_FUZZ_ENTRY(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "no corpus files found\n");
    return 1;
  }
  std::printf("%zu passed, 0 failed\n", count);
  return 0;
}
#endif
