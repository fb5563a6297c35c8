// Whole files as text, for tests that check what a program wrote. Test support only.
#pragma once

#include <filesystem>
#include <string>

namespace ovx::testing {

// The whole file, byte for byte; empty when it cannot be read.
[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);

}  // namespace ovx::testing
