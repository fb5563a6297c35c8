// The fixtures of tests/data (made by make_fixtures.sh with Debian's minisign).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/encoding.hpp"

namespace zarn::updater::test {

inline std::string data_path(const std::string& name) { return std::string(ZARN_UPDATER_TEST_DATA) + "/" + name; }

inline std::string read_text(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> read_bytes(const std::string& name) {
  std::string text = read_text(name);
  return {text.begin(), text.end()};
}

// A file's base64 form, as the manifest and the key setting carry it.
inline std::string base64_of(const std::string& name) { return ovx::base::base64_encode(read_bytes(name)); }

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zarn::updater::test
