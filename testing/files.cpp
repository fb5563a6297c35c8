#include "testing/files.hpp"

#include <fstream>
#include <iterator>

namespace ovx::testing {

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ovx::testing
