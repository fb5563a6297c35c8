// Reading a file that holds secrets. Apart from secret.hpp, which most of the tree includes and
// which so stays clear of <filesystem>.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/base/secret.hpp"

namespace ovx::base {

// The whole content of a file that holds secrets, read with plain system calls straight into
// wiping storage (a file stream would build the C++ locale first and buffer a copy of its own),
// under the limit of every whole-file read (file_system.hpp).
[[nodiscard]] std::expected<SecretString, std::error_code> read_secret_file(const std::filesystem::path& path);

}  // namespace ovx::base
