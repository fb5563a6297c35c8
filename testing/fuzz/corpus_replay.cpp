// Feeds every file of the directories given on the command line through a fuzz entry point. Built
// with the normal compiler it is a corpus-replay test, holding the entries of OVX_FUZZ_ENTRIES
// (declared in OVX_FUZZ_HEADER) and running the one its first argument names: it keeps each fuzz
// target compiling and its seed corpus passing in every build. With OVX_FUZZ_LIBFUZZER it is the
// libFuzzer target of the one entry OVX_FUZZ_ENTRY.
#include OVX_FUZZ_HEADER

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#ifdef OVX_FUZZ_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return OVX_FUZZ_ENTRY(data, size); }
#else
namespace {
struct Entry {
  std::string_view name;
  int (*run)(const uint8_t*, size_t);
};
// {"name", &function}, one line an entry, written by the build (ovx_fuzz_replay).
constexpr Entry kEntries[] = {
#include OVX_FUZZ_ENTRIES
};
}  // namespace

int main(int argc, char** argv) {
  const Entry* entry = nullptr;
  if (argc >= 2)
    for (const auto& candidate : kEntries)
      if (candidate.name == argv[1]) entry = &candidate;
  if (entry == nullptr) {
    std::fprintf(stderr, "usage: %s ENTRY CORPUS-DIRECTORY...; the entries:", argv[0]);
    for (const auto& candidate : kEntries) std::fprintf(stderr, " %.*s", int(candidate.name.size()), candidate.name.data());
    std::fprintf(stderr, "\n");
    return 2;
  }
  size_t count = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    for (const auto& file : std::filesystem::recursive_directory_iterator(argv[i]))
      if (file.is_regular_file()) files.push_back(file.path());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      entry->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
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
